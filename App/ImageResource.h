#pragma once
// A typed image resource: an asset's name paired with the resource bundle that holds it.
#include <string>
#include <string_view>

namespace mox {

struct ImageResource {
  std::string_view name;
  std::string_view bundle;  // folder of the app's own resources

  // The image file of the asset (the catalog holds one file per image set).
  std::string path(std::string_view fileName) const {
    return std::string(bundle) + "/" + std::string(name) + ".imageset/" + std::string(fileName);
  }
};

}  // namespace mox

#pragma once
// A typed image resource: an asset's name paired with the resource bundle that holds it.
#include <string>
#include <string_view>

#include "Platform/Foundation/Bundle.h"

namespace mox {

struct ImageResource {
  std::string_view name;
  std::string_view bundle;  // the asset catalog's folder among the app's own resources

  // The image file of the asset (the catalog holds one file per image set), wherever the
  // app is installed.
  std::string path(std::string_view fileName) const {
    return (Bundle::main().resourcePath() / bundle / (std::string(name) + ".imageset") / fileName)
        .string();
  }
};

}  // namespace mox

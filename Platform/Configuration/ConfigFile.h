#pragma once
// The configuration file: a GLib key file whose one group, [Mox], holds the settings
// under their names (LaunchOptions.h), for example
//
//   [Mox]
//   server-url=https://venue.example/app/
//   kiosk=true
//   idle-reset-minutes=10
#include <filesystem>
#include <map>
#include <string>

namespace mox {

inline constexpr const char* kConfigGroup = "Mox";

struct ConfigFileContents {
  std::map<std::string, std::string, std::less<>> values;  // key -> value in its normal form
  // Empty when the file is usable; otherwise one line naming the file, the key and what
  // the key allows (or why the file cannot be used). Nothing of the file is used then.
  std::string error;
};

// A file that does not exist holds no settings; any other file is read whole and every
// group, key and value checked.
ConfigFileContents readConfigFile(const std::filesystem::path& file);

}  // namespace mox

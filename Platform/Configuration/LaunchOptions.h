#pragma once
// The app's settings. Each has a command-line option (--name=value, or --name / --no-name
// for a switch), an environment variable and a key of the configuration file, all named
// alike. One table feeds --help, the checks of every value and the merge of the sources.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mox {

enum class LaunchOptionKind {
  kFolder,         // a folder that exists (absolute in a configuration file)
  kServerURL,      // an absolute http or https URL with a host
  kSwitch,         // true or false
  kMinutes,        // whole minutes, 0 (off) to 1440
  kSeconds,        // whole seconds, 1 to 3600
  kInterfaceList,  // network interface names separated by commas
  kHostList,       // host names separated by commas, each maybe "*." and a domain
};

struct LaunchOption {
  std::string_view name;         // "server-url": option --server-url, key server-url
  std::string_view environment;  // "MOX_SERVER_URL"
  LaunchOptionKind kind;
  // True when the frameworks read the setting from the arguments; false when they read it
  // from the environment (the merge then sets the variable).
  bool passedAsArgument;
  const char* help;  // marked for translation, translated where it is shown
};

// Every setting, in the order --help shows them.
std::span<const LaunchOption> launchOptions();
const LaunchOption* findLaunchOption(std::string_view name);

// Where the value comes from changes what is accepted: a relative folder means something
// on the command line, nothing in a configuration file.
enum class LaunchValueSource { kCommandLine, kEnvironment, kFile };

// The value in its normal form ("true" or "false" for a switch), or nothing when the
// option does not accept it.
std::optional<std::string> checkLaunchValue(const LaunchOption& option, std::string_view value,
                                            LaunchValueSource source);
// What the option accepts, in words, for error messages and --help.
std::string allowedLaunchValues(const LaunchOption& option, LaunchValueSource source);

// A switch's value: 1/0, true/false, yes/no or on/off in any case; nothing for anything
// else (an unrecognised word must not silently mean "on").
std::optional<bool> switchValue(std::string_view text);

// Of `candidates`, the one `typed` most likely misspells (a letter or two wrong, missing,
// extra or swapped), or nothing when none is that close.
std::optional<std::string_view> closestName(std::string_view typed,
                                            std::span<const std::string_view> candidates);

// Why the server URL may not serve the web application, or nothing when it may. Plain http
// is readable and changeable by anyone on the venue's network, who would get the plug-ins:
// it is accepted only on a loopback address (development on this machine) or with
// allow-insecure-server.
std::optional<std::string> serverURLRefusal(std::string_view url, bool allowInsecure);
// What serverURLRefusal accepts, in words.
std::string acceptedServerURLs();

}  // namespace mox

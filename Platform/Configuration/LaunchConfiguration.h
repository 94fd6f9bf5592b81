#pragma once
// What the app starts with: the settings of the configuration files, the environment and
// the command line, merged in that order (the command line wins), plus the entry options
// --help and --version. Runs first in the process, before any thread starts.
//
//   int main(int argc, char* argv[]) {
//     LaunchArguments launch(argc, argv);
//     if (auto status = launch.exitStatus()) return *status;
//     return UIApplicationMain(launch.argc(), launch.argv(), ...);
//   }
//
// The settings read from the arguments (LaunchOption::passedAsArgument) reach the
// frameworks as "--name=value" (a switch as "--name" when on, left out when off) and their
// environment variables are removed, so that nothing contradicts the merge; the others are
// set in the environment.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mox {

struct LaunchSources {
  std::vector<std::string> arguments;        // the program's, its name first
  std::vector<std::filesystem::path> files;  // the later file wins
  std::function<std::optional<std::string>(std::string_view)> environment;
};

// One setting as the merge left it, and where that value came from: a file's path, an
// environment variable's name, "command line" or "default".
struct EffectiveSetting {
  std::string name;
  std::string value;  // normal form; empty for a default
  std::string source;
};

struct LaunchPlan {
  // The program name, every argument that is not a setting (URLs, other options) in its
  // order, then the settings passed as arguments.
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::string>> setEnvironment;
  std::vector<std::string> unsetEnvironment;
  // Empty, or the first problem: the file and key, the option or the variable, with what
  // it allows. An option no one knows is one ("unknown option --kisok; did you mean
  // --kiosk?"): a misspelt setting must not start an ordinary window.
  std::string error;
  // Every setting in the table's order, when there is no error.
  std::vector<EffectiveSetting> settings;
};

LaunchPlan resolveLaunch(const LaunchSources& sources);

// /etc/mox/mox.conf, then mox/mox.conf in the user's configuration folder
// ($XDG_CONFIG_HOME, else ~/.config).
std::vector<std::filesystem::path> defaultConfigFiles();

std::string launchHelpText(std::string_view program);
// What --check-config prints: each file read, then every setting with its value and its
// source, defaults in words.
std::string checkConfigText(const LaunchPlan& plan,
                            const std::vector<std::filesystem::path>& files);
std::string launchVersionText();

class LaunchArguments {
 public:
  // Prints help, the version, the checked configuration (--check-config) or the problem
  // with a setting, or merges and applies the settings (environment included).
  LaunchArguments(int argc, char* argv[]);
  LaunchArguments(const LaunchArguments&) = delete;
  LaunchArguments& operator=(const LaunchArguments&) = delete;

  // Present when the program has nothing more to do: 0 after --help, --version or a good
  // --check-config, 2 after a bad setting.
  std::optional<int> exitStatus() const { return exitStatus_; }
  int argc() const { return static_cast<int>(pointers_.size()) - 1; }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> arguments_;
  std::vector<char*> pointers_;
  std::optional<int> exitStatus_;
};

}  // namespace mox

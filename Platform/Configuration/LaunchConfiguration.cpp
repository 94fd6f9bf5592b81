#include "Platform/Configuration/LaunchConfiguration.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "Platform/Configuration/ConfigFile.h"
#include "Platform/Configuration/LaunchOptions.h"

#ifndef MOX_VERSION
#define MOX_VERSION "0"
#endif

namespace mox {

namespace {

constexpr std::string_view kSystemConfigFile = "/etc/mox/mox.conf";

struct CommandLineSetting {
  const LaunchOption* option = nullptr;
  std::optional<std::string> value;  // absent for "--name" alone
  bool negated = false;              // "--no-name"
};

// The setting an argument names, if it names one.
std::optional<CommandLineSetting> settingOf(std::string_view argument) {
  if (!argument.starts_with("--")) {
    return std::nullopt;
  }
  argument.remove_prefix(2);
  CommandLineSetting setting;
  const auto equals = argument.find('=');
  if (equals != std::string_view::npos) {
    setting.value = std::string(argument.substr(equals + 1));
    argument = argument.substr(0, equals);
  }
  setting.option = findLaunchOption(argument);
  if (setting.option == nullptr && argument.starts_with("no-") && !setting.value) {
    setting.option = findLaunchOption(argument.substr(3));
    setting.negated = setting.option != nullptr &&
                      setting.option->kind == LaunchOptionKind::kSwitch;
    if (!setting.negated) {
      setting.option = nullptr;
    }
  }
  if (setting.option == nullptr) {
    return std::nullopt;
  }
  return setting;
}

}  // namespace

LaunchPlan resolveLaunch(const LaunchSources& sources) {
  LaunchPlan plan;
  std::map<std::string_view, std::string> effective;  // option name -> normal value

  for (const auto& file : sources.files) {
    ConfigFileContents contents = readConfigFile(file);
    if (!contents.error.empty()) {
      plan.error = contents.error;
      return plan;
    }
    for (const auto& [key, value] : contents.values) {
      effective[findLaunchOption(key)->name] = value;
    }
  }

  for (const auto& option : launchOptions()) {
    auto text = sources.environment ? sources.environment(option.environment) : std::nullopt;
    if (!text || text->empty()) {
      continue;
    }
    if (option.kind == LaunchOptionKind::kSwitch) {
      // As the variables always were read: anything but 0 (or false) switches it on.
      effective[option.name] = (*text == "0" || *text == "false") ? "false" : "true";
      continue;
    }
    auto value = checkLaunchValue(option, *text, LaunchValueSource::kEnvironment);
    if (!value) {
      plan.error = std::string(option.environment) + "=\"" + *text + "\": allowed: " +
                   allowedLaunchValues(option, LaunchValueSource::kEnvironment);
      return plan;
    }
    effective[option.name] = *value;
  }

  if (!sources.arguments.empty()) {
    plan.arguments.push_back(sources.arguments.front());
  }
  for (std::size_t i = 1; i < sources.arguments.size(); ++i) {
    const std::string& argument = sources.arguments[i];
    auto setting = settingOf(argument);
    if (!setting) {
      plan.arguments.push_back(argument);
      continue;
    }
    const LaunchOption& option = *setting->option;
    if (setting->negated) {
      effective[option.name] = "false";
      continue;
    }
    if (!setting->value && option.kind != LaunchOptionKind::kSwitch) {
      plan.error = "--" + std::string(option.name) + " needs a value: " +
                   allowedLaunchValues(option, LaunchValueSource::kCommandLine);
      return plan;
    }
    auto value = setting->value ? checkLaunchValue(option, *setting->value,
                                                   LaunchValueSource::kCommandLine)
                                : std::optional<std::string>("true");
    if (!value) {
      plan.error = argument + ": allowed: " +
                   allowedLaunchValues(option, LaunchValueSource::kCommandLine);
      return plan;
    }
    effective[option.name] = *value;
  }

  // A server that would open the plug-ins to the network stops the start: the venue must
  // not find the app running on something else than it asked for.
  if (auto server = effective.find("server-url"); server != effective.end()) {
    auto insecure = effective.find("allow-insecure-server");
    if (auto refusal = serverURLRefusal(
            server->second, insecure != effective.end() && insecure->second == "true")) {
      plan.error = "the server URL \"" + server->second + "\" is refused: " + *refusal +
                   ". Accepted: " + std::string(acceptedServerURLs()) + ".";
      return plan;
    }
  }

  for (const auto& option : launchOptions()) {
    auto found = effective.find(option.name);
    if (!option.passedAsArgument) {
      if (found != effective.end()) {
        plan.setEnvironment.emplace_back(option.environment, found->second);
      }
      continue;
    }
    plan.unsetEnvironment.emplace_back(option.environment);
    if (found == effective.end() || found->second == "false") {
      continue;
    }
    plan.arguments.push_back("--" + std::string(option.name) +
                             (option.kind == LaunchOptionKind::kSwitch ? "" : "=" + found->second));
  }
  return plan;
}

std::vector<std::filesystem::path> defaultConfigFiles() {
  return {std::filesystem::path(kSystemConfigFile),
          std::filesystem::path(g_get_user_config_dir()) / "mox" / "mox.conf"};
}

std::string launchVersionText() {
  return std::string("mox ") + MOX_VERSION + "\n";
}

std::string launchHelpText(std::string_view program) {
  std::string text = "Usage: " + std::string(program) + " [OPTION...] [URL...]\n\n" +
                     "The karaoke venue's app: a window with the venue's web application.\n"
                     "URLs (such as mox: links) open in the running app.\n\nSettings:\n";
  for (const auto& option : launchOptions()) {
    const bool isSwitch = option.kind == LaunchOptionKind::kSwitch;
    text += "  --" + std::string(option.name) + (isSwitch ? "" : "=VALUE") + "\n      " +
            std::string(option.help) + ".\n      " +
            (isSwitch ? "--no-" + std::string(option.name) + " turns it off; " : "") + "key " +
            std::string(option.name) + ", variable " + std::string(option.environment) +
            "; allowed: " + allowedLaunchValues(option, LaunchValueSource::kCommandLine) + ".\n";
  }
  text += "\nOther options:\n"
          "  --bridge-stdio   no window: one JSON plug-in call per line on standard input,\n"
          "                   one answer per line on standard output\n"
          "  --new-instance   a separate instance, even while one is running\n"
          "  --help           this text\n"
          "  --version        the version\n\n"
          "Settings are read from " +
          std::string(kSystemConfigFile) +
          ", then from mox/mox.conf in the user's configuration folder\n"
          "($XDG_CONFIG_HOME, else ~/.config), then from the environment, then from the "
          "command line;\nthe later wins. The files are GLib key files with the settings as "
          "keys of the group [" +
          kConfigGroup + "].\n";
  text +=
      "\nThe user's switches, commands of their own:\n"
      "  mox-live-activities on|off|status   the app's Live Activities\n"
      "  mox-notifications on|off|status     the app's notifications\n";
  return text;
}

LaunchArguments::LaunchArguments(int argc, char* argv[]) {
  std::vector<std::string> given(argv, argv + argc);
  for (std::size_t i = 1; i < given.size(); ++i) {
    if (given[i] == "--help" || given[i] == "-h") {
      std::fputs(launchHelpText("mox").c_str(), stdout);
      exitStatus_ = 0;
      return;
    }
    if (given[i] == "--version") {
      std::fputs(launchVersionText().c_str(), stdout);
      exitStatus_ = 0;
      return;
    }
  }
  LaunchSources sources{std::move(given), defaultConfigFiles(),
                        [](std::string_view name) -> std::optional<std::string> {
                          const char* value = g_getenv(std::string(name).c_str());
                          return value != nullptr ? std::optional<std::string>(value)
                                                  : std::nullopt;
                        }};
  LaunchPlan plan = resolveLaunch(sources);
  if (!plan.error.empty()) {
    std::fprintf(stderr, "mox: %s\n", plan.error.c_str());
    exitStatus_ = 2;
    return;
  }
  for (const auto& name : plan.unsetEnvironment) {
    g_unsetenv(name.c_str());
  }
  for (const auto& [name, value] : plan.setEnvironment) {
    g_setenv(name.c_str(), value.c_str(), TRUE);
  }
  arguments_ = std::move(plan.arguments);
  for (auto& argument : arguments_) {
    pointers_.push_back(argument.data());
  }
  pointers_.push_back(nullptr);
}

}  // namespace mox

/*
 * Merges the settings of a launch from files, environment and command line into one plan, then
 * applies that plan to the process. resolveLaunch lets each source overwrite the one before,
 * refuses combinations that must not run, and splits the result into arguments and environment
 * changes without making those changes itself. LaunchArguments drives it: it answers help and
 * version first, resolves the rest, and touches the environment only once the plan has no error.
 * The first problem found ends the work with one message.
 */
#include "Platform/Configuration/LaunchConfiguration.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "Platform/Configuration/ConfigFile.h"
#include "Platform/Configuration/KioskPolicy.h"
#include "Platform/Configuration/LaunchOptions.h"
#include "Platform/Foundation/Localization.h"

#ifndef MOX_VERSION
// Used when the build defines no version, so that --version still prints a full line, "mox 0".
#define MOX_VERSION "0"
#endif

namespace mox {

namespace {

constexpr std::string_view kSystemConfigFile = "/etc/mox/mox.conf";
// These two words are kept in Effective::source and compared there, so they must stay
// untranslated; checkConfigText translates them only for display.
constexpr std::string_view kCommandLine = "command line";
constexpr std::string_view kDefault = "default";

// Options that are no settings: read by the entry and the frameworks themselves.
constexpr std::array<std::string_view, 5> kOtherOptions = {"bridge-stdio", "new-instance",
                                                           "check-config", "help", "version"};

// One argument taken apart. An absent value and an empty one differ: "--kiosk" has none, while
// "--kiosk=" has an empty one that still goes through the value check.
struct CommandLineSetting {
  const LaunchOption* option = nullptr;
  std::optional<std::string> value;  // absent for "--name" alone
  bool negated = false;              // "--no-name"
};

// A setting as the last source left it: the value in its normal form, and as source the file's
// path, the variable's name or kCommandLine.
struct Effective {
  std::string value;
  std::string source;
};

// Where a setting was made, as a message names it: "--kiosk", "MOX_KIOSK" or
// "/etc/mox/mox.conf: key \"kiosk\"".
std::string whereSet(std::string_view name, const Effective& setting) {
  if (setting.source == kCommandLine) {
    return "--" + std::string(name);
  }
  // Variables are told from files by this prefix alone, so it relies on the variables' names
  // starting with "MOX_" and on file paths not doing so.
  if (setting.source.starts_with("MOX_")) {
    return setting.source;
  }
  return tr("{file}: key \"{key}\"", {{"file", setting.source}, {"key", name}});
}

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
  // The whole name is looked up first, so an option whose own name began with "no-" would win over
  // a negation. A negation takes no value: "--no-kiosk=true" is not read as one.
  if (setting.option == nullptr && argument.starts_with("no-") && !setting.value) {
    setting.option = findLaunchOption(argument.substr(3));
    setting.negated =
        setting.option != nullptr && setting.option->kind == LaunchOptionKind::kSwitch;
    // Only switches can be negated. For "--no-server-url" the option found is dropped again, and
    // the argument ends up as an unknown option.
    if (!setting.negated) {
      setting.option = nullptr;
    }
  }
  if (setting.option == nullptr) {
    return std::nullopt;
  }
  return setting;
}

// The whole argument must match, so "--help=x" is not one of these. The dashes are tested first,
// which keeps substr(2) within the text.
bool isOtherOption(std::string_view argument) {
  if (argument == "-h") {
    return true;
  }
  return argument.starts_with("--") && std::find(std::begin(kOtherOptions), std::end(kOtherOptions),
                                                 argument.substr(2)) != std::end(kOtherOptions);
}

// Every option the program knows, without its dashes: the settings, the switches' "no-"
// forms and the other options.
std::vector<std::string> knownOptionNames() {
  // The "no-" names are built here and exist nowhere else, so the list owns its strings instead of
  // viewing the option table.
  std::vector<std::string> names;
  for (const auto& option : launchOptions()) {
    names.emplace_back(option.name);
    if (option.kind == LaunchOptionKind::kSwitch) {
      names.push_back("no-" + std::string(option.name));
    }
  }
  names.insert(names.end(), std::begin(kOtherOptions), std::end(kOtherOptions));
  return names;
}

// For "--kiosc=true" the message names "--kiosc", while the search for a close name uses "kiosc",
// without dashes or value.
std::string unknownOptionError(std::string_view argument) {
  std::string_view name = argument.substr(0, argument.find('='));
  const std::string option(name);
  // An argument of dashes alone has no other character to find; the minimum then removes the whole
  // text instead of running past its end.
  name.remove_prefix(std::min(name.find_first_not_of('-'), name.size()));
  // `candidates` only views these strings, so `names` must live until the message is built.
  const auto names = knownOptionNames();
  const std::vector<std::string_view> candidates(names.begin(), names.end());
  if (auto closest = closestName(name, candidates)) {
    return tr("unknown option {option}; did you mean --{known}?",
              {{"option", option}, {"known", *closest}});
  }
  return tr("unknown option {option}; mox --help lists the options", {{"option", option}});
}

// What a setting is when no source sets it, as --check-config shows it.
std::string defaultText(const LaunchOption& option) {
  if (option.kind == LaunchOptionKind::kSwitch) {
    return "false";
  }
  // The texts are only marked for translation here and translated when returned, once the language
  // is known. An option outside the table gives an empty text.
  static constexpr std::array<std::pair<std::string_view, const char*>, 4> kDefaults = {{
      {"web-dir", N_("(the web application installed with the app)")},
      {"idle-reset-minutes", "0"},
      {"mdns-interfaces", N_("(every multicast-capable interface)")},
      {"screenshot-interval", "5"},
  }};
  for (const auto& [name, text] : kDefaults) {
    if (name == option.name) {
      return tr(text);
    }
  }
  return {};
}

}  // namespace

// The order of the three passes is the precedence: with kiosk=false in a file and "--kiosk" on the
// command line, the later pass overwrites the entry and the result is "true". Each source is
// checked before it is merged, so a bad value stops the launch even if a later source would have
// replaced it. On an error the caller must not use the rest of the plan, which may be partly
// filled.
LaunchPlan resolveLaunch(const LaunchSources& sources) {
  LaunchPlan plan;
  std::map<std::string_view, Effective> effective;  // option name -> normal value, source

  for (const auto& file : sources.files) {
    ConfigFileContents contents = readConfigFile(file);
    if (!contents.error.empty()) {
      plan.error = contents.error;
      return plan;
    }
    for (const auto& [key, value] : contents.values) {
      // The map's keys are views, so the name must come from the option table: `key` dies with
      // `contents` at the end of this turn. The lookup finds an option because readConfigFile
      // refuses unknown keys.
      effective[findLaunchOption(key)->name] = {value, file.string()};
    }
  }

  for (const auto& option : launchOptions()) {
    auto text = sources.environment ? sources.environment(option.environment) : std::nullopt;
    // An empty variable counts as not set, so it does not erase what a file says.
    if (!text || text->empty()) {
      continue;
    }
    auto value = checkLaunchValue(option, *text, LaunchValueSource::kEnvironment);
    if (!value) {
      plan.error = tr("{variable}=\"{value}\": allowed: {allowed}",
                      {{"variable", option.environment},
                       {"value", *text},
                       {"allowed", allowedLaunchValues(option, LaunchValueSource::kEnvironment)}});
      return plan;
    }
    effective[option.name] = {*value, std::string(option.environment)};
  }

  // The program's name is passed on unexamined; the settings start at index 1.
  if (!sources.arguments.empty()) {
    plan.arguments.push_back(sources.arguments.front());
  }
  for (std::size_t i = 1; i < sources.arguments.size(); ++i) {
    const std::string& argument = sources.arguments[i];
    auto setting = settingOf(argument);
    if (!setting) {
      // Plain words such as URLs, a lone "-" and the options that are no settings pass through in
      // their order; anything else with a leading dash is a mistake and stops the start.
      if (argument.starts_with("-") && argument != "-" && !isOtherOption(argument)) {
        plan.error = unknownOptionError(argument);
        return plan;
      }
      plan.arguments.push_back(argument);
      continue;
    }
    const LaunchOption& option = *setting->option;
    // The negation is stored as a real "false", not as an absence, so that it overrides a "true"
    // from a file or the environment.
    if (setting->negated) {
      effective[option.name] = {"false", std::string(kCommandLine)};
      continue;
    }
    // Only a switch may stand without a value, where it means "true". "--server-url=" gets past
    // this point with an empty value and is left to the check below.
    if (!setting->value && option.kind != LaunchOptionKind::kSwitch) {
      plan.error = tr("--{option} needs a value: {allowed}",
                      {{"option", option.name},
                       {"allowed", allowedLaunchValues(option, LaunchValueSource::kCommandLine)}});
      return plan;
    }
    auto value = setting->value
                     ? checkLaunchValue(option, *setting->value, LaunchValueSource::kCommandLine)
                     : std::optional<std::string>("true");
    if (!value) {
      plan.error = tr("{argument}: allowed: {allowed}",
                      {{"argument", argument},
                       {"allowed", allowedLaunchValues(option, LaunchValueSource::kCommandLine)}});
      return plan;
    }
    // Within the command line the last one wins too: "--kiosk --no-kiosk" ends as "false".
    effective[option.name] = {*value, std::string(kCommandLine)};
  }

  // A server that would open the plug-ins to the network stops the start: the venue must
  // not find the app running on something else than it asked for.
  if (auto server = effective.find("server-url"); server != effective.end()) {
    // Looked up after all sources are merged, because the permission may come from another source
    // than the URL, say a file for one and the command line for the other.
    auto insecure = effective.find("allow-insecure-server");
    if (auto refusal =
            serverURLRefusal(server->second.value,
                             insecure != effective.end() && insecure->second.value == "true")) {
      const std::string& from = server->second.source;
      const std::string where =
          from == kCommandLine ? ""
          : from.starts_with("MOX_")
              ? from + ": "
              : tr("{file}: key \"{key}\"", {{"file", from}, {"key", "server-url"}}) + ": ";
      plan.error =
          where + tr("the server URL \"{url}\" is refused: {reason}. Accepted: {accepted}.",
                     {{"url", server->second.value},
                      {"reason", *refusal},
                      {"accepted", acceptedServerURLs()}});
      return plan;
    }
  }

  // The inspector runs any script in the page with the app's plug-ins: a kiosk's guest
  // must never get it, so the two together stop the start instead of one silently
  // winning.
  if (auto inspector = effective.find("inspector");
      inspector != effective.end() && inspector->second.value == "true") {
    // The rule itself stays in KioskPolicy. The empty host list does not matter, since
    // allowsInspector() depends only on the kiosk flag.
    auto kiosk = effective.find("kiosk");
    if (kiosk != effective.end() && kiosk->second.value == "true" &&
        !KioskPolicy::kiosk({}).allowsInspector()) {
      plan.error =
          tr("the inspector ({inspector}) is refused in a kiosk ({kiosk}): it would let "
             "a guest run any script with the app's plug-ins. Turn one of them off.",
             {{"inspector", whereSet("inspector", inspector->second)},
              {"kiosk", whereSet("kiosk", kiosk->second)}});
      return plan;
    }
  }

  // Walks the option table, not the map, so that plan.settings lists each option in the table's
  // order, including those no source has set.
  for (const auto& option : launchOptions()) {
    auto found = effective.find(option.name);
    plan.settings.push_back(
        found != effective.end()
            ? EffectiveSetting{std::string(option.name), found->second.value, found->second.source}
            : EffectiveSetting{std::string(option.name), {}, std::string(kDefault)});
    // These options are read from the environment later, so the merged value is written back there
    // whichever source it came from. Without a value the variable is left alone.
    if (!option.passedAsArgument) {
      if (found != effective.end()) {
        plan.setEnvironment.emplace_back(option.environment, found->second.value);
      }
      continue;
    }
    // The value now travels as an argument. Were the variable left in place, it could still show a
    // value that the command line has overridden.
    plan.unsetEnvironment.emplace_back(option.environment);
    // A switch that is off is passed on by leaving it out: KioskPolicy::fromArguments, for one,
    // looks for "--kiosk" and knows no "--no-kiosk".
    if (found == effective.end() || found->second.value == "false") {
      continue;
    }
    // Gives "--kiosk" for a switch and "--browser-hosts=a.example" for the others, placed after
    // the arguments that were passed through.
    plan.arguments.push_back(
        "--" + std::string(option.name) +
        (option.kind == LaunchOptionKind::kSwitch ? "" : "=" + found->second.value));
  }
  return plan;
}

std::string checkConfigText(const LaunchPlan& plan,
                            const std::vector<std::filesystem::path>& files) {
  std::string text = tr("Configuration files, the later wins:") + "\n";
  for (const auto& file : files) {
    // With an error code the test does not throw; a path that cannot be examined is listed as not
    // there.
    std::error_code error;
    text += "  " + file.string() +
            (std::filesystem::exists(file, error) ? "" : " " + tr("(not there)")) + "\n";
  }
  text += tr("Effective settings:") + "\n";
  for (const auto& setting : plan.settings) {
    const LaunchOption* option = findLaunchOption(setting.name);
    std::string shown = setting.name + "=";
    // An unset option has an empty value in the plan, so its default is described in words
    // instead.
    if (setting.source == kDefault && option != nullptr) {
      shown += defaultText(*option);
    } else {
      shown += setting.value;
    }
    // The two sources that are no file or variable are words of the person's language.
    const std::string source = setting.source == kCommandLine ? tr("command line")
                               : setting.source == kDefault   ? tr("default")
                                                              : setting.source;
    // Pads the source to column 40: "kiosk=true" has 10 characters and gets 30 spaces, while a
    // text of 40 or more gets a single one.
    text += "  " + shown + std::string(shown.size() < 40 ? 40 - shown.size() : 1, ' ') + "(" +
            source + ")\n";
  }
  return text;
}

// The order matters to resolveLaunch: the user's file comes second and so overrides the system's.
std::vector<std::filesystem::path> defaultConfigFiles() {
  return {std::filesystem::path(kSystemConfigFile),
          std::filesystem::path(g_get_user_config_dir()) / "mox" / "mox.conf"};
}

std::string launchVersionText() {
  return std::string("mox ") + MOX_VERSION + "\n";
}

std::string launchHelpText(std::string_view program) {
  std::string text = tr("Usage: {program} [OPTION...] [URL...]", {{"program", program}}) + "\n\n" +
                     tr("The karaoke venue's app: a window with the venue's web application.\n"
                        "URLs (such as mox: links) open in the running app.") +
                     "\n\n" + tr("Settings:") + "\n";
  for (const auto& option : launchOptions()) {
    const bool isSwitch = option.kind == LaunchOptionKind::kSwitch;
    // The same wording as in the error messages, so the help and a refusal name the same values.
    const std::string allowed = allowedLaunchValues(option, LaunchValueSource::kCommandLine);
    const std::string name(option.name);
    text += "  --" + name + (isSwitch ? "" : "=" + tr("VALUE")) + "\n      " + tr(option.help) +
            ".\n      " +
            (isSwitch
                 ? tr("--no-{option} turns it off; key {option}, variable {variable}; "
                      "allowed: {allowed}.",
                      {{"option", name}, {"variable", option.environment}, {"allowed", allowed}})
                 : tr("key {option}, variable {variable}; allowed: {allowed}.",
                      {{"option", name}, {"variable", option.environment}, {"allowed", allowed}})) +
            "\n";
  }
  // TRANSLATORS: keep the options' names and the columns; the descriptions may wrap.
  text += "\n" +
          tr("Other options:\n"
             "  --bridge-stdio   no window: one JSON plug-in call per line on standard input,\n"
             "                   one answer per line on standard output\n"
             "  --check-config   read every configuration source, print the effective settings\n"
             "                   and where each came from, and end (exit status 0, or 2 with\n"
             "                   the first problem); starts nothing\n"
             "  --new-instance   a separate instance, even while one is running\n"
             "  --help           this text\n"
             "  --version        the version") +
          "\n\n" +
          tr("Settings are read from {file}, then from mox/mox.conf in the user's configuration "
             "folder\n($XDG_CONFIG_HOME, else ~/.config), then from the environment, then from "
             "the command line;\nthe later wins. The files are GLib key files with the settings "
             "as keys of the group [{group}].",
             {{"file", kSystemConfigFile}, {"group", kConfigGroup}}) +
          "\n";
  text += "\n" +
          tr("The user's switches, commands of their own:\n"
             "  mox-live-activities on|off|status   the app's Live Activities\n"
             "  mox-notifications on|off|status     the app's notifications") +
          "\n";
  return text;
}

// Help, version, --check-config and an error each set exitStatus_ and return with arguments_ and
// pointers_ still empty. Only a launch that goes ahead reaches the end, where both are filled and
// the environment is changed.
LaunchArguments::LaunchArguments(int argc, char* argv[]) {
  // The first thing the app does, so that its help and its messages are already in the
  // person's language.
  bindLocalization();
  std::vector<std::string> given(argv, argv + argc);
  // Looked for before any source is read, so help and version work even with a broken
  // configuration file. If both are given, the first one answers.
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
  // Must be worked out before `given` is moved away below. An empty list has no program name to
  // skip, and stepping past its end would be undefined.
  const bool checkOnly = std::find(given.begin() + (given.empty() ? 0 : 1), given.end(),
                                   "--check-config") != given.end();
  LaunchSources sources{std::move(given), defaultConfigFiles(),
                        [](std::string_view name) -> std::optional<std::string> {
                          // A string_view need not end in a null character, which g_getenv needs,
                          // hence the copy. The value is copied as well, because the environment
                          // owns the text returned.
                          const char* value = g_getenv(std::string(name).c_str());
                          return value != nullptr ? std::optional<std::string>(value)
                                                  : std::nullopt;
                        }};
  LaunchPlan plan = resolveLaunch(sources);
  // Comes before the --check-config branch, so a check of a bad configuration also ends with
  // status 2 and its message on standard error.
  if (!plan.error.empty()) {
    std::fprintf(stderr, "mox: %s\n", plan.error.c_str());
    exitStatus_ = 2;
    return;
  }
  if (checkOnly) {
    std::fputs(checkConfigText(plan, sources.files).c_str(), stdout);
    std::fputs(("mox: " + tr("the configuration is good") + "\n").c_str(), stdout);
    exitStatus_ = 0;
    return;
  }
  // Changing the environment while another thread reads it is undefined, so this has to run before
  // the app starts other threads.
  for (const auto& name : plan.unsetEnvironment) {
    g_unsetenv(name.c_str());
  }
  for (const auto& [name, value] : plan.setEnvironment) {
    g_setenv(name.c_str(), value.c_str(), TRUE);
  }
  arguments_ = std::move(plan.arguments);
  // The pointers lead into the strings of arguments_, so they are taken only once the list is
  // complete: adding to it later could move the strings and leave the pointers dangling.
  for (auto& argument : arguments_) {
    pointers_.push_back(argument.data());
  }
  // An argv array ends with a null pointer, which is not counted: the number of arguments is one
  // less than the size of pointers_.
  pointers_.push_back(nullptr);
}

}  // namespace mox

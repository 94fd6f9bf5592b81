// The configuration file and the merge of files, environment and command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "Platform/Configuration/ConfigFile.h"
#include "Platform/Configuration/LaunchConfiguration.h"
#include "Platform/Configuration/LaunchOptions.h"
#include "Platform/Configuration/URIParsing.h"

namespace mox {
namespace {

namespace fs = std::filesystem;

// Gives a test its own folder on disk, so that the real file reading is exercised. SetUp makes the
// folder with an empty www inside, write() fills it with configuration files, and TearDown deletes
// the lot.
class ConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the folder's name, so two tests of this fixture that run at the
    // same time in separate processes do not delete each other's files.
    folder_ = fs::temp_directory_path() /
              ("mox-config-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that ended before TearDown may have left files here, and a stale one could be read as
    // configuration. Removing a folder that does not exist is no error.
    fs::remove_all(folder_);
    // Creates folder_ and www in one call. write() depends on the first, since an ofstream makes
    // no directories; web-dir and screenshot-dir depend on the second, since they accept an
    // existing folder only.
    fs::create_directories(folder_ / "www");
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Replaces a file of the same name, which lets a loop reuse one name for case after case. The
  // name is relative to folder_, and the returned path is what error messages are compared with.
  fs::path write(const std::string& name, const std::string& text) {
    const fs::path file = folder_ / name;
    // The stream is a temporary, closed at the end of this statement, so the text is flushed to
    // the file before a caller reads it back.
    std::ofstream(file) << text;
    return file;
  }

  fs::path folder_;
};

// Each row is written to a file and read back. A good row is compared as a whole map of values; a
// bad one must name the file, contain the row's message and yield no values.
TEST_F(ConfigurationTest, FilesAreCheckedKeyByKey) {
  // A folder that exists, by its full path. With "/missing" added, the path has the same form but
  // no folder behind it, so that row fails for its absence and not for being relative.
  const std::string www = (folder_ / "www").string();
  struct Case {
    const char* what;
    std::string text;
    // The values as readConfigFile returns them, not as the file spells them. The comparator is
    // part of the map's type, so it has to match that of ConfigFileContents::values for the two to
    // be compared.
    std::map<std::string, std::string, std::less<>> values;
    std::string error;  // after the file's name; empty when the file is good
  };
  // Good rows show that values come back in one normal form: "0", "OFF" and "false" all give
  // "false", "Yes" and "on" give "true", and the host Menu.Venue.example is lowered to
  // menu.venue.example. Bad rows show the limits from just outside, such as 1441 minutes where
  // 1440 is the largest, and 0 seconds where 1 is the smallest.
  const Case cases[] = {
      {"every key, in every allowed form",
       "# a venue's settings\n[Mox]\nweb-dir=" + www +
           "\nserver-url=https://venue.example/app/\nconsole=false\nkiosk=true\n"
           "allow-insecure-server=0\nidle-reset-minutes=10\nmdns-interfaces=eth0,wlan0\n"
           "screenshot-dir=" +
           www +
           "\nscreenshot-interval=30\n"
           "browser-hosts=Menu.Venue.example,*.venue.example\n",
       {{"web-dir", www},
        {"server-url", "https://venue.example/app/"},
        {"console", "false"},
        {"kiosk", "true"},
        {"allow-insecure-server", "false"},
        {"idle-reset-minutes", "10"},
        {"mdns-interfaces", "eth0,wlan0"},
        {"screenshot-dir", www},
        {"screenshot-interval", "30"},
        {"browser-hosts", "menu.venue.example,*.venue.example"}},
       ""},
      {"a byte-order mark before the group",
       "\xEF\xBB\xBF[Mox]\nkiosk=true\n",
       {{"kiosk", "true"}},
       ""},
      {"switches in every accepted word, any case",
       "[Mox]\nkiosk=Yes\nconsole=OFF\nallow-insecure-server=on\n",
       {{"kiosk", "true"}, {"console", "false"}, {"allow-insecure-server", "true"}},
       ""},
      {"an empty file", "", {}, ""},
      {"unknown key: a typing error",
       "[Mox]\nkisok=true\n",
       {},
       ": unknown key \"kisok\"; did you mean \"kiosk\"? the known keys are web-dir, server-url, "
       "allow-insecure-server, console, inspector, kiosk, idle-reset-minutes, mdns-interfaces, "
       "screenshot-dir, screenshot-interval, browser-hosts"},
      {"unknown key: a letter short",
       "[Mox]\nidle-reset-minute=5\n",
       {},
       R"(: unknown key "idle-reset-minute"; did you mean "idle-reset-minutes"?)"},
      {"unknown key: nothing like a known one",
       "[Mox]\nvolume=11\n",
       {},
       ": unknown key \"volume\"; the known keys are"},
      {"unknown group",
       "[Kiosk]\nkiosk=true\n",
       {},
       ": unknown group [Kiosk]; the settings go in the group [Mox]"},
      {"bad value: a switch",
       "[Mox]\nkiosk=enabled\n",
       {},
       ": key \"kiosk\" has the value \"enabled\"; allowed: true or false (also 1 or 0, yes or "
       "no, on or off)"},
      {"bad value: a comment after the value",
       "[Mox]\nkiosk=true # at the bar\n",
       {},
       R"(: key "kiosk" has the value "true # at the bar")"},
      {"bad value: a host list with a path",
       "[Mox]\nbrowser-hosts=menu.venue.example/food\n",
       {},
       R"(: key "browser-hosts" has the value "menu.venue.example/food"; allowed: host names)"},
      {"bad value: a wildcard over a whole top-level domain",
       "[Mox]\nbrowser-hosts=*.example\n",
       {},
       R"(: key "browser-hosts" has the value "*.example")"},
      {"bad value: an empty host between commas",
       "[Mox]\nbrowser-hosts=a.example,,b.example\n",
       {},
       ": key \"browser-hosts\" has the value"},
      {"bad value: minutes out of range",
       "[Mox]\nidle-reset-minutes=1441\n",
       {},
       ": key \"idle-reset-minutes\" has the value \"1441\"; allowed: a whole number of "
       "minutes from 0 (never) to 1440"},
      {"bad value: minutes with a unit",
       "[Mox]\nidle-reset-minutes=10m\n",
       {},
       ": key \"idle-reset-minutes\" has the value \"10m\""},
      {"bad value: a server that is no http(s) URL",
       "[Mox]\nserver-url=file:///etc/\n",
       {},
       ": key \"server-url\" has the value \"file:///etc/\"; allowed: an absolute http or https "
       "URL with a host"},
      {"bad value: a relative folder means nothing in a file",
       "[Mox]\nweb-dir=www\n",
       {},
       ": key \"web-dir\" has the value \"www\"; allowed: the absolute path of an existing folder"},
      {"bad value: a folder that does not exist",
       "[Mox]\nweb-dir=" + www + "/missing\n",
       {},
       "; allowed: the absolute path of an existing folder"},
      {"bad value: an interface name with a slash",
       "[Mox]\nmdns-interfaces=eth0,../x\n",
       {},
       ": key \"mdns-interfaces\" has the value \"eth0,../x\"; allowed: network interface names"},
      {"bad value: seconds of zero",
       "[Mox]\nscreenshot-interval=0\n",
       {},
       "; allowed: a whole number of seconds from 1 to 3600"},
      {"not a key file", "kiosk=true\n", {}, ": not a key file: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same file is overwritten for each row, so nothing of an earlier row is left for the next
    // read.
    const fs::path file = write("mox.conf", c.text);
    ConfigFileContents contents = readConfigFile(file);
    if (c.error.empty()) {
      EXPECT_EQ(contents.error, "");
      // The whole map is compared, so a key that the file did not set would fail the row as surely
      // as a missing one.
      EXPECT_EQ(contents.values, c.values);
    } else {
      // rfind with start position 0 can match at the very beginning or nowhere, so a result of 0
      // means "starts with". The message has to open with the file's path, because several files
      // may be read in one start.
      EXPECT_EQ(contents.error.rfind(file.string(), 0), 0U) << contents.error;
      // Matches anywhere after that, so a row may give just the telling part of a message. The row
      // for "volume" stops at "the known keys are" and leaves the list itself to the "kisok" row.
      EXPECT_NE(contents.error.find(c.error), std::string::npos) << contents.error;
      // An error leaves no values at all, so a caller cannot go on with the half of a file that
      // was read before the bad line.
      EXPECT_TRUE(contents.values.empty());
    }
  }
}

// Absence and failure to read must stay distinct: a file that is not there is normal and sets
// nothing, while one that is there but cannot be read must be reported, or its settings would be
// lost in silence.
TEST_F(ConfigurationTest, AMissingFileHoldsNothingAndAnUnreadableOneIsAnError) {
  ConfigFileContents missing = readConfigFile(folder_ / "absent.conf");
  EXPECT_EQ(missing.error, "");
  EXPECT_TRUE(missing.values.empty());

  // A folder where the file should be cannot be read, whoever runs the test.
  fs::create_directories(folder_ / "folder.conf");
  // The reason after "cannot be read: " is not compared, just the path and the fixed words before
  // it.
  ConfigFileContents folder = readConfigFile(folder_ / "folder.conf");
  EXPECT_EQ(folder.error.rfind((folder_ / "folder.conf").string() + ": cannot be read: ", 0), 0U)
      << folder.error;

  // Without the permission to read it; root reads it anyway.
  const fs::path locked = write("locked.conf", "[Mox]\nkiosk=true\n");
  // TearDown can still remove this file, since on POSIX deleting needs permission on the folder
  // and not on the file.
  fs::permissions(locked, fs::perms::none);
  ConfigFileContents unreadable = readConfigFile(locked);
  // Opening the file directly tells which outcome to expect, instead of asking for the user's
  // identity. If this process can open it despite its permissions, readConfigFile must have read
  // it too.
  if (std::ifstream(locked).good()) {
    EXPECT_EQ(unreadable.error, "");
  } else {
    EXPECT_EQ(unreadable.error.rfind(locked.string() + ": cannot be read: ", 0), 0U)
        << unreadable.error;
  }
}

// One set of sources is resolved again and again while the arguments and the environment change
// and the files stay the same, so a value that loses its stronger source can be seen falling back
// to the next one.
TEST_F(ConfigurationTest, TheCommandLineWinsOverTheEnvironmentWhichWinsOverTheFiles) {
  // Sets keys that the stronger sources override in turn: idle-reset-minutes by the user file,
  // screenshot-interval by the environment, console and server-url by the command line. Its
  // kiosk=true stands until the environment turns it off further down.
  const fs::path system = write("system.conf",
                                "[Mox]\nkiosk=true\nconsole=true\nidle-reset-minutes=5\n"
                                "server-url=https://system.example/\nscreenshot-interval=9\n");
  // Comes after system.conf in the list of files, and a later file wins: 7 minutes replace 5.
  const fs::path user = write("user.conf", "[Mox]\nidle-reset-minutes=7\nmdns-interfaces=eth1\n");
  // The lookup below holds a reference to this map, so assigning a new map later changes what the
  // next resolveLaunch sees without rebuilding sources. The map must outlive sources for the same
  // reason.
  std::map<std::string, std::string, std::less<>> environment{
      {"MOX_SERVER_URL", "https://environment.example/"}, {"MOX_SCREENSHOT_INTERVAL", "11"}};
  LaunchSources sources{
      {"mox", "mox://room/1", "--no-console", "--server-url=https://line.example/",
       "--new-instance"},
      {system, user, folder_ / "absent.conf"},
      [&](std::string_view name) -> std::optional<std::string> {
        // The comparator std::less<> lets find take the string_view as it is, without building a
        // std::string for the lookup.
        auto found = environment.find(name);
        // An unset variable is reported as no value, which is different from a variable set to an
        // empty string.
        return found == environment.end() ? std::nullopt
                                          : std::optional<std::string>(found->second);
      }};
  LaunchPlan plan = resolveLaunch(sources);
  // Stops the test here on an error, as the comparisons below would only add noise to the real
  // cause.
  ASSERT_EQ(plan.error, "");
  // Other arguments keep their order; the settings follow in the table's order.
  EXPECT_EQ(plan.arguments,
            (std::vector<std::string>{"mox", "mox://room/1", "--new-instance",
                                      "--server-url=https://line.example/", "--kiosk",
                                      "--idle-reset-minutes=7"}));
  // Settings not passed as arguments travel as variables. The interface eth1 comes from user.conf,
  // and the interval is the environment's 11, not the 9 of system.conf. The server is missing here
  // because it went into the arguments.
  EXPECT_EQ(plan.setEnvironment,
            (std::vector<std::pair<std::string, std::string>>{
                {"MOX_MDNS_INTERFACES", "eth1"}, {"MOX_SCREENSHOT_INTERVAL", "11"}}));
  // The variables of settings passed as arguments go, so that none contradicts them.
  EXPECT_NE(std::find(plan.unsetEnvironment.begin(), plan.unsetEnvironment.end(),
                      "MOX_SERVER_URL"),
            plan.unsetEnvironment.end());

  // Without the command line, the environment's server and the file's switches.
  sources.arguments = {"mox"};
  // With --no-console and --server-url gone, console falls back to the file's true and the server
  // to the environment's URL.
  plan = resolveLaunch(sources);
  ASSERT_EQ(plan.error, "");
  EXPECT_EQ(plan.arguments,
            (std::vector<std::string>{"mox", "--server-url=https://environment.example/",
                                      "--console", "--kiosk", "--idle-reset-minutes=7"}));

  // A switch in the environment takes the same words as everywhere: "no" and "off" are off.
  for (const char* off : {"0", "no", "off", "False"}) {
    SCOPED_TRACE(off);
    // Replacing the whole map also drops MOX_SERVER_URL, which is why the server expected below is
    // the one from system.conf.
    environment = {{"MOX_KIOSK", off}, {"MOX_CONSOLE", "yes"}};
    plan = resolveLaunch(sources);
    // The file says kiosk=true, so the missing --kiosk proves that a variable can turn a switch
    // off and not just on. A switch that is off is left out of the arguments rather than written
    // as --no-kiosk.
    EXPECT_EQ(plan.arguments,
              (std::vector<std::string>{"mox", "--server-url=https://system.example/", "--console",
                                        "--idle-reset-minutes=7"}));
  }

  // Each setting says where its value came from.
  environment = {{"MOX_SCREENSHOT_INTERVAL", "11"}};
  sources.arguments = {"mox", "--no-console"};
  plan = resolveLaunch(sources);
  ASSERT_EQ(plan.error, "");
  // Keyed by setting name, with value and source joined into one string, so that a single
  // comparison covers both. A name absent from plan.settings would read as an empty string and
  // fail its comparison.
  std::map<std::string, std::string> from;
  for (const auto& setting : plan.settings) {
    from[setting.name] = setting.value + " from " + setting.source;
  }
  EXPECT_EQ(from["kiosk"], "true from " + system.string());
  EXPECT_EQ(from["idle-reset-minutes"], "7 from " + user.string());
  EXPECT_EQ(from["screenshot-interval"], "11 from MOX_SCREENSHOT_INTERVAL");
  EXPECT_EQ(from["console"], "false from command line");
  // A setting that no source gives is still listed, with an empty value and "default" as its
  // source.
  EXPECT_EQ(from["web-dir"], " from default");
  // Takes the list of files besides the plan, because a file that does not exist contributes no
  // setting and yet has to be shown as "not there".
  const std::string shown = checkConfigText(plan, sources.files);
  EXPECT_NE(shown.find("kiosk=true"), std::string::npos) << shown;
  EXPECT_NE(shown.find("(" + system.string() + ")"), std::string::npos) << shown;
  EXPECT_NE(shown.find("absent.conf (not there)"), std::string::npos) << shown;
}

// Covers the errors of all three sources. Each message has to name its source in the form the user
// wrote it: the file and key, the option, or the variable.
TEST_F(ConfigurationTest, ABadSettingNamesWhereItCameFromAndWhatIsAllowed) {
  const fs::path good = write("good.conf", "[Mox]\nkiosk=true\n");
  // A well-formed line with a value below the range, so the error is about the value and not the
  // file's syntax.
  const fs::path bad = write("bad.conf", "[Mox]\nidle-reset-minutes=-1\n");
  // This URL passes the check of the single key, being http with a host. It is refused by the
  // separate rule on plain http, hence a message that names the file and key but does not list the
  // allowed values.
  const fs::path insecureServer = write("server.conf", "[Mox]\nserver-url=http://venue.lan/\n");
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::vector<fs::path> files;
    std::map<std::string, std::string, std::less<>> environment;
    // The beginning of the expected message; empty when the launch must go ahead.
    std::string error;
  };
  // good.conf does nothing but turn the kiosk on, so it serves as the harmless file and as the
  // source of the kiosk in the inspector rows. Those rows take the two switches from different
  // sources. In the last one --no-inspector beats MOX_INSPECTOR=1 and the start is allowed, so the
  // refusal judges the merged values and not each source alone.
  const Case cases[] = {
      {"a bad file stops the start even when the command line sets the key",
       {"mox", "--idle-reset-minutes=3"},
       {good, bad},
       {},
       bad.string() + ": key \"idle-reset-minutes\" has the value \"-1\"; allowed: a whole "
                      "number of minutes from 0 (never) to 1440"},
      {"a bad option",
       {"mox", "--idle-reset-minutes=soon"},
       {good},
       {},
       "--idle-reset-minutes=soon: allowed: a whole number of minutes from 0 (never) to 1440"},
      {"an option without its value",
       {"mox", "--server-url"},
       {},
       {},
       "--server-url needs a value: an absolute http or https URL with a host, such as "
       "https://venue.example/app/"},
      {"a switch given a word it does not know",
       {"mox", "--kiosk=sure"},
       {},
       {},
       "--kiosk=sure: allowed: true or false (also 1 or 0, yes or no, on or off)"},
      {"a bad variable",
       {"mox"},
       {},
       {{"MOX_SCREENSHOT_INTERVAL", "often"}},
       "MOX_SCREENSHOT_INTERVAL=\"often\": allowed: a whole number of seconds from 1 to 3600"},
      {"a switch variable with a word it does not know",
       {"mox"},
       {},
       {{"MOX_KIOSK", "kiosk"}},
       "MOX_KIOSK=\"kiosk\": allowed: true or false (also 1 or 0, yes or no, on or off)"},
      {"a misspelt option",
       {"mox", "--kisok"},
       {},
       {},
       "unknown option --kisok; did you mean --kiosk?"},
      {"a misspelt option with a value",
       {"mox", "--idle-reset-minute=5"},
       {},
       {},
       "unknown option --idle-reset-minute; did you mean --idle-reset-minutes?"},
      {"a misspelt switch turned off",
       {"mox", "--no-konsole"},
       {},
       {},
       "unknown option --no-konsole; did you mean --no-console?"},
      {"\"no-\" before a setting that is no switch",
       {"mox", "--no-server-url"},
       {},
       {},
       "unknown option --no-server-url; mox --help lists the options"},
      {"a misspelt other option",
       {"mox", "--new-instace"},
       {},
       {},
       "unknown option --new-instace; did you mean --new-instance?"},
      {"a single dash", {"mox", "-k"}, {}, {}, "unknown option -k; mox --help lists the options"},
      {"an option no one knows",
       {"mox", "--fullscreen"},
       {},
       {},
       "unknown option --fullscreen; mox --help lists the options"},
      {"a plain http server in a file names the file and the key",
       {"mox"},
       {insecureServer},
       {},
       insecureServer.string() + ": key \"server-url\": the server URL \"http://venue.lan/\" is "
                                 "refused: it is plain http off this machine"},
      {"a plain http server in the environment names the variable",
       {"mox"},
       {},
       {{"MOX_SERVER_URL", "http://venue.lan/"}},
       "MOX_SERVER_URL: the server URL \"http://venue.lan/\" is refused: it is plain http off "
       "this machine"},
      {"the inspector on the command line of a kiosk set in a file",
       {"mox", "--inspector"},
       {good},
       {},
       "the inspector (--inspector) is refused in a kiosk (" + good.string() +
           ": key \"kiosk\"): it would let a guest run any script with the app's plug-ins"},
      {"the inspector in the environment of a kiosk on the command line",
       {"mox", "--kiosk"},
       {},
       {{"MOX_INSPECTOR", "on"}},
       "the inspector (MOX_INSPECTOR) is refused in a kiosk (--kiosk)"},
      {"the inspector turned off again on the command line: a kiosk starts",
       {"mox", "--no-inspector"},
       {good},
       {{"MOX_INSPECTOR", "1"}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchPlan plan = resolveLaunch(
        {c.arguments, c.files, [&](std::string_view name) -> std::optional<std::string> {
           auto found = c.environment.find(name);
           return found == c.environment.end() ? std::nullopt
                                               : std::optional<std::string>(found->second);
         }});
    // Compares as many characters as the row gives, which lets long messages be cut short in the
    // table. If the actual message is shorter, substr returns all of it and the comparison fails.
    EXPECT_EQ(plan.error.substr(0, c.error.size()), c.error) << plan.error;
    // Needed beside the line above: for a row with an empty error, the empty prefix equals the
    // start of whatever message came back, so an unexpected error would go unnoticed.
    EXPECT_EQ(plan.error.empty(), c.error.empty());
  }
  // The options that are no settings pass through untouched, and so do URLs.
  LaunchPlan plan = resolveLaunch(
      {{"mox", "--bridge-stdio", "mox://room/1", "--new-instance", "--check-config", "-"}, {}, {}});
  // The call gives no files and an empty environment lookup, so resolveLaunch has to work with the
  // arguments alone.
  EXPECT_EQ(plan.error, "");
  // A lone "-" is kept as an ordinary argument, whereas "-k" in the table above is an unknown
  // option.
  EXPECT_EQ(plan.arguments, (std::vector<std::string>{"mox", "--bridge-stdio", "mox://room/1",
                                                      "--new-instance", "--check-config", "-"}));
}

// Plain http is readable and changeable by anyone on the venue's network, who would get the
// plug-ins: such a server stops the start instead of being replaced by something else.
TEST_F(ConfigurationTest, AServerURLOpenToInterceptionStopsTheStart) {
  // The message without its source. A URL from the command line gives exactly this text, and one
  // from the environment gives it after "MOX_SERVER_URL: ".
  const std::string refused =
      "the server URL \"http://venue.example/app/\" is refused: it is plain http off this "
      "machine, which anyone on the network can read and change. Accepted: https; plain http "
      "only on a loopback address (127.0.0.0/8, ::1, localhost), or anywhere with "
      "--allow-insecure-server (a test network only).";
  // Holds the switch but no server. Whether a plain http URL is acceptable depends on this switch,
  // which may come from another source than the URL, so the two can be judged together only after
  // the merge.
  const fs::path insecure = write("insecure.conf", "[Mox]\nallow-insecure-server=true\n");
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::vector<fs::path> files;
    std::map<std::string, std::string, std::less<>> environment;
    std::string error;
  };
  // The row with the environment sets the switch to 1 there and turns it off on the command line.
  // The URL is still refused, so the stronger source decides about the switch as it does for other
  // settings. The loopback row with port 9 shows that an allowed address does not excuse a refused
  // port.
  const Case cases[] = {
      {"off this machine", {"mox", "--server-url=http://venue.example/app/"}, {}, {}, refused},
      {"from the environment, the switch turned off on the command line",
       {"mox", "--no-allow-insecure-server"},
       {},
       {{"MOX_SERVER_URL", "http://venue.example/app/"}, {"MOX_ALLOW_INSECURE_SERVER", "1"}},
       "MOX_SERVER_URL: " + refused},
      {"on loopback, for development", {"mox", "--server-url=http://127.0.0.1:8080/"}, {}, {}, ""},
      {"with the switch in a file",
       {"mox", "--server-url=http://venue.example/app/"},
       {insecure},
       {},
       ""},
      {"https", {"mox"}, {}, {{"MOX_SERVER_URL", "https://venue.example/app/"}}, ""},
      // The web engine shows a blank page for such a port and reports no failure.
      {"a port the web engine will not connect to",
       {"mox", "--server-url=http://127.0.0.1:9/"},
       {},
       {},
       "the server URL \"http://127.0.0.1:9/\" is refused: its port 9 belongs to another "
       "protocol and the web engine will not connect to it; run the server on another port, "
       "such as 8080. Accepted: https; plain http only on a loopback address (127.0.0.0/8, "
       "::1, localhost), or anywhere with --allow-insecure-server (a test network only)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchPlan plan = resolveLaunch(
        {c.arguments, c.files, [&](std::string_view name) -> std::optional<std::string> {
           auto found = c.environment.find(name);
           return found == c.environment.end() ? std::nullopt
                                               : std::optional<std::string>(found->second);
         }});
    // The full message is compared here, not just its beginning, so a change to the advice at its
    // end has to be made in this test as well.
    EXPECT_EQ(plan.error, c.error);
  }
}

// Ports of other protocols: the web engine puts a blank page in place of the app's and
// reports no failure, so they are refused when the configuration is read.
TEST(ServerURLRule, PortsOfOtherProtocolsAreRefused) {
  struct Row {
    const char* url;
    bool accepted;
  };
  // The http rows use loopback hosts and the others use https, so the rule on plain http cannot be
  // what refuses a row; the port alone decides. Neighbours show that single ports are meant and
  // not ranges: 6000 is refused and 6001 accepted. Port 0 is refused, and 65535, the highest there
  // is, passes.
  const Row rows[] = {
      {"http://127.0.0.1:9/", false},       {"https://venue.example:25/", false},
      {"https://venue.example:22/", false}, {"http://localhost:6000/", false},
      {"http://[::1]:10080/", false},       {"https://venue.example:0/", false},
      {"http://127.0.0.1:8080/", true},     {"https://venue.example:443/", true},
      {"http://127.0.0.1:80/", true},       {"http://127.0.0.1:6001/", true},
      {"https://venue.example/", true},     {"https://venue.example:65535/", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    // serverURLRefusal returns the reason for a refusal, or nothing when the URL is accepted,
    // hence the negation. The false means that plain http is not allowed off this machine.
    EXPECT_EQ(!serverURLRefusal(row.url, false).has_value(), row.accepted);
  }
}

// Plain http is let through only where no resolver is asked: a loopback IP literal or the
// name localhost itself. Everything else is a name that may resolve anywhere.
TEST(ServerURLRule, LoopbackIsAnAddressLiteralOrLocalhostItself) {
  struct Row {
    const char* url;
    bool accepted;
  };
  const Row rows[] = {
      {"http://127.0.0.1/", true},
      {"http://127.0.0.1:8080/app/", true},
      {"http://127.255.3.4/", true},
      {"http://[::1]:8080/", true},
      {"http://localhost/", true},
      {"http://LOCALHOST:3000/", true},
      {"http://127.0.0.1", true},
      // Names that look like loopback and are looked up.
      {"http://127.0.0.1.nip.io/", false},
      {"http://127.0.0.1.venue-attacker.example/", false},
      {"http://127.0.0.1.example:8080/", false},
      {"http://localhost./", false},
      {"http://app.localhost/", false},
      {"http://localhost.venue.example/", false},
      {"http://%6cocalhost/", false},
      // Forms a browser reads as 127.0.0.1 that are names to the URL grammar.
      {"http://127.1/", false},
      {"http://0x7f000001/", false},
      {"http://2130706433/", false},
      {"http://127.000.000.001/", false},
      // Addresses off loopback.
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://[::]/", false},
      {"http://0.0.0.0/", false},
      {"http://128.0.0.1/", false},
      {"http://10.0.0.5/", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(!serverURLRefusal(row.url, false).has_value(), row.accepted);
  }
  // The switch for test networks lets plain http through anywhere, but a name that starts
  // like an address is not read as that address, whatever the scheme: it is the whole name,
  // or no URL at all where the URL parser would cut the name short after the address
  // (Boost.URL 1.81; 1.83 reads the whole name).
  EXPECT_FALSE(serverURLRefusal("http://127.1/", true).has_value());
  // Both schemes are tried with the switch on, so that plain http is no ground for refusal and the
  // reading of the host is the one thing tested.
  for (const char* url : {"http://127.0.0.1.nip.io/", "https://127.0.0.1.nip.io/"}) {
    SCOPED_TRACE(url);
    // Either outcome of the parser is accepted, but each has its own checks, so the test holds
    // whichever way the parser behaves.
    if (const auto parsed = parseURI(url)) {
      EXPECT_EQ(parsed->encoded_host(), "127.0.0.1.nip.io");
      // Shows that no remainder of the name, such as ".nip.io", was pushed into the path.
      EXPECT_EQ(parsed->encoded_path(), "/");
      EXPECT_FALSE(serverURLRefusal(url, true).has_value());
    } else {
      // Comparing the optional with a text also fails if there is no refusal. The reason has to be
      // the one for a malformed URL, not the one for plain http, since the switch is on.
      EXPECT_EQ(serverURLRefusal(url, true), "it is not an absolute http or https URL with a host");
    }
  }
}

// The file the package ships in /etc: read as the app reads it, and naming every key, so
// that a venue finds each setting there.
TEST(ShippedConfiguration, IsAcceptedAndShowsEveryKeyCommentedOut) {
  // A file that is not there also gives no error and no values, so these checks alone would pass
  // for a wrong path. The search for the keys below would then fail, as the text would be empty.
  ConfigFileContents contents = readConfigFile(MOX_SHIPPED_CONFIG);
  EXPECT_EQ(contents.error, "");
  // With every setting commented out, installing the file changes nothing until someone edits it.
  EXPECT_TRUE(contents.values.empty());
  std::ifstream file(MOX_SHIPPED_CONFIG);
  // Reads the raw text, because the parser drops comments and the commented keys are what is
  // looked for. The extra parentheses around the first iterator keep the line from being read as a
  // function declaration.
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Walks the app's own table of options, so an option added there without a line in the shipped
  // file fails this test.
  for (const auto& option : launchOptions()) {
    // Fixes the form of the line: "#" directly at the start of a line, then the key and "=", as in
    // "#kiosk=". A space after the "#" would not match, nor would a key on the file's very first
    // line, which has no line break before it.
    EXPECT_NE(text.find("\n#" + std::string(option.name) + "="), std::string::npos) << option.name;
  }
}

TEST(LaunchHelp, NamesEverySettingWithItsKeyAndVariable) {
  // The argument is the program's name, passed in by the caller.
  const std::string help = launchHelpText("mox");
  for (const char* expected :
       {"--web-dir=VALUE", "key web-dir, variable MOX_WEB_DIR", "--no-kiosk turns it off",
        "key idle-reset-minutes", "variable MOX_MDNS_INTERFACES", "/etc/mox/mox.conf",
        "--bridge-stdio", "--version", "[Mox]", "mox-live-activities on|off|status",
        "mox-notifications on|off|status"}) {
    // Looks for fragments in no set order, so the help text can be reworded or rearranged while
    // these names stay in it. A failure prints the fragment that is missing.
    EXPECT_NE(help.find(expected), std::string::npos) << expected;
  }
}

}  // namespace
}  // namespace mox

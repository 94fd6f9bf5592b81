/*
 * Keeps one on/off setting in memory and mirrors it in a JSON file. Reading takes the lock,
 * compares the file's current stamp with the remembered one, and parses the file again only if
 * they differ. Writing changes the value in memory first, then replaces the file and remembers its
 * new stamp, so the next read doesn't load it again. Without a file path, both work on memory
 * alone.
 */
#include "Platform/ActivityKit/ActivitySettings.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/Localization.h"

namespace mox {

namespace {

constexpr const char* kKey = "activitiesEnabled";

// The setting in `text`, or why the text is not a settings file.
std::optional<bool> parseSettings(const std::string& text, std::string& problem) {
  // With an error code to fill, parse() reports malformed text, an empty file included, through it
  // instead of throwing.
  boost::system::error_code error;
  const boost::json::value json = boost::json::parse(text, error);
  if (error) {
    problem = "not JSON (" + error.message() + ")";
    return std::nullopt;
  }
  const auto* object = json.if_object();
  if (object == nullptr) {
    problem = "not a JSON object";
    return std::nullopt;
  }
  const auto* value = object->if_contains(kKey);
  // No conversion is made: {"activitiesEnabled": 1} or a quoted "false" is refused, just like a
  // missing key.
  if (value == nullptr || !value->is_bool()) {
    problem = std::string("no boolean \"") + kKey + "\"";
    return std::nullopt;
  }
  return value->get_bool();
}

}  // namespace

ActivitySettings::ActivitySettings(std::optional<std::filesystem::path> file)
    : file_(std::move(file)) {}

std::optional<std::filesystem::path> ActivitySettings::defaultFile() {
  std::filesystem::path folder;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // An empty or relative value counts as unset, so the result never depends on the working
  // directory.
  if (config != nullptr && std::filesystem::path(config).is_absolute()) {
    folder = config;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || !std::filesystem::path(home).is_absolute()) {
      return std::nullopt;
    }
    folder = std::filesystem::path(home) / ".config";
  }
  return folder / "mox" / "live-activities.json";
}

ActivitySettings::Stamp ActivitySettings::stampOf(const std::filesystem::path& file) {
  std::error_code error;
  Stamp stamp;
  const auto status = std::filesystem::status(file, error);
  // A file that can't be examined gets the same stamp as a missing one.
  if (error || !std::filesystem::exists(status)) {
    return stamp;
  }
  stamp.exists = true;
  stamp.modified = std::filesystem::last_write_time(file, error);
  // The size helps when two writes share a timestamp: setActivitiesEnabled() writes 27 bytes for
  // true and 28 for false, newline included.
  stamp.size = std::filesystem::file_size(file, error);
  if (error) {
    stamp.size = 0;
  }
  return stamp;
}

void ActivitySettings::reloadIfChanged() const {
  if (!file_) {
    return;
  }
  const Stamp stamp = stampOf(*file_);
  // stamp_ is empty until first use, so the first call always gets past this check.
  if (stamp_ && *stamp_ == stamp) {
    return;
  }
  // Stored before reading: a damaged file is reported once per change, and a write that lands
  // during the read shows up as a new stamp next time.
  stamp_ = stamp;
  // Each exit below that doesn't parse a value leaves this default, so deleting the file undoes an
  // earlier "off".
  enabled_ = kDefaultActivitiesEnabled;
  if (!stamp.exists) {
    return;
  }
  std::ifstream in(*file_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string problem;
  if (!in) {
    problem = "cannot be read";
  } else if (auto enabled = parseSettings(text.str(), problem)) {
    enabled_ = *enabled;
    return;
  }
  // "on" and "off" as the switch command words them.
  std::fprintf(stderr, "mox: %s\n",
               tr("settings file {file} is damaged: {problem}; Live Activities stay {state}",
                  {{"file", file_->string()},
                   {"problem", problem},
                   {"state", kDefaultActivitiesEnabled ? "on" : "off"}})
                   .c_str());
}

bool ActivitySettings::areActivitiesEnabled() const {
  std::lock_guard lock(mutex_);
  reloadIfChanged();
  return enabled_;
}

bool ActivitySettings::setActivitiesEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  enabled_ = enabled;
  if (!file_) {
    return true;
  }
  boost::json::object object;
  object[kKey] = enabled;
  const std::string text = boost::json::serialize(object) + "\n";

  // Whatever happens below, this value holds until the file changes again.
  struct Restamp {
    const ActivitySettings& settings;
    // Runs on both returns below, while the lock is still held because it was declared earlier.
    // After a failed write, it stops the next read from bringing back the file's old value.
    ~Restamp() { settings.stamp_ = stampOf(*settings.file_); }
  } restamp{*this};

  std::error_code error;
  std::filesystem::create_directories(file_->parent_path(), error);
  // Synced, then renamed, then the folder synced: after a power cut the file holds the
  // old setting or the new one, never nothing.
  if (auto problem = writeFileAtomically(*file_, text)) {
    std::fprintf(stderr, "mox: %s\n",
                 tr("cannot write settings file: {problem}", {{"problem", *problem}}).c_str());
    return false;
  }
  return true;
}

}  // namespace mox

#pragma once
// The user's switch for the app's Live Activities, kept in a small JSON file:
//
//   $XDG_CONFIG_HOME/mox/live-activities.json   ({"activitiesEnabled": false})
//   (~/.config/mox/live-activities.json when XDG_CONFIG_HOME is unset or not absolute)
//
// Live Activities are allowed until the user switches them off. A missing file means
// the default; a file that cannot be read as settings is reported once on stderr and
// also means the default, so a damaged file never stops the app.
//
// Thread-safe. The file is looked at again whenever it changed on disk (another process,
// such as the mox-live-activities command, may switch the setting while the app runs).
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace mox {

class ActivitySettings {
 public:
  static constexpr bool kDefaultActivitiesEnabled = true;

  // Kept in `file`, or in memory only when there is none (for tests and for programs
  // that must not touch the user's files). Nothing is read until the setting is used.
  explicit ActivitySettings(std::optional<std::filesystem::path> file = std::nullopt);
  ActivitySettings(const ActivitySettings&) = delete;
  ActivitySettings& operator=(const ActivitySettings&) = delete;

  // The default file, from the environment; nothing when neither XDG_CONFIG_HOME nor
  // HOME gives an absolute folder.
  static std::optional<std::filesystem::path> defaultFile();

  const std::optional<std::filesystem::path>& file() const { return file_; }

  bool areActivitiesEnabled() const;
  // Switches and persists the setting (written to a new temporary file, synced, renamed
  // over the old one, then the folder synced: a crash or a power cut leaves either the
  // old or the new file, never an empty one). False, with the
  // reason on stderr, when the file could not be written; the new value is still used
  // by this process.
  bool setActivitiesEnabled(bool enabled);

 private:
  // What the file looked like when it was last read.
  struct Stamp {
    bool exists = false;
    std::filesystem::file_time_type modified;
    uintmax_t size = 0;
    bool operator==(const Stamp&) const = default;
  };
  static Stamp stampOf(const std::filesystem::path& file);
  void reloadIfChanged() const;  // mutex_ held

  const std::optional<std::filesystem::path> file_;
  mutable std::mutex mutex_;
  mutable std::optional<Stamp> stamp_;
  mutable bool enabled_ = kDefaultActivitiesEnabled;
};

}  // namespace mox

#pragma once
// The user's switch for the app's notifications, like the Live Activities switch, in
//
//   $XDG_CONFIG_HOME/mox/notifications.json   ({"notificationsEnabled": false})
//
// Allowed until the user switches them off (mox-notifications off). A missing file means
// allowed; a file that cannot be read as the setting is reported on standard error and
// also means allowed. Read afresh on every question, so the command works while the app
// runs. Thread-safe (no state besides the path).
#include <filesystem>
#include <optional>

namespace mox {

class NotificationPermission {
 public:
  static constexpr bool kDefaultEnabled = true;

  // Kept in `file`; with none, always the default (tests, no home folder).
  explicit NotificationPermission(std::optional<std::filesystem::path> file);

  static std::optional<std::filesystem::path> defaultFile();

  bool isGranted() const;
  // False, with the reason on standard error, when the file could not be written.
  bool setGranted(bool granted) const;

  const std::optional<std::filesystem::path>& file() const { return file_; }

 private:
  std::optional<std::filesystem::path> file_;
};

}  // namespace mox

#pragma once
// Where scheduled notifications wait while the app is not running:
//
//   $XDG_STATE_HOME/mox/notifications.json   (~/.local/state/mox/... without it)
//   {"pending":[{"id":"…","title":"…","body":"…","at":1765900000000}, …]}
//
// Written atomically and synced (System/PrivateFile.h). A file that cannot be read as this
// format is reported on standard error and read as empty, so a damaged file never stops
// the app; the next change replaces it. Not thread-safe: the notification center uses it
// on the main thread.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UserNotifications/LocalNotification.h"

namespace mox {

class NotificationStore {
 public:
  // Kept in `file`, or in memory only when there is none (tests, no home folder).
  explicit NotificationStore(std::optional<std::filesystem::path> file);

  static std::optional<std::filesystem::path> defaultFile();

  std::vector<LocalNotification> load() const;
  // False, with the reason on standard error, when the file could not be replaced.
  bool save(const std::vector<LocalNotification>& pending) const;

  // The file's format, for tests and tools.
  static std::string encode(const std::vector<LocalNotification>& pending);
  // Nothing, with the reason in `problem`, when `text` is not the format.
  static std::optional<std::vector<LocalNotification>> decode(const std::string& text,
                                                              std::string& problem);

 private:
  std::optional<std::filesystem::path> file_;
};

}  // namespace mox

#pragma once
// The options of the shell's own plug-ins, read and checked once, at the edge. Each reader
// gives either the request or the rejection's message (a fixed English sentence), never a
// half-read request. Pure functions: any thread.
#include <string>
#include <variant>
#include <vector>

#include "Platform/Shell/PluginCall.h"
#include "Platform/UserNotifications/LocalNotification.h"

namespace mox {

// Why options were refused: the rejection's message.
struct Refusal {
  std::string message;
};
template <class T>
using OptionsOr = std::variant<T, Refusal>;

// Bounds of what the page may hand over, in Unicode scalars (texts) or bytes (addresses).
inline constexpr size_t kMaxAddressBytes = 2048;
inline constexpr size_t kMaxTitleScalars = 200;
inline constexpr size_t kMaxTextScalars = 2000;
inline constexpr size_t kMaxNotificationIdScalars = 100;

// MoxBrowser.open({url}): an absolute http or https address with a host.
OptionsOr<std::string> readBrowserAddress(const JSObject& options);

// MoxShare.share({title?, text?, url?}): text or url (or both); the url http or https.
struct ShareRequest {
  std::string title;
  std::string text;
  std::string url;
  bool operator==(const ShareRequest&) const = default;
};
OptionsOr<ShareRequest> readShareRequest(const JSObject& options);

// MoxNotifications.schedule({notifications: [{id, title, body?, at?}]}): `at` is an ISO
// 8601 date and time (local time when it names no offset) or a whole number of epoch
// milliseconds; absent means `now`, null (a page's NaN, Infinity or invalid Date) is
// refused. Ids are unique within the batch.
OptionsOr<std::vector<LocalNotification>> readNotifications(const JSObject& options,
                                                            NotificationTime now);
// MoxNotifications.cancel({ids: [...]}).
OptionsOr<std::vector<std::string>> readNotificationIds(const JSObject& options);

// An ISO 8601 date and time, or nothing.
std::optional<NotificationTime> parseISO8601(const std::string& text);

}  // namespace mox

/*
 * Reads the options a page passes to the browser, share and notification plug-ins and answers
 * either a complete request or the sentence that refuses it. Text fields go through textOption,
 * which keeps missing, wrongly typed and usable values apart. A reader returns at the first rule
 * broken, so the order of its checks decides which message the page sees. Notifications are
 * gathered in a local batch that is handed out once the whole list has passed. Sizes are bounded
 * before the costlier work, such as parsing an address or comparing ids.
 */
#include "Platform/Shell/Plugins/ShellPluginOptions.h"

// GCC's flow analysis at -O3 reports null dereferences inside Boost.URL's inlined code
// that cannot happen.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include <glib.h>

#include <boost/url/parse.hpp>
#include <cmath>

#include "Platform/Configuration/URIParsing.h"
#include "Platform/Foundation/String.h"
#include "Platform/UserNotifications/NotificationCenter.h"

namespace mox {

namespace {

// A string option: nothing when missing; `wrong` when present but not a string.
struct TextOption {
  // False for a missing key and for null. isText is then false as well, so a required field needs
  // to test only isText, while an optional one is wrong when present without isText.
  bool present = false;
  bool isText = false;
  std::string value;
};

TextOption textOption(const JSObject& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  // Null counts as left out: share({text: "a", url: null}) is accepted as a text alone.
  if (value == nullptr || value->is_null()) {
    return {};
  }
  if (!value->is_string()) {
    return {true, false, {}};
  }
  return {true, true, std::string(value->get_string())};
}

size_t scalars(const std::string& text) {
  return String(text).scalarCount();
}

bool isWebAddress(const std::string& text) {
  // Bounds what the parser is given. The readers test the same length beforehand to answer with a
  // message of their own.
  if (text.size() > kMaxAddressBytes) {
    return false;
  }
  auto parsed = parseURI(text);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) {
    return false;
  }
  const auto scheme = parsed->scheme_id();
  return scheme == boost::urls::scheme::http || scheme == boost::urls::scheme::https;
}

// Counts from 1 for the reader: index 0 gives "Notification 1".
std::string nth(size_t index) {
  return "Notification " + std::to_string(index + 1);
}

}  // namespace

OptionsOr<std::string> readBrowserAddress(const JSObject& options) {
  const auto url = textOption(options, "url");
  if (!url.present || !url.isText || url.value.empty()) {
    return Refusal{"MoxBrowser.open needs a url."};
  }
  if (url.value.size() > kMaxAddressBytes) {
    return Refusal{"The address is too long."};
  }
  if (!isWebAddress(url.value)) {
    return Refusal{"The in-app browser opens only http and https addresses."};
  }
  return url.value;
}

OptionsOr<ShareRequest> readShareRequest(const JSObject& options) {
  const auto title = textOption(options, "title");
  const auto text = textOption(options, "text");
  const auto url = textOption(options, "url");
  if ((title.present && !title.isText) || (text.present && !text.isText) ||
      (url.present && !url.isText)) {
    return Refusal{"The title, text and url to share must be strings."};
  }
  // Wrong types are refused above, so an empty value here means missing, null or an empty string.
  // A title alone is not enough to share.
  if (text.value.empty() && url.value.empty()) {
    return Refusal{"Sharing needs a text or a url."};
  }
  if (scalars(title.value) > kMaxTitleScalars) {
    return Refusal{"The title to share is too long."};
  }
  if (scalars(text.value) > kMaxTextScalars) {
    return Refusal{"The text to share is too long."};
  }
  if (url.value.size() > kMaxAddressBytes) {
    return Refusal{"The url to share is too long."};
  }
  if (!url.value.empty() && !isWebAddress(url.value)) {
    return Refusal{"The url to share must be an http or https address."};
  }
  return ShareRequest{title.value, text.value, url.value};
}

std::optional<NotificationTime> parseISO8601(const std::string& text) {
  // The zone counts only for a text that names no offset; one ending in Z or +02:00 ignores it.
  // Both the zone and the time are references owned here, so each is released before returning.
  GTimeZone* local = g_time_zone_new_local();
  GDateTime* time = g_date_time_new_from_iso8601(text.c_str(), local);
  g_time_zone_unref(local);
  if (time == nullptr) {
    return std::nullopt;
  }
  // Whole seconds plus the part of a second, cut to milliseconds: 5 s and 678,900 µs give 5000 +
  // 678 = 5678. It holds before 1970 too, because the seconds round down: half a second earlier is
  // -1 s and 500,000 µs, giving -500.
  const auto ms = g_date_time_to_unix(time) * 1000 + g_date_time_get_microsecond(time) / 1000;
  g_date_time_unref(time);
  return NotificationTime(std::chrono::milliseconds(ms));
}

namespace {

// A notification's `at`, or the end of the sentence that refuses it. A page's NaN, Infinity
// and invalid Date reach the shell as null (their JSON form): refused, never read as "now".
OptionsOr<NotificationTime> readNotificationTime(const boost::json::value& time) {
  // The page's own Date range: ±8.64e15 ms around 1970, checked before any arithmetic.
  constexpr int64_t kDateRange = 8'640'000'000'000'000LL;
  // Not const: each return moves it into the answer.
  Refusal unreadable{
      " has a time that cannot be read (an ISO 8601 date and time or epoch milliseconds)."};
  if (time.is_null()) {
    return Refusal{
        " has a time that is not a date (NaN, Infinity or an invalid Date); leave it out for now."};
  }
  if (const auto* text = time.if_string()) {
    auto read = parseISO8601(std::string(*text));
    if (!read ||
        std::chrono::abs(read->time_since_epoch()) > std::chrono::milliseconds(kDateRange)) {
      return unreadable;
    }
    return *read;
  }
  int64_t ms = 0;
  // Boost.JSON holds a number as int64, uint64 or double, so each form is tried, and its range is
  // tested before the cast. Converting a double beyond int64_t's range is undefined; within this
  // range, below 2^53, a whole double converts exactly. So 1000.0 gives 1000, 1000.5 is refused as
  // not whole, and a number out of range falls through to the last branch.
  if (time.is_int64() && time.get_int64() >= -kDateRange && time.get_int64() <= kDateRange) {
    ms = time.get_int64();
  } else if (time.is_uint64() && time.get_uint64() <= static_cast<uint64_t>(kDateRange)) {
    ms = static_cast<int64_t>(time.get_uint64());
  } else if (time.is_double() && std::fabs(time.get_double()) <= static_cast<double>(kDateRange)) {
    if (std::trunc(time.get_double()) != time.get_double()) {
      return Refusal{" has a time that is not a whole number of milliseconds."};
    }
    ms = static_cast<int64_t>(time.get_double());
  } else {
    return unreadable;
  }
  return NotificationTime(std::chrono::milliseconds(ms));
}

}  // namespace

OptionsOr<std::vector<LocalNotification>> readNotifications(const JSObject& options,
                                                            NotificationTime now) {
  const auto* list = options.if_contains("notifications");
  if (list == nullptr || !list->is_array()) {
    return Refusal{"MoxNotifications.schedule needs a list of notifications."};
  }
  if (list->get_array().empty()) {
    return Refusal{"MoxNotifications.schedule needs at least one notification."};
  }
  // Before each id is compared with every earlier one.
  if (list->get_array().size() > NotificationCenter::kMaxPending) {
    return Refusal{"At most 64 notifications can be pending."};
  }
  std::vector<LocalNotification> batch;
  for (const auto& item : list->get_array()) {
    // The batch grows by one for each accepted entry and a refused one ends the loop, so its size
    // is the position of the current entry.
    const size_t index = batch.size();
    const auto* entry = item.if_object();
    if (entry == nullptr) {
      return Refusal{nth(index) + " is not an object."};
    }
    const auto id = textOption(*entry, "id");
    if (!id.isText || id.value.empty()) {
      return Refusal{nth(index) + " needs an id (a non-empty string)."};
    }
    if (scalars(id.value) > kMaxNotificationIdScalars) {
      return Refusal{nth(index) + " has an id that is too long."};
    }
    for (const auto& earlier : batch) {
      if (earlier.id == id.value) {
        return Refusal{nth(index) + " has the same id as an earlier one."};
      }
    }
    const auto title = textOption(*entry, "title");
    if (!title.isText || title.value.empty()) {
      return Refusal{nth(index) + " needs a title."};
    }
    if (scalars(title.value) > kMaxTitleScalars) {
      return Refusal{nth(index) + " has a title that is too long."};
    }
    const auto body = textOption(*entry, "body");
    if (body.present && !body.isText) {
      return Refusal{nth(index) + " has a body that is not a string."};
    }
    if (scalars(body.value) > kMaxTextScalars) {
      return Refusal{nth(index) + " has a body that is too long."};
    }
    NotificationTime at = now;
    // Only a missing key keeps `now`, and such entries share the same instant. Unlike in
    // textOption, null is not taken as missing: it goes on to readNotificationTime, which refuses
    // it.
    if (const auto* time = entry->if_contains("at")) {
      auto read = readNotificationTime(*time);
      if (auto* refusal = std::get_if<Refusal>(&read)) {
        // The two halves make one sentence: "Notification 2" followed by " has a time that is not
        // a whole number of milliseconds."
        return Refusal{nth(index) + refusal->message};
      }
      at = std::get<NotificationTime>(read);
    }
    batch.push_back(LocalNotification{id.value, title.value, body.value, at});
  }
  return batch;
}

OptionsOr<std::vector<std::string>> readNotificationIds(const JSObject& options) {
  const auto* list = options.if_contains("ids");
  if (list == nullptr || !list->is_array()) {
    return Refusal{"MoxNotifications.cancel needs a list of ids."};
  }
  std::vector<std::string> ids;
  // One entry that is not a string refuses the whole list. An empty list, empty ids and repeated
  // ids pass through as given, in the page's order.
  for (const auto& item : list->get_array()) {
    if (!item.is_string()) {
      return Refusal{"Notification ids must be strings."};
    }
    ids.emplace_back(item.get_string());
  }
  return ids;
}

}  // namespace mox

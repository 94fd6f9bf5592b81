// The option readers of the shell's own plug-ins: what each accepts, and the one message
// each refusal carries.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "Platform/Shell/Plugins/ShellPluginOptions.h"
#include "Platform/UserNotifications/NotificationCenter.h"

namespace mox {
namespace {

// Parses a row's text into the object the readers take. Both steps throw, parse on malformed JSON
// and as_object on any other kind of value, so a mistyped row fails the test instead of passing
// for a refusal.
JSObject json(std::string_view text) {
  return boost::json::parse(text).as_object();
}

// Turns a reader's result into one comparable string: the refusal's message, or "" when the reader
// accepted. The tables below therefore write "" for an accepted row. A refusal with an empty
// message would look the same here, but the std::get<0> that reads the accepted value would then
// throw.
template <class T>
std::string refusal(const OptionsOr<T>& result) {
  // get_if yields null when the variant holds the accepted value, so this asks which of the two it
  // is without throwing.
  const auto* refused = std::get_if<Refusal>(&result);
  return refused != nullptr ? refused->message : "";
}

// A fixed "now" handed to the reader, so no expectation depends on the real clock. It is
// 2025-12-06T05:46:40Z, and the 1765000060000 used in rows below lies one minute after it.
constexpr NotificationTime kNow{std::chrono::milliseconds(1'765'000'000'000)};

TEST(ShellPluginOptionsTest, BrowserAddresses) {
  struct Row {
    const char* options;
    const char* refusal;  // "" : accepted as given
  } rows[] = {
      {R"({"url":"https://queue.example/room-1?x=1#top"})", ""},
      {R"({"url":"http://127.0.0.1:8080/"})", ""},
      {R"({"url":"HTTPS://Queue.Example/"})", ""},  // schemes are case-insensitive
      {R"({})", "MoxBrowser.open needs a url."},
      {R"({"url":""})", "MoxBrowser.open needs a url."},
      {R"({"url":42})", "MoxBrowser.open needs a url."},
      {R"({"url":"file:///etc/passwd"})", "The in-app browser opens only http and https addresses."},
      {R"({"url":"mox-app://bundle/index.html"})", "The in-app browser opens only http and https addresses."},
      {R"js({"url":"javascript:alert(1)"})js", "The in-app browser opens only http and https addresses."},
      {R"({"url":"data:text/html,hi"})", "The in-app browser opens only http and https addresses."},
      {R"({"url":"https:///no-host"})", "The in-app browser opens only http and https addresses."},
      {R"({"url":"queue.example/room"})", "The in-app browser opens only http and https addresses."},
      {R"({"url":"https://queue.example/a b"})", "The in-app browser opens only http and https addresses."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.options);
    // Kept in a variable because an accepted row's url is read from it again for the comparison.
    const auto options = json(row.options);
    const auto result = readBrowserAddress(options);
    EXPECT_EQ(refusal(result), row.refusal);
    // The accepted value exists only in rows that expect no refusal. If such a row is refused
    // after all, std::get<0> throws and the test ends there.
    if (*row.refusal == '\0') {
      EXPECT_EQ(std::get<0>(result), std::string(options.at("url").as_string()));
    }
  }
  // The fixed start adds 22 bytes to a path of kMaxAddressBytes, so the address is over the limit
  // by that much while its scheme and host are fine. Length is the one thing left to refuse.
  const auto tooLong = readBrowserAddress(
      JSObject{{"url", "https://queue.example/" + std::string(kMaxAddressBytes, 'a')}});
  EXPECT_EQ(refusal(tooLong), "The address is too long.");
}

// Fields left out read as empty strings and unknown keys such as "extra" are ignored. A title does
// not count as something to share. A field of the wrong type refuses the request even when another
// field would have been enough, as with the text "a" beside a title that is a list.
TEST(ShellPluginOptionsTest, ShareRequests) {
  struct Row {
    const char* options;
    const char* refusal;
    // Title, text and url, in that order. Compared for accepted rows alone; refused rows leave it
    // empty.
    ShareRequest request;
  } rows[] = {
      {R"({"url":"https://queue.example/room-1"})", "", {"", "", "https://queue.example/room-1"}},
      {R"({"title":"Room 1","text":"Join us"})", "", {"Room 1", "Join us", ""}},
      {R"({"text":"Join","url":"http://q.example/r","extra":1})", "", {"", "Join", "http://q.example/r"}},
      {R"({"title":"Only a title"})", "Sharing needs a text or a url.", {}},
      {R"({})", "Sharing needs a text or a url.", {}},
      {R"({"text":"","url":""})", "Sharing needs a text or a url.", {}},
      {R"({"text":7})", "The title, text and url to share must be strings.", {}},
      {R"({"text":"a","title":["x"]})", "The title, text and url to share must be strings.", {}},
      {R"({"url":"mailto:a@b.example"})", "The url to share must be an http or https address.", {}},
      {R"({"url":"not an address"})", "The url to share must be an http or https address.", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.options);
    // The parsed object is a temporary that is gone after this statement, while the result is read
    // below, so a request must not point into it.
    const auto result = readShareRequest(json(row.options));
    EXPECT_EQ(refusal(result), row.refusal);
    if (*row.refusal == '\0') {
      EXPECT_EQ(std::get<0>(result), row.request);
    }
  }
  // Bounds: Unicode scalars for texts (an emoji is one), bytes for the address.
  std::string emoji;
  // Each round appends one scalar of four UTF-8 bytes. The finished text is exactly at the limit
  // in scalars and four times that number in bytes, so a reader that counted bytes would refuse
  // it.
  for (size_t i = 0; i < kMaxTextScalars; ++i) {
    emoji += "\xF0\x9F\x8E\xA4";
  }
  // The limit itself is still accepted; the next check adds a single "x" and is refused.
  EXPECT_EQ(refusal(readShareRequest(JSObject{{"text", emoji}})), "");
  EXPECT_EQ(refusal(readShareRequest(JSObject{{"text", emoji + "x"}})),
            "The text to share is too long.");
  // The short text makes the request valid apart from its title, which is one character over. The
  // title is ASCII, so bytes and scalars agree here.
  EXPECT_EQ(refusal(readShareRequest(JSObject{{"text", "t"}, {"title", std::string(kMaxTitleScalars + 1, 't')}})),
            "The title to share is too long.");
  EXPECT_EQ(refusal(readShareRequest(
                JSObject{{"url", "https://q.example/" + std::string(kMaxAddressBytes, 'r')}})),
            "The url to share is too long.");
}

// One bad entry refuses the whole batch, and the message gives its position counted from 1: a
// valid "a" followed by a "b" without a title reports Notification 2. Null is treated differently
// by field: a null body is accepted, while a null time is refused.
TEST(ShellPluginOptionsTest, NotificationBatches) {
  struct Row {
    const char* options;
    const char* refusal;
  } rows[] = {
      {R"({"notifications":[{"id":"a","title":"T"}]})", ""},
      {R"({"notifications":[{"id":"a","title":"T","body":"B","at":1765000060000}]})", ""},
      {R"({"notifications":[{"id":"a","title":"T","at":"2025-12-06T05:46:40Z"}]})", ""},
      {R"({"notifications":[{"id":"a","title":"T","body":null}]})", ""},
      {R"({})", "MoxNotifications.schedule needs a list of notifications."},
      {R"({"notifications":{"id":"a","title":"T"}})",
       "MoxNotifications.schedule needs a list of notifications."},
      {R"({"notifications":[]})", "MoxNotifications.schedule needs at least one notification."},
      {R"({"notifications":["a"]})", "Notification 1 is not an object."},
      {R"({"notifications":[{"title":"T"}]})", "Notification 1 needs an id (a non-empty string)."},
      {R"({"notifications":[{"id":"","title":"T"}]})",
       "Notification 1 needs an id (a non-empty string)."},
      {R"({"notifications":[{"id":1,"title":"T"}]})",
       "Notification 1 needs an id (a non-empty string)."},
      {R"({"notifications":[{"id":"a","title":"T"},{"id":"b"}]})", "Notification 2 needs a title."},
      {R"({"notifications":[{"id":"a","title":""}]})", "Notification 1 needs a title."},
      {R"({"notifications":[{"id":"a","title":"T"},{"id":"a","title":"U"}]})",
       "Notification 2 has the same id as an earlier one."},
      {R"({"notifications":[{"id":"a","title":"T","body":3}]})",
       "Notification 1 has a body that is not a string."},
      {R"({"notifications":[{"id":"a","title":"T","at":"tomorrow"}]})",
       "Notification 1 has a time that cannot be read (an ISO 8601 date and time or epoch "
       "milliseconds)."},
      {R"({"notifications":[{"id":"a","title":"T","at":"2025-12-06"}]})",  // a date alone is no
                                                                           // time
       "Notification 1 has a time that cannot be read (an ISO 8601 date and time or epoch "
       "milliseconds)."},
      {R"({"notifications":[{"id":"a","title":"T","at":"2025-02-30T10:00:00Z"}]})",
       "Notification 1 has a time that cannot be read (an ISO 8601 date and time or epoch "
       "milliseconds)."},
      {R"({"notifications":[{"id":"a","title":"T","at":true}]})",
       "Notification 1 has a time that cannot be read (an ISO 8601 date and time or epoch "
       "milliseconds)."},
      {R"({"notifications":[{"id":"a","title":"T","at":1e300}]})",
       "Notification 1 has a time that cannot be read (an ISO 8601 date and time or epoch "
       "milliseconds)."},
      {R"({"notifications":[{"id":"a","title":"T","at":9000000000000000}]})",  // beyond Date's
                                                                               // range
       "Notification 1 has a time that cannot be read (an ISO 8601 date and time or epoch "
       "milliseconds)."},
      // What a page's NaN, Infinity and invalid Date become in JSON: never "now".
      {R"({"notifications":[{"id":"a","title":"T"},{"id":"b","title":"T","at":null}]})",
       "Notification 2 has a time that is not a date (NaN, Infinity or an invalid Date); leave it "
       "out for now."},
      {R"({"notifications":[{"id":"a","title":"T","at":1765000060000.9}]})",
       "Notification 1 has a time that is not a whole number of milliseconds."},
      {R"({"notifications":[{"id":"a","title":"T","at":-0.5}]})",
       "Notification 1 has a time that is not a whole number of milliseconds."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.options);
    EXPECT_EQ(refusal(readNotifications(json(row.options), kNow)), row.refusal);
  }
}

// What the page hands over is bounded before any work grows with it or any arithmetic is
// done with it.
TEST(ShellPluginOptionsTest, NotificationBatchesAtTheirBounds) {
  std::string tooMany = R"({"notifications":[)";
  // The <= makes one entry more than the limit: with 64 allowed, the ids run from n0 to n64, which
  // is 65 entries. They are all different, so the duplicate check cannot be what refuses them.
  for (size_t i = 0; i <= NotificationCenter::kMaxPending; ++i) {
    tooMany +=
        (i > 0 ? "," : "") + std::string(R"({"id":"n)") + std::to_string(i) + R"(","title":"T"})";
  }
  tooMany += "]}";
  // No center exists in this test, so the reader itself applies the limit to the size of the
  // batch, whatever is already pending.
  EXPECT_EQ(refusal(readNotifications(json(tooMany), kNow)),
            "At most 64 notifications can be pending.");
  // The one integer whose magnitude has no 64-bit value.
  EXPECT_EQ(
      refusal(readNotifications(
          json(R"({"notifications":[{"id":"a","title":"T","at":-9223372036854775808}]})"), kNow)),
      "Notification 1 has a time that cannot be read (an ISO 8601 date and time or epoch "
      "milliseconds).");
}

// Numbers and ISO texts must end up as the same epoch milliseconds. For example, 07:46:40.250 at
// +02:00 is 05:46:40.250 UTC, which is kNow plus 250 ms.
TEST(ShellPluginOptionsTest, NotificationTimes) {
  using std::chrono::milliseconds;
  struct Row {
    // Pasted unquoted into the batch below, so a row that means a JSON string carries its own
    // escaped quotes.
    const char* at;  // JSON
    int64_t epochMs;
  } rows[] = {
      {"1765000060000", 1'765'000'060'000},
      {"1.76500006e12", 1'765'000'060'000},  // a whole number however it is written
      {"-1000", -1000},                      // long past: shown at once
      {"\"2025-12-06T05:46:40Z\"", 1'765'000'000'000},
      {"\"2025-12-06T07:46:40.250+02:00\"", 1'765'000'000'250},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.at);
    const auto result = readNotifications(
        json(std::string(R"({"notifications":[{"id":"a","title":"T","at":)") + row.at + "}]}"),
        kNow);
    // Fatal, unlike the checks in the other tables, because the next line reads the accepted value
    // and its first entry.
    ASSERT_EQ(refusal(result), "");
    EXPECT_EQ(std::get<0>(result).at(0).at.time_since_epoch().count(), row.epochMs);
  }
  // Absent: now.
  const auto now = readNotifications(json(R"({"notifications":[{"id":"a","title":"T"}]})"), kNow);
  ASSERT_EQ(refusal(now), "");
  // The time passed in is used unchanged, so equality with kNow shows that the reader did not ask
  // the clock itself.
  EXPECT_EQ(std::get<0>(now).at(0).at, kNow);
  // No offset: the person's local time, which is what a page means by "at 20:00".
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  // Berlin is one hour ahead of UTC in December, so 06:46:40 there is 05:46:40Z, the same instant
  // as kNow. The zone is set for the whole process, which is why it is removed again afterwards.
  EXPECT_EQ(parseISO8601("2025-12-06T06:46:40"), NotificationTime(milliseconds(1'765'000'000'000)));
  ::unsetenv("TZ");
  ::tzset();
}

// An empty list is accepted here, whereas scheduling an empty list is refused. A missing or
// non-list "ids" and a list with a non-string entry have separate messages, and one such entry
// refuses the whole list.
TEST(ShellPluginOptionsTest, NotificationIds) {
  struct Row {
    const char* options;
    const char* refusal;
    // Expected in the order the page gave them, since comparing vectors also compares order.
    std::vector<std::string> ids;
  } rows[] = {
      {R"({"ids":["a","b"]})", "", {"a", "b"}},
      {R"({"ids":[]})", "", {}},
      {R"({})", "MoxNotifications.cancel needs a list of ids.", {}},
      {R"({"ids":"a"})", "MoxNotifications.cancel needs a list of ids.", {}},
      {R"({"ids":["a",1]})", "Notification ids must be strings.", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.options);
    const auto result = readNotificationIds(json(row.options));
    EXPECT_EQ(refusal(result), row.refusal);
    if (*row.refusal == '\0') {
      EXPECT_EQ(std::get<0>(result), row.ids);
    }
  }
}

}  // namespace
}  // namespace mox

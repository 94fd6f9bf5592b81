#include <gtest/gtest.h>

#include "Platform/Foundation/URL.h"

namespace mox {
namespace {

using Text = std::optional<std::string>;
const Text none;

struct Components {
  const char* text;
  Text scheme;
  Text host;
  std::optional<int64_t> port;
  Text user;
  Text password;
  Text query;
  Text fragment;
  std::string path;
};

std::optional<std::string> bytes(const std::optional<String>& text) {
  return text ? std::optional<std::string>(text->utf8()) : std::nullopt;
}

TEST(URL, ComponentsAsReported) {
  const Components cases[] = {
      // text, scheme, host, port, user, password, query, fragment, path
      {"https://h.example/room-42", "https", "h.example", {}, none, none, none, none, "/room-42"},
      {"https://h.example", "https", "h.example", {}, none, none, none, none, ""},
      {"https://h.example/", "https", "h.example", {}, none, none, none, none, "/"},
      {"https://h.example/abc/", "https", "h.example", {}, none, none, none, none, "/abc"},
      {"https://h.example/abc//", "https", "h.example", {}, none, none, none, none, "/abc/"},
      {"https://h.example/%61bc", "https", "h.example", {}, none, none, none, none, "/abc"},
      {"https://h.example/a%2Fb", "https", "h.example", {}, none, none, none, none, "/a/b"},
      {"https://h.example/a;p=1", "https", "h.example", {}, none, none, none, none, "/a;p=1"},
      {"https://h.example:443/abc", "https", "h.example", 443, none, none, none, none, "/abc"},
      {"https://h.example:0443/abc", "https", "h.example", 443, none, none, none, none, "/abc"},
      {"https://h.example:/abc", "https", "h.example", {}, none, none, none, none, "/abc"},
      {"https://h.example:99999/abc", "https", "h.example", 99999, none, none, none, none, "/abc"},
      {"https://u@h.example/abc", "https", "h.example", {}, "u", none, none, none, "/abc"},
      {"https://u:p@h.example/abc", "https", "h.example", {}, "u", "p", none, none, "/abc"},
      {"https://@h.example/abc", "https", "h.example", {}, "", none, none, none, "/abc"},
      {"https://:@h.example/abc", "https", "h.example", {}, "", "", none, none, "/abc"},
      {"https://j%40ne:p%3A@h.example/", "https", "h.example", {}, "j@ne", "p:", none, none, "/"},
      {"https://h.example/abc?x=%20", "https", "h.example", {}, none, none, "x=%20", none, "/abc"},
      {"https://h.example/abc?", "https", "h.example", {}, none, none, "", none, "/abc"},
      {"https://h.example/abc#top", "https", "h.example", {}, none, none, none, "top", "/abc"},
      {"https://h.example/abc#", "https", "h.example", {}, none, none, none, "", "/abc"},
      {"https://h.example/abc?q#f", "https", "h.example", {}, none, none, "q", "f", "/abc"},
      // Case as written: nothing is normalised.
      {"HTTPS://H.Example/abc", "HTTPS", "H.Example", {}, none, none, none, none, "/abc"},
      // Percent-encoded host, decoded.
      {"https://h%2Eexample/abc", "https", "h.example", {}, none, none, none, none, "/abc"},
      // IP literals.
      {"https://[::1]/abc", "https", "::1", {}, none, none, none, none, "/abc"},
      {"https://[fe80::1]:8/", "https", "fe80::1", 8, none, none, none, none, "/"},
      {"https://192.0.2.1/abc", "https", "192.0.2.1", {}, none, none, none, none, "/abc"},
      // No or empty host.
      {"https:///abc", "https", none, {}, none, none, none, none, "/abc"},
      {"https:abc", "https", none, {}, none, none, none, none, "abc"},
      {"mailto:room@h.example", "mailto", none, {}, none, none, none, none, "room@h.example"},
      // Decoded bytes that are not UTF-8 stay visible.
      {"https://h.example/%FF", "https", "h.example", {}, none, none, none, none, "/\uFFFD"},
  };
  for (const Components& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = URL::fromString(c.text);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->absoluteString().utf8(), c.text);
    EXPECT_EQ(bytes(url->scheme()), c.scheme);
    EXPECT_EQ(bytes(url->host()), c.host);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(bytes(url->user()), c.user);
    EXPECT_EQ(bytes(url->password()), c.password);
    EXPECT_EQ(bytes(url->query()), c.query);
    EXPECT_EQ(bytes(url->fragment()), c.fragment);
    EXPECT_EQ(url->path().utf8(), c.path);
  }
}

TEST(URL, RefusesWhatIsNotAnAbsoluteURL) {
  const char* bad[] = {
      "",
      "room-42",                                  // relative reference
      "/room-42",                                 // relative reference
      "//h.example/abc",                          // network-path reference, no scheme
      " https://h.example/abc",                   // leading space
      "https://h.example/a b",                    // raw space
      "https://h.example/caf\u00E9",              // raw non-ASCII
      "https://h\u00E9.example/",                 // raw non-ASCII host
      "https://h.example/%zz",                    // bad escape
      "https://h.example/%6",                     // cut escape
      "https://h.example:44a/",                   // port not digits
      "https://h.example:a/abc",                  // port not digits
      "https://h:1:2/abc",                        // two ports
      "https://u@p@h.example/abc",                // "@" in the host
      "https://[::1]x/abc",                       // text after an IP literal
      "https://[::1/abc",                         // open bracket
      "https://h.example/abc\n",                  // raw line feed
      "https://h.example:99999999999999999999/",  // port beyond 64 bits
      "1https://h.example/",                      // scheme must start with a letter
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(URL::fromString(text).has_value());
  }
}

}  // namespace
}  // namespace mox

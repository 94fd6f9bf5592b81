// The languages a page is told: always valid tags, from whatever the locale is.
#include <gtest/gtest.h>

#include "Platform/Shell/PageLanguages.h"

namespace mox {
namespace {

TEST(PageLanguagesTest, LocaleNamesBecomeValidTags) {
  struct Case {
    const char* what;
    std::vector<std::string> names;  // as GLib lists them for the locale
    std::vector<std::string> tags;
  };
  const Case cases[] = {
      {"C", {"C"}, {"en-US"}},
      {"POSIX with a codeset", {"POSIX", "C.UTF-8", "C"}, {"en-US"}},
      {"nothing at all", {}, {"en-US"}},
      {"German in Germany", {"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}, {"de-DE", "de"}},
      {"Arabic in Egypt", {"ar_EG.UTF-8", "ar_EG", "ar.UTF-8", "ar", "C"}, {"ar-EG", "ar"}},
      {"a modifier", {"sr_RS.UTF-8@latin", "sr_RS@latin", "sr_RS", "sr", "C"}, {"sr-RS", "sr"}},
      {"LANGUAGE with several",
       {"ja_JP", "ja", "en_GB", "en", "C"},
       {"ja-JP", "ja", "en-GB", "en"}},
      {"names that make no tag are left out", {"", "_", "x!y", "de", "C"}, {"de"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pageLanguages(c.names), c.tags);
  }
}

}  // namespace
}  // namespace mox

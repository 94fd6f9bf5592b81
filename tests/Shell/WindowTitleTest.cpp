// The app's window is named after its page, and the page cannot dress the window up.
#include <gtest/gtest.h>

#include "Platform/Shell/WindowTitle.h"

namespace mox {
namespace {

TEST(WindowTitleTest, ThePagesTitleSanitisedAndBounded) {
  const std::string eighty(kMaximumPageTitleCharacters, 'x');
  // A bell, a right-to-left override (U+202E), a left-to-right isolate (U+2066) and its end
  // (U+2069): the fault under test.
  // NOLINTBEGIN(misc-misleading-bidirectional)
  const std::string overrides =
      "Room\x07 \xE2\x80\xAE"
      "3\xE2\x81\xA6x\xE2\x81\xA9";
  // NOLINTEND(misc-misleading-bidirectional)
  struct Case {
    const char* what;
    std::string page;
    std::string window;
  };
  const Case cases[] = {
      {"a title", "Tonight's queue", "Mox — Tonight's queue"},
      {"none", "", "Mox"},
      {"only blanks and controls", " \t\n\x01 ", "Mox"},
      {"blanks, tabs and line breaks become one blank, none at the ends", "  Booth\t\t3\n\nqueue  ",
       "Mox — Booth 3 queue"},
      {"controls and direction overrides are dropped", overrides, "Mox — Room 3x"},
      {"right-to-left text itself stays", "\xD8\xA7\xD9\x84\xD8\xBA\xD8\xB1\xD9\x81\xD8\xA9",
       "Mox — \xD8\xA7\xD9\x84\xD8\xBA\xD8\xB1\xD9\x81\xD8\xA9"},
      {"exactly the bound", eighty, "Mox — " + eighty},
      {"beyond the bound: cut whole characters short, marked",
       std::string(kMaximumPageTitleCharacters - 1, 'x') + "é and more",
       "Mox — " + std::string(kMaximumPageTitleCharacters - 1, 'x') + "é…"},
      {"not UTF-8 is left out", "Bad \xFF\xFE bytes", "Mox — Bad bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(windowTitle(c.page), c.window);
  }
}

}  // namespace
}  // namespace mox

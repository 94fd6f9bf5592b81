/*
 * Checks membership of two predefined character sets against tables of single code points. Each
 * row pairs a scalar with the expected answer and a note giving its Unicode category or name,
 * which is printed when the row fails. The rows sit mostly at the borders between categories,
 * where a wrong range or a missing exception would show.
 */
#include <gtest/gtest.h>

#include "Platform/Foundation/CharacterSet.h"

namespace mox {
namespace {

TEST(CharacterSet, ControlCharactersAreCcAndCf) {
  struct Case {
    // char32_t holds a whole code point; rows such as 0xE0001 and 0x10FFFF do not fit in 16 bits.
    char32_t scalar;
    bool control;
    const char* why;
  };
  const Case cases[] = {
      {0x0000, true, "NUL (Cc)"},
      {0x0009, true, "tab (Cc)"},
      {0x000A, true, "line feed (Cc)"},
      {0x007F, true, "delete (Cc)"},
      {0x0085, true, "next line (Cc)"},
      {0x009F, true, "last C1 control (Cc)"},
      {0x00AD, true, "soft hyphen (Cf)"},
      {0x061C, true, "Arabic letter mark (Cf)"},
      {0x200D, true, "zero width joiner (Cf)"},
      {0x202E, true, "right-to-left override (Cf)"},
      {0xFEFF, true, "byte order mark (Cf)"},
      {0xE0001, true, "language tag (Cf)"},
      {U'a', false, "letter"},
      {U' ', false, "space (Zs)"},
      {0x2028, false, "line separator (Zl)"},
      {0x0301, false, "combining mark (Mn)"},
      {0xE000, false, "private use (Co)"},
      {0xFFFD, false, "replacement character (So)"},
      {0x10FFFF, false, "noncharacter (Cn)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(CharacterSet::controlCharacters().contains(c.scalar), c.control);
  }
}

// The line breaks U+000A to U+000D and U+0085 are control characters by category, so they belong
// to both sets, while tab belongs to the control set alone. U+200B and U+180E look like spaces by
// name but are format characters, so a test by category leaves them out.
TEST(CharacterSet, WhitespacesAndNewlinesAreZAndLineBreaks) {
  struct Case {
    char32_t scalar;
    bool space;
    const char* why;
  };
  const Case cases[] = {
      {0x0020, true, "space (Zs)"},
      {0x00A0, true, "no-break space (Zs)"},
      {0x3000, true, "ideographic space (Zs)"},
      {0x2028, true, "line separator (Zl)"},
      {0x2029, true, "paragraph separator (Zp)"},
      {0x000A, true, "line feed"},
      {0x000B, true, "line tabulation"},
      {0x000C, true, "form feed"},
      {0x000D, true, "carriage return"},
      {0x0085, true, "next line"},
      {0x200B, false, "zero width space (Cf)"},
      {0x180E, false, "Mongolian vowel separator (Cf since Unicode 6.3)"},
      {0x0009, false, "tab: a control character, outside the set as defined"},
      {U'-', false, "hyphen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(CharacterSet::whitespacesAndNewlines().contains(c.scalar), c.space);
  }
}

}  // namespace
}  // namespace mox

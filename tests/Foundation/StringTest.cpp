#include <gtest/gtest.h>

#include <unordered_set>

#include "Platform/Foundation/CharacterSet.h"
#include "Platform/Foundation/String.h"

namespace mox {
namespace {

TEST(StringDecoding, FromUTF8RefusesInvalidBytes) {
  struct Case {
    const char* why;
    std::string_view bytes;
  };
  const Case bad[] = {
      {"lone continuation byte", "\x80"},
      {"lead byte without continuation", "\xC3\x28"},
      {"truncated at the end", "ab\xF0\x9F\x8E"},
      {"overlong slash", "\xC0\xAF"},
      {"overlong NUL", "\xC0\x80"},
      {"UTF-16 surrogate", "\xED\xA0\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
      {"byte never used", "\xFF"},
      {"valid text then garbage", "Room 1\xFE"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(String::fromUTF8(c.bytes).has_value());
  }
  const std::string_view good[] = {"",
                                   std::string_view("a\0b", 3),
                                   "\xC3\xA9",
                                   "\xF0\x9F\x8E\xA4",
                                   "\xEF\xBF\xBF" /* noncharacter */,
                                   "\xF4\x8F\xBF\xBF" /* U+10FFFF */};
  for (std::string_view bytes : good) {
    const auto text = String::fromUTF8(bytes);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->utf8(), bytes);
  }
}

TEST(StringDecoding, LossyConstructionReplacesEachBadSequence) {
  EXPECT_EQ(String(std::string_view("a\xFF"
                                    "b"))
                .utf8(),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(String(std::string_view("\xC3")).utf8(), "\xEF\xBF\xBD");
  EXPECT_EQ(String(std::u32string{U'a', 0xD800, 0x110000}).utf8(), "a\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_TRUE(String::fromUTF8(String(std::string_view("\xE2\x28\xA1")).utf8()).has_value());
}

// The family emoji: man, ZWJ, woman, ZWJ, girl.
constexpr const char* kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467";

TEST(StringIteration, ScalarsAndCharacters) {
  struct Case {
    const char* why;
    std::string_view text;
    size_t scalars;
    size_t characters;
  };
  const Case cases[] = {
      {"empty", "", 0, 0},
      {"ASCII", "Room 42", 7, 7},
      {"precomposed", "caf\u00E9", 4, 4},
      {"combining acute", "cafe\u0301", 5, 4},
      {"stacked combining marks", "a\u0301\u0323\u0308", 4, 1},
      {"CR LF is one character", "a\r\nb", 4, 3},
      {"emoji ZWJ sequence", kFamily, 5, 1},
      {"two flags", "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 4, 2},
      {"three regional indicators", "\U0001F1E9\U0001F1EA\U0001F1EB", 3, 2},
      {"skin tone modifier", "\U0001F44D\U0001F3FD", 2, 1},
      {"Hangul jamo syllable", "\u1112\u1161\u11AB", 3, 1},
      {"keycap", "1\uFE0F\u20E3", 3, 1},
      {"embedded NUL", std::string_view("a\0b", 3), 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const String text(c.text);
    EXPECT_EQ(text.scalarCount(), c.scalars);
    EXPECT_EQ(text.unicodeScalars().size(), c.scalars);
    const auto characters = text.characters();
    EXPECT_EQ(characters.size(), c.characters);
    std::string joined;
    for (const String& character : characters) {
      joined += character.utf8();
    }
    EXPECT_EQ(joined, text.utf8());
    EXPECT_EQ(String(text.unicodeScalars()).utf8(), text.utf8());
  }
}

TEST(StringIteration, Prefixes) {
  const String text(std::string("e\u0301") + kFamily + "x");
  EXPECT_EQ(text.prefixCharacters(0).utf8(), "");
  EXPECT_EQ(text.prefixCharacters(1).utf8(), "e\u0301");
  EXPECT_EQ(text.prefixCharacters(2).utf8(), std::string("e\u0301") + kFamily);
  EXPECT_EQ(text.prefixCharacters(99).utf8(), text.utf8());
  EXPECT_EQ(text.prefixScalars(1).utf8(), "e");
  EXPECT_EQ(text.prefixScalars(3).utf8(), "e\u0301\U0001F468");
  EXPECT_EQ(text.prefixScalars(99).utf8(), text.utf8());
}

TEST(StringEquality, CanonicalEquivalenceWithConsistentHash) {
  struct Case {
    const char* why;
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"precomposed and decomposed", "caf\u00E9", "cafe\u0301", true},
      {"angstrom sign, ring above, A with ring", "\u212B", "A\u030A", true},
      {"singleton to precomposed", "\u212B", "\u00C5", true},
      {"combining marks in either order", "a\u0301\u0323", "a\u0323\u0301", true},
      {"Hangul syllable and jamo", "\uD55C", "\u1112\u1161\u11AB", true},
      {"Kelvin sign is the letter K", "\u212Aelvin", "Kelvin", true},
      {"compatibility is not canonical: ligature", "\uFB01", "fi", false},
      {"compatibility is not canonical: full width", "\uFF21", "A", false},
      {"marks that do not commute", "a\u0301\u0300", "a\u0300\u0301", false},
      {"case differs", "Room", "room", false},
      {"trailing space", "Room", "Room ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const String a(c.a);
    const String b(c.b);
    EXPECT_EQ(a == b, c.equal);
    EXPECT_EQ(b == a, c.equal);
    if (c.equal) {
      EXPECT_FALSE(a.identical(b));
      EXPECT_EQ(a.hash(), b.hash());
    }
  }
  std::unordered_set<String> set{String("caf\u00E9"), String("cafe\u0301"), String("cafe")};
  EXPECT_EQ(set.size(), 2U);
}

TEST(StringEditing, TrimReplaceAndSplit) {
  const CharacterSet& spaces = CharacterSet::whitespacesAndNewlines();
  const CharacterSet& controls = CharacterSet::controlCharacters();
  EXPECT_EQ(String("  Room  ").trimmingCharacters(spaces).utf8(), "Room");
  EXPECT_EQ(String("\u00A0\u3000\u2028\n\r\u0085Ro om\u000B\u000C\u2029\u202F")
                .trimmingCharacters(spaces)
                .utf8(),
            "Ro om");
  EXPECT_EQ(String(" \n ").trimmingCharacters(spaces).utf8(), "");
  // Zero width space is a format character, not white space.
  EXPECT_EQ(String("\u200BRoom").trimmingCharacters(spaces).utf8(), "\u200BRoom");

  EXPECT_EQ(String("Room 1.2").replacingOccurrences(".", "-").utf8(), "Room 1-2");
  EXPECT_EQ(String("...").replacingOccurrences(".", "-").utf8(), "---");
  EXPECT_EQ(String("abc").replacingOccurrences("", "-").utf8(), "abc");
  EXPECT_EQ(String("caf\u00E9 \u00E9").replacingOccurrences("\u00E9", "e").utf8(), "cafe e");

  EXPECT_EQ(String("a\tb").replacingCharacters(controls, "-").utf8(), "a-b");
  EXPECT_EQ(String("a\r\nb").replacingCharacters(controls, "-").utf8(), "a--b");
  EXPECT_EQ(String(kFamily).replacingCharacters(controls, "-").utf8(),
            "\U0001F468-\U0001F469-\U0001F467");
  EXPECT_EQ(String("\u00ADx\uFEFF").replacingCharacters(controls, "-").utf8(), "-x-");
}

}  // namespace
}  // namespace mox

/*
 * Classifies code points by ICU's general category; each shared set is a function-local static
 * built on first use and holds just a pointer to one of the predicates here.
 */
#include "Platform/Foundation/CharacterSet.h"

#include <unicode/uchar.h>

namespace mox {

namespace {

bool isControl(char32_t c) {
  const auto category = u_charType(static_cast<UChar32>(c));
  return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR;
}

bool isWhitespaceOrNewline(char32_t c) {
  // These code points have category Cc, so the separator test below would miss them.
  if ((c >= 0x0A && c <= 0x0D) || c == 0x85) {
    return true;
  }
  const auto category = u_charType(static_cast<UChar32>(c));
  return category == U_SPACE_SEPARATOR || category == U_LINE_SEPARATOR ||
         category == U_PARAGRAPH_SEPARATOR;
}

}  // namespace

const CharacterSet& CharacterSet::controlCharacters() {
  static const CharacterSet set(&isControl);
  return set;
}

const CharacterSet& CharacterSet::whitespacesAndNewlines() {
  static const CharacterSet set(&isWhitespaceOrNewline);
  return set;
}

}  // namespace mox

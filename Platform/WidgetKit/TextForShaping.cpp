/*
 * Turns UTF-8 of unknown length and quality into a bounded, well-formed string in one forward
 * pass. ICU proposes where each grapheme cluster ends; the scalars inside it are then decoded,
 * counted against the limits, replaced where needed and re-encoded. Limits apply to what is
 * written, so dropped scalars are still read and the position stays on a cluster boundary.
 */
#include "Platform/WidgetKit/TextForShaping.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

namespace mox {

namespace {

struct BreakIteratorClose {
  void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};
struct UTextClose {
  void operator()(UText* text) const { utext_close(text); }
};

bool isMark(UChar32 c) {
  return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
}

bool breaksLine(UChar32 c) {
  return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

void append(std::string& out, UChar32 scalar) {
  const auto c = static_cast<uint32_t>(scalar);
  const auto byte = [&out](uint32_t value) { out.push_back(static_cast<char>(value & 0xFF)); };
  if (c < 0x80) {
    byte(c);
  } else if (c < 0x800) {
    byte(0xC0 | (c >> 6));
    byte(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    byte(0xE0 | (c >> 12));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  } else {
    byte(0xF0 | (c >> 18));
    byte(0x80 | ((c >> 12) & 0x3F));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  }
}

// The scalar to shape in place of `c`: controls become spaces, except a line feed in a
// text of several paragraphs.
UChar32 shapeable(UChar32 c, bool oneParagraph) {
  if (c < 0) return 0xFFFD;  // ill-formed UTF-8
  if (oneParagraph && breaksLine(c)) return U' ';
  // Without oneParagraph, CR LF becomes a space and a line feed, while U+2028 and U+2029 pass
  // through because they are not in category Cc.
  if (u_charType(c) == U_CONTROL_CHAR && !(c == 0x0A && !oneParagraph)) return U' ';
  return c;
}

}  // namespace

TextForShaping TextForShaping::from(std::string_view text, bool oneParagraph) {
  TextForShaping out;
  out.utf8.reserve(std::min(text.size(), kMaximumClusters * 4));
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, UTextClose> utext(
      utext_openUTF8(nullptr, text.data(), length, &status));
  std::unique_ptr<UBreakIterator, BreakIteratorClose> clusters(
      ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
  if (U_SUCCESS(status)) ubrk_setUText(clusters.get(), utext.get(), &status);
  if (U_FAILURE(status)) clusters.reset();  // then every scalar counts as a cluster

  size_t kept = 0;
  int32_t at = 0;
  while (at < length) {
    // Tested only while input remains: exactly 400 clusters pass without an ellipsis, and a 401st
    // is replaced by one.
    if (kept == kMaximumClusters) {
      out.utf8 += "\u2026";
      out.cut = true;
      break;
    }
    int32_t end = clusters ? ubrk_following(clusters.get(), at) : UBRK_DONE;
    // Without a usable boundary, one scalar is taken as the cluster. U8_NEXT consumes at least one
    // byte even when ill-formed, so the loop always advances.
    if (end == UBRK_DONE || end <= at || end > length) {
      end = at;
      UChar32 ignored = 0;
      U8_NEXT(bytes, end, length, ignored);
    }
    size_t scalars = 0;
    size_t marks = 0;
    for (int32_t i = at; i < end;) {
      UChar32 c = 0;
      U8_NEXT(bytes, i, end, c);
      const bool mark = c >= 0 && isMark(c);
      // Skips rather than stops, since a non-mark may follow surplus marks. A letter with ten
      // marks keeps nine scalars: itself and eight marks.
      if (scalars == kMaximumScalarsPerCluster || (mark && marks == kMaximumMarksPerCluster)) {
        out.cut = true;
        continue;
      }
      ++scalars;
      marks += mark ? 1 : 0;
      c = shapeable(c, oneParagraph);
      append(out.utf8, c);
    }
    at = end;
    ++kept;
  }
  return out;
}

}  // namespace mox

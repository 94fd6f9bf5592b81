#include "Platform/Shell/WindowTitle.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Platform/Foundation/Localization.h"

namespace mox {

namespace {

// Characters that would let a title rearrange or hide the text around it.
bool isFormatting(UChar32 c) {
  return u_iscntrl(c) != 0 || u_charType(c) == U_FORMAT_CHAR;
}

}  // namespace

std::string windowTitle(std::string_view pageTitle) {
  std::string title;
  size_t characters = 0;
  bool blank = false;  // a blank is owed before the next character
  bool cut = false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(pageTitle.data());
  const auto length = static_cast<int32_t>(pageTitle.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      continue;  // not UTF-8: left out
    }
    if (u_isUWhiteSpace(c) != 0) {
      blank = !title.empty();
      continue;
    }
    if (isFormatting(c)) {
      continue;
    }
    if (characters == kMaximumPageTitleCharacters) {
      cut = true;
      break;
    }
    if (blank) {
      title += ' ';
      ++characters;
      blank = false;
      if (characters == kMaximumPageTitleCharacters) {
        cut = true;
        break;
      }
    }
    title.append(pageTitle.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    ++characters;
  }
  if (title.empty()) {
    return "Mox";
  }
  if (cut) {
    while (!title.empty() && title.back() == ' ') {
      title.pop_back();
    }
    title += "…";
  }
  // The app's name stays; a language may put it after the page's title.
  return tr("Mox — {title}", {{"title", title}});
}

}  // namespace mox

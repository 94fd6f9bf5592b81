/*
 * Turns locale names into language tags through ICU, dropping names without a usable tag and
 * repeats while keeping the order of preference.
 */
#include "Platform/Shell/PageLanguages.h"

#include <unicode/uloc.h>

#include <algorithm>
#include <array>

namespace mox {

namespace {

// "de_DE.UTF-8@euro" → "de-DE"; empty when the name makes no tag.
std::string languageTag(std::string name) {
  // The codeset and the modifier say nothing a page can use.
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") {
    return {};
  }
  std::array<char, ULOC_FULLNAME_CAPACITY> tag{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      uloc_toLanguageTag(name.c_str(), tag.data(), static_cast<int32_t>(tag.size()), 1, &status);
  // A tag that exactly fills the buffer yields only a warning, which U_FAILURE does not catch,
  // hence the separate test.
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0) {
    return {};
  }
  std::string result(tag.data(), static_cast<size_t>(length));
  return result == "und" ? std::string() : result;
}

}  // namespace

std::vector<std::string> pageLanguages(const std::vector<std::string>& localeNames) {
  std::vector<std::string> tags;
  for (const std::string& name : localeNames) {
    std::string tag = languageTag(name);
    // Different names can give one tag: "de_DE.UTF-8", "de_DE", "de", "C" end up as "de-DE", "de".
    if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) {
      tags.push_back(std::move(tag));
    }
  }
  if (tags.empty()) {
    tags.emplace_back("en-US");
  }
  return tags;
}

}  // namespace mox

#include "Platform/Foundation/Localization.h"

#include <libintl.h>

#include <clocale>

namespace mox {
namespace {

constexpr const char* kDomain = "mox";

std::string substitute(std::string text, std::string_view name, std::string_view value) {
  const std::string place = "{" + std::string(name) + "}";
  for (size_t at = text.find(place); at != std::string::npos;
       at = text.find(place, at + value.size())) {
    text.replace(at, place.size(), value);
  }
  return text;
}

}  // namespace

std::string tr(const char* text) {
  return dgettext(kDomain, text);
}

std::string tr(const char* text,
               std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  // Each place is filled once, in the translated text, so a value that itself contains
  // "{name}" is never filled again.
  std::string translated = dgettext(kDomain, text);
  std::string result;
  size_t from = 0;
  while (from < translated.size()) {
    const size_t open = translated.find('{', from);
    if (open == std::string::npos) {
      break;
    }
    const size_t close = translated.find('}', open + 1);
    if (close == std::string::npos) {
      break;
    }
    const std::string_view name(translated.data() + open + 1, close - open - 1);
    const std::pair<std::string_view, std::string_view>* match = nullptr;
    for (const auto& value : values) {
      if (value.first == name) {
        match = &value;
      }
    }
    result.append(translated, from, open - from);
    if (match != nullptr) {
      result.append(match->second);
    } else {
      result.append(translated, open, close + 1 - open);
    }
    from = close + 1;
  }
  result.append(translated, from, std::string::npos);
  return result;
}

std::string trn(const char* singular, const char* plural, unsigned long count) {
  return substitute(dngettext(kDomain, singular, plural, count), "n", std::to_string(count));
}

void bindLocalization(const std::string& localeDirectory) {
  // Once, at start, before any other thread reads the locale.
  std::setlocale(LC_ALL, "");  // NOLINT(concurrency-mt-unsafe)
  bindtextdomain(kDomain, localeDirectory.c_str());
  bind_textdomain_codeset(kDomain, "UTF-8");
}

}  // namespace mox

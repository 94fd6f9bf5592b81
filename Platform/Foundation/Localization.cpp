#include "Platform/Foundation/Localization.h"

#include <libintl.h>
#include <unicode/uloc.h>

#include <clocale>

#include "Platform/Foundation/Bundle.h"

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

void bindLocalization() {
  bindLocalization((Bundle::main().resourcePath().parent_path() / "locale").string());
}

std::string localizationLanguage() {
  // The catalog's header (the translation of "") names its language; it is the catalog
  // gettext chose for this locale and LANGUAGE, so the tag says what the texts really are,
  // not what was asked for.
  const std::string_view header = dgettext(kDomain, "");
  constexpr std::string_view kField = "Language:";
  size_t at = header.find(kField);
  while (at != std::string_view::npos && at != 0 && header[at - 1] != '\n') {
    at = header.find(kField, at + 1);
  }
  if (at == std::string_view::npos) {
    return "en";
  }
  std::string_view value = header.substr(at + kField.size());
  value = value.substr(0, value.find('\n'));
  std::string tag;
  for (char c : value) {
    if (c == '@' || c == '.') {
      break;  // "sr@latin", "de.UTF-8": the script or code set is no part of the tag here
    }
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (letter) {
      tag += c;
    } else if ((c == '_' || c == '-') && !tag.empty()) {
      tag += '-';
    }
  }
  while (!tag.empty() && tag.back() == '-') {
    tag.pop_back();
  }
  return tag.empty() ? "en" : tag;
}

bool localizationIsRightToLeft() {
  // By the language alone: the catalogs are per language, and ICU's likely script for it
  // says the direction (ar, he, fa, ur: right to left).
  const std::string tag = localizationLanguage();
  return uloc_isRightToLeft(tag.substr(0, tag.find('-')).c_str()) != 0;
}

}  // namespace mox

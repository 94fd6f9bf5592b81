#pragma once
// The languages the app's pages are told (navigator.language, navigator.languages and the
// Accept-Language header): the person's locale names as language tags, most preferred
// first. A page must always get a valid tag, so the C and POSIX locales (and names that
// make no tag) are left out, and with nothing left the page is told "en-US", the language
// of the C locale's messages.
#include <string>
#include <vector>

namespace mox {

// `localeNames` as GLib gives them (g_get_language_names(): "de_DE.UTF-8", "de_DE", "de",
// "C"). Never empty, no duplicates.
std::vector<std::string> pageLanguages(const std::vector<std::string>& localeNames);

}  // namespace mox

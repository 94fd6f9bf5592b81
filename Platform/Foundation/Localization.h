#pragma once
// The app's own texts in the person's language, through gettext (text domain "mox").
//
// Every text of the app's own that a person sees or reads goes through tr() (or N_() where
// it must be a constant, translated later with tr()); xgettext finds them by these names.
// Texts the page relies on (plug-in answers, the fixed error sentences) never do.
//
// A text with values in it names each place in braces, so that a translation may order
// them as its language needs:
//   tr("Opens {url}", {{"url", address}})
// Until the catalogs are bound (bindLocalization(), once, at start), tr() gives the
// English text unchanged. Any thread.
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

// Marks a constant for extraction without translating it where it is written.
#define N_(text) text

namespace mox {

std::string tr(const char* text);
std::string tr(const char* text,
               std::initializer_list<std::pair<std::string_view, std::string_view>> values);
// A text whose wording depends on a count ("1 minute" / "{n} minutes"); {n} is the count.
std::string trn(const char* singular, const char* plural, unsigned long count);

// Binds the "mox" catalogs under `localeDirectory` (for instance <prefix>/share/locale)
// and sets the process's locale from the environment. Call once, before any window opens.
void bindLocalization(const std::string& localeDirectory);
// The same with the catalogs of the running program: share/locale beside its share/mox
// (Bundle.h), so an installed program reads <prefix>/share/locale and one in a build tree
// the catalogs compiled there. Never a folder named from outside the program.
void bindLocalization();

// The language of the catalog the texts come from, as a language tag ("de", "ar",
// "pt-BR"), or "en" when there is none (the texts are the English of the sources).
std::string localizationLanguage();
// Whether that language is written right to left, so that the app's windows and pages
// mirror.
bool localizationIsRightToLeft();

}  // namespace mox

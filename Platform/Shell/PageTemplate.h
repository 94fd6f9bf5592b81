#pragma once
// What the app's own pages (the offline page, the certificate page) are made with: text
// escaped for HTML and a template whose @NAME@ places are filled in one pass.
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace mox {

// `text` as HTML text or attribute value: & < > " ' escaped.
std::string escapeHTML(std::string_view text);

// `page` with each @NAME@ replaced by the value of NAME, in one pass, so that nothing in a
// value (an address comes from outside) is ever taken for a place. An @ that opens no known
// place stays as it is. Values are inserted as they are: escape text first.
std::string fillTemplate(std::string_view page,
                         std::initializer_list<std::pair<std::string_view, std::string>> values);

}  // namespace mox

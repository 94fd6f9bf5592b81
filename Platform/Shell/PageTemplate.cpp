/*
 * Both functions build a new string in one pass from front to back and never look again at what
 * they have written; callers fill a template with text that has already been escaped.
 */
#include "Platform/Shell/PageTemplate.h"

#include <algorithm>

namespace mox {

std::string escapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string fillTemplate(std::string_view page,
                         std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string out;
  out.reserve(page.size());
  size_t from = 0;
  // With the page "a@b @X@" and a value for X, the name "b " is unknown, so "a@" is copied and the
  // search goes on from "b", where the second @ now opens X.
  while (from < page.size()) {
    const size_t open = page.find('@', from);
    const size_t close = open == std::string_view::npos ? open : page.find('@', open + 1);
    if (close == std::string_view::npos) {
      break;
    }
    const std::string_view name = page.substr(open + 1, close - open - 1);
    const auto* value = std::find_if(values.begin(), values.end(),
                                     [&](const auto& entry) { return entry.first == name; });
    out.append(page.substr(from, open - from));
    if (value != values.end()) {
      out.append(value->second);
      from = close + 1;
    } else {
      // Not a place: the @ stays, and the next one may open a place.
      out.push_back('@');
      from = open + 1;
    }
  }
  // An @ without a partner ends the loop and is copied here with the rest.
  out.append(page.substr(std::min(from, page.size())));
  return out;
}

}  // namespace mox

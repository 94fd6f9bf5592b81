#pragma once
// A compiled regular expression (ICU syntax) over Unicode text.
//
//   static const auto slug = RegularExpression::compile("^[a-z0-9-]+$");
//   if (slug && slug->matchesWhole(text)) ...
//
// Thread safety: a compiled expression is immutable; any thread may match with it, and
// several threads at once. Copies share the compiled form.
#include <memory>
#include <optional>
#include <string_view>

#include "Platform/Foundation/String.h"

namespace mox {

class RegularExpression {
 public:
  // Nothing when `pattern` (UTF-8) is not a valid expression.
  static std::optional<RegularExpression> compile(std::string_view pattern);

  // True when the whole of `text` matches. Unlike a search for "^...$", this does not
  // accept a text whose match stops before a final line break: "$" also matches there.
  bool matchesWhole(const String& text) const;
  // True when some part of `text` matches.
  bool containsMatch(const String& text) const;

 private:
  class Compiled;
  explicit RegularExpression(std::shared_ptr<const Compiled> compiled);

  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace mox

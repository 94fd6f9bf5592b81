#pragma once
// Sets of Unicode scalars, by the Unicode character database (ICU).
#include <functional>

namespace mox {

class CharacterSet {
 public:
  // General categories Cc and Cf.
  static const CharacterSet& controlCharacters();
  // General category Z*, U+000A to U+000D and U+0085.
  static const CharacterSet& whitespacesAndNewlines();

  bool contains(char32_t scalar) const { return predicate_(scalar); }

 private:
  explicit CharacterSet(bool (*predicate)(char32_t)) : predicate_(predicate) {}
  bool (*predicate_)(char32_t);
};

}  // namespace mox

#include "Platform/Foundation/RegularExpression.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <mutex>
#include <vector>

namespace mox {

// The pattern is safe to share once built; a matcher is not. Matchers are kept in a small
// pool and lent to one match at a time, so that a match costs no matcher set-up.
class RegularExpression::Compiled {
 public:
  explicit Compiled(std::unique_ptr<icu::RegexPattern> pattern) : pattern_(std::move(pattern)) {}

  // Calls `match` with a matcher reset to `text`; false when ICU has no matcher to give.
  template <class Match>
  bool with(const String& text, Match match) const {
    std::unique_ptr<icu::RegexMatcher> matcher = borrow();
    if (matcher == nullptr) {
      return false;
    }
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.utf8().data(), static_cast<int32_t>(text.byteCount())));
    // The matcher keeps pointing at `unicode` after this call; it is reset before every
    // use, so the stale pointer is never followed.
    matcher->reset(unicode);
    UErrorCode status = U_ZERO_ERROR;
    const bool matched = match(*matcher, status);
    giveBack(std::move(matcher));
    return U_SUCCESS(status) && matched;
  }

 private:
  std::unique_ptr<icu::RegexMatcher> borrow() const {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<icu::RegexMatcher> matcher = std::move(idle_.back());
        idle_.pop_back();
        return matcher;
      }
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(status));
    return U_SUCCESS(status) ? std::move(matcher) : nullptr;
  }

  void giveBack(std::unique_ptr<icu::RegexMatcher> matcher) const {
    std::lock_guard lock(mutex_);
    // As many as have ever run at once, bounded so a burst leaves little behind.
    if (idle_.size() < kMaxIdle) {
      idle_.push_back(std::move(matcher));
    }
  }

  static constexpr size_t kMaxIdle = 8;

  const std::unique_ptr<icu::RegexPattern> pattern_;
  mutable std::mutex mutex_;
  mutable std::vector<std::unique_ptr<icu::RegexMatcher>> idle_;
};

RegularExpression::RegularExpression(std::shared_ptr<const Compiled> compiled)
    : compiled_(std::move(compiled)) {}

std::optional<RegularExpression> RegularExpression::compile(std::string_view pattern) {
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  UErrorCode status = U_ZERO_ERROR;
  UParseError error{};
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(unicode, 0, error, status));
  if (U_FAILURE(status) || compiled == nullptr) {
    return std::nullopt;
  }
  return RegularExpression(std::make_shared<const Compiled>(std::move(compiled)));
}

bool RegularExpression::matchesWhole(const String& text) const {
  return compiled_->with(text, [](icu::RegexMatcher& matcher, UErrorCode& status) {
    return matcher.matches(status) != 0;
  });
}

bool RegularExpression::containsMatch(const String& text) const {
  return compiled_->with(text, [](icu::RegexMatcher& matcher, UErrorCode& status) {
    return matcher.find(status) != 0;
  });
}

}  // namespace mox

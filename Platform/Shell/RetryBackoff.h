#pragma once
// Delays between attempts to bring a page back: none for the first, then 1 s doubling up
// to a cap, so a server that is down or a page that keeps crashing its web process costs
// little, and one that comes back is found soon. Value type; no clock of its own.
#include <algorithm>
#include <chrono>

namespace mox {

class RetryBackoff {
 public:
  explicit RetryBackoff(std::chrono::seconds cap = std::chrono::seconds(30),
                        bool firstAtOnce = false)
      : cap_(cap), firstAtOnce_(firstAtOnce) {}

  // The delay before the next attempt; each call counts one attempt.
  std::chrono::seconds next() {
    const unsigned attempt = attempts_++;
    if (firstAtOnce_) {
      if (attempt == 0) {
        return std::chrono::seconds(0);
      }
      return delayOf(attempt - 1);
    }
    return delayOf(attempt);
  }
  void reset() { attempts_ = 0; }
  unsigned attempts() const { return attempts_; }

 private:
  std::chrono::seconds delayOf(unsigned step) const {
    const auto doubled = std::chrono::seconds(int64_t{1} << std::min(step, 20U));
    return std::min(doubled, cap_);
  }

  std::chrono::seconds cap_;
  bool firstAtOnce_;
  unsigned attempts_ = 0;
};

}  // namespace mox

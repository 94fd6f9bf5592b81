#pragma once
// A point in wall-clock time. now() comes from the main queue's back end, so tests
// run in virtual time.
#include <chrono>

namespace mox {

class Date {
 public:
  using Clock = std::chrono::system_clock;
  Date() : Date(now()) {}
  explicit Date(Clock::time_point point) : point_(point) {}
  static Date now();

  Date addingTimeInterval(double seconds) const;
  double timeIntervalSince(const Date& other) const;
  double timeIntervalSince1970() const;
  Clock::time_point timePoint() const { return point_; }
  auto operator<=>(const Date&) const = default;

 private:
  Clock::time_point point_;
};

}  // namespace mox

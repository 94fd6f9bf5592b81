/*
 * Does date arithmetic in seconds held as doubles on top of the clock's time points.
 */
#include "Platform/Foundation/Date.h"

#include "Platform/Dispatch/Dispatch.h"

namespace mox {

Date Date::now() {
  return Date(DispatchQueue::mainBackend()->wallNow());
}

Date Date::addingTimeInterval(double seconds) const {
  // The cast truncates toward zero to the clock's tick, so a finer fraction is lost.
  return Date(point_ +
              std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

double Date::timeIntervalSince(const Date& other) const {
  return std::chrono::duration<double>(point_ - other.point_).count();
}

double Date::timeIntervalSince1970() const {
  return std::chrono::duration<double>(point_.time_since_epoch()).count();
}

}  // namespace mox

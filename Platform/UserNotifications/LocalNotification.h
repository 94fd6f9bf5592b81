#pragma once
// One local notification as the app schedules it: a value type.
#include <chrono>
#include <string>

namespace mox {

// Epoch milliseconds, the page's own unit of time.
using NotificationTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::milliseconds>;

struct LocalNotification {
  std::string id;     // chosen by the page; unique among the pending ones
  std::string title;  // never empty
  std::string body;   // may be empty
  NotificationTime at;
  bool operator==(const LocalNotification&) const = default;
};

}  // namespace mox

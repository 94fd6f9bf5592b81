#pragma once
// Calls a function on the GLib default main context whenever a descriptor is readable.
// The watch ends when the object goes; the function is never called after that.
#include <functional>

namespace mox::mdns {

class FdWatch {
 public:
  FdWatch(int fd, std::function<void()> onReadable);
  ~FdWatch();
  FdWatch(const FdWatch&) = delete;
  FdWatch& operator=(const FdWatch&) = delete;

 private:
  std::function<void()> onReadable_;
  unsigned sourceId_ = 0;
};

}  // namespace mox::mdns

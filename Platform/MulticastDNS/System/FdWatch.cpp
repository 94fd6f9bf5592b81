#include "Platform/MulticastDNS/System/FdWatch.h"

#include <glib-unix.h>

namespace mox::mdns {

namespace {

gboolean dispatchWatch(gint /*fd*/, GIOCondition /*condition*/, gpointer data) {
  // A copy: the function may end this watch (and free its owner) while it runs.
  auto onReadable = *static_cast<std::function<void()>*>(data);
  onReadable();
  return G_SOURCE_CONTINUE;
}

}  // namespace

FdWatch::FdWatch(int fd, std::function<void()> onReadable) : onReadable_(std::move(onReadable)) {
  // Errors and hang-ups are reported as readable too: the next read returns the error,
  // which the owner handles, instead of the source spinning on an unhandled condition.
  sourceId_ = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP),
                            &dispatchWatch, &onReadable_);
}

FdWatch::~FdWatch() {
  if (sourceId_ != 0) g_source_remove(sourceId_);
}

}  // namespace mox::mdns

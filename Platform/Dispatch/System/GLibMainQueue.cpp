#include "Platform/Dispatch/System/GLibMainQueue.h"

#include <glib.h>

namespace mox {

namespace {

struct TimerBlock {
  std::function<void()> block;
};

gboolean runTimer(gpointer data) {
  static_cast<TimerBlock*>(data)->block();
  return G_SOURCE_REMOVE;
}

void freeTimer(gpointer data) {
  std::unique_ptr<TimerBlock> owned(static_cast<TimerBlock*>(data));
}

}  // namespace

GLibMainQueue::GLibMainQueue() : mainThread_(std::this_thread::get_id()) {}

GLibMainQueue::~GLibMainQueue() = default;

void GLibMainQueue::post(std::function<void()> block) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(block));
    schedule = !drainScheduled_;
    drainScheduled_ = true;
  }
  if (schedule) {
    // The queue is a process-lifetime singleton, so `this` outlives the source.
    g_idle_add_full(G_PRIORITY_DEFAULT, &GLibMainQueue::drain, this, nullptr);
  }
}

int GLibMainQueue::drain(void* self) {
  auto* queue = static_cast<GLibMainQueue*>(self);
  // Run what is there now; blocks submitted while draining get a new pass so that
  // a block that resubmits itself cannot starve the rest of the main loop.
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue->mutex_);
    batch.swap(queue->pending_);
    queue->drainScheduled_ = false;
  }
  for (auto& block : batch) {
    block();
  }
  {
    std::lock_guard lock(queue->mutex_);
    if (!queue->pending_.empty() && !queue->drainScheduled_) {
      queue->drainScheduled_ = true;
      return G_SOURCE_CONTINUE;
    }
  }
  return G_SOURCE_REMOVE;
}

void GLibMainQueue::postAt(DispatchTime deadline, std::function<void()> block) {
  const auto remaining = deadline.uptime - now().uptime;
  auto owned = std::make_unique<TimerBlock>(TimerBlock{std::move(block)});
  if (remaining <= std::chrono::nanoseconds::zero()) {
    post([timer = std::shared_ptr<TimerBlock>(std::move(owned))] { timer->block(); });
    return;
  }
  // Round up: a timer must never fire before its deadline.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
  const auto interval = ms > G_MAXUINT ? G_MAXUINT : static_cast<guint>(ms);
  g_timeout_add_full(G_PRIORITY_DEFAULT, interval, &runTimer, owned.release(), &freeTimer);
}

DispatchTime GLibMainQueue::now() const {
  return DispatchTime{std::chrono::microseconds(g_get_monotonic_time())};
}

std::chrono::system_clock::time_point GLibMainQueue::wallNow() const {
  return std::chrono::system_clock::now();
}

bool GLibMainQueue::isMainThread() const {
  return std::this_thread::get_id() == mainThread_;
}

}  // namespace mox

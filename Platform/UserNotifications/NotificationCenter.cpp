#include "Platform/UserNotifications/NotificationCenter.h"

#include <algorithm>

namespace mox {

namespace {

NotificationTime wallNow() {
  return std::chrono::time_point_cast<std::chrono::milliseconds>(
      DispatchQueue::mainBackend()->wallNow());
}

void sortBySoonest(std::vector<LocalNotification>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.at < b.at; });
}

}  // namespace

NotificationCenter::NotificationCenter(std::unique_ptr<NotificationService> service,
                                       NotificationStore store, NotificationPermission permission,
                                       std::function<void()> activateApplication)
    : service_(std::move(service)),
      store_(std::move(store)),
      permission_(std::move(permission)),
      activateApplication_(std::move(activateApplication)) {
  service_->setClickHandler([this](const std::string& id) { clicked(id); });
  service_->setClosedHandler([this](const std::string& id) { closed(id); });
  pending_ = store_.load();
  sortBySoonest(pending_);
  // What came due while the app was not running is shown now, once.
  showDue();
}

NotificationCenter::~NotificationCenter() {
  if (timer_) {
    timer_->cancel();
  }
  service_->setClickHandler({});
  service_->setClosedHandler({});
  for (const auto& id : shown_) {
    service_->withdraw(id);
  }
}

bool NotificationCenter::schedule(const std::vector<LocalNotification>& batch) {
  std::vector<LocalNotification> next;
  for (const auto& old : pending_) {
    const bool replaced = std::any_of(batch.begin(), batch.end(),
                                      [&](const auto& entry) { return entry.id == old.id; });
    if (!replaced) {
      next.push_back(old);
    }
  }
  next.insert(next.end(), batch.begin(), batch.end());
  const auto shownElsewhere = std::count_if(shown_.begin(), shown_.end(), [&](const auto& id) {
    return std::none_of(next.begin(), next.end(),
                        [&](const auto& entry) { return entry.id == id; });
  });
  if (next.size() + static_cast<size_t>(shownElsewhere) > kMaxPending) {
    return false;
  }
  sortBySoonest(next);
  pending_ = std::move(next);
  store_.save(pending_);
  showDue();
  return true;
}

std::vector<LocalNotification> NotificationCenter::pending() const {
  return pending_;
}

void NotificationCenter::cancel(const std::vector<std::string>& ids) {
  const auto removed = std::erase_if(pending_, [&](const auto& notification) {
    return std::find(ids.begin(), ids.end(), notification.id) != ids.end();
  });
  if (removed > 0) {
    store_.save(pending_);
    arm();
  }
  for (const auto& id : ids) {
    shown_.erase(id);
    service_->withdraw(id);
  }
}

void NotificationCenter::addClickListener(std::weak_ptr<NotificationClickListener> listener) {
  listeners_.push_back(listener);
  auto held = listener.lock();
  if (!held) {
    return;
  }
  auto clicks = std::move(unheardClicks_);
  unheardClicks_.clear();
  for (const auto& id : clicks) {
    held->notificationClicked(id);
  }
}

void NotificationCenter::arm() {
  if (timer_) {
    timer_->cancel();
    timer_.reset();
  }
  if (pending_.empty()) {
    return;
  }
  // A long wait is taken in steps: a time the page may ask for (any up to the year 275760)
  // stays far inside the timer's range, and a wall clock that jumps meanwhile (a suspend, a
  // correction) is caught up with at the next step. A step that finds nothing due arms
  // again.
  constexpr auto kLongestWait = std::chrono::milliseconds(std::chrono::minutes(1));
  // The soonest one's time, or its turn when its time has come and it waits for it.
  const auto now = DispatchTime::now();
  const auto turn =
      std::chrono::ceil<std::chrono::milliseconds>(pace_.nextTurn(now).uptime - now.uptime);
  const auto wait = std::clamp(std::max(pending_.front().at - wallNow(), turn),
                               std::chrono::milliseconds(0), kLongestWait);
  timer_ = std::make_shared<DispatchWorkItem>([this] {
    timer_.reset();
    showDue();
  });
  DispatchQueue::main().asyncAfter(
      DispatchTime::now() + std::chrono::duration<double>(wait).count(), timer_);
}

void NotificationCenter::showDue() {
  const auto now = wallNow();
  auto firstLater = std::find_if(pending_.begin(), pending_.end(),
                                 [&](const auto& notification) { return notification.at > now; });
  // Those that come due while notifications are switched off are dropped, and take no turn.
  const bool granted = permission_.isGranted();
  if (granted) {
    const auto turns = pace_.allowance(DispatchTime::now());
    if (static_cast<size_t>(firstLater - pending_.begin()) > turns) {
      firstLater = pending_.begin() + static_cast<std::ptrdiff_t>(turns);
    }
  }
  std::vector<LocalNotification> due(pending_.begin(), firstLater);
  if (!due.empty()) {
    pending_.erase(pending_.begin(), firstLater);
    // Out of the store first: a crash while showing must not show them again.
    store_.save(pending_);
    for (const auto& notification : due) {
      if (granted) {
        pace_.shown(DispatchTime::now());
        shown_.insert(notification.id);
        service_->show(notification);
      }
    }
  }
  arm();
}

void NotificationCenter::clicked(const std::string& id) {
  if (activateApplication_) {
    activateApplication_();
  }
  bool heard = false;
  std::erase_if(listeners_, [](const auto& listener) { return listener.expired(); });
  for (const auto& weak : std::vector(listeners_)) {
    if (auto listener = weak.lock()) {
      listener->notificationClicked(id);
      heard = true;
    }
  }
  // Kept for the window the activation opens; bounded, should none ever come.
  if (!heard && unheardClicks_.size() < kMaxPending) {
    unheardClicks_.push_back(id);
  }
}

void NotificationCenter::closed(const std::string& id) {
  shown_.erase(id);
}

}  // namespace mox

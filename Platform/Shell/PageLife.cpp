#include "Platform/Shell/PageLife.h"

#include <algorithm>
#include <cstddef>

#include "Platform/Shell/BridgeMessage.h"

namespace mox {

PageLife::PageLife(WebAppConfiguration configuration, Engine& engine)
    : configuration_(std::move(configuration)), engine_(engine) {}

PageLife::State PageLife::state() const {
  if (state_ == State::Offline || state_ == State::Untrusted || state_ == State::Recovering) {
    return state_;
  }
  const bool loaded = document_ == Document::App && documentLoaded_ && !pageDocument_.empty() &&
                      asked_.empty() && !loadUnderWay_;
  return loaded ? State::Loaded : State::Loading;
}

void PageLife::loadStartPage() {
  navigate(configuration_.startURL());
}

void PageLife::navigate(const std::string& url) {
  load(url);
}

void PageLife::load(const std::string& url) {
  // A new load supersedes a scheduled one and a stand-in page. From here on, the document
  // on screen is on its way out: events wait for the new one.
  cancelSchedule();
  state_ = State::Loading;
  standInAsked_ = Document::None;
  ask(engine_.load(url));
}

void PageLife::retry(const std::string& url) {
  // A stand-in page stands under the URL that failed, so reloading it tries that URL again
  // in place, as the page's own button does. A new load of it would add an entry to the
  // back/forward list on every attempt.
  const bool inPlace = standingIn() && url == standInURL_;
  if (!inPlace) {
    load(url);
    return;
  }
  cancelSchedule();
  state_ = State::Loading;
  standInAsked_ = Document::None;
  ask(engine_.reload());
}

bool PageLife::reloadRequested(const std::string& url) {
  // A reload of a stand-in page (its own button, the menu), also while a retry is under
  // way: the document on screen is ours, not the page it stands for, and reloading it would
  // load a blank page. The page is tried again instead, now. A retry of the host's own
  // reloads the page's URL itself, and passes.
  if (!standingIn() || standInAsked_ != Document::None || url == standInURL_) {
    return false;
  }
  retry(standInURL_);
  return true;
}

void PageLife::send(PageEvent event) {
  if (events_.size() >= kMaxWaitingEvents) {
    // A page that never loads must not make the app grow without end.
    if (!droppingEvents_) {
      engine_.report(std::to_string(events_.size()) +
                     " events are waiting for the page; later ones are dropped.");
      droppingEvents_ = true;
    }
    return;
  }
  events_.push_back(Waiting{std::move(event), 0});
  flush();
}

void PageLife::flush() {
  // A delivery may be answered at once, or make the host send more: the loop that is under
  // way takes those in turn, so that events keep their order.
  if (flushing_) {
    return;
  }
  flushing_ = true;
  while (handed_ < events_.size() && !documentMissed_ && state() == State::Loaded) {
    Waiting& next = events_[handed_++];
    next.delivery = ++lastDelivery_;
    const uint64_t delivery = next.delivery;
    // Copies: an answer given at once takes the event out of the queue, and a delivery may
    // make the engine report a new document.
    const PageEvent event = next.event;
    const std::string document = pageDocument_;
    engine_.deliver(event, delivery, document);
  }
  flushing_ = false;
}

void PageLife::deliveryAnswered(uint64_t delivery, Delivery outcome) {
  size_t at = 0;
  while (at < handed_ && events_[at].delivery != delivery) {
    ++at;
  }
  if (at == handed_) {
    return;
  }
  if (outcome == Delivery::Seen) {
    events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(at));
    --handed_;
    if (events_.size() < kMaxWaitingEvents) {
      droppingEvents_ = false;
    }
    return;
  }
  // The document on screen takes no more: the missed event and those handed after it wait
  // for the next one, in their order.
  for (size_t i = at; i < handed_; ++i) {
    events_[i].delivery = 0;
  }
  handed_ = at;
  documentMissed_ = true;
}

void PageLife::pageLoaded(const std::string& document) {
  // Also a document back from the back/forward cache, which says so again.
  pageDocument_ = document;
  documentMissed_ = false;
  settle();
}

void PageLife::settle() {
  if (state() == State::Loaded) {
    offlineRetries_.reset();
    reportedCertificate_.clear();
  }
  flush();
}

void PageLife::documentGone() {
  // Their answers, should any still come, name deliveries no longer awaited; and a delivery
  // that reaches the new document before its commit is reported is addressed to the old one,
  // which it is not.
  for (size_t i = 0; i < handed_; ++i) {
    events_[i].delivery = 0;
  }
  handed_ = 0;
  pageDocument_.clear();
  documentMissed_ = false;
}

void PageLife::ask(std::string reportedURL) {
  // Bounded: a host that asks again and again without the engine answering keeps only its
  // latest loads in mind.
  if (asked_.size() >= kMaxAskedLoads) {
    asked_.pop_front();
  }
  asked_.push_back(std::move(reportedURL));
}

void PageLife::started(const std::string& url) {
  for (auto it = asked_.begin(); it != asked_.end(); ++it) {
    if (*it == url) {
      asked_.erase(asked_.begin(), it + 1);
      return;
    }
  }
}

void PageLife::loadStarted(const std::string& url) {
  started(url);
  loadUnderWay_ = true;
}

void PageLife::loadCommitted(const std::string& url) {
  loadUnderWay_ = true;
  documentLoaded_ = false;
  documentGone();
  if (standInAsked_ != Document::None) {
    document_ = standInAsked_;
  } else {
    document_ = configuration_.isAppOrigin(url) ? Document::App : Document::Foreign;
  }
  standInAsked_ = Document::None;
  if ((state_ == State::Offline || state_ == State::Untrusted) && !standingIn()) {
    // A load of the page's own (a stand-in page's button) brought a page back: the stand-in
    // page is gone, and so is its retry.
    state_ = State::Loading;
    cancelSchedule();
  }
  if (document_ == Document::Foreign && state_ != State::Offline && state_ != State::Untrusted) {
    // Only a local-only URL can get here (about:blank, data:): no dead end.
    engine_.report("the window left the app's origin for \"" + escapeConsoleText(url, 200) +
                   "\"; loading the start page again.");
    schedule(Scheduled::Navigate, configuration_.startURL(), std::chrono::seconds(0));
  }
}

void PageLife::loadFinished() {
  loadUnderWay_ = false;
  if (document_ != Document::None) {
    documentLoaded_ = true;
  }
  settle();
}

bool PageLife::loadFailed(const std::string& url, Failure failure, const std::string& reason) {
  // A load the app stopped itself is no failure of the page; nor is one of another origin.
  if (failure == Failure::Stopped || !configuration_.isAppOrigin(url)) {
    return false;
  }
  engine_.report("the page \"" + escapeConsoleText(url, 200) + "\" did not load (" +
                 escapeConsoleText(reason, 200) + "); showing the offline page.");
  showOfflinePage(url);
  return true;
}

void PageLife::showOfflinePage(const std::string& failedURL) {
  const auto delay = std::max(offlineRetries_.next(), std::chrono::seconds(1));
  state_ = State::Offline;
  standInAsked_ = Document::Offline;
  standInURL_ = failedURL;
  ask(engine_.showOfflinePage(failedURL, delay.count()));
  schedule(Scheduled::Retry, failedURL, delay);
}

bool PageLife::certificateRefused(const std::string& url, const CertificateProblem& problem) {
  if (!configuration_.isAppOrigin(url)) {
    return false;
  }
  // Said once: trying again (the person's button, a web process that restarts) meets the
  // same certificate until the venue mends it, and a log of the same line says nothing new.
  const std::string report = "the page \"" + escapeConsoleText(url, 200) +
                             "\" was not loaded: its server's certificate is refused (" +
                             problem.summary() +
                             "); showing the certificate page until the person tries again.";
  if (report != reportedCertificate_) {
    engine_.report(report);
    reportedCertificate_ = report;
  }
  showCertificatePage(url, problem);
  return true;
}

void PageLife::showCertificatePage(const std::string& failedURL,
                                   const CertificateProblem& problem) {
  // No retry: only the venue can mend a certificate, and a retry that meets it again every
  // few seconds would only hammer its server. A scheduled retry of the offline page, which
  // this page replaces, goes too.
  cancelSchedule();
  state_ = State::Untrusted;
  standInAsked_ = Document::Certificate;
  standInURL_ = failedURL;
  ask(engine_.showCertificatePage(failedURL, problem));
}

void PageLife::webProcessEnded(const std::string& how, std::chrono::steady_clock::time_point now) {
  // A page that has stayed up a while starts again with no delay.
  if (now - lastTermination_ > std::chrono::seconds(60)) {
    crashRecoveries_.reset();
  }
  lastTermination_ = now;
  const auto delay = crashRecoveries_.next();
  state_ = State::Recovering;
  document_ = Document::None;
  documentLoaded_ = false;
  asked_.clear();
  loadUnderWay_ = false;
  standInAsked_ = Document::None;
  documentGone();
  engine_.report("the page's web process " + how + "; loading the start page again in " +
                 std::to_string(delay.count()) + " s.");
  schedule(Scheduled::Navigate, configuration_.startURL(), delay);
}

void PageLife::schedule(Scheduled kind, std::string url, std::chrono::seconds delay) {
  scheduled_ = kind;
  scheduledURL_ = std::move(url);
  engine_.schedule(delay);
}

void PageLife::cancelSchedule() {
  if (scheduled_ != Scheduled::Nothing) {
    scheduled_ = Scheduled::Nothing;
    engine_.cancelSchedule();
  }
}

void PageLife::scheduledLoadIsDue() {
  const Scheduled kind = scheduled_;
  scheduled_ = Scheduled::Nothing;
  const std::string url = scheduledURL_;
  if (kind == Scheduled::Retry) {
    retry(url);
  } else if (kind == Scheduled::Navigate) {
    load(url);
  }
}

}  // namespace mox

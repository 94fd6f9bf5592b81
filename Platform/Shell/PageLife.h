#pragma once
// The life of the app's page in one window, apart from the engine that shows it: which
// document is on screen (the app's page, the offline page, the certificate page), whether it
// has loaded, the retries of a page that failed, the recovery of an ended web process, and
// the events that wait for the page.
//
// The engine (the WebKitGTK host, or the in-memory host of the tests) tells it what the
// engine reported, in whatever order the engine reports it, and carries out what it asks
// (Engine). An event reaches the page exactly once, and only the app's page that is on
// screen once it has loaded: never the offline or the certificate page, never a page that
// is being replaced.
// A page is being replaced from the moment the host asks for a load until the engine
// reports that this load started; and from a load's start until
// it finished. Reports name the load's address, so a report of an older load that arrives
// after a newer one was asked for (the engine answers asynchronously) is told apart from
// the newer one's: its finish delivers nothing to the outgoing document.
//
// The engine's reports are not the page's word that it can take an event: WebKit has been
// seen to report a load finished while the document was still running its deferred scripts,
// before the page's listeners existed. So events flow only once the page's world has also
// said that its document loaded, under a name of that document's own; each delivery is
// addressed to that name, and answered: seen (dispatched), or missed (another document got
// it, or none that can take it). An event leaves the queue only when it was seen. A missed
// one, and every one after it, waits for the next document; so does every one not yet
// answered when a new document commits or the web process ends (a document that goes away
// before it loaded never answers). An answer about a delivery no longer awaited changes
// nothing, and a document never takes an event addressed to another, so no event is seen
// twice. Main thread.
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "Platform/Shell/CertificateProblem.h"
#include "Platform/Shell/RetryBackoff.h"
#include "Platform/Shell/WebAppSource.h"

namespace mox {

// One event for the page: a window event (`name` its type, `json` its detail) or a plug-in
// event (`json` the encoded event).
struct PageEvent {
  bool fromPlugin = false;
  std::string name;
  std::string json;
};

class PageLife {
 public:
  // What carries the page's life out.
  class Engine {
   public:
    virtual ~Engine() = default;
    // Each of the three loads returns the address the engine will report for it.
    virtual std::string load(const std::string& url) = 0;
    // Loads the document on screen again (a stand-in page stands under the failed URL,
    // so this tries that URL in place, without a new entry in the history).
    virtual std::string reload() = 0;
    // Shows the offline page under `failedURL`, telling the person the next try comes in
    // `retrySeconds`.
    virtual std::string showOfflinePage(const std::string& failedURL, long retrySeconds) = 0;
    // Shows the certificate page under `failedURL`: its server's certificate was refused
    // for `problem`, and the page is tried again only when the person asks.
    virtual std::string showCertificatePage(const std::string& failedURL,
                                            const CertificateProblem& problem) = 0;
    // Hands `event` to the document on screen, for the document named `document` only;
    // the engine answers with deliveryAnswered() and the same `delivery`, later or at once.
    virtual void deliver(const PageEvent& event, uint64_t delivery,
                         const std::string& document) = 0;
    // Calls PageLife::scheduledLoadIsDue() after `delay`, replacing any earlier schedule.
    virtual void schedule(std::chrono::seconds delay) = 0;
    virtual void cancelSchedule() = 0;
    virtual void report(const std::string& text) = 0;
  };

  // Where the page's life stands.
  enum class State {
    Loading,     // a load of the app's page is asked for or under way
    Loaded,      // the app's page is on screen, has loaded and its world said so: events flow
    Offline,     // the offline page stands in for a page that failed to load
    Untrusted,   // the certificate page stands in for a page whose certificate was refused
    Recovering,  // the web process ended; the start page comes back after a delay
  };

  // What became of one delivery.
  enum class Delivery {
    Seen,    // dispatched to the page's listeners
    Missed,  // not dispatched: another document had it, or one that cannot take events
  };

  // How a load failed, as far as the page's life is concerned.
  enum class Failure {
    Stopped,  // the app stopped it itself (a newer load, a refusal): no failure of the page
    Network,  // the server or the network: the offline page, with retries
  };

  // At most this many events wait for a page; later ones are dropped and reported.
  static constexpr size_t kMaxWaitingEvents = 1000;

  PageLife(WebAppConfiguration configuration, Engine& engine);
  PageLife(const PageLife&) = delete;
  PageLife& operator=(const PageLife&) = delete;

  State state() const;
  bool showingOfflinePage() const { return state_ == State::Offline; }
  // Events not yet seen by a page, those handed over and unanswered included.
  size_t waitingEvents() const { return events_.size(); }
  // Whether a load is due later by itself (a retry, the start page after a web process
  // ended).
  bool loadScheduled() const { return scheduled_ != Scheduled::Nothing; }

  // What the host asks for.
  void loadStartPage();
  void navigate(const std::string& url);
  void send(PageEvent event);
  // The person asked the document on screen to load again (its button, the menu): true when
  // that document is the offline or the certificate page, which then tries the failed page
  // again now instead.
  bool reloadRequested(const std::string& url);
  void scheduledLoadIsDue();

  // What the engine reported about the top frame.
  void loadStarted(const std::string& url);
  void loadCommitted(const std::string& url);
  void loadFinished();
  // True when the page's life takes the failure over (the offline page): the engine shows
  // none of its own.
  bool loadFailed(const std::string& url, Failure failure, const std::string& reason);
  // The server's certificate for `url` was refused. True when the page's life takes it over
  // (the certificate page, with no retry of its own: the venue has to mend the certificate
  // or this machine's trust in it, which no retry does): the engine shows none of its own.
  bool certificateRefused(const std::string& url, const CertificateProblem& problem);
  // What the page's world of the top frame said: its document, named `document` (a name
  // no other document has), has loaded and the page's own load listeners have run.
  void pageLoaded(const std::string& document);
  // The page's world answered a delivery.
  void deliveryAnswered(uint64_t delivery, Delivery outcome);
  // `now` on a monotonic clock.
  void webProcessEnded(const std::string& how, std::chrono::steady_clock::time_point now);

 private:
  // What is on screen. The offline and the certificate page stand in for the app's page.
  enum class Document { None, App, Offline, Certificate, Foreign };
  bool standingIn() const {
    return document_ == Document::Offline || document_ == Document::Certificate;
  }

  void load(const std::string& url);
  void retry(const std::string& url);
  void showOfflinePage(const std::string& failedURL);
  void showCertificatePage(const std::string& failedURL, const CertificateProblem& problem);
  enum class Scheduled { Nothing, Navigate, Retry };
  void schedule(Scheduled kind, std::string url, std::chrono::seconds delay);
  void cancelSchedule();
  void flush();
  // Events flow, when they can: the retries of a page that failed are over.
  void settle();
  // A new document, or none: the events handed over and not answered for wait again.
  void documentGone();
  void ask(std::string reportedURL);
  // The loads asked for up to the one of `url` have started (or were superseded unstarted).
  void started(const std::string& url);
  static constexpr size_t kMaxAskedLoads = 16;

  WebAppConfiguration configuration_;
  Engine& engine_;
  State state_ = State::Loading;  // Offline, Untrusted, Recovering kept; Loading, Loaded derived
  Document document_ = Document::None;
  bool documentLoaded_ = false;    // the document on screen finished its load
  std::deque<std::string> asked_;  // loads asked for whose start is not reported yet
  bool loadUnderWay_ = false;      // between a load's start and its finish
  Document standInAsked_ = Document::None;  // the next commit is this stand-in page's
  std::string standInURL_;                  // the page the stand-in page stands for
  std::string reportedCertificate_;         // the refusal reported last, until a page loads
  // An event for the page; `delivery` is 0 until it is handed over.
  struct Waiting {
    PageEvent event;
    uint64_t delivery = 0;
  };
  // In order; the first `handed_` were handed over and await their answers.
  std::deque<Waiting> events_;
  size_t handed_ = 0;
  uint64_t lastDelivery_ = 0;
  std::string pageDocument_;     // what the page's world named its loaded document, or empty
  bool documentMissed_ = false;  // the document on screen missed an event: the rest wait
  bool flushing_ = false;
  bool droppingEvents_ = false;
  RetryBackoff offlineRetries_;
  RetryBackoff crashRecoveries_{std::chrono::seconds(30), true};
  std::chrono::steady_clock::time_point lastTermination_{};
  Scheduled scheduled_ = Scheduled::Nothing;
  std::string scheduledURL_;
};

}  // namespace mox

/*
 * Plays the web view for a page's life without an engine and writes what happens to journal_.
 * load() only notes the address in asked_; loadStartPage() and navigate() then call
 * finishAskedLoad(), which reports the whole load as successful. With holdLoads_ set, loads are
 * journalled and left unfinished. deliver() journals an event and answers it at once, or with
 * holdAnswers_ queues it for answer().
 */
#include "Platform/Shell/Testing/InMemoryPageHost.h"

#include <boost/json/serialize.hpp>
#include <utility>

#include "Platform/Shell/Bridge.h"
#include "Platform/Shell/BridgeMessage.h"
#include "Platform/UIKit/UIViewController.h"

namespace mox {

InMemoryPageHost::InMemoryPageHost(WebAppConfiguration configuration)
    : configuration_(std::move(configuration)), life_(configuration_, *this) {}

InMemoryPageHost::~InMemoryPageHost() {
  // The sink set in attach() holds `this`, and the bridge may outlive the host, so it is cleared
  // here. The weak reference gives nothing once the bridge is gone.
  if (auto bridge = bridge_.lock()) {
    bridge->setEventSink({});
  }
}

std::unique_ptr<UIView> InMemoryPageHost::makeView() {
  return std::make_unique<UIView>();
}

void InMemoryPageHost::attach(const std::shared_ptr<Bridge>& bridge) {
  bridge_ = bridge;
  bridge->setEventSink([this](Bridge::PluginEvent event) {
    // Encoded as the web view encodes it, so that the journal shows what a page receives.
    auto text = encodePluginEvent(event.plugin, event.event, event.data);
    if (!text) {
      journal_.push_back("dropped " + event.plugin + "." + event.event);
      return;
    }
    life_.send(PageEvent{true, {}, std::move(*text)});
  });
}

void InMemoryPageHost::loadStartPage() {
  life_.loadStartPage();
  finishAskedLoad();
}

void InMemoryPageHost::navigate(const std::string& url) {
  life_.navigate(url);
  finishAskedLoad();
}

void InMemoryPageHost::finishAskedLoad() {
  // After the page's life has taken the load in, as an engine answers: later.
  if (!asked_) {
    return;
  }
  // Emptied before the life is called, so a load asked for during the calls below is kept for the
  // next finishAskedLoad().
  const std::string url = *std::exchange(asked_, std::nullopt);
  url_ = url;
  // Read anew for each load, so the list shows the plug-ins the bridge had when this page loaded;
  // without a bridge it stays empty.
  pagePlugins_.clear();
  if (auto bridge = bridge_.lock()) {
    for (const auto& plugin : bridge->pluginDescriptions()) {
      pagePlugins_.push_back(plugin.jsName);
    }
  }
  journal_.push_back("load " + url);
  life_.loadStarted(url);
  life_.loadCommitted(url);
  life_.loadFinished();
  // The count makes a new name per load, so loading the same address twice gives two documents.
  life_.pageLoaded("document " + std::to_string(++documents_));
}

void InMemoryPageHost::dispatchToPage(std::string type, boost::json::object detail) {
  life_.send(PageEvent{false, std::move(type), boost::json::serialize(detail)});
}

std::string InMemoryPageHost::load(const std::string& url) {
  if (holdLoads_) {
    journal_.push_back("asked " + url);
    url_ = url;
    return url;
  }
  asked_ = url;
  return url;
}

std::string InMemoryPageHost::reload() {
  if (holdLoads_) {
    journal_.emplace_back("reload");
    return url_;
  }
  // Only sets asked_ again; the load is finished by the next loadStartPage() or navigate().
  return load(url_);
}

std::string InMemoryPageHost::showOfflinePage(const std::string& failedURL, long retrySeconds) {
  journal_.push_back("offline " + failedURL + " " + std::to_string(retrySeconds));
  // Keeps the failed address, so a later reload() asks for that page again.
  url_ = failedURL;
  return failedURL;
}

std::string InMemoryPageHost::showCertificatePage(const std::string& failedURL,
                                                  const CertificateProblem& problem) {
  journal_.push_back("certificate " + failedURL + " " + problem.summary());
  url_ = failedURL;
  return failedURL;
}

void InMemoryPageHost::deliver(const PageEvent& event, uint64_t delivery,
                               const std::string& /*document*/) {
  journal_.push_back(event.fromPlugin ? "plugin " + event.json
                                      : "window " + event.name + " " + event.json);
  if (holdAnswers_) {
    unanswered_.push_back(delivery);
    return;
  }
  life_.deliveryAnswered(delivery, PageLife::Delivery::Seen);
}

bool InMemoryPageHost::answer(PageLife::Delivery outcome) {
  if (unanswered_.empty()) {
    return false;
  }
  const uint64_t delivery = unanswered_.front();
  // Taken off, oldest first, before the life hears the outcome, so a delivery made in response
  // queues behind the rest.
  unanswered_.pop_front();
  life_.deliveryAnswered(delivery, outcome);
  return true;
}

// Starts no timer: a test that holds loads sees the delay in the journal, and otherwise nothing
// happens.
void InMemoryPageHost::schedule(std::chrono::seconds delay) {
  if (holdLoads_) {
    journal_.push_back("schedule " + std::to_string(delay.count()));
  }
}

void InMemoryPageHost::cancelSchedule() {
  if (holdLoads_) {
    journal_.emplace_back("cancel");
  }
}

void InMemoryPageHost::report(const std::string& text) {
  if (holdLoads_) {
    journal_.push_back("report " + text);
  }
}

}  // namespace mox

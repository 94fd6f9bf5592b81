/*
 * Carries a page's open and close calls to a browser presenter and turns the presenter's events
 * into plug-in events. open() checks the address, then the kiosk policy, on the calling thread and
 * rejects there. A call that passes both is queued to the main thread, where the presenter is used
 * and the call answered. The queued tasks hold the plug-in; the presenter's callbacks hold only
 * `this`, so the destructor takes them away first.
 */
#include "Platform/Shell/Plugins/MoxBrowserPlugin.h"

#include "Platform/Dispatch/Dispatch.h"

namespace mox {

const char* browserFailureReasonName(BrowserFailureReason reason) {
  switch (reason) {
    case BrowserFailureReason::refused:
      return "refused";
    case BrowserFailureReason::hostNotFound:
      return "host-not-found";
    case BrowserFailureReason::timeout:
      return "timeout";
    case BrowserFailureReason::certificate:
      return "certificate";
    case BrowserFailureReason::blockedPort:
      return "blocked-port";
    case BrowserFailureReason::network:
      // Leaves the switch for the shared return, so a value outside the enumerators reads as
      // "network" too.
      break;
  }
  return "network";
}

MoxBrowserPlugin::MoxBrowserPlugin(std::unique_ptr<BrowserPresenter> presenter, KioskPolicy policy)
    : pluginMethods_{pluginMethod<&MoxBrowserPlugin::open>("open"),
                     pluginMethod<&MoxBrowserPlugin::close>("close")},
      presenter_(std::move(presenter)),
      policy_(std::move(policy)) {
  if (presenter_) {
    // The presenter lives no longer than this plug-in, so its events may hold `this`.
    presenter_->setEvents(BrowserPresenter::Events{
        [this](const std::string& url) {
          notifyListeners("pageLoaded", JSObject{{"url", url}});
        },
        [this](const BrowserLoadFailure& failure) {
          notifyListeners("loadFailed",
                          JSObject{{"url", failure.url},
                                   {"reason", browserFailureReasonName(failure.reason)},
                                   {"message", failure.message}});
        },
        [this] { notifyListeners("closed", JSObject{}); }});
  }
}

MoxBrowserPlugin::~MoxBrowserPlugin() {
  // presenter_ is destroyed after this body; a `closed` event sent while it goes would otherwise
  // reach a plug-in already partly destroyed.
  if (presenter_) {
    // The window goes with its plug-in; the page that would hear of it goes too.
    presenter_->setEvents({});
  }
}

void MoxBrowserPlugin::open(std::shared_ptr<PluginCall> call) {
  auto url = readBrowserAddress(call->options());
  if (auto* refusal = std::get_if<Refusal>(&url)) {
    call->reject(String(refusal->message));
    return;
  }
  if (!policy_.allowsBrowser()) {
    call->reject("This kiosk has no in-app browser.");
    return;
  }
  if (!policy_.allowsBrowserPage(std::get<0>(url))) {
    call->reject("This kiosk's browser shows only the venue's own sites.");
    return;
  }
  // The task holds the plug-in; it runs, and lets go of it, on the main thread.
  auto self = std::static_pointer_cast<MoxBrowserPlugin>(shared_from_this());
  DispatchQueue::main().async([self, call = std::move(call), url = std::get<0>(std::move(url))] {
    // Tested last, so a bad or forbidden address gets its own refusal even without a display.
    if (!self->presenter_) {
      call->reject("The in-app browser needs a display.");
      return;
    }
    self->presenter_->open(url);
    // Does not wait for the page to load: how that ends is told by pageLoaded or loadFailed.
    call->resolve();
  });
}

void MoxBrowserPlugin::close(std::shared_ptr<PluginCall> call) {
  auto self = std::static_pointer_cast<MoxBrowserPlugin>(shared_from_this());
  DispatchQueue::main().async([self, call = std::move(call)] {
    if (self->presenter_) {
      self->presenter_->close();
    }
    call->resolve();
  });
}

}  // namespace mox

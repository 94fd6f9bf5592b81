#include "Platform/Shell/Plugins/BrowserLoads.h"

#include "Platform/Configuration/RefusedPorts.h"
#include "Platform/Configuration/URIParsing.h"

namespace mox {

void BrowserLoads::started(const std::string& url) {
  if (errorPageAsked_ && errorPageAsked_->url == url) {
    load_ = Load::ErrorPage;
    errorPageLoading_ = std::move(errorPageAsked_);
  } else {
    // Anything else that starts supersedes an error page not yet started: the engine
    // cancels it for the newer load.
    load_ = Load::Page;
    errorPageLoading_.reset();
  }
  errorPageAsked_.reset();
  loadEnded_ = false;
  loadURL_ = url;
}

void BrowserLoads::committed(const std::string& url, PageSecurity security) {
  if (load_ == Load::None) {
    // A commit reported without its start is still a load of a page.
    load_ = Load::Page;
  }
  if (load_ == Load::ErrorPage && errorPageLoading_) {
    // The error page came over no connection; it tells how the failed one went.
    shown_ = Shown{url,
                   errorPageLoading_->reason == BrowserFailureReason::certificate
                       ? PageSecurity::certificateProblem
                       : PageSecurity::plain,
                   true};
    return;
  }
  shown_ = Shown{url, security, false};
  if (load_ == Load::Page && url == "about:blank") {
    auto asked = parseURI(loadURL_);
    if (auto port = asked ? refusedPort(*asked) : std::nullopt) {
      failed(BrowserLoadFailure{loadURL_,
                                BrowserFailureReason::blockedPort,
                                "The browser does not connect to port " + std::to_string(*port) +
                                    ": it belongs to another protocol.",
                                {}});
    }
  }
}

void BrowserLoads::failed(const BrowserLoadFailure& failure) {
  const bool errorPage = load_ == Load::ErrorPage;
  loadEnded_ = true;
  if (errorPage) {
    // The app's own page cannot fail for the network; if the engine says it did, showing
    // it again would only fail again.
    return;
  }
  window_.loadFailed(failure);
  errorPageAsked_ = failure;
  window_.showErrorPage(failure);
}

void BrowserLoads::stopped() {
  loadEnded_ = true;
}

void BrowserLoads::finished(const std::string& url) {
  if (load_ == Load::Page && !loadEnded_) {
    window_.pageLoaded(url);
  }
  load_ = Load::None;
  loadEnded_ = false;
  errorPageLoading_.reset();
}

}  // namespace mox

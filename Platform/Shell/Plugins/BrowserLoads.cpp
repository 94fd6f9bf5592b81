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
  checking_.reset();
  loadEnded_ = false;
  loadURL_ = url;
  if (url != retried_) {
    retried_.clear();
  }
}

void BrowserLoads::redirected(const std::string& url) {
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
  retried_.clear();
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

void BrowserLoads::interrupted(const BrowserLoadFailure& failure) {
  if (load_ == Load::Page && failure.url != loadURL_) {
    return;
  }
  if (load_ != Load::Page || loadEnded_) {
    stopped();
    return;
  }
  loadEnded_ = true;
  if (retried_ == failure.url) {
    failed(failure);
    return;
  }
  retried_ = failure.url;
  auto parsed = parseURI(failure.url);
  if (parsed && parsed->scheme_id() == boost::urls::scheme::https) {
    checking_ = failure;
    window_.checkCertificate(failure.url);
    return;
  }
  window_.load(failure.url);
}

void BrowserLoads::certificateChecked(const std::string& url,
                                      std::optional<CertificateProblem> problem) {
  if (!checking_ || checking_->url != url) {
    return;
  }
  checking_.reset();
  if (problem) {
    failed(certificateFailure(url, *problem));
    return;
  }
  window_.load(url);
}

BrowserLoadFailure BrowserLoads::certificateFailure(const std::string& url,
                                                    const CertificateProblem& problem) {
  auto parsed = parseURI(url);
  const std::string host = parsed ? std::string(parsed->encoded_host()) : url;
  // The page's sentence stays English whatever the person's language, as answers do.
  return {url, BrowserFailureReason::certificate,
          "The certificate of " + host + " was refused (" + problem.summary() + ").", problem};
}

void BrowserLoads::stopped() {
  loadEnded_ = true;
}

void BrowserLoads::finished(const std::string& url) {
  if (load_ == Load::Page && !loadEnded_) {
    retried_.clear();
    window_.pageLoaded(url);
  }
  load_ = Load::None;
  loadEnded_ = false;
  errorPageLoading_.reset();
}

}  // namespace mox

#pragma once
// The loads of the in-app browser's top frame, apart from the engine that runs them: which
// load succeeded (the page hears of it once), which failed and why (the page hears of it
// once, and the window shows the app's own error page under the failed address), and what
// the header says of the document on screen.
//
// The engine reports each top-frame load as it goes: started, then committed or failed
// (or stopped), then finished. A failed load's finish is no page having loaded, and
// neither is the error page shown for it: the error page's own load is told apart as the
// next load to start under the failed address after the window was asked to show it. A
// load stopped by the app or the person (a newer load, a refusal of the browser's policy,
// a response turned into a download) is no failure the page needs: nothing is reported
// and whatever was on screen stays. A load of a port the engine never connects to (it
// belongs to another protocol) commits a blank document and no failure: it is reported as
// the failure it is. Main thread.
#include <optional>
#include <string>

#include "Platform/Shell/Plugins/Presenters.h"

namespace mox {

// How the document on screen came: the three states the header tells apart.
enum class PageSecurity {
  plain,               // plain http, or nothing over a connection (the error page of a failure)
  secure,              // https with a certificate this machine trusts
  certificateProblem,  // https whose certificate is not trusted or not valid
};

class BrowserLoads {
 public:
  // What carries the loads' outcome out.
  class Window {
   public:
    virtual ~Window() = default;
    // Replaces the failed load with the app's own page for it, under its address.
    virtual void showErrorPage(const BrowserLoadFailure& failure) = 0;
    // Loads `url` again, in place of a load the engine interrupted.
    virtual void load(const std::string& url) = 0;
    // Asks the https server of `url` for its certificate, apart from the engine, and
    // answers with certificateChecked().
    virtual void checkCertificate(const std::string& url) = 0;
    virtual void pageLoaded(const std::string& url) = 0;
    virtual void loadFailed(const BrowserLoadFailure& failure) = 0;
  };

  // The document on screen: its address and how it came; empty before any commit.
  struct Shown {
    std::string url;
    PageSecurity security = PageSecurity::plain;
    bool errorPage = false;
    bool operator==(const Shown&) const = default;
  };

  explicit BrowserLoads(Window& window) : window_(window) {}
  BrowserLoads(const BrowserLoads&) = delete;
  BrowserLoads& operator=(const BrowserLoads&) = delete;

  // What the engine reported about the top frame.
  void started(const std::string& url);
  // `security`: how the committed document came, as the connection tells it.
  void committed(const std::string& url, PageSecurity security);
  void redirected(const std::string& url);
  void failed(const BrowserLoadFailure& failure);
  // The engine cancelled the load's connection itself, nobody having asked: WebKit does so
  // at times to an https load whose certificate it refuses, instead of reporting the
  // certificate. An https server's certificate is then checked apart from the engine: a
  // problem is reported as the certificate failure it is. Otherwise the load is tried once
  // more; interrupted again, it is reported as `failure`. A report of another address than
  // the load under way's is a superseded load's, late: it changes nothing, and above all
  // loads nothing again.
  void interrupted(const BrowserLoadFailure& failure);
  // The answer to Window::checkCertificate(): what is wrong with the certificate of `url`'s
  // server, or nothing when it is trusted (or no TLS connection could be made). Dropped
  // when another load has started since.
  void certificateChecked(const std::string& url, std::optional<CertificateProblem> problem);
  void stopped();
  // `url`: the address the finished load ended at (after its redirects).
  void finished(const std::string& url);

  const Shown& shown() const { return shown_; }

  // The failure of an https load whose server's certificate has `problem`.
  static BrowserLoadFailure certificateFailure(const std::string& url,
                                               const CertificateProblem& problem);

 private:
  enum class Load { None, Page, ErrorPage };

  Window& window_;
  Load load_ = Load::None;  // the load under way, between its start and its finish
  std::string loadURL_;     // the address it started at, or was redirected to
  std::string retried_;     // the address loaded once more after an interruption
  std::optional<BrowserLoadFailure> checking_;  // an interruption whose certificate is checked
  bool loadEnded_ = false;  // it failed or was stopped: its finish is no page loaded
  std::optional<BrowserLoadFailure> errorPageAsked_;  // the next load of its address is it
  std::optional<BrowserLoadFailure> errorPageLoading_;
  Shown shown_;
};

}  // namespace mox

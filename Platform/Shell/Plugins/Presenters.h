#pragma once
// What the in-app browser and share plug-ins show: GTK windows over the app's window in
// the app (GtkBrowserWindow.h, GtkShareWindow.h), recording stand-ins in tests. Main
// thread only; a presenter is created and destroyed there.
#include <functional>
#include <optional>
#include <string>

#include "Platform/Shell/CertificateProblem.h"
#include "Platform/Shell/Plugins/ShellPluginOptions.h"

namespace mox {

// Why a top-frame load of the browser failed, as the page is told it ("reason").
enum class BrowserFailureReason {
  refused,       // nothing accepts connections at that address and port
  hostNotFound,  // the name servers know no such host name
  timeout,       // the server did not answer in time
  certificate,   // the server's certificate is not trusted or not valid
  blockedPort,   // the address's port belongs to another protocol: the engine never connects
  network,       // any other failure of the network or the connection
};
// "refused", "host-not-found", "timeout", "certificate", "blocked-port", "network".
const char* browserFailureReasonName(BrowserFailureReason reason);

struct BrowserLoadFailure {
  std::string url;
  BrowserFailureReason reason = BrowserFailureReason::network;
  std::string message;             // one sentence for the venue's developer, in English
  CertificateProblem certificate;  // what is wrong with it, for a certificate problem
  bool operator==(const BrowserLoadFailure&) const = default;
};

class BrowserPresenter {
 public:
  struct Events {
    std::function<void(const std::string& url)> pageLoaded;  // once per successful top-frame load
    std::function<void(const BrowserLoadFailure&)> loadFailed;  // once per failed one
    std::function<void()> closed;                               // by the person or by close()
  };
  virtual ~BrowserPresenter() = default;
  virtual void setEvents(Events events) = 0;
  // Opens the browser on `url`, or navigates the open one there.
  virtual void open(const std::string& url) = 0;
  // Closes it (closed is reported); nothing when none is open.
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
};

enum class ShareActivity { copy, qr, email };
const char* shareActivityName(ShareActivity activity);

class SharePresenter {
 public:
  // Called once per present(): what the person did, or nothing when they closed the
  // window without a choice (or it went away with the app's window).
  using Completion = std::function<void(std::optional<ShareActivity>)>;
  virtual ~SharePresenter() = default;
  virtual bool isPresenting() const = 0;
  virtual void present(const ShareRequest& request, Completion completion) = 0;
};

}  // namespace mox

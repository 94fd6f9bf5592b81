#pragma once
// Back-end header: the in-app browser in GTK 4 and WebKitGTK 6.0 (both inside).
//
// A window over the app's window (transient for it) with a header bar: back, forward,
// reload, the page's host with its security state, and the window's close button. Its
// web view is a second one with nothing of the app's: no bridge, no message handler, no
// injected script, and an ephemeral network session (no cookies or storage shared with
// the app, nothing kept on disk). It stays on http and https pages: other schemes are
// refused, and pages asking for a new window open in the same view. It joins the guest's
// session of the app's window: the idle reset closes it.
//
// The kiosk policy narrows it in a kiosk: it covers the app's window (no decorations, its
// own Close button), shows only the listed hosts (a link elsewhere, a redirect or a frame
// of another site is refused and reported), opens no new windows and has no context menu.
// Downloads follow the policy: a save dialog on the desktop, none in a kiosk.
//
// A top-frame load that fails is reported once (BrowserLoads) and replaced by the app's own
// error page under the failed address, never the engine's text; the header tells plain
// http, https and a certificate problem apart by the document on screen. Main thread.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <optional>
#include <string>

#include "Platform/Configuration/KioskPolicy.h"
#include "Platform/Shell/Plugins/BrowserLoads.h"
#include "Platform/Shell/Plugins/Presenters.h"

namespace mox {

inline constexpr const char* kBrowserWindowName = "mox-browser";

class GtkBrowserWindow final : public BrowserPresenter, private BrowserLoads::Window {
 public:
  // `host` is a widget of the app's window (its web view); held weakly.
  GtkBrowserWindow(GtkWidget* host, KioskPolicy policy);
  ~GtkBrowserWindow() override;
  GtkBrowserWindow(const GtkBrowserWindow&) = delete;
  GtkBrowserWindow& operator=(const GtkBrowserWindow&) = delete;

  void setEvents(Events events) override { events_ = std::move(events); }
  void open(const std::string& url) override;
  void close() override;
  bool isOpen() const override { return window_ != nullptr; }

  // For tests: the browser's web view while open.
  WebKitWebView* webView() const { return view_; }
  // What the header bar says of the document on screen: its host, and "Secure", "Not
  // secure" or "Certificate problem".
  std::string securityText() const;

 private:
  void build();
  void updateHeader();
  // BrowserLoads::Window
  void showErrorPage(const BrowserLoadFailure& failure) override;
  void load(const std::string& url) override;
  void checkCertificate(const std::string& url) override;
  void pageLoaded(const std::string& url) override;
  void loadFailed(const BrowserLoadFailure& failure) override;

  static gboolean onCloseRequest(GtkWindow* window, gpointer self);
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean onLoadFailed(WebKitWebView* view, WebKitLoadEvent event, const char* uri,
                               GError* error, gpointer self);
  static gboolean onLoadFailedWithTlsErrors(WebKitWebView* view, const char* uri,
                                            GTlsCertificate* certificate,
                                            GTlsCertificateFlags errors, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static void onUriChanged(GObject* object, GParamSpec* property, gpointer self);

  // Whether the browser may show `uri` (its frames included).
  bool allows(const char* uri) const;
  void refuse(const char* uri, const char* why) const;

  GWeakRef host_;
  const KioskPolicy policy_;
  Events events_;
  std::optional<BrowserLoads> loads_;  // while open: the loads of its view
  GCancellable* checks_ = nullptr;     // while open: its certificate checks
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* back_ = nullptr;
  GtkWidget* forward_ = nullptr;
  GtkWidget* lock_ = nullptr;
  GtkWidget* host_label_ = nullptr;
};

}  // namespace mox

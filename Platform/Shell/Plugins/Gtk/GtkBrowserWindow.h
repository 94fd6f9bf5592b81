#pragma once
// Back-end header: the in-app browser in GTK 4 and WebKitGTK 6.0 (both inside).
//
// A window over the app's window (transient for it) with a header bar: back, forward,
// reload, the page's host with its security state, and the window's close button. Its
// web view is a second one with nothing of the app's: no bridge, no message handler, no
// injected script, and an ephemeral network session (no cookies or storage shared with
// the app, nothing kept on disk). It stays on http and https pages: other schemes are
// refused, and pages asking for a new window open in the same view. Main thread.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>

#include "Platform/Shell/Plugins/Presenters.h"

namespace mox {

inline constexpr const char* kBrowserWindowName = "mox-browser";

class GtkBrowserWindow final : public BrowserPresenter {
 public:
  // `host` is a widget of the app's window (its web view); held weakly.
  explicit GtkBrowserWindow(GtkWidget* host);
  ~GtkBrowserWindow() override;
  GtkBrowserWindow(const GtkBrowserWindow&) = delete;
  GtkBrowserWindow& operator=(const GtkBrowserWindow&) = delete;

  void setEvents(Events events) override { events_ = std::move(events); }
  void open(const std::string& url) override;
  void close() override;
  bool isOpen() const override { return window_ != nullptr; }

  // For tests: the browser's web view while open.
  WebKitWebView* webView() const { return view_; }
  // What the header bar says of the page: its host, and "Secure", "Not secure" or
  // "Certificate problem".
  std::string securityText() const;

 private:
  void build();
  void updateHeader();
  static gboolean onCloseRequest(GtkWindow* window, gpointer self);
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static void onUriChanged(GObject* object, GParamSpec* property, gpointer self);

  GWeakRef host_;
  Events events_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* back_ = nullptr;
  GtkWidget* forward_ = nullptr;
  GtkWidget* lock_ = nullptr;
  GtkWidget* host_label_ = nullptr;
};

}  // namespace mox

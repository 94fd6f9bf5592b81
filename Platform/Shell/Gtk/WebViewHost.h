#pragma once
// Back-end header: the WebKitGTK 6.0 web view of one bridge controller (WebKit inside), the
// app's page host (PageHost.h).
//
// It serves the web directory through the mox-app scheme, injects the bridge's JavaScript
// runtime and relay (BridgeScripts.h), carries calls between the relay's message handler
// and the bridge, and keeps the window on the app:
//  - Navigation is decided before any request leaves (NavigationPolicy.h): a request to
//    another origin is never sent, a link the person clicked to an https site opens in the
//    desktop's browser unless the app is a kiosk, and every refusal is reported. Should a
//    local-only URL (about:blank, data:) reach the top frame, the start page is loaded again.
//  - A page of the app's origin that fails to load (server down, network gone) is replaced
//    by the app's offline page, and loaded again automatically, with backoff, until it
//    loads; WebKit's own error page never shows.
//  - When the web process ends (crash, out of memory, killed), the start page is loaded
//    again in the same view, with backoff; the bridge and its plug-ins stay.
// Which document is on screen, when events may reach it, the offline page's retries and the
// recovery are the page's life (PageLife.h); this class carries out what it decides and
// tells it what WebKit reports. Reports go to the reporter (standard error by default).
// Main thread.
#include <webkit/webkit.h>

#include <boost/json/object.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Shell/Bridge.h"
#include "Platform/Shell/Gtk/IdleReset.h"
#include "Platform/Shell/PageHost.h"
#include "Platform/Shell/PageLife.h"
#include "Platform/Shell/WebAppSource.h"

namespace mox {

class WebViewHost final : public PageHost, private PageLife::Engine {
 public:
  explicit WebViewHost(WebAppConfiguration configuration);
  ~WebViewHost() override;
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  WebKitWebView* webView() const { return view_; }

  // A view of the web view, for the controller's window.
  std::unique_ptr<UIView> makeView() override;
  // Routes the relay's calls to `bridge` and installs the runtime for its plug-ins (again
  // whenever one is registered, for the next page load).
  void attach(const std::shared_ptr<Bridge>& bridge) override;
  void loadStartPage() override;
  void navigate(const std::string& url) override;
  // Dispatches a CustomEvent named `type` with `detail` on the page's window, once the
  // page has loaded.
  void dispatchToPage(std::string type, boost::json::object detail) override;
  // Hands a plug-in event to the page's listeners for (plugin, event), once the page has
  // loaded. Events and window events keep one order.
  void sendPluginEvent(Bridge::PluginEvent event);
  // At most this many events wait for a page; later ones are dropped and reported.
  static constexpr size_t kMaxWaitingPageEvents = PageLife::kMaxWaitingEvents;

  // Whether the offline page stands in for the app's page now.
  bool showingOfflinePage() const { return life_.showingOfflinePage(); }
  const PageLife& life() const { return life_; }

  using Reporter = std::function<void(const std::string& report)>;
  void setReporter(Reporter reporter) { reporter_ = std::move(reporter); }
  // What opens a URL in the desktop's browser (default: the desktop's handler for it,
  // through the portal when there is one).
  using ExternalOpener = std::function<void(const std::string& url)>;
  void setExternalOpener(ExternalOpener opener) { openExternally_ = std::move(opener); }

 private:
  static gboolean onMessage(WebKitUserContentManager* manager, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self);
  static void onPageLoaded(WebKitUserContentManager* manager, JSCValue* message, gpointer self);
  static void onConsoleMessage(WebKitUserContentManager* manager, JSCValue* message, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean onLoadFailed(WebKitWebView* view, WebKitLoadEvent event, const char* uri,
                               GError* error, gpointer self);
  static gboolean onLoadFailedWithTLSErrors(WebKitWebView* view, const char* uri,
                                            GTlsCertificate* certificate,
                                            GTlsCertificateFlags errors, gpointer self);
  static void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                     gpointer self);

  void installScripts();
  gboolean decideNavigation(WebKitPolicyDecision* decision, bool newWindow);

  // PageLife::Engine
  std::string load(const std::string& url) override;
  std::string reload() override;
  std::string showOfflinePage(const std::string& failedURL, long retrySeconds) override;
  std::string showCertificatePage(const std::string& failedURL,
                                  const CertificateProblem& problem) override;
  // The address WebKit reports for the load just asked for.
  std::string askedURL() const;
  void deliver(const PageEvent& event, uint64_t delivery, const std::string& document) override;
  struct Delivery;
  static void onDeliveryAnswered(GObject* view, GAsyncResult* result, gpointer delivery);
  void schedule(std::chrono::seconds delay) override;
  void cancelSchedule() override;
  void report(const std::string& text) override;

  // WebKit's addresses may be null.
  bool isAppOrigin(const char* url) const {
    return configuration_.isAppOrigin(url != nullptr ? url : "");
  }
  bool pageIsOfAppOrigin();

  WebAppConfiguration configuration_;
  std::string appOrigin_;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::weak_ptr<Bridge> bridge_;
  std::unique_ptr<IdleReset> idleReset_;
  Reporter reporter_;
  ExternalOpener openExternally_;
  PageLife life_;
  guint scheduledLoad_ = 0;       // GLib source of the scheduled load, or 0
  GCancellable* deliveries_ = g_cancellable_new();  // the answers awaited from the page
  std::string checkedURI_;        // the page address last judged by pageIsOfAppOrigin()
  bool checkedIsAppOrigin_ = false;
};

}  // namespace mox

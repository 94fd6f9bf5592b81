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
// Reports go to the reporter (standard error by default). Main thread.
#include <webkit/webkit.h>

#include <boost/json/object.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Shell/Bridge.h"
#include "Platform/Shell/Gtk/IdleReset.h"
#include "Platform/Shell/PageHost.h"
#include "Platform/Shell/RetryBackoff.h"
#include "Platform/Shell/WebAppSource.h"

namespace mox {

class WebViewHost final : public PageHost {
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
  static constexpr size_t kMaxWaitingPageEvents = 1000;

  // Whether the offline page stands in for the app's page now.
  bool showingOfflinePage() const { return offline_; }

  using Reporter = std::function<void(const std::string& report)>;
  void setReporter(Reporter reporter) { reporter_ = std::move(reporter); }
  // What opens a URL in the desktop's browser (default: the desktop's handler for it,
  // through the portal when there is one).
  using ExternalOpener = std::function<void(const std::string& url)>;
  void setExternalOpener(ExternalOpener opener) { openExternally_ = std::move(opener); }

 private:
  static gboolean onMessage(WebKitUserContentManager* manager, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self);
  static void onConsoleMessage(WebKitUserContentManager* manager, JSCValue* message, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean onLoadFailed(WebKitWebView* view, WebKitLoadEvent event, const char* uri,
                               GError* error, gpointer self);
  static void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                     gpointer self);

  // One event for the page: a window event (`name` its type, `json` its detail) or a
  // plug-in event (`json` the encoded event).
  struct PageEvent {
    bool fromPlugin = false;
    std::string name;
    std::string json;
  };

  void installScripts();
  void queuePageEvent(PageEvent event);
  void flushPageEvents();
  gboolean decideNavigation(WebKitPolicyDecision* decision, bool newWindow);
  void showOfflinePage(const std::string& failedURL);
  // Forgets the offline page and any scheduled load, before a load of the host's own.
  void leaveOfflinePage();
  // Tries `url` again: in place when the offline page stands under it.
  void retryOfflinePage(const std::string& url);
  enum class ScheduledLoad { Navigate, RetryOfflinePage };
  // Loads `url` after `delay`, replacing any load scheduled before.
  void scheduleLoad(std::string url, std::chrono::seconds delay,
                    ScheduledLoad kind = ScheduledLoad::Navigate);
  void cancelScheduledLoad();
  void report(const std::string& text) const;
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
  bool pageLoaded_ = false;
  std::vector<PageEvent> pageEvents_;
  bool droppingPageEvents_ = false;
  std::unique_ptr<IdleReset> idleReset_;
  Reporter reporter_;
  ExternalOpener openExternally_;
  bool offline_ = false;          // the offline page is (being) shown
  // The offline page was asked for and has not committed yet, and whether the document on
  // screen is the offline page. A superseded load still reports that it finished, while the
  // previous document stays on screen: events must not go to an offline page then.
  bool offlinePageLoading_ = false;
  bool offlineDocument_ = false;
  std::string offlineURL_;        // the page the offline page stands for
  RetryBackoff offlineRetries_;   // reloads of a page that failed to load
  RetryBackoff crashRecoveries_{std::chrono::seconds(30), true};
  gint64 lastTermination_ = 0;    // monotonic µs
  std::string scheduledURL_;
  ScheduledLoad scheduledKind_ = ScheduledLoad::Navigate;
  guint scheduledLoad_ = 0;       // GLib source of the scheduled load, or 0
  std::string checkedURI_;        // the page address last judged by pageIsOfAppOrigin()
  bool checkedIsAppOrigin_ = false;
};

}  // namespace mox

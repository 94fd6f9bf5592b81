#pragma once
// Back-end header: the WebKitGTK 6.0 web view of one bridge controller (WebKit inside).
//
// It serves the web directory through the mox-app scheme, keeps every top-level
// navigation on the app's origin (links elsewhere open in the desktop's browser),
// injects the bridge's JavaScript runtime and relay, and carries calls between the relay's
// privileged message handler and the bridge.
#include <webkit/webkit.h>

#include <boost/json/object.hpp>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Shell/Bridge.h"
#include "Platform/Shell/IdleReset.h"
#include "Platform/Shell/WebAppSource.h"

namespace mox {

class WebViewHost {
 public:
  explicit WebViewHost(WebAppConfiguration configuration);
  ~WebViewHost();
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  WebKitWebView* webView() const { return view_; }

  // Routes the relay's calls to `bridge` and installs the runtime for its plug-ins (again
  // whenever one is registered, for the next page load).
  void attach(const std::shared_ptr<Bridge>& bridge);
  void loadStartPage();
  void navigate(const std::string& url);
  // Dispatches a CustomEvent named `type` with `detail` on the page's window, once the
  // page has loaded.
  void dispatchToPage(std::string type, boost::json::object detail);
  // Hands a plug-in event to the page's listeners for (plugin, event), once the page has
  // loaded. Events and window events keep one order.
  void sendPluginEvent(Bridge::PluginEvent event);
  // At most this many events wait for a page; later ones are dropped and reported.
  static constexpr size_t kMaxWaitingPageEvents = 1000;
  bool isAppOrigin(const char* url) const;

 private:
  static gboolean onMessage(WebKitUserContentManager* manager, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self);
  static void onConsoleMessage(WebKitUserContentManager* manager, JSCValue* message, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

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

  WebAppConfiguration configuration_;
  std::string appOrigin_;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::weak_ptr<Bridge> bridge_;
  bool pageLoaded_ = false;
  std::vector<PageEvent> pageEvents_;
  bool droppingPageEvents_ = false;
  std::unique_ptr<IdleReset> idleReset_;
};

}  // namespace mox

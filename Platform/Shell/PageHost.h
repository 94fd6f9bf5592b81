#pragma once
// What shows a bridge controller's page: the one seam between the controller, which
// decides what goes to the page, and the engine that carries it out. The app's back end is
// the WebKitGTK web view (Gtk/WebViewHost.h); tests use a page in memory
// (Testing/InMemoryPageHost.h). Main thread; a host belongs to one controller.
//
// The controller calls, in this order: makeView() once, when its view loads; attach() with
// its bridge; loadStartPage() once the app's plug-ins are registered; then navigate() and
// dispatchToPage() for whatever the scene hands over.
#include <boost/json/object.hpp>
#include <memory>
#include <string>

namespace mox {

class Bridge;
class UIView;

class PageHost {
 public:
  PageHost() = default;
  virtual ~PageHost() = default;
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  // The view that shows the page in the controller's window.
  virtual std::unique_ptr<UIView> makeView() = 0;
  // Routes the page's calls to `bridge` and hands the bridge's plug-in events to the page.
  // The page's runtime exposes every plug-in registered with the bridge when the page
  // loads. The host keeps no reference that outlives the bridge's owner.
  virtual void attach(const std::shared_ptr<Bridge>& bridge) = 0;
  // Loads the web application's start page.
  virtual void loadStartPage() = 0;
  // Loads `url` in place of the current page (the controller passes only URLs of the
  // app's own origin).
  virtual void navigate(const std::string& url) = 0;
  // Dispatches a CustomEvent named `type` with `detail` on the page's window, once the
  // page has loaded. Window events and plug-in events reach the page in one order.
  virtual void dispatchToPage(std::string type, boost::json::object detail) = 0;
};

}  // namespace mox

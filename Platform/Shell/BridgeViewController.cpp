/*
 * Builds the page host and the plug-in bridge as the view loads, and passes URLs and user
 * activities on to the page. loadView makes the page, or falls back to a plain view; viewDidLoad
 * then creates the bridge, ties the two together and starts the web application last. Without a
 * page the bridge still works, and what was handed over is only recorded.
 */
#include "Platform/Shell/BridgeViewController.h"

#include <boost/json/object.hpp>
#include <cstdio>

#include "Platform/ActivityKit/ActivityMediaControls.h"
#include "Platform/Shell/Bridge.h"
#include "Platform/Shell/Gtk/WebViewHost.h"
#include "Platform/Shell/Plugins/Gtk/ShellPlugins.h"
#include "Platform/UIKit/UIApplication.h"

namespace mox {

namespace {

WebAppConfiguration readConfiguration() {
  std::string error;
  // A configuration comes back even with an error; the error is reported and the controller goes
  // on with what it got.
  auto configuration =
      WebAppConfiguration::fromArguments(UIApplication::shared().arguments(), &error);
  if (!error.empty()) {
    std::fprintf(stderr, "mox shell: %s\n", error.c_str());
  }
  return configuration;
}

// The app's page: the web view, on a display.
std::unique_ptr<PageHost> webViewOnDisplay(const WebAppConfiguration& configuration) {
  if (!UIApplication::shared().hasDisplay()) {
    return nullptr;
  }
  return std::make_unique<WebViewHost>(configuration);
}

}  // namespace

BridgeViewController::BridgeViewController()
    : configuration_(readConfiguration()), makePageHost_(&webViewOnDisplay) {}

// An empty factory, the default argument, means the web view on a display, as in the other
// constructor.
BridgeViewController::BridgeViewController(WebAppConfiguration configuration,
                                           PageHostFactory makePageHost)
    : configuration_(std::move(configuration)),
      makePageHost_(makePageHost ? std::move(makePageHost) : &webViewOnDisplay) {}

BridgeViewController::~BridgeViewController() {
  // Goes first, so that no media control is forwarded during the teardown.
  ActivityMediaControls::shared().removeListener(mediaControls_);
  // The page first: nothing may reach the bridge while it goes.
  page_.reset();
  bridge_.reset();
}

std::shared_ptr<PluginBridge> BridgeViewController::bridge() const {
  return bridge_;
}

void BridgeViewController::loadView() {
  page_ = makePageHost_(configuration_);
  // page_ stays null from here on, which the later methods test before they touch the page.
  if (!page_) {
    UIViewController::loadView();
    return;
  }
  setView(page_->makeView());
}

void BridgeViewController::viewDidLoad() {
  // The page is attached before bridgeDidLoad(), so its observer sees the registrations made there
  // and by the shell. The start page comes last, when the page's scripts describe those plug-ins.
  bridge_ = Bridge::create();
  if (page_) {
    page_->attach(bridge_);
  }
  bridgeDidLoad();
  // The shell's own plug-ins, beside the app's.
  registerShellPlugins(*bridge_, view(), configuration_.policy);
  // What the desktop's media controls ask of a Now Playing activity reaches the page as
  // an event of the Now Playing plug-in; the page decides what it means.
  mediaControls_ = ActivityMediaControls::shared().addListener(
      [bridge = std::weak_ptr(bridge_)](const ActivityMediaControl& control) {
        // The listener holds the bridge weakly and does not prolong its life. With the bridge or
        // the plug-in gone, the control is dropped.
        const auto live = bridge.lock();
        if (auto plugin = live ? live->plugin("MoxLiveActivity") : nullptr) {
          boost::json::object data;
          data["action"] = control.action;
          data["room"] = control.room;
          plugin->notifyListeners("mediaControl", std::move(data));
        }
      });
  if (page_) {
    page_->loadStartPage();
  }
}

void BridgeViewController::openURL(const String& url) {
  // Recorded before the page is looked at, so that headless transports and tests see it too.
  received_.push_back(url);
  if (!page_) {
    return;
  }
  if (configuration_.isAppOrigin(url.utf8())) {
    page_->navigate(url.utf8());
    return;
  }
  boost::json::object detail;
  detail["url"] = url.utf8();
  page_->dispatchToPage("moxopenurl", std::move(detail));
}

void BridgeViewController::continueUserActivity(const NSUserActivity& activity) {
  // An activity without a web page is recorded by its type.
  received_.push_back(activity.webpageURL.value_or(activity.activityType));
  if (!page_) {
    return;
  }
  // A web page of a foreign origin is not navigated to: it reaches the page as data, beside the
  // activity type.
  if (activity.webpageURL && configuration_.isAppOrigin(activity.webpageURL->utf8())) {
    page_->navigate(activity.webpageURL->utf8());
    return;
  }
  boost::json::object detail;
  detail["activityType"] = activity.activityType.utf8();
  if (activity.webpageURL) {
    detail["webpageURL"] = activity.webpageURL->utf8();
  }
  page_->dispatchToPage("moxcontinueactivity", std::move(detail));
}

}  // namespace mox

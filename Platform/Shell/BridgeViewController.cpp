#include "Platform/Shell/BridgeViewController.h"

#include <boost/json/object.hpp>
#include <cstdio>

#include "Platform/Shell/Bridge.h"
#include "Platform/Shell/Gtk/WebViewHost.h"
#include "Platform/Shell/Plugins/Gtk/ShellPlugins.h"
#include "Platform/UIKit/GtkView.h"
#include "Platform/UIKit/UIApplication.h"

namespace mox {

namespace {

WebAppConfiguration readConfiguration() {
  std::string error;
  auto configuration =
      WebAppConfiguration::fromArguments(UIApplication::shared().arguments(), &error);
  if (!error.empty()) {
    std::fprintf(stderr, "mox shell: %s\n", error.c_str());
  }
  return configuration;
}

}  // namespace

BridgeViewController::BridgeViewController() : configuration_(readConfiguration()) {}

BridgeViewController::BridgeViewController(WebAppConfiguration configuration)
    : configuration_(std::move(configuration)) {}

BridgeViewController::~BridgeViewController() {
  // The web view first: nothing may reach the bridge while it goes.
  webView_.reset();
  bridge_.reset();
}

std::shared_ptr<PluginBridge> BridgeViewController::bridge() const {
  return bridge_;
}

void BridgeViewController::loadView() {
  if (!UIApplication::shared().hasDisplay()) {
    UIViewController::loadView();
    return;
  }
  webView_ = std::make_unique<WebViewHost>(configuration_);
  setView(std::make_unique<GtkHostedView>(webView_->widget()));
}

void BridgeViewController::viewDidLoad() {
  bridge_ = Bridge::create();
  if (webView_) {
    webView_->attach(bridge_);
  }
  bridgeDidLoad();
  // The shell's own plug-ins, beside the app's.
  registerShellPlugins(*bridge_, webView_ ? webView_->widget() : nullptr);
  if (webView_) {
    webView_->loadStartPage();
  }
}

void BridgeViewController::openURL(const String& url) {
  received_.push_back(url);
  if (!webView_) {
    return;
  }
  if (webView_->isAppOrigin(url.utf8().c_str())) {
    webView_->navigate(url.utf8());
    return;
  }
  boost::json::object detail;
  detail["url"] = url.utf8();
  webView_->dispatchToPage("moxopenurl", std::move(detail));
}

void BridgeViewController::continueUserActivity(const NSUserActivity& activity) {
  received_.push_back(activity.webpageURL.value_or(activity.activityType));
  if (!webView_) {
    return;
  }
  if (activity.webpageURL && webView_->isAppOrigin(activity.webpageURL->utf8().c_str())) {
    webView_->navigate(activity.webpageURL->utf8());
    return;
  }
  boost::json::object detail;
  detail["activityType"] = activity.activityType.utf8();
  if (activity.webpageURL) {
    detail["webpageURL"] = activity.webpageURL->utf8();
  }
  webView_->dispatchToPage("moxcontinueactivity", std::move(detail));
}

}  // namespace mox

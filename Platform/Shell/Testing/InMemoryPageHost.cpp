#include "Platform/Shell/Testing/InMemoryPageHost.h"

#include <boost/json/serialize.hpp>

#include "Platform/Shell/Bridge.h"
#include "Platform/Shell/BridgeMessage.h"
#include "Platform/UIKit/UIViewController.h"

namespace mox {

InMemoryPageHost::InMemoryPageHost(WebAppConfiguration configuration)
    : configuration_(std::move(configuration)) {}

InMemoryPageHost::~InMemoryPageHost() {
  if (auto bridge = bridge_.lock()) {
    bridge->setEventSink({});
  }
}

std::unique_ptr<UIView> InMemoryPageHost::makeView() {
  return std::make_unique<UIView>();
}

void InMemoryPageHost::attach(const std::shared_ptr<Bridge>& bridge) {
  bridge_ = bridge;
  bridge->setEventSink([this](Bridge::PluginEvent event) {
    // Encoded as the web view encodes it, so that the journal shows what a page receives.
    auto text = encodePluginEvent(event.plugin, event.event, event.data);
    journal_.push_back(text ? "plugin " + *text : "dropped " + event.plugin + "." + event.event);
  });
}

void InMemoryPageHost::loadStartPage() {
  navigate(configuration_.startURL());
}

void InMemoryPageHost::navigate(const std::string& url) {
  url_ = url;
  pagePlugins_.clear();
  if (auto bridge = bridge_.lock()) {
    for (const auto& plugin : bridge->pluginDescriptions()) {
      pagePlugins_.push_back(plugin.jsName);
    }
  }
  journal_.push_back("load " + url);
}

void InMemoryPageHost::dispatchToPage(std::string type, boost::json::object detail) {
  journal_.push_back("window " + type + " " + boost::json::serialize(detail));
}

}  // namespace mox

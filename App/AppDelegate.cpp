/*
 * Accepts every launch, does nothing on the life-cycle callbacks, and answers each connecting
 * scene session with a configuration that names SceneDelegate as its delegate class.
 */
#include "App/AppDelegate.h"

#include "App/SceneDelegate.h"

namespace mox {

bool AppDelegate::didFinishLaunching(
    UIApplication& /*application*/,
    const std::optional<UIApplicationLaunchOptions>& /*launchOptions*/) {
  return true;
}

void AppDelegate::willResignActive(UIApplication& /*application*/) {}

void AppDelegate::didEnterBackground(UIApplication& /*application*/) {}

void AppDelegate::willEnterForeground(UIApplication& /*application*/) {}

void AppDelegate::didBecomeActive(UIApplication& /*application*/) {}

void AppDelegate::willTerminate(UIApplication& /*application*/) {}

UISceneConfiguration AppDelegate::configurationForConnecting(
    UIApplication& /*application*/, const UISceneSession& connectingSceneSession,
    const UISceneConnectionOptions& /*options*/) {
  // The role is taken from the session itself, so whatever role connects gets this same name and
  // delegate class; no case is told apart here.
  UISceneConfiguration configuration("Default Configuration", connectingSceneSession.role());
  configuration.delegateClass = UIClass::of<SceneDelegate>();
  return configuration;
}

}  // namespace mox

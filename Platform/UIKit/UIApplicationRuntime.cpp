/*
 * Carries the scene life cycle from launch to termination. launch() creates the application
 * delegate, connectScene() builds scenes, and URLs, activities and activations go to an existing
 * scene or bring about a new one. windowStateChanged() recomputes scene and application states
 * from the windows themselves instead of tracking events, and transitionTo() turns a changed
 * application state into delegate callbacks. The shared UIApplication points back here through a
 * raw pointer, from construction until the destructor detaches it.
 */
#include "Platform/UIKit/UIApplicationRuntime.h"

#include <algorithm>

#include "Platform/UIKit/UIWindow.h"

namespace mox {

UIApplicationRuntime::UIApplicationRuntime(std::unique_ptr<UIWindowSystem> windowSystem,
                                           std::vector<std::string> arguments)
    : windowSystem_(std::move(windowSystem)) {
  UIApplication::shared().attach(this, std::move(arguments));
}

UIApplicationRuntime::~UIApplicationRuntime() {
  // Terminating comes before detaching so that willTerminate can still reach this runtime through
  // UIApplication::shared().
  terminate();
  UIApplication::shared().detach(this);
}

bool UIApplicationRuntime::launch(const std::optional<String>& principalClassName,
                                  const std::optional<String>& delegateClassName,
                                  const std::optional<UIApplicationLaunchOptions>& launchOptions,
                                  std::string& error) {
  // The application object is always UIApplication here; naming it is allowed.
  if (principalClassName && !principalClassName->identical("UIApplication")) {
    error = "the principal class \"" + principalClassName->utf8() +
            "\" is not available; only UIApplication is.";
    return false;
  }
  if (delegateClassName) {
    auto type = UIClass::named(*delegateClassName);
    if (!type) {
      error = "no class named \"" + delegateClassName->utf8() + "\" is registered.";
      return false;
    }
    delegateObject_ = type->instantiate();
    // UIResponder and UIApplicationDelegate are unrelated bases, so a usable class derives from
    // both and the cast checks that at run time. Both pointers then share ownership of one object.
    delegate_ = std::dynamic_pointer_cast<UIApplicationDelegate>(delegateObject_);
    if (!delegate_) {
      error = "the class \"" + delegateClassName->utf8() + "\" is not an application delegate.";
      delegateObject_.reset();
      return false;
    }
  }
  // Set before the callback, so that a window change reported from didFinishLaunching already
  // updates the application state.
  launched_ = true;
  if (delegate_) {
    // The answer matters only to launches by a URL on other platforms; it is not used.
    (void)delegate_->didFinishLaunching(UIApplication::shared(), launchOptions);
  }
  return true;
}

std::shared_ptr<UIScene> UIApplicationRuntime::connectScene(const UISceneConnectionOptions& options,
                                                            const UISceneSessionRole& role,
                                                            bool windowScene) {
  auto session =
      std::make_shared<UISceneSession>(String("session-" + std::to_string(nextSession_++)), role);
  // Stands when there is no application delegate: it names no delegate class, so the scene gets no
  // delegate.
  UISceneConfiguration configuration(std::nullopt, role);
  if (delegate_) {
    configuration =
        delegate_->configurationForConnecting(UIApplication::shared(), *session, options);
  }
  session->setConfiguration(configuration);

  std::shared_ptr<UIScene> scene;
  if (windowScene) {
    scene = std::make_shared<UIWindowScene>(session, windowSystem_->makeSceneBackend());
  } else {
    scene = std::make_shared<UIScene>(session);
  }
  if (configuration.delegateClass) {
    auto object = configuration.delegateClass->instantiate();
    // A class that is not a scene delegate gives null here. The scene then connects without a
    // delegate, and the object is released at the end of this block.
    scene->setDelegate(std::dynamic_pointer_cast<UISceneDelegate>(object));
  }
  // Listed before willConnectTo, so that window changes reported during that callback include this
  // scene.
  scenes_.push_back(scene);
  // Provisional for a window scene, because windowStateChanged() below sets it from the windows. A
  // plain UIScene is skipped there and keeps this value.
  scene->setActivationState(UISceneActivationState::foregroundInactive);
  if (auto* sceneDelegate = scene->delegate()) {
    sceneDelegate->willConnectTo(*scene, *session, options);
  }
  windowStateChanged();
  return scene;
}

std::shared_ptr<UIScene> UIApplicationRuntime::sceneForRouting() const {
  // The weak pointer keeps no closed scene alive. Once it has expired, the newest connection is
  // used: with A, B and C connected and B, the last focused, destroyed, the choice is C.
  if (auto focused = lastFocused_.lock()) {
    return focused;
  }
  return scenes_.empty() ? nullptr : scenes_.back();
}

void UIApplicationRuntime::openURLContexts(const UIOpenURLContexts& contexts) {
  if (contexts.empty()) {
    return;
  }
  if (auto scene = sceneForRouting()) {
    openURLContexts(*scene, contexts);
    return;
  }
  UISceneConnectionOptions options;
  options.urlContexts = contexts;
  connectScene(options);
}

void UIApplicationRuntime::activate() {
  auto scene = sceneForRouting();
  if (!scene) {
    connectScene(UISceneConnectionOptions{});
    return;
  }
  if (auto* windowScene = dynamic_cast<UIWindowScene*>(scene.get())) {
    for (const auto& window : windowScene->windows()) {
      window->makeKeyAndVisible();
    }
  }
}

void UIApplicationRuntime::continueUserActivity(const NSUserActivity& activity) {
  if (auto scene = sceneForRouting()) {
    continueUserActivity(*scene, activity);
    return;
  }
  UISceneConnectionOptions options;
  options.userActivities.insert(activity);
  connectScene(options);
}

void UIApplicationRuntime::openURLContexts(UIScene& scene, const UIOpenURLContexts& contexts) {
  if (auto* sceneDelegate = scene.delegate()) {
    sceneDelegate->openURLContexts(scene, contexts);
  }
}

void UIApplicationRuntime::continueUserActivity(UIScene& scene, const NSUserActivity& activity) {
  if (auto* sceneDelegate = scene.delegate()) {
    sceneDelegate->continueUserActivity(scene, activity);
  }
}

void UIApplicationRuntime::disconnectScene(UIScene& scene) {
  auto found = std::find_if(scenes_.begin(), scenes_.end(),
                            [&](const auto& candidate) { return candidate.get() == &scene; });
  if (found == scenes_.end()) {
    return;
  }
  // Hold the scene until the delegate has been told, then let it go with all it owns.
  std::shared_ptr<UIScene> held = *found;
  // Removed before the delegate is told, so connectedScenes() no longer lists the scene during
  // sceneDidDisconnect.
  scenes_.erase(found);
  held->setActivationState(UISceneActivationState::unattached);
  if (auto* sceneDelegate = held->delegate()) {
    sceneDelegate->sceneDidDisconnect(*held);
  }
  // This may destroy the scene, so the parameter must not be used after it.
  held.reset();
  windowStateChanged();
}

void UIApplicationRuntime::windowStateChanged() {
  bool anyShown = false;
  bool anyFocused = false;
  for (const auto& scene : scenes_) {
    auto* windowScene = dynamic_cast<UIWindowScene*>(scene.get());
    if (windowScene == nullptr) {
      continue;
    }
    bool shown = false;
    bool focused = false;
    for (const auto& window : windowScene->windows()) {
      shown = shown || !window->isHidden();
      focused = focused || window->isKeyWindow();
    }
    // Focus outranks visibility. With one scene focused and another merely shown, the first
    // becomes foregroundActive, the second foregroundInactive and the application active.
    scene->setActivationState(focused ? UISceneActivationState::foregroundActive
                              : shown ? UISceneActivationState::foregroundInactive
                                      : UISceneActivationState::background);
    if (focused) {
      // Not cleared when focus leaves the app, so a URL that arrives while another program is in
      // front still goes to the scene used last.
      lastFocused_ = scene;
    }
    anyShown = anyShown || shown;
    anyFocused = anyFocused || focused;
  }
  // Before launch and during termination scene states are still updated, but the application state
  // is not.
  if (!launched_) {
    return;
  }
  transitionTo(anyFocused ? UIApplicationState::active
               : anyShown ? UIApplicationState::inactive
                          : UIApplicationState::background);
}

void UIApplicationRuntime::transitionTo(UIApplicationState state) {
  auto& application = UIApplication::shared();
  const UIApplicationState previous = application.applicationState();
  if (previous == state) {
    return;
  }
  // Stored before the callbacks, so a delegate that asks for the application state sees the new
  // one.
  application.setApplicationState(state);
  if (!delegate_) {
    return;
  }
  // Leaving callbacks come before entering ones. Active to background gives willResignActive, then
  // didEnterBackground; background to active gives willEnterForeground, then didBecomeActive;
  // inactive to active gives didBecomeActive alone.
  if (previous == UIApplicationState::active) {
    delegate_->willResignActive(application);
  }
  if (previous == UIApplicationState::background) {
    delegate_->willEnterForeground(application);
  }
  if (state == UIApplicationState::background) {
    delegate_->didEnterBackground(application);
  }
  if (state == UIApplicationState::active) {
    delegate_->didBecomeActive(application);
  }
}

void UIApplicationRuntime::terminate() {
  if (!launched_) {
    return;
  }
  // Cleared first, so the destructor's call after an explicit terminate() does nothing, and window
  // changes during the teardown cause no more state callbacks.
  launched_ = false;
  if (delegate_) {
    delegate_->willTerminate(UIApplication::shared());
  }
  // Newest first; each scene releases its windows, view controllers and bridges.
  while (!scenes_.empty()) {
    // Taken out of the list before it is released, so code that runs while the scene is destroyed
    // does not find it there.
    std::shared_ptr<UIScene> scene = std::move(scenes_.back());
    scenes_.pop_back();
    scene->setActivationState(UISceneActivationState::unattached);
    scene.reset();
  }
  // Both pointers own the same object, so it is released only when both are reset. It outlives the
  // runtime's hold on the scenes.
  delegate_.reset();
  delegateObject_.reset();
  UIApplication::shared().setApplicationState(UIApplicationState::background);
}

}  // namespace mox

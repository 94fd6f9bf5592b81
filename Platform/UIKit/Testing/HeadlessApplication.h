#pragma once
// The headless back end: the whole scene life cycle with no display, for tests and for
// modes of the app that show no window. Windows are "shown" without being drawn; the
// window shown last has focus until the test moves it. Main thread.
//
//   HeadlessApplication app;
//   app.launch(std::nullopt, NSStringFromClass<AppDelegate>());
//   auto scene = app.activate();                  // like starting the app
//   app.open({"mox://room/7"});                   // like the desktop handing over a URL
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UIKit/UIApplicationRuntime.h"

namespace mox {

class UIWindow;

class HeadlessApplication {
 public:
  explicit HeadlessApplication(std::vector<std::string> arguments = {});
  ~HeadlessApplication();
  HeadlessApplication(const HeadlessApplication&) = delete;
  HeadlessApplication& operator=(const HeadlessApplication&) = delete;

  // False (reason in `error`) when the classes cannot be used.
  bool launch(const std::optional<String>& principalClassName,
              const std::optional<String>& delegateClassName, std::string* error = nullptr);

  // An activation: connects a new window scene.
  std::shared_ptr<UIScene> activate();
  void open(const std::vector<String>& urls);
  void continueUserActivity(const NSUserActivity& activity);
  // Moves focus to `window`, or away from every window.
  void focus(UIWindow* window);
  // The user closes the scene's window.
  void close(UIScene& scene);

  UIApplicationRuntime& runtime() { return *runtime_; }

  struct Focus;

 private:
  std::shared_ptr<Focus> focus_;
  std::unique_ptr<UIApplicationRuntime> runtime_;
};

}  // namespace mox

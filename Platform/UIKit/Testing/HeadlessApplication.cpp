/*
 * Drives UIApplicationRuntime with a window system, scenes and windows that draw nothing. One
 * Focus record is created here and handed down through the window system and the scenes to the
 * window back ends, so showing a window, moving focus by hand and destroying a back end all change
 * the same pointer. launch() comes first: a scene connected before it finds no application
 * delegate and leaves the application state as it was.
 */
#include "Platform/UIKit/Testing/HeadlessApplication.h"

#include "Platform/UIKit/UIWindow.h"
#include "Platform/UIKit/UIWindowSystem.h"

namespace mox {

struct HeadlessApplication::Focus {
  // Null when no window has focus. It is only compared by address here and owns nothing.
  const UIWindow* focused = nullptr;
};

namespace {

class HeadlessWindow final : public UIWindowBackend {
 public:
  HeadlessWindow(UIWindow& window, std::shared_ptr<HeadlessApplication::Focus> focus)
      : window_(window), focus_(std::move(focus)) {}
  // Otherwise a later window at the same address could pass for the focused one. Focus that has
  // already moved to another window is left alone.
  ~HeadlessWindow() override {
    if (focus_->focused == &window_) {
      focus_->focused = nullptr;
    }
  }
  void show(UIView& /*rootView*/) override { focus_->focused = &window_; }
  bool isFocused() const override { return focus_->focused == &window_; }

 private:
  UIWindow& window_;
  std::shared_ptr<HeadlessApplication::Focus> focus_;
};

class HeadlessScene final : public UISceneBackend {
 public:
  explicit HeadlessScene(std::shared_ptr<HeadlessApplication::Focus> focus)
      : focus_(std::move(focus)) {}
  std::unique_ptr<UIWindowBackend> makeWindowBackend(UIWindow& window) override {
    return std::make_unique<HeadlessWindow>(window, focus_);
  }

 private:
  std::shared_ptr<HeadlessApplication::Focus> focus_;
};

class HeadlessWindowSystem final : public UIWindowSystem {
 public:
  explicit HeadlessWindowSystem(std::shared_ptr<HeadlessApplication::Focus> focus)
      : focus_(std::move(focus)) {}
  std::unique_ptr<UISceneBackend> makeSceneBackend() override {
    return std::make_unique<HeadlessScene>(focus_);
  }
  bool hasDisplay() const override { return false; }

 private:
  std::shared_ptr<HeadlessApplication::Focus> focus_;
};

}  // namespace

// focus_ is declared before runtime_, so it is ready when the window system takes its copy.
HeadlessApplication::HeadlessApplication(std::vector<std::string> arguments)
    : focus_(std::make_shared<Focus>()),
      runtime_(std::make_unique<UIApplicationRuntime>(
          std::make_unique<HeadlessWindowSystem>(focus_), std::move(arguments))) {}

HeadlessApplication::~HeadlessApplication() = default;

bool HeadlessApplication::launch(const std::optional<String>& principalClassName,
                                 const std::optional<String>& delegateClassName,
                                 std::string* error) {
  std::string reason;
  const bool launched =
      runtime_->launch(principalClassName, delegateClassName, std::nullopt, reason);
  // Written on success too, which leaves the caller's string empty.
  if (error != nullptr) {
    *error = reason;
  }
  return launched;
}

std::shared_ptr<UIScene> HeadlessApplication::activate() {
  return runtime_->connectScene(UISceneConnectionOptions{});
}

void HeadlessApplication::open(const std::vector<String>& urls) {
  // A set ordered by URL text, so "b", "a", "b" arrives as "a", "b".
  UIOpenURLContexts contexts;
  for (const auto& url : urls) {
    contexts.insert(UIOpenURLContext{url, {}});
  }
  runtime_->openURLContexts(contexts);
}

void HeadlessApplication::continueUserActivity(const NSUserActivity& activity) {
  runtime_->continueUserActivity(activity);
}

void HeadlessApplication::focus(UIWindow* window) {
  focus_->focused = window;
  // Changing the pointer notifies nobody, so the runtime is told to read the windows again.
  runtime_->windowStateChanged();
}

void HeadlessApplication::close(UIScene& scene) {
  runtime_->disconnectScene(scene);
}

}  // namespace mox

/*
 * Holds the process-wide application object, which forwards to the attached runtime and answers
 * null, empty or false when there is none. A runtime attaches itself in its constructor and
 * detaches in its destructor.
 */
#include "Platform/UIKit/UIApplication.h"

#include "Platform/UIKit/UIApplicationRuntime.h"

namespace mox {

UIApplication& UIApplication::shared() {
  static UIApplication application;
  return application;
}

UIApplicationDelegate* UIApplication::delegate() const {
  return runtime_ != nullptr ? runtime_->delegate() : nullptr;
}

std::vector<std::shared_ptr<UIScene>> UIApplication::connectedScenes() const {
  return runtime_ != nullptr ? runtime_->connectedScenes()
                             : std::vector<std::shared_ptr<UIScene>>{};
}

bool UIApplication::hasDisplay() const {
  return runtime_ != nullptr && runtime_->windowSystem().hasDisplay();
}

void UIApplication::activate() {
  if (runtime_ != nullptr) {
    runtime_->activate();
  }
}

void UIApplication::attach(UIApplicationRuntime* runtime, std::vector<std::string> arguments) {
  runtime_ = runtime;
  arguments_ = std::move(arguments);
}

void UIApplication::detach(UIApplicationRuntime* runtime) {
  // A later runtime may have attached in the meantime; destroying the older one must not wipe the
  // newer one's arguments and state.
  if (runtime_ == runtime) {
    runtime_ = nullptr;
    arguments_.clear();
    state_.store(UIApplicationState::inactive);
  }
}

}  // namespace mox

#pragma once
// The application object as the app's own code reads it: its state.
// The windowing back end keeps the state current: active while one of the app's
// windows has focus.
#include <atomic>

namespace mox {

enum class UIApplicationState { active, inactive, background };

class UIApplication {
 public:
  static UIApplication& shared();

  UIApplicationState applicationState() const { return state_.load(); }
  // For back ends and tests.
  void setApplicationState(UIApplicationState state) { state_.store(state); }

 private:
  UIApplication() = default;
  std::atomic<UIApplicationState> state_{UIApplicationState::inactive};
};

}  // namespace mox

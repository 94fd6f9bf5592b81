#pragma once
// The base of the application's delegates and view controllers.

namespace mox {

class UIResponder {
 public:
  UIResponder() = default;
  virtual ~UIResponder() = default;
  UIResponder(const UIResponder&) = delete;
  UIResponder& operator=(const UIResponder&) = delete;
};

}  // namespace mox

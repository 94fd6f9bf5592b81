#pragma once
// The seam between UIKit and what shows windows: GTK 4 in the app, nothing at all in
// headless tests. Back ends implement these; the app's own code never sees them.
#include <memory>

namespace mox {

class UIView;
class UIWindow;

class UIWindowBackend {
 public:
  virtual ~UIWindowBackend() = default;
  // Shows `rootView` (possibly again, after the root changed) and focuses the window.
  virtual void show(UIView& rootView) = 0;
  virtual bool isFocused() const = 0;
};

class UISceneBackend {
 public:
  virtual ~UISceneBackend() = default;
  virtual std::unique_ptr<UIWindowBackend> makeWindowBackend(UIWindow& window) = 0;
};

class UIWindowSystem {
 public:
  virtual ~UIWindowSystem() = default;
  virtual std::unique_ptr<UISceneBackend> makeSceneBackend() = 0;
  // False for the headless back end: views are not shown anywhere.
  virtual bool hasDisplay() const = 0;
};

}  // namespace mox

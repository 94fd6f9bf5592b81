#pragma once
// A window of a window scene. Create it with std::make_shared: the scene keeps track of
// the windows it shows. Main thread.
#include <memory>

#include "Platform/UIKit/UIViewController.h"

namespace mox {

class UIWindowScene;
class UIWindowBackend;

class UIWindow : public UIResponder, public std::enable_shared_from_this<UIWindow> {
 public:
  explicit UIWindow(UIWindowScene& windowScene);
  ~UIWindow() override;

  std::shared_ptr<UIWindowScene> windowScene() const { return windowScene_.lock(); }

  const std::shared_ptr<UIViewController>& rootViewController() const {
    return rootViewController_;
  }
  // Replaces the root; a visible window shows the new root's view at once.
  void setRootViewController(std::shared_ptr<UIViewController> controller);

  // Loads the root view controller's view, shows the window and makes it the key window.
  void makeKeyAndVisible();
  bool isHidden() const { return hidden_; }
  bool isKeyWindow() const;

 private:
  std::weak_ptr<UIWindowScene> windowScene_;
  std::shared_ptr<UIViewController> rootViewController_;
  bool hidden_ = true;
  // Last: the native window goes before the view controller whose view it shows.
  std::unique_ptr<UIWindowBackend> backend_;
};

}  // namespace mox

/*
 * Ties a window to its scene and to the native window behind it: the scene's back end makes that
 * window at construction, and root changes reach it only once makeKeyAndVisible has cleared the
 * hidden flag.
 */
#include "Platform/UIKit/UIWindow.h"

#include "Platform/UIKit/UIScene.h"
#include "Platform/UIKit/UIWindowSystem.h"

namespace mox {

// The scene must already be owned by a shared_ptr, or shared_from_this throws.
UIWindow::UIWindow(UIWindowScene& windowScene)
    : windowScene_(std::static_pointer_cast<UIWindowScene>(windowScene.shared_from_this())),
      backend_(windowScene.backend().makeWindowBackend(*this)) {}

UIWindow::~UIWindow() = default;

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> controller) {
  rootViewController_ = std::move(controller);
  // A hidden window only stores the root, so its view is not loaded until the window is shown.
  if (!hidden_ && rootViewController_) {
    backend_->show(rootViewController_->view());
  }
}

void UIWindow::makeKeyAndVisible() {
  if (auto scene = windowScene_.lock()) {
    scene->addWindow(shared_from_this());
  }
  hidden_ = false;
  UIView empty;
  backend_->show(rootViewController_ ? rootViewController_->view() : empty);
}

bool UIWindow::isKeyWindow() const {
  return !hidden_ && backend_->isFocused();
}

}  // namespace mox

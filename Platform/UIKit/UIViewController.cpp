/*
 * Builds a controller's view on the first call to view() and keeps it for later calls.
 */
#include "Platform/UIKit/UIViewController.h"

namespace mox {

UIViewController::~UIViewController() = default;

UIView& UIViewController::view() {
  if (!view_ && !loading_) {
    loading_ = true;
    loadView();
    // An override of loadView may return without calling setView; the controller then gets an
    // empty view.
    if (!view_) {
      view_ = std::make_unique<UIView>();
    }
    viewDidLoad();
    loading_ = false;
  }
  return *view_;
}

void UIViewController::loadView() {
  setView(std::make_unique<UIView>());
}

}  // namespace mox

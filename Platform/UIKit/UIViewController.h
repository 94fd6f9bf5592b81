#pragma once
// Views and view controllers. A view is what a window back end shows; the back end's
// views (a GTK widget, say) derive from UIView in back-end headers that the app's own
// code never includes. Main thread.
#include <memory>

#include "Platform/UIKit/UIResponder.h"

namespace mox {

class UIView {
 public:
  UIView() = default;
  virtual ~UIView() = default;
  UIView(const UIView&) = delete;
  UIView& operator=(const UIView&) = delete;
};

class UIViewController : public UIResponder, public std::enable_shared_from_this<UIViewController> {
 public:
  UIViewController() = default;
  ~UIViewController() override;

  // The controller's view, loaded (loadView, then viewDidLoad) on first use.
  UIView& view();
  bool isViewLoaded() const { return view_ != nullptr; }
  void loadViewIfNeeded() { view(); }

 protected:
  // Creates the view; the default is an empty one. Overrides call setView().
  virtual void loadView();
  // After the view exists.
  virtual void viewDidLoad() {}
  void setView(std::unique_ptr<UIView> view) { view_ = std::move(view); }

 private:
  std::unique_ptr<UIView> view_;
  bool loading_ = false;
};

}  // namespace mox

/*
 * A window scene owns its back end and, through its base class, its delegate, but holds its
 * windows only weakly. windows() hands out owning pointers to those still alive.
 */
#include "Platform/UIKit/UIScene.h"

#include <algorithm>

#include "Platform/UIKit/UIWindow.h"
#include "Platform/UIKit/UIWindowSystem.h"

namespace mox {

UIScene::UIScene(std::shared_ptr<UISceneSession> session) : session_(std::move(session)) {}

UIScene::~UIScene() = default;

UIWindowScene::UIWindowScene(std::shared_ptr<UISceneSession> session,
                             std::unique_ptr<UISceneBackend> backend)
    : UIScene(std::move(session)), backend_(std::move(backend)) {}

// Base members are destroyed after derived ones, so without this backend_ would go first.
UIWindowScene::~UIWindowScene() {
  // The delegate (and with it the windows it holds) goes before the back end they use.
  setDelegate(nullptr);
}

std::vector<std::shared_ptr<UIWindow>> UIWindowScene::windows() const {
  std::vector<std::shared_ptr<UIWindow>> alive;
  for (const auto& weak : windows_) {
    if (auto window = weak.lock()) {
      alive.push_back(std::move(window));
    }
  }
  return alive;
}

void UIWindowScene::addWindow(const std::shared_ptr<UIWindow>& window) {
  // Expired entries are dropped here, since windows() is const and only skips them.
  std::erase_if(windows_, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : windows_) {
    if (weak.lock() == window) {
      return;
    }
  }
  windows_.push_back(window);
}

}  // namespace mox

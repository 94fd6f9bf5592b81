// The system's surface for the app's Live Activities: runs the widget extension that
// draws them, keeps their pictures in the user's private runtime folder, shows them in a
// window of their own (with a display, outside a kiosk) and to the desktop's media
// controls. Linked into the app program as a system service.
#include <cstdio>

#include "Platform/ActivityKit/ActivitySystem.h"
#include "Platform/ActivityKit/Gtk/LiveActivityWindow.h"
#include "Platform/ActivityKit/System/MediaControlsService.h"
#include "Platform/ActivityKit/System/WidgetExtensionProcess.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/UIKit/UISystemServices.h"

namespace mox {

namespace {

class LiveActivitySurface final : public UISystemService {
 public:
  explicit LiveActivitySurface(const UISystemServiceContext& context) {
    WidgetExtensionProcess::Options options;
    options.program = WidgetExtensionProcess::defaultProgram();
    options.pictureRoot = WidgetExtensionProcess::defaultPictureRoot();
    if (!options.pictureRoot.empty()) {
      std::fprintf(
          stderr, "mox: %s\n",
          tr("Live Activity pictures are kept in {folder}", {{"folder", options.pictureRoot}})
              .c_str());
    }
    extension_ = std::make_shared<WidgetExtensionProcess>(std::move(options));
    // A kiosk's page is the whole screen: the pictures are kept and published, not shown.
    if (context.hasDisplay &&
        context.policy.liveActivitiesWindow() != KioskPolicy::ActivitiesWindow::kNeverShown) {
      window_ = std::make_shared<LiveActivityWindow>();
      extension_->addObserver(
          [window = std::weak_ptr<LiveActivityWindow>(window_)](const ActivityPictures& pictures) {
            if (auto shown = window.lock()) {
              shown->show(pictures);
            }
          });
    }
    ActivitySystem::shared()->addWidgetHost(extension_);
    mediaControls_ = startMediaControls(*extension_);
  }

 private:
  std::shared_ptr<WidgetExtensionProcess> extension_;
  std::shared_ptr<LiveActivityWindow> window_;
  std::unique_ptr<UISystemService> mediaControls_;
};

const bool registered = registerSystemService(
    [](const UISystemServiceContext& context) -> std::unique_ptr<UISystemService> {
      return std::make_unique<LiveActivitySurface>(context);
    });

}  // namespace

}  // namespace mox

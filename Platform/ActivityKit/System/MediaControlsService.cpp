/*
 * Puts a media player on the session bus and wires its inputs: drawings from the activity system,
 * finished pictures from the widget extension, and changes of the settings file. The constructor
 * does all the wiring, and the player is registered as a widget host last. Without a bus or a
 * connection it returns early and leaves an object with no player.
 */
#include "Platform/ActivityKit/System/MediaControlsService.h"

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "Platform/ActivityKit/ActivitySystem.h"
#include "Platform/ActivityKit/System/MediaPlayer.h"
#include "Platform/ActivityKit/System/WidgetExtensionProcess.h"

namespace mox {

namespace {

// Only a bus that is there already: asking GIO for "the session bus" without one may
// start a bus daemon of its own, which is not ours to do.
bool sessionBusExists() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // With an error code, exists() does not throw, and a path that cannot be examined counts as no
  // bus.
  std::error_code error;
  return runtime != nullptr && runtime[0] == '/' &&
         std::filesystem::exists(std::filesystem::path(runtime) / "bus", error);
}

class MediaControlsService final : public UISystemService {
 public:
  explicit MediaControlsService(WidgetExtensionProcess& pictures) {
    if (!sessionBusExists()) return;
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (connection == nullptr) {
      std::fprintf(stderr, "mox: no media controls: %s\n", error->message);
      g_error_free(error);
      return;
    }
    auto system = ActivitySystem::shared();
    // Held weakly, so the player does not keep the system alive; once the system is gone the
    // answer is no.
    player_ = std::make_shared<MediaPlayer>(connection, [weak = std::weak_ptr(system)] {
      auto live = weak.lock();
      return live && live->settings().areActivitiesEnabled();
    });
    // The player took a reference of its own in its constructor.
    g_object_unref(connection);
    // The switch may be flipped by another program (mox-live-activities): look again
    // whenever its file changes.
    if (const auto& file = system->settings().file()) {
      GFile* watched = g_file_new_for_path(file->c_str());
      monitor_ = g_file_monitor_file(watched, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
      g_object_unref(watched);
      if (monitor_ != nullptr) {
        // The handler gets a bare pointer to the player, so it must be disconnected before the
        // player goes.
        g_signal_connect(monitor_, "changed",
                         G_CALLBACK(+[](GFileMonitor*, GFile*, GFile*, GFileMonitorEvent,
                                        gpointer data) {
                           static_cast<MediaPlayer*>(data)->refresh();
                         }),
                         player_.get());
      }
    }
    // The lock-screen picture is the player's art.
    pictures.addObserver([player = std::weak_ptr(player_)](const ActivityPictures& drawn) {
      // A removed activity comes with no paths and is skipped here.
      const auto lockScreen = drawn.paths.find("lockScreen");
      if (auto shown = player.lock(); shown && lockScreen != drawn.paths.end()) {
        shown->pictureDrawn(drawn.id, lockScreen->second);
      }
    });
    system->addWidgetHost(player_);
  }

  ~MediaControlsService() override {
    if (monitor_ != nullptr) {
      g_file_monitor_cancel(monitor_);
      // The members still exist while this body runs, so the pointer that identifies the handler
      // is still valid.
      g_signal_handlers_disconnect_by_data(monitor_, player_.get());
      g_object_unref(monitor_);
    }
  }

 private:
  std::shared_ptr<MediaPlayer> player_;
  GFileMonitor* monitor_ = nullptr;
};

}  // namespace

std::unique_ptr<UISystemService> startMediaControls(WidgetExtensionProcess& pictures) {
  return std::make_unique<MediaControlsService>(pictures);
}

}  // namespace mox

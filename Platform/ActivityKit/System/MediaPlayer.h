#pragma once
// The desktop's own Now Playing: while a Live Activity is on screen, it is published as
// an MPRIS media player, "org.mpris.MediaPlayer2.mox" on the session bus, so that the
// desktop's media controls and lock screen show it where people look for what is
// playing.
//
// What it shows, from the Now Playing record's keyed coding:
//   xesam:title   the title              xesam:artist  the artist (when there is one)
//   xesam:album   the room               mox:singer    the singer (when there is one)
//   mox:progress  the progress in percent, when known
//   mpris:artUrl  file:// URL of the activity's lock-screen picture, once drawn; each
//                 drawing has a path of its own, so a new picture is a new URL
//   mpris:trackid one object path per activity, the same for all its updates
//   PlaybackStatus "Playing", "Paused" when paused, "Stopped" once the content is stale
//   (nothing is known to be playing then).
// The record carries no duration, so there is no mpris:length and Position stays 0. The
// singer gets a key of the player's own, not a xesam one: lock screens show xesam keys,
// and the singer is the one privacy-sensitive field of the activity.
//
// It can be controlled (CanControl, CanPlay and CanPause are true: desktops show only such
// players), but it changes nothing by itself: Play, Pause, PlayPause and Stop go to the app
// as they are (ActivityMediaControls.h), which decides what they mean for its room. It
// cannot seek, skip, raise or quit. Every change is announced with PropertiesChanged.
//
// The name is owned only while an activity is on screen and the user allows Live
// Activities; the most recently drawn activity is the one shown. When the last activity
// goes, the name is kept for kReleaseDelay in case another comes at once (a room that
// replaces another ends the old activity first), so a burst of updates does not make the
// player vanish and reappear; switching Live Activities off takes it away at once.
//
// Threads: main thread (the system calls widget hosts there; D-Bus calls arrive on the
// GLib main context).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/ActivityKit/ActivityWidgetHost.h"

typedef struct _GDBusConnection GDBusConnection;  // NOLINT(modernize-use-using): GLib's own

namespace mox {

struct MediaPlayerTrack {
  std::string trackId;  // a D-Bus object path naming the activity
  std::string title;
  std::string artist;
  std::string album;
  std::string singer;
  std::optional<int64_t> progress;
  std::string playbackStatus;  // "Playing", "Paused" or "Stopped"

  bool operator==(const MediaPlayerTrack&) const = default;

  // The track an activity shows; nothing when its coding is not a Now Playing record.
  static std::optional<MediaPlayerTrack> of(const std::string& id,
                                            const std::string& attributesJSON,
                                            const std::string& contentStateJSON, bool isStale);
};

class MediaPlayer final : public ActivityWidgetHost {
 public:
  static constexpr const char* kBusName = "org.mpris.MediaPlayer2.mox";
  // The installed desktop entry (app.mox.Mox.desktop), by which the desktop finds the
  // app's name and icon.
  static constexpr const char* kDesktopEntry = "app.mox.Mox";
  static constexpr double kReleaseDelay = 1.5;  // seconds

  // Publishes on `connection`; `allowed` says whether the user allows Live Activities
  // now. Call refresh() when that may have changed.
  MediaPlayer(GDBusConnection* connection, std::function<bool()> allowed);
  ~MediaPlayer() override;
  MediaPlayer(const MediaPlayer&) = delete;
  MediaPlayer& operator=(const MediaPlayer&) = delete;

  void activityNeedsDrawing(const std::string& id, const std::string& attributesJSON,
                            const std::string& contentStateJSON, bool isStale) override;
  void activityRemoved(const std::string& id) override;
  // The activity's lock-screen picture is now at `path`.
  void pictureDrawn(const std::string& id, const std::string& path);
  // Publishes what should be shown now: the newest track, or nothing.
  void refresh();

  struct Bus;  // the D-Bus side

 private:
  std::function<bool()> allowed_;
  std::unique_ptr<Bus> bus_;
  std::map<std::string, std::pair<uint64_t, MediaPlayerTrack>> tracks_;  // id → (drawn, track)
  std::map<std::string, std::string> artUrls_;                           // id → file:// URL
  uint64_t drawings_ = 0;
};

}  // namespace mox

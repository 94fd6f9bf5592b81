/*
 * Turns activity updates into an MPRIS player. Each update is parsed into a track and stored with
 * a rising number; refresh() picks the highest, adds its picture URL and hands the pair to
 * Bus::show(). That publishes the player, announces what differs, or gives the name up at once or
 * after a delay. Requests from the desktop run the other way: property() answers from the shown
 * track, and call() passes a control on to the app without changing the track. Nothing is locked,
 * so everything has to run on the thread of the GLib main context.
 */
#include "Platform/ActivityKit/System/MediaPlayer.h"

#include <gio/gio.h>

#include <boost/json/parse.hpp>
#include <cstdio>
#include <string_view>
#include <utility>

#include "Platform/ActivityKit/ActivityMediaControls.h"

namespace mox {

namespace {

constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";

// The order of the two interfaces matters: publish() registers them by index, the root first and
// the player second. GLib checks incoming calls against this description, so a new method or
// property needs an entry here as well as a branch in call() or property().
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

// A missing key and a value of another type both give nothing. The caller decides what that means:
// a missing room or title rejects the record, while a missing artist or singer becomes an empty
// string.
std::optional<std::string> text(const boost::json::object& object, const char* key) {
  const auto* value = object.if_contains(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

// A D-Bus object path element for the activity id: letters, digits and underscores.
std::string trackPath(const std::string& id) {
  // D-Bus rejects paths with other characters, so the id "a-1" becomes /org/mox/activity/a_1.
  std::string out = "/org/mox/activity/";
  for (char c : id) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out.push_back(plain ? c : '_');
  }
  // A path may not end in a slash, so an empty id still gets one underscore.
  return id.empty() ? out + "_" : out;
}

// What the player shows: an activity's track and its picture.
struct Shown {
  std::string id;
  MediaPlayerTrack track;
  std::string artUrl;  // empty until the lock-screen picture is drawn

  // Lets show() stay silent when a refresh finds nothing new.
  bool operator==(const Shown&) const = default;
};

// Fields without a value are left out rather than sent empty. The result is a floating reference,
// which whatever it is passed to takes over.
GVariant* metadata(const MediaPlayerTrack& track, const std::string& artUrl) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "mpris:trackid",
                        g_variant_new_object_path(track.trackId.c_str()));
  g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(track.title.c_str()));
  if (!track.artist.empty()) {
    // MPRIS defines the artist as a list of strings, unlike title and album, hence an array of
    // one.
    const char* artists[] = {track.artist.c_str(), nullptr};
    g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_new_strv(artists, 1));
  }
  if (!track.album.empty()) {
    g_variant_builder_add(&builder, "{sv}", "xesam:album", g_variant_new_string(track.album.c_str()));
  }
  if (!track.singer.empty()) {
    g_variant_builder_add(&builder, "{sv}", "mox:singer", g_variant_new_string(track.singer.c_str()));
  }
  if (track.progress) {
    g_variant_builder_add(&builder, "{sv}", "mox:progress", g_variant_new_int64(*track.progress));
  }
  if (!artUrl.empty()) {
    g_variant_builder_add(&builder, "{sv}", "mpris:artUrl", g_variant_new_string(artUrl.c_str()));
  }
  return g_variant_builder_end(&builder);
}

}  // namespace

std::optional<MediaPlayerTrack> MediaPlayerTrack::of(const std::string& id,
                                                     const std::string& attributesJSON,
                                                     const std::string& contentStateJSON,
                                                     bool isStale) {
  boost::system::error_code error;
  const boost::json::value attributes = boost::json::parse(attributesJSON, error);
  if (error || !attributes.is_object()) return std::nullopt;
  const boost::json::value state = boost::json::parse(contentStateJSON, error);
  if (error || !state.is_object()) return std::nullopt;
  const auto& a = attributes.get_object();
  const auto& s = state.get_object();
  const auto room = text(a, "room");
  const auto title = text(s, "title");
  const auto* paused = s.if_contains("paused");
  // These three fields decide whether the activity is a Now Playing record: a room in the
  // attributes, a title and a boolean paused in the state.
  if (!room || !title || paused == nullptr || !paused->is_bool()) return std::nullopt;

  MediaPlayerTrack track;
  track.trackId = trackPath(id);
  track.title = *title;
  track.artist = text(s, "artist").value_or("");
  track.album = *room;
  track.singer = text(s, "singer").value_or("");
  // Whole numbers only: 42 is kept, while 42.5 is parsed as a double and leaves the progress
  // unset.
  if (const auto* progress = s.if_contains("progress"); progress != nullptr && progress->is_int64()) {
    track.progress = progress->get_int64();
  }
  // Staleness wins: a stale record is "Stopped" whether or not it says paused.
  track.playbackStatus = isStale ? "Stopped" : paused->get_bool() ? "Paused" : "Playing";
  return track;
}

// The published player: its objects, its name, and the track it shows.
struct MediaPlayer::Bus {
  // One reference each to the connection and the node, set by MediaPlayer's constructor and given
  // back in the destructor.
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* node = nullptr;
  // In these four ids, 0 means not registered, not owned or no timer; unpublish() and keep() rely
  // on it.
  guint rootObject = 0;
  guint playerObject = 0;
  guint name = 0;
  guint release = 0;  // the timer that gives the name up, once nothing is shown
  std::optional<Shown> shown;

  Bus() = default;
  // The registered objects and the timer hold this object's address, so it must not be copied.
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  ~Bus() {
    // Has to come first, because it still uses the connection.
    unpublish();
    g_dbus_node_info_unref(node);
    g_object_unref(connection);
  }

  static GVariant* property(GDBusConnection*, const char*, const char*, const char* interface,
                            const char* name, GError**, gpointer data) {
    const auto& bus = *static_cast<Bus*>(data);
    const std::string_view key = name;
    if (std::string_view(interface) == "org.mpris.MediaPlayer2") {
      if (key == "Identity") return g_variant_new_string("Mox");
      if (key == "DesktopEntry") {
        return g_variant_new_string(kDesktopEntry);
      }
      if (key == "SupportedUriSchemes" || key == "SupportedMimeTypes") {
        return g_variant_new_strv(nullptr, 0);
      }
      return g_variant_new_boolean(FALSE);  // CanQuit, CanRaise, HasTrackList
    }
    if (key == "PlaybackStatus") {
      return g_variant_new_string(bus.shown ? bus.shown->track.playbackStatus.c_str() : "Stopped");
    }
    if (key == "Metadata") {
      if (bus.shown) {
        return metadata(bus.shown->track, bus.shown->artUrl);
      }
      // An array without children cannot show its type, so the element type is given.
      return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
    }
    if (key == "Rate" || key == "Volume" || key == "MinimumRate" || key == "MaximumRate") {
      // Equal minimum and maximum rates tell the desktop that the speed cannot be changed.
      return g_variant_new_double(1.0);
    }
    if (key == "Position") return g_variant_new_int64(0);
    if (key == "CanControl" || key == "CanPlay" || key == "CanPause") {
      return g_variant_new_boolean(bus.shown.has_value());
    }
    return g_variant_new_boolean(FALSE);  // CanGoNext, CanGoPrevious, CanSeek
  }

  static void call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                   GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    const auto& bus = *static_cast<Bus*>(data);
    const std::string_view name = method;
    const char* action = name == "Play"        ? "play"
                         : name == "Pause"     ? "pause"
                         : name == "PlayPause" ? "playPause"
                         : name == "Stop"      ? "stop"
                                               : nullptr;
    // The answer first: the app may take its time, the desktop should not wait for it.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Nothing changes here: the app hears the request and decides. Skipping, seeking,
    // raising and quitting are not offered, and do nothing.
    if (action != nullptr && bus.shown) {
      // The album field holds the activity's room, so the request names both the activity and its
      // room.
      ActivityMediaControls::shared().send({action, bus.shown->id, bus.shown->track.album});
    }
  }

  bool publish() {
    static const GDBusInterfaceVTable vtable{call, property, nullptr, {}};
    GError* error = nullptr;
    rootObject = g_dbus_connection_register_object(connection, kObjectPath, node->interfaces[0],
                                                   &vtable, this, nullptr, &error);
    // If the first registration failed, playerObject is still 0, so the one check below covers
    // both failures.
    if (rootObject != 0) {
      playerObject = g_dbus_connection_register_object(
          connection, kObjectPath, node->interfaces[1], &vtable, this, nullptr, &error);
    }
    if (playerObject == 0) {
      std::fprintf(stderr, "mox: cannot publish the media player: %s\n",
                   error != nullptr ? error->message : "unknown error");
      if (error != nullptr) g_error_free(error);
      // Takes back the root object if only the player object failed, so a failed attempt leaves
      // nothing registered.
      unpublish();
      return false;
    }
    // The objects first: whoever sees the name appear finds the player behind it.
    name = g_bus_own_name_on_connection(connection, kBusName, G_BUS_NAME_OWNER_FLAGS_NONE,
                                        nullptr, nullptr, nullptr, nullptr);
    return true;
  }

  void unpublish() {
    // The timer goes first, then the name, then the objects: the reverse of publish(), so the name
    // is not left pointing at missing objects. Ids that are 0 are skipped, which makes a repeated
    // or partial call harmless.
    keep();
    if (name != 0) g_bus_unown_name(name);
    if (playerObject != 0) g_dbus_connection_unregister_object(connection, playerObject);
    if (rootObject != 0) g_dbus_connection_unregister_object(connection, rootObject);
    name = playerObject = rootObject = 0;
    shown.reset();
  }

  // Cancels a pending release of the name.
  void keep() {
    if (release != 0) {
      g_source_remove(release);
    }
    release = 0;
  }

  // True from the moment the name is requested; whether the bus has granted it is not tracked.
  bool published() const { return name != 0; }

  void changed(const Shown& before, const Shown& now) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    if (before.track.playbackStatus != now.track.playbackStatus) {
      g_variant_builder_add(&properties, "{sv}", "PlaybackStatus",
                            g_variant_new_string(now.track.playbackStatus.c_str()));
    }
    // The status is part of the track, so going from "Playing" to "Paused" sends the metadata
    // again too.
    if (before.track != now.track || before.artUrl != now.artUrl) {
      g_variant_builder_add(&properties, "{sv}", "Metadata", metadata(now.track, now.artUrl));
    }
    g_dbus_connection_emit_signal(
        connection, nullptr, kObjectPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
        g_variant_new("(sa{sv}as)", "org.mpris.MediaPlayer2.Player", &properties, nullptr),
        nullptr);
  }

  // Shows `next`; nothing gives the name up after kReleaseDelay, or at once when `atOnce`.
  void show(const std::optional<Shown>& next, bool atOnce) {
    if (!next) {
      if (atOnce || !published()) {
        unpublish();
      } else if (release == 0) {
        release = g_timeout_add(
            static_cast<guint>(kReleaseDelay * 1000),
            [](gpointer data) {
              auto& bus = *static_cast<Bus*>(data);
              // Cleared before unpublish(), or keep() would remove the very source that is
              // running; the return value removes it.
              bus.release = 0;
              bus.unpublish();
              return G_SOURCE_REMOVE;
            },
            this);
      }
      return;
    }
    // A track that arrives within the delay cancels the release and reuses the published name.
    keep();
    if (!published()) {
      // Set before publishing, so that the first reader of the properties already finds the track.
      shown = next;
      // After a failure nothing is published, so the next refresh with a track tries again.
      if (!publish()) shown.reset();
      return;
    }
    const std::optional<Shown> before = std::exchange(shown, next);
    if (before && *before != *next) {
      changed(*before, *next);
    }
  }
};

MediaPlayer::MediaPlayer(GDBusConnection* connection, std::function<bool()> allowed)
    : allowed_(std::move(allowed)), bus_(std::make_unique<Bus>()) {
  // Takes its own reference, so the caller may release the connection. Nothing appears on the bus
  // until a refresh finds a track to show.
  bus_->connection = G_DBUS_CONNECTION(g_object_ref(connection));
  bus_->node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
}

// Defined here because destroying the unique_ptr needs the complete Bus.
MediaPlayer::~MediaPlayer() = default;

void MediaPlayer::activityNeedsDrawing(const std::string& id, const std::string& attributesJSON,
                                       const std::string& contentStateJSON, bool isStale) {
  if (auto track = MediaPlayerTrack::of(id, attributesJSON, contentStateJSON, isStale)) {
    // A redrawn activity gets a new number and moves to the front: with A drawn as 1 and B as 2,
    // drawing A again gives it 3 and shows A.
    tracks_[id] = {++drawings_, std::move(*track)};
  } else {
    // An update that is no longer a Now Playing record drops the track, but its picture URL stays
    // until the activity is removed.
    tracks_.erase(id);
  }
  refresh();
}

void MediaPlayer::activityRemoved(const std::string& id) {
  tracks_.erase(id);
  artUrls_.erase(id);
  refresh();
}

void MediaPlayer::pictureDrawn(const std::string& id, const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  // The conversion fails for a path that is not absolute; the previous URL then stays in use.
  if (uri == nullptr) {
    return;
  }
  // Stored even when the activity has no track yet; refresh() looks it up once there is one.
  artUrls_[id] = uri;
  g_free(uri);
  refresh();
}

void MediaPlayer::refresh() {
  const std::string* newestId = nullptr;
  const std::pair<uint64_t, MediaPlayerTrack>* newest = nullptr;
  for (const auto& [id, entry] : tracks_) {
    if (newest == nullptr || entry.first > newest->first) {
      newest = &entry;
      newestId = &id;
    }
  }
  // Checked before the tracks, so a refusal skips the delay. The tracks are kept, and the first
  // refresh after the user allows activities again shows the newest one.
  if (!allowed_()) {
    bus_->show(std::nullopt, true);
  } else if (newest == nullptr) {
    bus_->show(std::nullopt, false);
  } else {
    const auto art = artUrls_.find(*newestId);
    // An empty URL makes metadata() leave the picture out until one is drawn.
    bus_->show(Shown{*newestId, newest->second, art != artUrls_.end() ? art->second : ""}, false);
  }
}

}  // namespace mox

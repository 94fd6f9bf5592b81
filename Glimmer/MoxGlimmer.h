#pragma once
// The widget extension's only widget: the "Now Playing" Live Activity of a karaoke
// room, on the lock screen (and as the banner where there is no island) and in the
// island. Every rendering is a pure function of the activity's attributes record, its
// current content state and the system's stale flag; the widget keeps no state.
#include "App/MoxRoomActivityAttributes.h"
#include "Platform/WidgetKit/ActivityConfiguration.h"
#include "Platform/WidgetKit/Color.h"
#include "Platform/WidgetKit/DynamicIsland.h"
#include "Platform/WidgetKit/ExtensionHost.h"
#include "Platform/WidgetKit/View.h"

namespace mox {

class MoxGlimmer : public Widget<MoxGlimmer> {
 public:
  using Context = ActivityViewContext<MoxRoomActivityAttributes>;

  MoxGlimmer();

  // The activity configuration: the lock-screen view and the island, each built from
  // the context of one rendering.
  ActivityConfiguration<MoxRoomActivityAttributes> body() const;

 private:
  View lockScreen(const Context& context) const;
  DynamicIsland dynamicIsland(const Context& context) const;
  // Title, artist, singer, status (when showStatus) and progress, top to bottom.
  View details(const Context& context, bool showStatus = true) const;
  // "Last updated in Booth" once stale (whatever the paused flag says), else "Paused"
  // or "Now Playing".
  static String status(const Context& context);

  const Color accent;
  const Color navy;
};

}  // namespace mox

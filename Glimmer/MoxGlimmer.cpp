/*
 * Lays out a room's activity for the lock screen and the island. body() hands over two closures,
 * which lead to lockScreen() and dynamicIsland(). Both build on details(): the lock screen shows
 * it with the status line, the island without, because its trailing region already has the status.
 * status() and compactTrailingSymbol() test the same two flags in the same order, so text and
 * symbol agree.
 */
#include "Glimmer/MoxGlimmer.h"

namespace mox {

namespace {

// Also the accessibility label of the island's two leading images, even when the room has a name
// of its own.
constexpr const char* roomFallback = "Karaoke Booth";

Color mutedWhite() {
  return Color::white.opacity(0.82);
}

// The room the activity belongs to, or the generic name when it has none. Only an
// empty room is replaced: blanks are a name the user chose.
String roomLabelTitle(const MoxGlimmer::Context& context) {
  return context.attributes.room().isEmpty() ? String(roomFallback) : context.attributes.room();
}

// The symbol beside the island's status, matching status(): stale first, then paused.
String compactTrailingSymbol(const MoxGlimmer::Context& context) {
  // A context that is both stale and paused gives "clock"; with the tests swapped it would show
  // "pause" beside "Last updated in Booth".
  if (context.isStale) return "clock";
  if (context.state.paused()) return "pause";
  return "music.note";
}

}  // namespace

// Colour components run from 0 to 1, so 183 becomes about 0.718. The ".0" matters: integer
// division would turn it into 0.
MoxGlimmer::MoxGlimmer()
    : accent(Color::RGBColorSpace::sRGB, 14.0 / 255.0, 183.0 / 255.0, 255.0 / 255.0),
      navy(Color::RGBColorSpace::sRGB, 9.0 / 255.0, 14.0 / 255.0, 24.0 / 255.0) {}

ActivityConfiguration<MoxRoomActivityAttributes> MoxGlimmer::body() const {
  // Both closures hold a copy of the widget, which is its two colours.
  return ActivityConfiguration<MoxRoomActivityAttributes>(
      [widget = *this](const Context& context) { return widget.lockScreen(context); },
      [widget = *this](const Context& context) { return widget.dynamicIsland(context); });
}

// The text is also the accessibility label of the compact trailing and minimal images, so new
// wording reaches those too.
String MoxGlimmer::status(const Context& context) {
  if (context.isStale) return "Last updated in Booth";
  if (context.state.paused()) return "Paused";
  return "Now Playing";
}

View MoxGlimmer::lockScreen(const Context& context) const {
  return VStack(HorizontalAlignment::leading, 8,
                {
                    Label(roomLabelTitle(context), "waveform")
                        .font(Font::caption.weight(Font::Weight::semibold))
                        .lineLimit(1)
                        .foregroundStyle(accent),
                    details(context),
                })
      .padding(16)
      .activityBackgroundTint(navy)
      .activitySystemActionForegroundColor(Color::white);
}

// Progress is out of 100 and drawn only while the content is fresh: a value of 40 fills 40 of 100,
// and the bar goes once the activity is stale. Testing state.progress() first also guards the
// dereference. Only the singer's line is marked privacy sensitive, so the system can redact it and
// leave the rest readable.
View MoxGlimmer::details(const Context& context, bool showStatus) const {
  const auto& state = context.state;
  // An absent slot is an empty view: the stack leaves no gap for it.
  return VStack(
             HorizontalAlignment::leading, 4,
             {
                 Text(state.title())
                     .font(Font::headline)
                     .foregroundStyle(Color::white)
                     .lineLimit(2),
                 state.artist().isEmpty() ? View()
                                          : Text(state.artist())
                                                .font(Font::caption)
                                                .foregroundStyle(mutedWhite())
                                                .lineLimit(1),
                 state.singer().isEmpty() ? View()
                                          : Text(LocalizedStringKey("Sung by %@", {state.singer()}))
                                                .font(Font::caption)
                                                .foregroundStyle(mutedWhite())
                                                .lineLimit(1)
                                                .privacySensitive(),
                 showStatus ? Text(status(context)).font(Font::caption2).foregroundStyle(accent)
                            : View(),
                 !context.isStale && state.progress()
                     ? ProgressView(static_cast<double>(*state.progress()), 100.0)
                           .tint(accent)
                           .accessibilityLabel(LocalizedStringKey("Song progress"))
                     : View(),
             })
      .frame(infinity, Alignment::leading);
}

// The first closure gives the three expanded regions; the others give the compact leading, compact
// trailing and minimal views, in that order.
DynamicIsland MoxGlimmer::dynamicIsland(const Context& context) const {
  using Position = DynamicIslandExpandedRegionPosition;
  const Color tint = accent;
  return DynamicIsland(
             [&]() -> std::vector<DynamicIslandExpandedRegion> {
               return {
                   DynamicIslandExpandedRegion(Position::leading,
                                               [&] {
                                                 return Image(systemName("waveform"))
                                                     .foregroundStyle(accent)
                                                     .accessibilityLabel(
                                                         LocalizedStringKey(roomFallback));
                                               }),
                   DynamicIslandExpandedRegion(
                       Position::trailing,
                       [&] {
                         // The status stands here, which is why the bottom region asks details()
                         // to omit it.
                         return Text(status(context)).font(Font::caption).foregroundStyle(accent);
                       }),
                   DynamicIslandExpandedRegion(Position::bottom,
                                               [&] { return details(context, false); }),
               };
             },
             // Whatever the activity shows, the compact leading side is the same.
             [tint] {
               return Image(systemName("waveform"))
                   .foregroundStyle(tint)
                   .accessibilityLabel(LocalizedStringKey(roomFallback));
             },
             [&] {
               // The symbol changes with the state, and the label puts the same state into words.
               return Image(systemName(compactTrailingSymbol(context)))
                   .foregroundStyle(accent)
                   .accessibilityLabel(status(context));
             },
             [&] {
               // The minimal image is the same in every state; only its label tells paused or
               // stale from playing.
               return Image(systemName("waveform"))
                   .foregroundStyle(accent)
                   .accessibilityLabel(status(context));
             })
      .keylineTint(accent);
}

}  // namespace mox

#pragma once
// Inside the renderer: lays a view tree out in points. Each view becomes a box, its size
// and the items it paints (texts shaped by Pango, symbols, progress bars) placed from
// its top-left corner. Widths are offered down the tree and sizes come back up, as a
// phone's layout does; modifiers apply from the outermost inwards.
#include <pango/pango.h>

#include <memory>
#include <vector>

#include "Platform/WidgetKit/Environment.h"
#include "Platform/WidgetKit/Renderer.h"
#include "Platform/WidgetKit/View.h"

namespace mox {

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct Item {
  DrawnItem info;
  GRef<PangoLayout> layout;  // text and redaction
};

// A laid-out view: its size and what it paints, relative to its top-left corner.
struct Box {
  double width = 0;
  double height = 0;
  std::vector<Item> items;

  void append(Box&& other, double dx, double dy) {
    for (Item& item : other.items) {
      item.info.frame.x += dx;
      item.info.frame.y += dy;
      items.push_back(std::move(item));
    }
  }
};

// Lays `view` out in the width offered, in the parent's environment. Localizable texts
// are looked up in options.strings; privacy-sensitive texts become redactions when
// options.redacted is set. The layouts are shaped in `context`.
Box layoutView(PangoContext* context, const RenderOptions& options, const View& view,
               const Environment& parent, double width);

double toPoints(int pangoUnits);

// Where a line that Pango laid out begins and how wide it is, in points from the line's
// own origin: its ink and its logical extent together, so that a glyph reaching before
// the line's start is not cut off.
struct LineSpan {
  double start = 0;
  double width = 0;
};
LineSpan lineSpan(PangoLayoutLine* line);

}  // namespace mox

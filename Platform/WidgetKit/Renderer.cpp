#include "Platform/WidgetKit/Renderer.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Platform/WidgetKit/Environment.h"
#include "Platform/WidgetKit/Layout.h"
#include "Platform/WidgetKit/PictureImpl.h"
#include "Platform/WidgetKit/Symbols.h"

// fontconfig 2.14 loses a few hundred bytes while it parses its configuration, once per
// process. That is not ours to fix, and it would fail every leak-checked run of a program
// that draws; only that library's leaks are left out of the report.
extern "C" const char* __lsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
  return "leak:libfontconfig.so\n";
}

namespace mox {

namespace {

struct CairoDestroy {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

// The lock-screen card when the activity names no background.
constexpr Color systemBackground{Color::RGBColorSpace::sRGB, 0.11, 0.11, 0.12};
constexpr Color islandBackground = Color::black;

void setSource(cairo_t* cr, const Color& color) {
  cairo_set_source_rgba(cr, color.red(), color.green(), color.blue(), color.alpha());
}

void roundedRect(cairo_t* cr, const Rect& r, double radius) {
  radius = std::min({radius, r.width / 2, r.height / 2});
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.maxX() - radius, r.y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, r.maxX() - radius, r.maxY() - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, r.x + radius, r.maxY() - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, r.x + radius, r.y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Glyphs may reach a little past their advance (italics, a mark on the last letter).
constexpr double textOverhang = 1;

// Clips to `r` widened to whole device pixels: a pixel-aligned rectangle clips without
// a mask, so it costs next to nothing.
void clipToPixels(cairo_t* cr, const Rect& r) {
  double x0 = r.x, y0 = r.y, x1 = r.maxX(), y1 = r.maxY();
  cairo_user_to_device(cr, &x0, &y0);
  cairo_user_to_device(cr, &x1, &y1);
  x0 = std::floor(x0);
  y0 = std::floor(y0);
  x1 = std::ceil(x1);
  y1 = std::ceil(y1);
  cairo_device_to_user(cr, &x0, &y0);
  cairo_device_to_user(cr, &x1, &y1);
  cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
  cairo_clip(cr);
}

// Calls `each` with every line of `layout`, its logical extent in the layout and its
// baseline (Pango units, from the layout's top).
template <class Each>
void forEachLine(PangoLayout* layout, const Each& each) {
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
    each(pango_layout_iter_get_line_readonly(iter), logical, pango_layout_iter_get_baseline(iter));
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
}

void paint(cairo_t* cr, const Item& item) {
  const DrawnItem& info = item.info;
  switch (info.kind) {
    case DrawnItem::Kind::text:
      // Marks stacked above or below a line stay in the text's box: they must not cover
      // the lines around it or leave the card.
      cairo_save(cr);
      clipToPixels(cr, Rect{info.frame.x - textOverhang, info.frame.y,
                            info.frame.width + 2 * textOverhang, info.frame.height});
      setSource(cr, info.color);
      // Line by line, each where Pango's own extent of it says it begins, at the box's
      // leading edge: not where the layout aligned it within its width.
      forEachLine(item.layout.get(), [&](PangoLayoutLine* line, const PangoRectangle&,
                                         int baseline) {
        cairo_move_to(cr, info.frame.x - lineSpan(line).start, info.frame.y + toPoints(baseline));
        pango_cairo_show_layout_line(cr, line);
      });
      cairo_restore(cr);
      break;
    case DrawnItem::Kind::redaction: {
      // One soft bar per line, as long as the line's text, in place of the glyphs.
      setSource(cr, info.color.opacity(0.35));
      forEachLine(item.layout.get(), [&](PangoLayoutLine*, const PangoRectangle& line, int) {
        const Rect bar{info.frame.x, info.frame.y + toPoints(line.y) + toPoints(line.height) * 0.2,
                       toPoints(line.width), toPoints(line.height) * 0.6};
        roundedRect(cr, bar, bar.height / 2);
      });
      cairo_fill(cr);
      break;
    }
    case DrawnItem::Kind::symbol:
      setSource(cr, info.color);
      drawSymbol(cr, info.symbol, info.frame.x, info.frame.y, info.frame.width, info.frame.height);
      break;
    case DrawnItem::Kind::progressTrack:
    case DrawnItem::Kind::progressFill:
      if (info.frame.width <= 0) break;
      setSource(cr, info.color);
      roundedRect(cr, info.frame, info.frame.height / 2);
      cairo_fill(cr);
      break;
    case DrawnItem::Kind::background:
    case DrawnItem::Kind::keyline:
      break;  // drawn with the shape
  }
}

// The first activityBackgroundTint in the tree, outermost first.
std::optional<Color> backgroundTint(const View& view) {
  const auto& modifiers = view.modifiers();
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
    if (const auto* tint = std::get_if<ActivityBackgroundTintModifier>(&*it)) return tint->color;
  }
  if (const auto* stack = view.as<VStack>()) {
    for (const View& child : stack->children) {
      if (auto found = backgroundTint(child)) return found;
    }
  }
  return std::nullopt;
}

double clampScale(double scale) {
  return std::isfinite(scale) ? std::clamp(scale, 1.0, 4.0) : 2.0;
}

// Rounds a length up to whole pixels, so the shape fills the picture exactly.
double snapped(double points, double scale) {
  return std::ceil(points * scale - 1e-6) / scale;
}

}  // namespace

struct Renderer::Fonts {
  GRef<PangoFontMap> fontMap;
  GRef<PangoContext> context;
  std::shared_ptr<PixelPool> pixels = std::make_shared<PixelPool>();
};

Renderer::Renderer() : fonts_(std::make_unique<Fonts>()) {
  fonts_->fontMap.reset(pango_cairo_font_map_new());
  // One unit is one point at every scale: sizes are given in points, and the picture's
  // scale is applied when painting.
  pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(fonts_->fontMap.get()), 72.0);
  fonts_->context.reset(pango_font_map_create_context(fonts_->fontMap.get()));
  // Unhinted, unrounded metrics keep the layout the same at every scale.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(fonts_->context.get(), options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(fonts_->context.get(), FALSE);
}

Renderer::~Renderer() = default;

namespace {

struct Canvas {
  std::unique_ptr<Picture::Impl> picture;
  std::unique_ptr<cairo_t, CairoDestroy> cr;
};

Canvas canvas(const std::shared_ptr<PixelPool>& pool, double width, double height, double scale) {
  Canvas out;
  const int pixelWidth = std::max(1, static_cast<int>(std::lround(width * scale)));
  const int pixelHeight = std::max(1, static_cast<int>(std::lround(height * scale)));
  out.picture = std::make_unique<Picture::Impl>(pool, pixelWidth, pixelHeight, scale);
  out.cr.reset(cairo_create(out.picture->surface));
  cairo_scale(out.cr.get(), scale, scale);
  return out;
}

DrawnItem drawn(DrawnItem::Kind kind, const Rect& frame, const Color& color) {
  DrawnItem item;
  item.kind = kind;
  item.frame = frame;
  item.color = color;
  return item;
}

// Fills the shape, paints each region's items at its offset, then outlines the shape.
Picture finish(Canvas canvas, const Rect& shape, double radius, Color background,
               std::optional<Color> keyline, std::vector<std::pair<Box, Rect>> regions) {
  cairo_t* cr = canvas.cr.get();
  std::unique_ptr<Picture::Impl> impl = std::move(canvas.picture);
  // No clip to the rounded shape: a non-rectangular clip makes cairo composite every
  // later operation through a full-size mask, which tripled the drawing time. The
  // layouts keep content inside the shape instead (tests check it).
  roundedRect(cr, shape, radius);
  setSource(cr, background);
  cairo_fill(cr);
  impl->items.push_back(drawn(DrawnItem::Kind::background, shape, background));
  for (auto& [box, at] : regions) {
    for (Item& item : box.items) {
      item.info.frame.x += at.x;
      item.info.frame.y += at.y;
      paint(cr, item);
      impl->items.push_back(std::move(item.info));
    }
  }
  if (keyline) {
    // A soft hairline just inside the edge, so the clip keeps all of it.
    const Rect inner{shape.x + 0.5, shape.y + 0.5, shape.width - 1, shape.height - 1};
    roundedRect(cr, inner, radius - 0.5);
    setSource(cr, keyline->opacity(0.6));
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    impl->items.push_back(drawn(DrawnItem::Kind::keyline, shape, *keyline));
  }
  canvas.cr.reset();
  cairo_surface_flush(impl->surface);
  return Picture(std::move(impl));
}

}  // namespace

Picture Renderer::lockScreen(const View& content, const RenderOptions& options) {
  const double scale = clampScale(options.scale);
  Box box = layoutView(fonts_->context.get(), options, content, Environment{}, lockScreenWidth);
  const double height = snapped(std::max(box.height, 1.0), scale);
  const Rect shape{0, 0, lockScreenWidth, height};
  std::vector<std::pair<Box, Rect>> regions;
  regions.emplace_back(std::move(box), Rect{});
  return finish(canvas(fonts_->pixels, lockScreenWidth, height, scale), shape,
                lockScreenCornerRadius, backgroundTint(content).value_or(systemBackground),
                std::nullopt, std::move(regions));
}

Picture Renderer::island(const DynamicIsland& island, IslandPresentation presentation,
                         const RenderOptions& options) {
  const double scale = clampScale(options.scale);
  const Environment environment;
  auto layout = [&](const View& view, double width) {
    return layoutView(fonts_->context.get(), options, view, environment, width);
  };
  std::vector<std::pair<Box, Rect>> regions;
  switch (presentation) {
    case IslandPresentation::expanded: {
      // Leading and trailing share the top row; centre and bottom take the full width
      // below it, in that order.
      constexpr double side = 20, top = 14, gap = 8, bottom = 18, minimumHeight = 84;
      const double inner = expandedWidth - 2 * side;
      const double half = inner / 2 - 6;
      using Position = DynamicIslandExpandedRegionPosition;
      double rowHeight = 0;
      if (const auto* leading = island.region(Position::leading)) {
        Box box = layout(leading->content, half);
        rowHeight = std::max(rowHeight, box.height);
        regions.emplace_back(std::move(box), Rect{side, top, 0, 0});
      }
      if (const auto* trailing = island.region(Position::trailing)) {
        Box box = layout(trailing->content, half);
        rowHeight = std::max(rowHeight, box.height);
        const double x = expandedWidth - side - box.width;
        regions.emplace_back(std::move(box), Rect{x, top, 0, 0});
      }
      // Centre the two top regions on the row.
      for (auto& [box, at] : regions) at.y += (rowHeight - box.height) / 2;
      double y = top + rowHeight;
      for (Position position : {Position::center, Position::bottom}) {
        if (const auto* region = island.region(position)) {
          Box box = layout(region->content, inner);
          if (y > top) y += gap;
          const double height = box.height;
          regions.emplace_back(std::move(box), Rect{side, y, 0, 0});
          y += height;
        }
      }
      const double height = snapped(std::max(minimumHeight, y + bottom), scale);
      const Rect shape{0, 0, expandedWidth, height};
      return finish(canvas(fonts_->pixels, expandedWidth, height, scale), shape, 42,
                    islandBackground, island.keylineTintColor(), std::move(regions));
    }
    case IslandPresentation::compact: {
      constexpr double inset = 12, regionWidth = 64;
      Box leading = layout(island.compactLeading(), regionWidth);
      Box trailing = layout(island.compactTrailing(), regionWidth);
      const Rect leadingAt{inset, (compactHeight - leading.height) / 2, 0, 0};
      const Rect trailingAt{compactWidth - inset - trailing.width,
                            (compactHeight - trailing.height) / 2, 0, 0};
      regions.emplace_back(std::move(leading), leadingAt);
      regions.emplace_back(std::move(trailing), trailingAt);
      const Rect shape{0, 0, compactWidth, compactHeight};
      return finish(canvas(fonts_->pixels, compactWidth, compactHeight, scale), shape,
                    compactHeight / 2, islandBackground, island.keylineTintColor(),
                    std::move(regions));
    }
    case IslandPresentation::minimal: {
      Box box = layout(island.minimal(), minimalSize - 8);
      const Rect at{(minimalSize - box.width) / 2, (minimalSize - box.height) / 2, 0, 0};
      regions.emplace_back(std::move(box), at);
      const Rect shape{0, 0, minimalSize, minimalSize};
      return finish(canvas(fonts_->pixels, minimalSize, minimalSize, scale), shape, minimalSize / 2,
                    islandBackground, island.keylineTintColor(), std::move(regions));
    }
  }
  return this->island(island, IslandPresentation::minimal, options);
}

}  // namespace mox

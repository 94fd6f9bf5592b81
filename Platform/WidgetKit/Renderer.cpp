#include "Platform/WidgetKit/Renderer.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Platform/WidgetKit/Environment.h"
#include "Platform/WidgetKit/PictureImpl.h"
#include "Platform/WidgetKit/Symbols.h"

namespace mox {

namespace {

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct CairoDestroy {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

// The platform's accent, used for a progress bar nobody tinted.
constexpr Color systemTint{Color::RGBColorSpace::sRGB, 0.0, 0.48, 1.0};
// The lock-screen card when the activity names no background.
constexpr Color systemBackground{Color::RGBColorSpace::sRGB, 0.11, 0.11, 0.12};
constexpr Color islandBackground = Color::black;
constexpr const char* fontFamilies = "Noto Sans, DejaVu Sans";
constexpr double progressHeight = 4;

// Text styles as a phone sizes them: headline and body share a size, the headline is
// semibold, the captions are smaller.
double pointSize(Font::TextStyle style) {
  switch (style) {
    case Font::TextStyle::body:
      return 17;
    case Font::TextStyle::headline:
      return 17;
    case Font::TextStyle::caption:
      return 12;
    case Font::TextStyle::caption2:
      return 11;
  }
  return 17;
}

PangoWeight pangoWeight(const Font& font) {
  const Font::Weight weight = font.explicitWeight().value_or(
      font.textStyle() == Font::TextStyle::headline ? Font::Weight::semibold
                                                    : Font::Weight::regular);
  switch (weight) {
    case Font::Weight::regular:
      return PANGO_WEIGHT_NORMAL;
    case Font::Weight::medium:
      return PANGO_WEIGHT_MEDIUM;
    case Font::Weight::semibold:
      return PANGO_WEIGHT_SEMIBOLD;
    case Font::Weight::bold:
      return PANGO_WEIGHT_BOLD;
  }
  return PANGO_WEIGHT_NORMAL;
}

// A symbol sits in a square a little taller than the text it goes with.
double symbolSide(const Font& font) {
  return std::round(pointSize(font.textStyle()) * 1.15);
}

double toPoints(int pangoUnits) {
  return static_cast<double>(pangoUnits) / PANGO_SCALE;
}
int toPango(double points) {
  return static_cast<int>(std::lround(points * PANGO_SCALE));
}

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

// Hard line breaks would let a text escape its line limit (the limit counts lines per
// paragraph in the shaper), so limited text is laid out as one paragraph.
std::string withoutParagraphBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      out += ' ';
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {  // U+2028, U+2029
      out += ' ';
      i += 2;
    } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\x85') {  // U+0085
      out += ' ';
      i += 1;
    } else {
      out += c;
    }
  }
  return out;
}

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

class Layout {
 public:
  Layout(PangoContext* context, const RenderOptions& options)
      : context_(context), options_(options) {}

  Box layout(const View& view, const Environment& parent, double width) {
    const Environment environment = parent.applying(view);
    return modified(view, environment, std::max(0.0, width), view.modifiers().size());
  }

 private:
  // Applies the layout modifiers from the outermost (last) inwards.
  Box modified(const View& view, const Environment& environment, double width, size_t count) {
    if (count == 0) return element(view, environment, width);
    const Modifier& modifier = view.modifiers()[count - 1];
    if (const auto* padding = std::get_if<PaddingModifier>(&modifier)) {
      const double p = std::max(0.0, padding->length);
      Box inner = modified(view, environment, std::max(0.0, width - 2 * p), count - 1);
      Box out{inner.width + 2 * p, inner.height + 2 * p, {}};
      out.append(std::move(inner), p, p);
      return out;
    }
    if (const auto* frame = std::get_if<FrameModifier>(&modifier)) {
      const double limit = frame->maxWidth ? std::max(0.0, *frame->maxWidth) : width;
      const double offered = std::min(width, limit);
      Box inner = modified(view, environment, offered, count - 1);
      // A maximum width lets the frame grow to what it is offered; without one the
      // frame hugs its content.
      const double outerWidth = frame->maxWidth ? offered : inner.width;
      const double free = std::max(0.0, outerWidth - inner.width);
      const double dx = frame->alignment == Alignment::leading  ? 0
                        : frame->alignment == Alignment::center ? free / 2
                                                                : free;
      Box out{outerWidth, inner.height, {}};
      out.append(std::move(inner), dx, 0);
      return out;
    }
    return modified(view, environment, width, count - 1);
  }

  Box element(const View& view, const Environment& environment, double width) {
    if (const auto* stack = view.as<VStack>()) return vstack(*stack, environment, width);
    if (const auto* text = view.as<Text>()) {
      return this->text(text->resolved(options_.strings), environment, width);
    }
    if (const auto* label = view.as<Label>()) return this->label(*label, environment, width);
    if (const auto* progress = view.as<ProgressView>()) {
      return this->progress(*progress, environment, width);
    }
    if (const auto* image = view.as<Image>()) {
      const double side = symbolSide(environment.font);
      Box out{side, side, {}};
      out.items.push_back(symbol(image->systemName, environment, Rect{0, 0, side, side}));
      return out;
    }
    return {};
  }

  Box vstack(const VStack& stack, const Environment& environment, double width) {
    std::vector<Box> children;
    double maxWidth = 0;
    for (const View& child : stack.children) {
      if (child.isEmpty()) continue;
      children.push_back(layout(child, environment, width));
      maxWidth = std::max(maxWidth, children.back().width);
    }
    Box out;
    out.width = maxWidth;
    double y = 0;
    for (size_t i = 0; i < children.size(); ++i) {
      if (i > 0) y += stack.spacing;
      const double free = maxWidth - children[i].width;
      const double dx = stack.alignment == HorizontalAlignment::leading  ? 0
                        : stack.alignment == HorizontalAlignment::center ? free / 2
                                                                         : free;
      const double height = children[i].height;
      out.append(std::move(children[i]), dx, y);
      y += height;
    }
    out.height = y;
    return out;
  }

  GRef<PangoLayout> shape(const std::string& text, const Environment& environment, double width) {
    GRef<PangoLayout> layout(pango_layout_new(context_));
    PangoFontDescription* description = pango_font_description_from_string(fontFamilies);
    pango_font_description_set_absolute_size(description,
                                             pointSize(environment.font.textStyle()) * PANGO_SCALE);
    pango_font_description_set_weight(description, pangoWeight(environment.font));
    pango_layout_set_font_description(layout.get(), description);
    pango_font_description_free(description);
    pango_layout_set_width(layout.get(), toPango(width));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    if (environment.lineLimit) {
      const std::string single = withoutParagraphBreaks(text);
      pango_layout_set_text(layout.get(), single.data(), static_cast<int>(single.size()));
      pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
      pango_layout_set_height(layout.get(), -std::max(1, *environment.lineLimit));
    } else {
      pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
    }
    return layout;
  }

  Box text(const String& content, const Environment& environment, double width) {
    Item item;
    item.layout = shape(content.utf8(), environment, width);
    PangoRectangle logical;
    pango_layout_get_extents(item.layout.get(), nullptr, &logical);
    const bool redact = options_.redacted && environment.privacySensitive;
    item.info.kind = redact ? DrawnItem::Kind::redaction : DrawnItem::Kind::text;
    item.info.frame =
        Rect{0, 0, std::min(width, toPoints(logical.width)), toPoints(logical.height)};
    item.info.color = environment.foreground;
    item.info.text = content.utf8();
    item.info.lineCount = pango_layout_get_line_count(item.layout.get());
    item.info.ellipsized = pango_layout_is_ellipsized(item.layout.get()) != 0;
    item.info.unknownGlyphs = pango_layout_get_unknown_glyphs_count(item.layout.get());
    Box out{item.info.frame.width, item.info.frame.height, {}};
    out.items.push_back(std::move(item));
    return out;
  }

  // The symbol, then the title beside it; the symbol is centred on the first line.
  Box label(const Label& label, const Environment& environment, double width) {
    const double side = symbolSide(environment.font);
    const double gap = std::round(pointSize(environment.font.textStyle()) * 0.4);
    Box title = text(label.title.resolved(options_.strings), environment,
                     std::max(0.0, width - side - gap));
    double firstLine = title.height;
    if (!title.items.empty() && title.items.front().layout) {
      PangoLayoutIter* iter = pango_layout_get_iter(title.items.front().layout.get());
      PangoRectangle line;
      pango_layout_iter_get_line_extents(iter, nullptr, &line);
      pango_layout_iter_free(iter);
      firstLine = toPoints(line.height);
    }
    const double height = std::max(side, title.height);
    const double symbolY = std::max(0.0, (std::min(firstLine, height) - side) / 2);
    const double titleY = side > firstLine ? (side - firstLine) / 2 : 0;
    Box out{side + gap + title.width, std::max(height, titleY + title.height), {}};
    out.items.push_back(symbol(label.systemImage, environment, Rect{0, symbolY, side, side}));
    out.append(std::move(title), side + gap, titleY);
    return out;
  }

  Box progress(const ProgressView& progress, const Environment& environment, double width) {
    const Color tint = environment.tint.value_or(systemTint);
    double fraction = progress.fractionCompleted();
    if (!(fraction > 0)) fraction = 0;  // also NaN
    fraction = std::min(fraction, 1.0);
    Box out{width, progressHeight, {}};
    Item track;
    track.info.kind = DrawnItem::Kind::progressTrack;
    track.info.frame = Rect{0, 0, width, progressHeight};
    track.info.color = Color::white.opacity(0.22);
    out.items.push_back(std::move(track));
    Item fill;
    fill.info.kind = DrawnItem::Kind::progressFill;
    fill.info.frame = Rect{0, 0, width * fraction, progressHeight};
    fill.info.color = tint;
    fill.info.fraction = fraction;
    out.items.push_back(std::move(fill));
    return out;
  }

  Item symbol(const String& name, const Environment& environment, Rect frame) {
    Item item;
    item.info.kind = DrawnItem::Kind::symbol;
    item.info.frame = frame;
    item.info.color = environment.foreground;
    item.info.symbol = name.utf8();
    item.info.knownSymbol = isKnownSymbol(name.view());
    return item;
  }

  PangoContext* context_;
  const RenderOptions& options_;
};

void paint(cairo_t* cr, const Item& item) {
  const DrawnItem& info = item.info;
  switch (info.kind) {
    case DrawnItem::Kind::text:
      setSource(cr, info.color);
      cairo_move_to(cr, info.frame.x, info.frame.y);
      pango_cairo_show_layout(cr, item.layout.get());
      break;
    case DrawnItem::Kind::redaction: {
      // One soft bar per line, as long as the line's text, in place of the glyphs.
      setSource(cr, info.color.opacity(0.35));
      PangoLayoutIter* iter = pango_layout_get_iter(item.layout.get());
      do {
        PangoRectangle line;
        pango_layout_iter_get_line_extents(iter, nullptr, &line);
        const Rect bar{info.frame.x + toPoints(line.x),
                       info.frame.y + toPoints(line.y) + toPoints(line.height) * 0.2,
                       toPoints(line.width), toPoints(line.height) * 0.6};
        roundedRect(cr, bar, bar.height / 2);
      } while (pango_layout_iter_next_line(iter));
      pango_layout_iter_free(iter);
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
  Layout layout(fonts_->context.get(), options);
  Box box = layout.layout(content, Environment{}, lockScreenWidth);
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
  Layout layout(fonts_->context.get(), options);
  const Environment environment;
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
        Box box = layout.layout(leading->content, environment, half);
        rowHeight = std::max(rowHeight, box.height);
        regions.emplace_back(std::move(box), Rect{side, top, 0, 0});
      }
      if (const auto* trailing = island.region(Position::trailing)) {
        Box box = layout.layout(trailing->content, environment, half);
        rowHeight = std::max(rowHeight, box.height);
        const double x = expandedWidth - side - box.width;
        regions.emplace_back(std::move(box), Rect{x, top, 0, 0});
      }
      // Centre the two top regions on the row.
      for (auto& [box, at] : regions) at.y += (rowHeight - box.height) / 2;
      double y = top + rowHeight;
      for (Position position : {Position::center, Position::bottom}) {
        if (const auto* region = island.region(position)) {
          Box box = layout.layout(region->content, environment, inner);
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
      Box leading = layout.layout(island.compactLeading(), environment, regionWidth);
      Box trailing = layout.layout(island.compactTrailing(), environment, regionWidth);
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
      Box box = layout.layout(island.minimal(), environment, minimalSize - 8);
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

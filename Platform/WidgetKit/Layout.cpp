/*
 * Measures a view tree and flattens it into a Box: a size plus a list of positioned items ready
 * for drawing. Width is handed down from parent to child, while height is whatever the content
 * turns out to need and comes back up. Each view first merges its modifiers into the inherited
 * environment, then peels off padding and frames from the outside in, and last lays out its
 * element. Parents append the boxes of their children at an offset, so every position starts out
 * relative to its own box. Text is shaped by Pango, and its layout object stays in the item.
 */
#include "Platform/WidgetKit/Layout.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Platform/WidgetKit/Symbols.h"
#include "Platform/WidgetKit/TextForShaping.h"

namespace mox {

// Pango counts in units of 1/1024 point. The division is done in double so that fractions survive:
// 1536 units give 1.5 points.
double toPoints(int pangoUnits) {
  return static_cast<double>(pangoUnits) / PANGO_SCALE;
}

// Covers both the logical extent and the ink, since slanted or overhanging glyphs can stick out
// past their advance. With ink from -1024 to 10240 units and a logical extent from 0 to 9216, the
// span starts at -1 point and is 11 points wide. A line without ink, such as one of spaces only,
// uses the logical extent alone.
LineSpan lineSpan(PangoLayoutLine* line) {
  PangoRectangle ink;
  PangoRectangle logical;
  pango_layout_line_get_extents(line, &ink, &logical);
  const int start = ink.width > 0 ? std::min(ink.x, logical.x) : logical.x;
  const int end = ink.width > 0 ? std::max(ink.x + ink.width, logical.x + logical.width)
                                : logical.x + logical.width;
  return LineSpan{toPoints(start), toPoints(end - start)};
}

namespace {

// The platform's accent, used for a progress bar nobody tinted.
constexpr Color systemTint{Color::RGBColorSpace::sRGB, 0.0, 0.48, 1.0};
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

// An explicit weight wins over the style's own, so a headline asked to be regular is drawn
// regular.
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
  // Rounded to whole points: body gives 17 * 1.15 = 19.55, so 20, and caption gives 13.8, so 14.
  return std::round(pointSize(font.textStyle()) * 1.15);
}

int toPango(double points) {
  return static_cast<int>(std::lround(points * PANGO_SCALE));
}

// Keeps a pointer to the context and a reference to the options without owning either, so both
// must outlive the object. It is created for a single layoutView call.
class Layout {
 public:
  Layout(PangoContext* context, const RenderOptions& options)
      : context_(context), options_(options) {}

  // The environment is merged once per view, before any modifier is peeled off, so the order of
  // padding and frames affects geometry but not which font or colour the content sees.
  Box layout(const View& view, const Environment& parent, double width) {
    const Environment environment = parent.applying(view);
    return modified(view, environment, std::max(0.0, width), view.modifiers().size());
  }

 private:
  // Applies the layout modifiers from the outermost (last) inwards.
  Box modified(const View& view, const Environment& environment, double width, size_t count) {
    // The count says how many modifiers are still to be applied; at zero only the bare element is
    // left.
    if (count == 0) return element(view, environment, width);
    const Modifier& modifier = view.modifiers()[count - 1];
    if (const auto* padding = std::get_if<PaddingModifier>(&modifier)) {
      // Negative padding counts as zero. Offered 100 points with a padding of 16, the content gets
      // 68 and the box adds 32 again. If the offer is smaller than the padding, the content gets 0
      // and the box comes out wider than offered: 32 for an offer of 20.
      const double p = std::max(0.0, padding->length);
      Box inner = modified(view, environment, std::max(0.0, width - 2 * p), count - 1);
      Box out{inner.width + 2 * p, inner.height + 2 * p, {}};
      out.append(std::move(inner), p, p);
      return out;
    }
    if (const auto* frame = std::get_if<FrameModifier>(&modifier)) {
      // An infinite maximum is cut to the offered width, which makes the frame fill its parent.
      // With 300 offered, a maximum of 200 and centred content 120 wide, the frame is 200 wide and
      // the content moves 40 to the right.
      const double limit = frame->maxWidth ? std::max(0.0, *frame->maxWidth) : width;
      const double offered = std::min(width, limit);
      Box inner = modified(view, environment, offered, count - 1);
      // A maximum width lets the frame grow to what it is offered; without one the
      // frame hugs its content.
      const double outerWidth = frame->maxWidth ? offered : inner.width;
      // Content wider than its frame leaves no free space, so it starts at the left edge and
      // sticks out on the right whatever the alignment.
      const double free = std::max(0.0, outerWidth - inner.width);
      const double dx = frame->alignment == Alignment::leading  ? 0
                        : frame->alignment == Alignment::center ? free / 2
                                                                : free;
      Box out{outerWidth, inner.height, {}};
      out.append(std::move(inner), dx, 0);
      return out;
    }
    // Other modifiers take up no room and are passed over with the width unchanged.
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
      // Skipped before it is measured, so an absent slot adds neither height nor spacing.
      if (child.isEmpty()) continue;
      children.push_back(layout(child, environment, width));
      maxWidth = std::max(maxWidth, children.back().width);
    }
    Box out;
    out.width = maxWidth;
    double y = 0;
    for (size_t i = 0; i < children.size(); ++i) {
      // Spacing goes between children only. Heights of 20 and 10 with a spacing of 8 put the
      // second child at 28 and make the stack 38 tall.
      if (i > 0) y += stack.spacing;
      const double free = maxWidth - children[i].width;
      const double dx = stack.alignment == HorizontalAlignment::leading  ? 0
                        : stack.alignment == HorizontalAlignment::center ? free / 2
                                                                         : free;
      // Read before the box is moved from in the next statement.
      const double height = children[i].height;
      out.append(std::move(children[i]), dx, y);
      y += height;
    }
    out.height = y;
    return out;
  }

  // Builds the Pango layout that is used both to measure a text and to draw it, so the line breaks
  // measured here are the ones drawn.
  GRef<PangoLayout> shape(const std::string& text, const Environment& environment, double width) {
    GRef<PangoLayout> layout(pango_layout_new(context_));
    PangoFontDescription* description = pango_font_description_from_string(fontFamilies);
    // An absolute size is not scaled by the context's font resolution, so a body text measures 17
    // layout units per em on any machine.
    pango_font_description_set_absolute_size(description,
                                             pointSize(environment.font.textStyle()) * PANGO_SCALE);
    pango_font_description_set_weight(description, pangoWeight(environment.font));
    pango_layout_set_font_description(layout.get(), description);
    // The layout has taken its own copy, so this one must be freed here.
    pango_font_description_free(description);
    pango_layout_set_width(layout.get(), toPango(width));
    // Breaks between words where possible and inside a word only when it does not fit on a line by
    // itself.
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    // A limited text is shaped as one paragraph: the shaper counts its line limit per
    // paragraph, so hard line breaks would let the text escape it.
    const TextForShaping shaped = TextForShaping::from(text, environment.lineLimit.has_value());
    pango_layout_set_text(layout.get(), shaped.utf8.data(), static_cast<int>(shaped.utf8.size()));
    // Pango alone judges each paragraph's direction (with its own Unicode data, which may
    // differ from any other library's about recent emoji and rare signs) and orders the
    // line. Where Pango aligns the line does not matter: the renderer places every line
    // by its own extent at the left edge, the leading edge of the left-to-right widget.
    if (environment.lineLimit) {
      pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
      // Pango reads a negative height as a number of lines per paragraph, and a positive one as a
      // height in units. Limits below 1 are raised to 1, since zero or a flipped sign would mean
      // something else.
      pango_layout_set_height(layout.get(), -std::max(1, *environment.lineLimit));
    }
    return layout;
  }

  Box text(const String& content, const Environment& environment, double width) {
    Item item;
    item.layout = shape(content.utf8(), environment, width);
    PangoRectangle logical;
    pango_layout_get_extents(item.layout.get(), nullptr, &logical);
    // As wide as its widest line, wherever Pango put that line in the layout's width.
    double widest = 0;
    // The read-only list belongs to the layout and is not freed. Asking for it this way tells
    // Pango that the lines will not be changed, so it can keep its cached extents.
    for (GSList* line = pango_layout_get_lines_readonly(item.layout.get()); line != nullptr;
         line = line->next) {
      widest = std::max(widest, lineSpan(static_cast<PangoLayoutLine*>(line->data)).width);
    }
    // The text is shaped and measured before this choice, so a placeholder takes the same space as
    // the text and nothing around it moves.
    const bool redact = options_.redacted && environment.privacySensitive;
    item.info.kind = redact ? DrawnItem::Kind::redaction : DrawnItem::Kind::text;
    // Ink overhang can make a line slightly wider than the width it was wrapped to, so the frame
    // is held to the offer.
    item.info.frame = Rect{0, 0, std::min(width, widest), toPoints(logical.height)};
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
    // For body text the gap is 17 * 0.4 = 6.8, so 7. Of 300 points offered, the title then gets
    // 300 - 20 - 7 = 273.
    const double gap = std::round(pointSize(environment.font.textStyle()) * 0.4);
    Box title = text(label.title.resolved(options_.strings), environment,
                     std::max(0.0, width - side - gap));
    double firstLine = title.height;
    if (!title.items.empty() && title.items.front().layout) {
      PangoLayoutIter* iter = pango_layout_get_iter(title.items.front().layout.get());
      PangoRectangle line;
      pango_layout_iter_get_line_extents(iter, nullptr, &line);
      // The extents were copied into the local rectangle, so the iterator can go before they are
      // used.
      pango_layout_iter_free(iter);
      firstLine = toPoints(line.height);
    }
    const double height = std::max(side, title.height);
    // Whichever of symbol and first line is shorter moves down to share the other's centre, so at
    // most one offset is above zero. With a symbol of 20, a first line of 23 puts the symbol at
    // 1.5, and a first line of 16 puts the title at 2.
    const double symbolY = std::max(0.0, (std::min(firstLine, height) - side) / 2);
    const double titleY = side > firstLine ? (side - firstLine) / 2 : 0;
    // Counts the title's shift as well: a title 40 tall with a first line of 18 beside a symbol of
    // 20 starts at 1 and needs 41.
    Box out{side + gap + title.width, std::max(height, titleY + title.height), {}};
    out.items.push_back(symbol(label.systemImage, environment, Rect{0, symbolY, side, side}));
    out.append(std::move(title), side + gap, titleY);
    return out;
  }

  // The bar takes the whole width it is offered, so its box never hugs. The track is added before
  // the fill so that painting in list order leaves the fill on top. At a fraction of 0.25, a bar
  // 200 wide gets a fill of 50.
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

  // An unknown name still gives an item with its full square, only flagged, so the layout does not
  // depend on which symbols exist.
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

}  // namespace

// The returned items are relative to the top left corner of the box, and the caller decides where
// that goes. A negative width is treated as zero.
Box layoutView(PangoContext* context, const RenderOptions& options, const View& view,
               const Environment& parent, double width) {
  return Layout(context, options).layout(view, parent, width);
}

}  // namespace mox

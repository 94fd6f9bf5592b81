#pragma once
// What a Live Activity shows in the island: an expanded presentation made of named
// regions, a compact pair (leading and trailing of the camera) and a minimal one. The
// system picks which one is on screen.
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/WidgetKit/Color.h"
#include "Platform/WidgetKit/View.h"

namespace mox {

enum class DynamicIslandExpandedRegionPosition { leading, trailing, center, bottom };

const char* name(DynamicIslandExpandedRegionPosition position);

struct DynamicIslandExpandedRegion {
  template <class Content>
  requires std::is_invocable_r_v<View, Content> DynamicIslandExpandedRegion(
      DynamicIslandExpandedRegionPosition where, double rank, Content&& build)
      : position(where), priority(rank), content(std::forward<Content>(build)()) {}
  template <class Content>
  requires std::is_invocable_r_v<View, Content> DynamicIslandExpandedRegion(
      DynamicIslandExpandedRegionPosition where, Content&& build)
      : DynamicIslandExpandedRegion(where, 0.0, std::forward<Content>(build)) {}

  DynamicIslandExpandedRegionPosition position;
  double priority;  // the platform's default is 0
  View content;
  friend bool operator==(const DynamicIslandExpandedRegion&,
                         const DynamicIslandExpandedRegion&) = default;
};

enum class IslandPresentation { expanded, compact, minimal };

class DynamicIsland {
 public:
  // Each argument builds its part when the island is made; a builder captures only
  // what its part depends on.
  template <class Expanded, class CompactLeading, class CompactTrailing, class Minimal>
  requires std::is_invocable_r_v<std::vector<DynamicIslandExpandedRegion>, Expanded> &&
      std::is_invocable_r_v<View, CompactLeading> && std::is_invocable_r_v<View, CompactTrailing> &&
      std::is_invocable_r_v<View, Minimal>
      DynamicIsland(Expanded&& expanded, CompactLeading&& compactLeading,
                    CompactTrailing&& compactTrailing, Minimal&& minimal)
      : expanded_(std::forward<Expanded>(expanded)()),
        compactLeading_(std::forward<CompactLeading>(compactLeading)()),
        compactTrailing_(std::forward<CompactTrailing>(compactTrailing)()),
        minimal_(std::forward<Minimal>(minimal)()) {}

  // The colour of the thin outline drawn around the island.
  DynamicIsland keylineTint(Color color) const& {
    DynamicIsland copy = *this;
    copy.keylineTint_ = color;
    return copy;
  }
  DynamicIsland keylineTint(Color color) && {
    keylineTint_ = color;
    return std::move(*this);
  }

  // Regions in the order declared.
  const std::vector<DynamicIslandExpandedRegion>& expanded() const { return expanded_; }
  const View& compactLeading() const { return compactLeading_; }
  const View& compactTrailing() const { return compactTrailing_; }
  const View& minimal() const { return minimal_; }
  const std::optional<Color>& keylineTintColor() const { return keylineTint_; }

  // The first region at `position`, if any.
  const DynamicIslandExpandedRegion* region(DynamicIslandExpandedRegionPosition position) const {
    for (const auto& r : expanded_) {
      if (r.position == position) return &r;
    }
    return nullptr;
  }

  friend bool operator==(const DynamicIsland&, const DynamicIsland&) = default;

 private:
  std::vector<DynamicIslandExpandedRegion> expanded_;
  View compactLeading_;
  View compactTrailing_;
  View minimal_;
  std::optional<Color> keylineTint_;
};

}  // namespace mox

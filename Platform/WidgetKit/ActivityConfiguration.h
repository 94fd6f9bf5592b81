#pragma once
// A Live Activity widget: the configuration that turns one rendering's context
// (attributes record, current content state, stale flag) into the lock-screen view
// and the island.
#include <boost/json/value.hpp>
#include <functional>
#include <string>
#include <utility>
#include <variant>

#include "Platform/WidgetKit/DynamicIsland.h"
#include "Platform/WidgetKit/View.h"

namespace mox {

template <class Attributes>
struct ActivityViewContext {
  Attributes attributes;
  typename Attributes::ContentState state;
  bool isStale;
};

// Everything one rendering produces.
struct ActivityPresentations {
  View lockScreen;
  DynamicIsland dynamicIsland;
};

// Either the presentations or why the inputs could not be read.
using ActivityPresentationsOrError = std::variant<ActivityPresentations, std::string>;

template <class Attributes>
class ActivityConfiguration {
 public:
  using Context = ActivityViewContext<Attributes>;

  ActivityConfiguration(std::function<View(const Context&)> content,
                        std::function<DynamicIsland(const Context&)> dynamicIsland)
      : content_(std::move(content)), dynamicIsland_(std::move(dynamicIsland)) {}

  // The lock-screen (and banner) presentation.
  View content(const Context& context) const { return content_(context); }
  DynamicIsland dynamicIsland(const Context& context) const { return dynamicIsland_(context); }

  ActivityPresentations presentations(const Context& context) const {
    return {content_(context), dynamicIsland_(context)};
  }

  // Reads the attributes record and the content state from their keyed coding, as the
  // system stores them, then builds both presentations. Attributes::decode and
  // ContentState::decode return a variant of the value and an error with message().
  ActivityPresentationsOrError presentations(const boost::json::value& attributes,
                                             const boost::json::value& state, bool isStale) const {
    auto decodedAttributes = Attributes::decode(attributes);
    if (decodedAttributes.index() != 0) {
      return "attributes: " + std::get<1>(decodedAttributes).message();
    }
    auto decodedState = Attributes::ContentState::decode(state);
    if (decodedState.index() != 0) {
      return "state: " + std::get<1>(decodedState).message();
    }
    return presentations(Context{std::get<0>(std::move(decodedAttributes)),
                                 std::get<0>(std::move(decodedState)), isStale});
  }

 private:
  std::function<View(const Context&)> content_;
  std::function<DynamicIsland(const Context&)> dynamicIsland_;
};

}  // namespace mox

#pragma once
// The view tree as JSON, for tests and for a person debugging a render. Each node
// names its element, its shown content (localizable texts resolved in `strings`), the
// style it ends up with (inherited modifiers included), its modifiers in the order
// applied, and its accessibility label. Absent slots of a stack are null.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "Platform/WidgetKit/ActivityConfiguration.h"
#include "Platform/WidgetKit/Color.h"
#include "Platform/WidgetKit/DynamicIsland.h"
#include "Platform/WidgetKit/Text.h"
#include "Platform/WidgetKit/View.h"

namespace mox {

boost::json::value inspect(const View& view, const StringsTable& strings = {});
boost::json::object inspect(const DynamicIsland& island, const StringsTable& strings = {});
// {"lockScreen": ..., "dynamicIsland": ...}
boost::json::object inspect(const ActivityPresentations& presentations,
                            const StringsTable& strings = {});
boost::json::object inspect(const Color& color);

}  // namespace mox

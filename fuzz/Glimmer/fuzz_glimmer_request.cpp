// One request line of the extension protocol, as the system would send it. Every input
// must get exactly one answer line that is a JSON object with "ok", and never crash.
// An "output" key is taken out first: the fuzzer must not write files where it likes.
// Every request that the widget can present is then drawn, in memory and at one pixel
// per point (the layout and the shaping are the same at every scale), in all four
// presentations: texts of any length or script must draw, and quickly.
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "Glimmer/MoxGlimmer.h"
#include "Platform/WidgetKit/ExtensionHost.h"
#include "Platform/WidgetKit/Renderer.h"

namespace {

void draw(const boost::json::object& request) {
  static const mox::ActivitySource source = mox::MoxGlimmer::source();
  static mox::Renderer renderer;
  const auto* attributes = request.if_contains("attributes");
  const auto* state = request.if_contains("state");
  const auto* stale = request.if_contains("isStale");
  if (attributes == nullptr || state == nullptr || stale == nullptr || !stale->is_bool()) return;
  const mox::ActivityPresentationsOrError built =
      source(*attributes, *state, stale->get_bool());
  const auto* activity = std::get_if<mox::ActivityPresentations>(&built);
  if (activity == nullptr) return;
  mox::RenderOptions options;
  options.scale = 1;
  const auto* redacted = request.if_contains("redacted");
  options.redacted = redacted != nullptr && redacted->is_bool() && redacted->get_bool();
  const mox::Picture card = renderer.lockScreen(activity->lockScreen, options);
  if (card.width() != 364) std::abort();
  for (auto presentation : {mox::IslandPresentation::expanded, mox::IslandPresentation::compact,
                            mox::IslandPresentation::minimal}) {
    const mox::Picture island = renderer.island(activity->dynamicIsland, presentation, options);
    if (island.width() <= 0 || island.height() <= 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static mox::WidgetExtensionServer server(mox::MoxGlimmer::source());
  std::string line(reinterpret_cast<const char*>(data), size);
  std::error_code error;
  boost::json::value request = boost::json::parse(line, error);
  if (!error && request.is_object()) {
    request.as_object().erase("output");
    line = boost::json::serialize(request);
  }
  const std::string answer = server.handle(line);
  if (answer.find('\n') != std::string::npos) std::abort();
  const boost::json::value parsed = boost::json::parse(answer, error);
  if (error || !parsed.is_object() || !parsed.as_object().contains("ok")) std::abort();
  if (request.is_object() && parsed.as_object().at("ok") == true) draw(request.as_object());
  return 0;
}

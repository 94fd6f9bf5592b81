// One request line of the extension protocol, as the system would send it. Every input
// must get exactly one answer line that is a JSON object with "ok", and never crash.
// An "output" key is taken out first: the fuzzer must not write files where it likes.
// Every request that the widget can present is then drawn, in memory and at one pixel
// per point (the layout and the shaping are the same at every scale), in all four
// presentations: texts of any length or script must draw, within a second of CPU time.
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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

// CPU time of this thread, in seconds.
double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // No request may take more than a second to answer and draw. Counted in CPU time, not
  // with libFuzzer's -timeout: on a shared machine a run may wait for the processor far
  // longer than it works. (The first run also starts the fonts; it is not counted.)
  static bool warm = false;
  const double started = cpuSeconds();
  struct Limit {
    double started;
    bool& warm;
    ~Limit() {
      if (warm && cpuSeconds() - started > 1.0) {
        std::fprintf(stderr, "fuzz_glimmer_request: %.2f s of CPU for one input\n",
                     cpuSeconds() - started);
        std::abort();
      }
      warm = true;
    }
  } limit{started, warm};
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

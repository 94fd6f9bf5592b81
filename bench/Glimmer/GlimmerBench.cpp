// What one activity update costs the extension: building the view tree of every
// presentation, drawing all four pictures, and the whole request with its PNGs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <boost/json/serialize.hpp>

#include "Glimmer/MoxGlimmer.h"
#include "Platform/WidgetKit/ExtensionHost.h"
#include "Platform/WidgetKit/Inspection.h"
#include "Platform/WidgetKit/Renderer.h"

namespace mox {
namespace {

MoxGlimmer::Context typicalContext() {
  return MoxGlimmer::Context{
      MoxRoomActivityAttributes(String("Booth 3")),
      MoxRoomActivityAttributes::ContentState(String("Bohemian Rhapsody"), String("Queen"),
                                              String("Maja"), false, 42),
      false};
}

// The lock-screen view and the island (expanded, compact, minimal) of one rendering.
void BM_BuildAllPresentations(benchmark::State& state) {
  const auto configuration = MoxGlimmer().body();
  const auto context = typicalContext();
  for (auto _ : state) {
    ActivityPresentations presentations = configuration.presentations(context);
    benchmark::DoNotOptimize(presentations);
  }
}
BENCHMARK(BM_BuildAllPresentations);

void BM_InspectAsJson(benchmark::State& state) {
  const auto presentations = MoxGlimmer().body().presentations(typicalContext());
  for (auto _ : state) {
    std::string json = boost::json::serialize(inspect(presentations));
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_InspectAsJson);

// Layout and painting of the four pictures, without encoding.
void BM_DrawAllPictures(benchmark::State& state) {
  Renderer renderer;
  const auto presentations = MoxGlimmer().body().presentations(typicalContext());
  for (auto _ : state) {
    Picture lock = renderer.lockScreen(presentations.lockScreen);
    Picture expanded = renderer.island(presentations.dynamicIsland, IslandPresentation::expanded);
    Picture compact = renderer.island(presentations.dynamicIsland, IslandPresentation::compact);
    Picture minimal = renderer.island(presentations.dynamicIsland, IslandPresentation::minimal);
    benchmark::DoNotOptimize(minimal);
  }
}
BENCHMARK(BM_DrawAllPictures)->Unit(benchmark::kMicrosecond);

// Drawing and PNG encoding of the four pictures of one update (scale 2).
void BM_RenderAllPngs(benchmark::State& state) {
  Renderer renderer;
  const auto presentations = MoxGlimmer().body().presentations(typicalContext());
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = renderer.lockScreen(presentations.lockScreen).pngData().size();
    for (auto p : {IslandPresentation::expanded, IslandPresentation::compact,
                   IslandPresentation::minimal}) {
      bytes += renderer.island(presentations.dynamicIsland, p).pngData().size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderAllPngs)->Unit(benchmark::kMillisecond);

// The four pictures of one update whose texts are made to be slow to shape: every text
// at the cap of what is drawn (TextForShaping.h), as a letter with a run of combining
// marks, a 300 KB title, and 400 characters of eight marks each. Before texts were cut,
// a letter with 40 000 marks took 15 s. Goal: < 50 ms.
void BM_RenderHostileTexts(benchmark::State& state) {
  std::string text;
  switch (state.range(0)) {
    case 0:  // one letter and 40 000 combining accents
      text = "a";
      for (int i = 0; i < 40000; ++i) text += "\u0301";
      break;
    case 1:  // 300 KB of words
      while (text.size() < 300 * 1024) text += "karaoke ";
      break;
    default:  // 2000 characters of eight marks each: the most that is drawn of any text
      for (int i = 0; i < 2000; ++i) text += "a\u0301\u0302\u0303\u0304\u0305\u0306\u0307\u0308";
      break;
  }
  const MoxGlimmer::Context context{
      MoxRoomActivityAttributes(String(text)),
      MoxRoomActivityAttributes::ContentState(String(text), String(text), String(text), false, 42),
      false};
  Renderer renderer;
  const auto presentations = MoxGlimmer().body().presentations(context);
  for (auto _ : state) {
    size_t bytes = renderer.lockScreen(presentations.lockScreen).pngData().size();
    for (auto p : {IslandPresentation::expanded, IslandPresentation::compact,
                   IslandPresentation::minimal}) {
      bytes += renderer.island(presentations.dynamicIsland, p).pngData().size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_RenderHostileTexts)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// One request line end to end: decode, build, draw, encode, write four files, answer.
void BM_ServeOneRequest(benchmark::State& state) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / "glimmer-bench-output";
  WidgetExtensionServer server(MoxGlimmer::source());
  const std::string request =
      R"({"id":1,"attributes":{"room":"Booth 3"},"state":{"title":"Bohemian Rhapsody",)"
      R"("artist":"Queen","singer":"Maja","paused":false,"progress":42},"isStale":false,)"
      R"("output":")" +
      folder.string() + R"("})";
  for (auto _ : state) {
    std::string answer = server.handle(request);
    benchmark::DoNotOptimize(answer);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_ServeOneRequest)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mox

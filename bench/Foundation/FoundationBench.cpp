#include <benchmark/benchmark.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "App/MoxRoomActivityAttributes.h"
#include "App/MoxRoomDiscovery/MoxRoomAddress.h"

namespace mox {
namespace {

void BM_ValidTypicalAddress(benchmark::State& state) {
  const String address(std::string("https://") + BENCH_QUEUE_HOST + "/room-42");
  for (auto _ : state) {
    benchmark::DoNotOptimize(MoxRoomAddress::valid(address));
  }
}
BENCHMARK(BM_ValidTypicalAddress);

void BM_ValidRejectedHost(benchmark::State& state) {
  const String address("https://elsewhere.example/room-42");
  for (auto _ : state) {
    benchmark::DoNotOptimize(MoxRoomAddress::valid(address));
  }
}
BENCHMARK(BM_ValidRejectedHost);

// A room name of exactly `bytes` bytes: words, a dot, accented letters and an emoji,
// as a venue might name its rooms.
String roomName(size_t bytes) {
  const std::string pieces[] = {"Karaoke ",    "Room 1.2 ",   "Caf\u00E9 ",
                                "\U0001F3A4 ", "B\u00FChne ", "Salle "};
  std::string name;
  for (size_t i = 0; name.size() < bytes; ++i) {
    name += pieces[i % std::size(pieces)];
  }
  while (name.size() > bytes) {
    name.pop_back();
  }
  // The cut may have split a multi-byte letter; pad with ASCII instead.
  while (!String::fromUTF8(name)) {
    name.back() = 'x';
  }
  return String(name);
}

void BM_ServiceLabel(benchmark::State& state) {
  const String name = roomName(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(MoxRoomAddress::serviceLabel(name));
  }
  state.SetLabel(std::to_string(name.byteCount()) + "-byte name");
}
BENCHMARK(BM_ServiceLabel)->Arg(63)->Arg(300);

using ContentState = MoxRoomActivityAttributes::ContentState;

ContentState fullState() {
  return ContentState("Bohemian Rhapsody (Live at Wembley \u201986)", "Queen", "Zo\u00EB", false,
                      42);
}

void BM_ContentStateEncodeDecode(benchmark::State& state) {
  const ContentState original = fullState();
  for (auto _ : state) {
    auto decoded = ContentState::decode(original.encode());
    benchmark::DoNotOptimize(decoded);
  }
}
BENCHMARK(BM_ContentStateEncodeDecode);

// The same through JSON text, as the record travels between the deliverables.
void BM_ContentStateEncodeDecodeText(benchmark::State& state) {
  const ContentState original = fullState();
  for (auto _ : state) {
    const std::string text = boost::json::serialize(original.encode());
    boost::json::error_code ec;
    auto decoded = ContentState::decode(boost::json::parse(text, ec));
    benchmark::DoNotOptimize(decoded);
  }
}
BENCHMARK(BM_ContentStateEncodeDecodeText);

}  // namespace
}  // namespace mox

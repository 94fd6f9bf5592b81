// Any bytes as JSON: decoding gives a record or an error, never a crash or an exception;
// a decoded record encodes and decodes back to an equal value with an equal hash.
// Seeds in fuzz/seeds/fuzz_record_decode.
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "App/MoxRoomActivityAttributes.h"

using mox::DecodingError;
using mox::MoxRoomActivityAttributes;
using ContentState = MoxRoomActivityAttributes::ContentState;

namespace {

// Goes through serialized text, not just the in-memory value, so the round trip also covers what
// the JSON writer and parser do to strings and numbers. An encoded record that fails to parse back
// is itself a failure, hence the abort.
boost::json::value reparse(const boost::json::value& value) {
  boost::json::error_code ec;
  boost::json::value back = boost::json::parse(boost::json::serialize(value), ec);
  if (ec) {
    std::abort();
  }
  return back;
}

void checkContentState(const boost::json::value& json) {
  const auto decoded = ContentState::decode(json);
  if (const auto* error = std::get_if<DecodingError>(&decoded)) {
    // Rejecting the input is a valid outcome, but only with an error that says something.
    if (error->message().empty()) {
      std::abort();
    }
    return;
  }
  const ContentState& state = std::get<ContentState>(decoded);
  const auto again = ContentState::decode(reparse(state.encode()));
  const auto* back = std::get_if<ContentState>(&again);
  // Title and progress are compared on their own as well, so the check does not rest on operator==
  // alone.
  if (back == nullptr || !(*back == state) || back->hash() != state.hash() ||
      !back->title().identical(state.title()) || back->progress() != state.progress()) {
    std::abort();
  }
}

void checkAttributes(const boost::json::value& json) {
  const auto decoded = MoxRoomActivityAttributes::decode(json);
  // A decoding error is accepted here without looking at its message; only a decoded value has to
  // survive the round trip, with an identical room.
  if (const auto* attributes = std::get_if<MoxRoomActivityAttributes>(&decoded)) {
    const auto again = MoxRoomActivityAttributes::decode(reparse(attributes->encode()));
    const auto* back = std::get_if<MoxRoomActivityAttributes>(&again);
    if (back == nullptr || !back->room().identical(attributes->room())) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boost::json::error_code ec;
  const boost::json::value json =
      boost::json::parse(std::string_view(reinterpret_cast<const char*>(data), size), ec);
  if (ec) {
    return 0;
  }
  // Both decoders get the same value whatever its shape, so each also sees input meant for the
  // other.
  checkContentState(json);
  checkAttributes(json);
  return 0;
}

// Any bytes: valid() answers without crashing, and whatever it accepts has the shape of
// a room address. Seeds in fuzz/seeds/fuzz_room_valid.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "App/MoxRoomDiscovery/MoxRoomAddress.h"
#include "Platform/Foundation/URL.h"

using mox::MoxRoomAddress;
using mox::String;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto strict = String::fromUTF8(bytes);
  const String text = strict ? *strict : String(bytes);
  if (!MoxRoomAddress::valid(text)) {
    return 0;
  }
  // Accepted: only the characters a room address can hold, no user information, query
  // or fragment, the queue host, and a path of one slug.
  const std::string_view accepted = text.view();
  for (char c : accepted) {
    if (c == '?' || c == '#' || c == '@' || c == ' ' || static_cast<unsigned char>(c) >= 0x80) {
      std::abort();
    }
  }
  const auto url = mox::URL::fromString(text);
  if (!url || !url->host() || url->host()->utf8() != FUZZ_QUEUE_HOST) {
    std::abort();
  }
  const std::string& path = url->path().utf8();
  if (path.size() < 4 || path.size() > 49 || path[0] != '/') {
    std::abort();
  }
  for (char c : path.substr(1)) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
      std::abort();
    }
  }
  return 0;
}

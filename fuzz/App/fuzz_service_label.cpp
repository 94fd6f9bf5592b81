// Any name: serviceLabel() gives a usable DNS-SD instance label, and applying it again
// changes nothing. Seeds in fuzz/seeds/fuzz_service_label.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "App/MoxRoomDiscovery/MoxRoomAddress.h"
#include "Platform/Foundation/CharacterSet.h"

using mox::CharacterSet;
using mox::MoxRoomAddress;
using mox::String;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto strict = String::fromUTF8(bytes);
  const String name = strict ? *strict : String(bytes);
  const String label = MoxRoomAddress::serviceLabel(name);

  if (label.isEmpty() || label.byteCount() > MoxRoomAddress::maxLabelBytes ||
      !String::fromUTF8(label.view()) || label.view().find('.') != std::string_view::npos) {
    std::abort();
  }
  const std::u32string scalars = label.unicodeScalars();
  for (char32_t c : scalars) {
    if (CharacterSet::controlCharacters().contains(c)) {
      std::abort();
    }
  }
  const CharacterSet& spaces = CharacterSet::whitespacesAndNewlines();
  if (spaces.contains(scalars.front()) || spaces.contains(scalars.back())) {
    std::abort();
  }
  // A label is its own label: the cut falls on a character boundary, and a prefix
  // ending on one splits into the same characters.
  if (!MoxRoomAddress::serviceLabel(label).identical(label)) {
    std::abort();
  }
  return 0;
}

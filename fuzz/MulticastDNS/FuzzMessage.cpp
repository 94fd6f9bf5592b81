// Hostile packets for the message parser: decode() either fails or yields a message that
// encodes and decodes again to the same entries (names, types, rdata and flags survive
// compression and expansion).
#include <cstdlib>

#include "Platform/MulticastDNS/Message.h"

namespace {

using namespace mox::mdns;

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void checkSame(const std::vector<ResourceRecord>& a, const std::vector<ResourceRecord>& b) {
  check(a.size() == b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    check(a[i].sameRecord(b[i]) && a[i].ttl == b[i].ttl && a[i].cacheFlush == b[i].cacheFlush);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto decoded = decode(std::span<const uint8_t>(data, size));
  if (!decoded) {
    return 0;
  }
  const Message& message = decoded.message();
  auto again = decode(encode(message));
  check(again.ok());
  const Message& second = again.message();
  check(second.id == message.id && second.flags == message.flags);
  check(second.questions.size() == message.questions.size());
  for (size_t i = 0; i < message.questions.size(); ++i) {
    check(second.questions[i].name == message.questions[i].name &&
          second.questions[i].type == message.questions[i].type &&
          second.questions[i].unicastResponse == message.questions[i].unicastResponse);
  }
  checkSame(second.answers, message.answers);
  checkSame(second.authorities, message.authorities);
  checkSame(second.additionals, message.additionals);
  return 0;
}

/*
 * Packs owned records into one or more response packets for a given audience. build writes the
 * answers first, then the additional records those answers call for, passing each through asSent.
 * The `written` set holds record addresses and is shared by both passes, which is what keeps a
 * record from appearing twice. The result also tells the caller which records really went out.
 */
#include "Platform/MulticastDNS/ResponseBuilder.h"

#include <algorithm>
#include <unordered_set>

namespace mox::mdns {

namespace {

constexpr uint32_t kLegacyMaxTTL = 10;

}  // namespace

ResponseBuilder::ResponseBuilder(const OwnedRecords& owned, Audience audience,
                                 const Message* legacyQuery)
    : owned_(owned), audience_(audience), legacyQuery_(legacyQuery) {}

// Changes a copy, so the owned record keeps its full TTL. The flag is set from `unique`, whatever
// the stored record says. Goodbye is tested first, so its zero TTL holds for a legacy audience
// too.
ResourceRecord ResponseBuilder::asSent(const OwnedRecord& owned, bool goodbye) const {
  ResourceRecord record = owned.record;
  record.cacheFlush = owned.unique && audience_ != Audience::legacy;
  if (goodbye) {
    record.ttl = 0;
  } else if (audience_ == Audience::legacy) {
    record.ttl = std::min(record.ttl, kLegacyMaxTTL);
  }
  return record;
}

// Multicast and QU replies use id 0 and repeat no questions. Every packet of a response starts
// here, so further packets get the same header.
MessageWriter ResponseBuilder::newWriter() const {
  const uint16_t flags = Flags::response | Flags::authoritative;
  if (audience_ != Audience::legacy || !legacyQuery_) {
    return MessageWriter(0, flags);
  }
  MessageWriter writer(legacyQuery_->id, flags);
  for (const auto& question : legacyQuery_->questions) {
    writer.add(question);
  }
  return writer;
}

BuiltResponse ResponseBuilder::build(std::span<const OwnedRecord* const> answers,
                                     uint32_t interfaceIndex, bool goodbye) const {
  BuiltResponse built;
  // No answers means no packets at all, not an empty one.
  if (answers.empty()) {
    return built;
  }
  std::unordered_set<const OwnedRecord*> written;
  MessageWriter writer = newWriter();
  for (const OwnedRecord* answer : answers) {
    if (!written.insert(answer).second) {
      continue;
    }
    const ResourceRecord record = asSent(*answer, goodbye);
    if (!writer.add(Section::answer, record)) {
      if (audience_ != Audience::multicast) {
        // Taken out of the set again because it was not sent. The loop goes on, since a shorter
        // answer may still fit.
        written.erase(answer);
        continue;
      }
      // The full packet is closed and this same record opens the next one.
      built.packets.push_back(writer.finish());
      writer = newWriter();
      writer.add(Section::answer, record);
    }
    built.written.push_back(answer);
  }
  if (!goodbye) {
    std::vector<const OwnedRecord*> additionals;
    for (const OwnedRecord* answer : answers) {
      owned_.addAdditionals(*answer, interfaceIndex, additionals);
    }
    for (const OwnedRecord* additional : additionals) {
      // `written` covers both the answers and additional records that several answers bring, such
      // as one host address for two services.
      if (written.contains(additional) || (skipAdditional_ && skipAdditional_(*additional))) {
        continue;
      }
      // Additional records that do not fit are left out.
      if (writer.add(Section::additional, asSent(*additional))) {
        written.insert(additional);
        built.written.push_back(additional);
      }
    }
  }
  built.packets.push_back(writer.finish());
  return built;
}

}  // namespace mox::mdns

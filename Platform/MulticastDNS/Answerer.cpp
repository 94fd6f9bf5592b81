#include "Platform/MulticastDNS/Answerer.h"

#include <algorithm>
#include <unordered_map>

#include "Platform/MulticastDNS/ResponseBuilder.h"

namespace mox::mdns {

namespace {

// A query's known answers, found by record in constant time: the highest TTL listed
// for each. Indexed on first use, since most queries on a busy link ask nothing of ours.
class KnownAnswers {
 public:
  explicit KnownAnswers(const std::vector<ResourceRecord>& answers) : answers_(answers) {}

  // The querier holds the record with at least half its TTL left.
  bool suppresses(const ResourceRecord& ours) {
    if (answers_.empty()) {
      return false;
    }
    if (ttls_.empty()) {
      ttls_.reserve(answers_.size());
      for (const auto& answer : answers_) {
        uint32_t& ttl = ttls_[&answer];
        ttl = std::max(ttl, answer.ttl);
      }
    }
    auto found = ttls_.find(&ours);
    return found != ttls_.end() && uint64_t{found->second} * 2 >= ours.ttl;
  }

 private:
  struct Hash {
    size_t operator()(const ResourceRecord* record) const {
      return record->name.hash() ^ (std::hash<std::string>()(record->rdata) * 31) ^ record->type;
    }
  };
  struct Same {
    bool operator()(const ResourceRecord* a, const ResourceRecord* b) const {
      return a->sameRecord(*b);
    }
  };
  const std::vector<ResourceRecord>& answers_;
  std::unordered_map<const ResourceRecord*, uint32_t, Hash, Same> ttls_;
};

}  // namespace

void Answerer::answer(const Message& query, const PacketSource& source, DispatchTime now) {
  const uint32_t interfaceIndex = source.interfaceIndex;
  const bool isProbe = !query.authorities.empty();
  const bool legacy = source.endpoint.port != kMulticastDNSPort;
  KnownAnswers known(query.answers);

  // What this querier lists as known, it no longer waits for; this is how the known
  // answers of a truncated query's later packets take effect (section 7.2).
  if (!outgoing_.empty()) {
    for (const auto& record : query.answers) {
      for (const OwnedRecord* owned : owned_.named(record.name)) {
        if (owned->record.sameRecord(record) && uint64_t{record.ttl} * 2 >= owned->record.ttl) {
          outgoing_.knownBy(*owned, interfaceIndex, source.endpoint);
        }
      }
    }
  }

  std::vector<const OwnedRecord*> multicastAnswers;
  std::vector<const OwnedRecord*> unicastAnswers;
  bool allUnique = true;
  const auto take = [&](const Question& question, const OwnedRecord* owned) {
    if (known.suppresses(owned->record)) {
      return;
    }
    if (legacy) {
      unicastAnswers.push_back(owned);
      return;
    }
    const auto last = owned->lastMulticast(interfaceIndex, source.family);
    const bool recentlyMulticast = last && *last + owned->record.ttl / 4.0 > now;
    if (question.unicastResponse && recentlyMulticast && !isProbe) {
      unicastAnswers.push_back(owned);
    } else {
      multicastAnswers.push_back(owned);
      allUnique = allUnique && owned->unique;
    }
  };
  for (const auto& question : query.questions) {
    bool hasType = false;
    const OwnedRecord* negative = nullptr;
    for (const OwnedRecord* owned : owned_.named(question.name)) {
      if (!owned->group->answers() || !owned->isOn(interfaceIndex)) {
        continue;
      }
      if (owned->negative) {
        negative = owned;
      } else if (owned->record.matches(question)) {
        hasType = true;
        take(question, owned);
      }
    }
    // A name we own, asked for a type it lacks: the NSEC says so (section 6.1), and the
    // querier stops asking.
    if (!hasType && negative && question.type != RecordType::ANY &&
        question.matches(negative->record.name, question.type, negative->record.rrclass)) {
      take(question, negative);
    }
  }

  if (!unicastAnswers.empty()) {
    sendUnicast(unicastAnswers, query, source, legacy, now);
  }
  if (multicastAnswers.empty()) {
    return;
  }
  OutgoingQueue::Request request;
  request.interfaceIndex = interfaceIndex;
  request.family = source.family;
  request.querier = source.endpoint;
  request.probeDefence = isProbe;
  if (query.isTruncated()) {
    request.earliest = now + 0.400;
    request.latest = now + 0.500;
  } else if (!allUnique) {
    request.earliest = now + 0.020;
    request.latest = now + 0.120;
  } else {
    request.earliest = now;
    request.latest = now;
  }
  outgoing_.schedule(multicastAnswers, request);
}

void Answerer::sendUnicast(std::vector<const OwnedRecord*>& answers, const Message& query,
                           const PacketSource& source, bool legacy, DispatchTime now) {
  if (!unicastLimit_.allow(source.endpoint.address, now)) {
    return;
  }
  std::sort(answers.begin(), answers.end());
  answers.erase(std::unique(answers.begin(), answers.end()), answers.end());
  const ResponseBuilder builder(owned_, legacy ? Audience::legacy : Audience::unicast, &query);
  for (const auto& packet : builder.build(answers, source.interfaceIndex).packets) {
    context_.sendUnicast(packet, source.endpoint, source.interfaceIndex);
  }
}

}  // namespace mox::mdns

/*
 * Takes in queries, responses, link changes and clock ticks and passes each to the part that
 * handles it, keeping only the started flag and the withdrawal listener for itself. The other
 * parts all work on the one set of owned records, so a change is made there first and then probed
 * or announced. Until start, and again after shutdown, packets and ticks are ignored, but services
 * can still be added.
 */
#include "Platform/MulticastDNS/Responder.h"

#include <algorithm>

namespace mox::mdns {

Responder::Responder(Context& context, std::string hostLabel)
    : context_(context),
      owned_(context, std::move(hostLabel)),
      outgoing_(context, owned_),
      claims_(context, owned_, outgoing_),
      answerer_(context, owned_, outgoing_) {
  owned_.setWillChange([this](const RecordGroup& group) { outgoing_.forget(group); });
}

void Responder::start(DispatchTime now) {
  started_ = true;
  // Rebuilt before probing, so that after a link change the probes go out for the new records.
  owned_.rebuildAll();
  for (const auto& group : owned_.groups()) {
    claims_.probeSoon(*group, now);
  }
}

uint64_t Responder::addService(ServiceDescription description, PublishedHandler onPublished) {
  RecordGroup& group = owned_.addService(std::move(description), std::move(onPublished));
  // Before start the group just waits: start probes every group it finds.
  if (started_) {
    claims_.probeSoon(group, context_.now());
  }
  return group.id;
}

void Responder::removeService(uint64_t id) {
  // The group has left the owned records but lives on in this local, so its records can still be
  // read for the goodbye.
  if (auto group = owned_.removeService(id)) {
    claims_.sayGoodbye(*group);
    withdraw(*group);
  }
}

void Responder::withdraw(const RecordGroup& group) {
  if (!didWithdraw_) {
    return;
  }
  for (const auto& owned : group.records) {
    if (!owned.negative && !(owned.record.name == names::serviceEnumeration())) {
      didWithdraw_(owned.record);
    }
  }
}

void Responder::updateText(uint64_t id, std::string txt) {
  if (RecordGroup* group = owned_.service(id)) {
    group->service.txt = std::move(txt);
    owned_.rebuild(*group);
    claims_.announceAgain(*group, context_.now());
  }
}

void Responder::shutdown() {
  // Services first, then the host name their SRV records point at.
  const auto& groups = owned_.groups();
  for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
    claims_.sayGoodbye(**it);
    withdraw(**it);
  }
  outgoing_.clear();
  owned_.removeServices();
  RecordGroup& host = owned_.host();
  // The host group outlives a shutdown, so its claim is reset and a later start probes the name
  // afresh.
  host.announced = false;
  host.state = ClaimState::probing;
  host.nextEvent = never();
  started_ = false;
}

void Responder::interfacesChanged(DispatchTime now) {
  if (started_) {
    // A link change means probing and announcing again (RFC 6762 section 8).
    start(now);
  }
}

void Responder::handleQuery(const Message& query, const PacketSource& source, DispatchTime now) {
  if (!started_) {
    return;
  }
  if (!query.authorities.empty()) {
    claims_.heardProbe(query, source.interfaceIndex, now);
  }
  answerer_.answer(query, source, now);
}

void Responder::handleResponse(const Message& response, const PacketSource& source,
                               DispatchTime now) {
  if (!started_) {
    return;
  }
  for (const auto* section : {&response.answers, &response.additionals, &response.authorities}) {
    for (const auto& record : *section) {
      const auto& ours = owned_.named(record.name);
      if (ours.empty()) {
        continue;
      }
      // Duplicate answer suppression (section 7.4): someone else just said it.
      for (const OwnedRecord* owned : ours) {
        // With our TTL at 120, a heard copy with 60 or more counts and one with 59 does not.
        // Widening to 64 bits keeps the doubling from wrapping.
        if (owned->record.sameRecord(record) && uint64_t{record.ttl} * 2 >= owned->record.ttl) {
          outgoing_.heardFromOthers(*owned, source.interfaceIndex, source.family);
        }
      }
      claims_.heardRecord(record, ours, now);
    }
  }
}

void Responder::tick(DispatchTime now) {
  if (!started_) {
    return;
  }
  const auto reports = claims_.tick(now);
  outgoing_.tick(now);
  // Last: a handler may add or remove services.
  for (const auto& [handler, label] : reports) {
    handler(label);
  }
}

DispatchTime Responder::nextDeadline() const {
  if (!started_) {
    return never();
  }
  // Whichever part is due first sets the wake-up, as one tick serves both.
  return std::min(claims_.nextDeadline(), outgoing_.nextDeadline());
}

}  // namespace mox::mdns

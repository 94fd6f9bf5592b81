#include "Platform/MulticastDNS/Claims.h"

#include <algorithm>

namespace mox::mdns {

void Claims::probeSoon(RecordGroup& group, DispatchTime now) {
  restartProbing(group, now + context_.random(0, kProbeInterval));
}

void Claims::restartProbing(RecordGroup& group, DispatchTime at) {
  group.state = ClaimState::probing;
  group.probesSent = 0;
  group.announcementsLeft = kAnnouncementCount;
  group.nextEvent = at;
}

void Claims::announceAgain(RecordGroup& group, DispatchTime now) {
  if (group.state == ClaimState::probing) {
    return;
  }
  group.state = ClaimState::announcing;
  group.announcementsLeft = kAnnouncementCount;
  group.nextEvent = now;
}

void Claims::conflict(RecordGroup& group, DispatchTime now) {
  const bool slowDown = group.conflicts.noteAndCheckLimit(now);
  group.label =
      group.isHost ? names::nextHostLabel(group.label) : names::nextServiceLabel(group.label);
  const double delay = slowDown ? 5.0 : context_.random(0, kProbeInterval);
  if (group.isHost) {
    // The services' SRV records name the host: they change with it.
    owned_.rebuildAll();
    for (const auto& each : owned_.groups()) {
      restartProbing(*each, now + delay);
    }
  } else {
    owned_.rebuild(group);
    restartProbing(group, now + delay);
  }
}

// ---- Probing and announcing ----

void Claims::sendProbes(const std::vector<RecordGroup*>& groups) {
  for (const auto& interface : context_.interfaces()) {
    MessageWriter writer(0, 0);
    for (const RecordGroup* group : groups) {
      // The QU bit: a defender's answer may come straight back to us (section 8.1).
      writer.add(Question{group->name, RecordType::ANY, kClassIN, true});
    }
    for (const RecordGroup* group : groups) {
      for (const auto& owned : group->records) {
        if (owned.unique && !owned.negative && owned.isOn(interface.index)) {
          // A probe is a query: the cache-flush bit belongs only in responses sent to port
          // 5353 (RFC 6762 section 10.2), and peers compare proposed records without it.
          ResourceRecord proposed = owned.record;
          proposed.cacheFlush = false;
          writer.add(Section::authority, proposed);
        }
      }
    }
    const auto packet = writer.finish();
    for (Family family : familiesOf(interface)) {
      context_.sendMulticast(packet, interface.index, family);
    }
  }
}

void Claims::announce(const RecordGroup& group, DispatchTime now) {
  for (const auto& interface : context_.interfaces()) {
    std::vector<const OwnedRecord*> records;
    for (const auto& owned : group.records) {
      if (!owned.negative && owned.isOn(interface.index)) {
        records.push_back(&owned);
      }
    }
    for (Family family : familiesOf(interface)) {
      outgoing_.sendNow(records, interface.index, family, now, false);
    }
  }
}

void Claims::sayGoodbye(const RecordGroup& group) {
  if (!group.announced) {
    return;
  }
  const auto& groups = owned_.groups();
  const bool lastOfType = std::none_of(groups.begin() + 1, groups.end(), [&](const auto& other) {
    return other.get() != &group && other->service.type == group.service.type && other->announced;
  });
  for (const auto& interface : context_.interfaces()) {
    std::vector<const OwnedRecord*> records;
    for (const auto& owned : group.records) {
      const bool enumeration = owned.record.name == names::serviceEnumeration();
      if (!owned.negative && owned.isOn(interface.index) && (!enumeration || lastOfType)) {
        records.push_back(&owned);
      }
    }
    for (Family family : familiesOf(interface)) {
      outgoing_.sendNow(records, interface.index, family, context_.now(), true);
    }
  }
}

// ---- What others say ----

bool Claims::tieBreakLost(const RecordGroup& group, const Message& probe,
                          uint32_t interfaceIndex) const {
  std::vector<const ResourceRecord*> theirs;
  for (const auto& record : probe.authorities) {
    if (record.name == group.name) {
      theirs.push_back(&record);
    }
  }
  if (theirs.empty()) {
    return false;
  }
  std::vector<const ResourceRecord*> ours;
  for (const auto& owned : group.records) {
    if (owned.unique && !owned.negative && owned.isOn(interfaceIndex)) {
      ours.push_back(&owned.record);
    }
  }
  const auto byOrder = [](const ResourceRecord* a, const ResourceRecord* b) {
    return lexicographicCompare(*a, *b) < 0;
  };
  std::sort(theirs.begin(), theirs.end(), byOrder);
  std::sort(ours.begin(), ours.end(), byOrder);
  // Compare record by record; the first difference decides, and a set that runs out
  // first is the earlier one. Identical sets are our own probe.
  for (size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i) {
    const int order = lexicographicCompare(*ours[i], *theirs[i]);
    if (order != 0) {
      return order < 0;
    }
  }
  return ours.size() < theirs.size();
}

void Claims::heardProbe(const Message& probe, uint32_t interfaceIndex, DispatchTime now) {
  for (const auto& question : probe.questions) {
    for (const OwnedRecord* owned : owned_.named(question.name)) {
      RecordGroup& group = *owned->group;
      if (group.state != ClaimState::probing || group.probesSent == 0 ||
          !(group.name == question.name)) {
        continue;
      }
      if (tieBreakLost(group, probe, interfaceIndex)) {
        // The winner goes on; we try the same name again in a second, and by then its
        // announcement makes ours a conflict if it still holds the name.
        restartProbing(group, now + 1.0);
      }
      break;
    }
  }
}

void Claims::heardRecord(const ResourceRecord& record,
                         const std::vector<const OwnedRecord*>& ours, DispatchTime now) {
  if (record.ttl == 0 || ours.empty()) {
    return;
  }
  // The groups claiming this name; a conflict may rebuild them (and `ours` with them),
  // so collect them first.
  std::vector<RecordGroup*> groups;
  for (const OwnedRecord* owned : ours) {
    if (owned->group->name == record.name &&
        std::find(groups.begin(), groups.end(), owned->group) == groups.end()) {
      groups.push_back(owned->group);
    }
  }
  for (RecordGroup* group : groups) {
    const bool identical =
        std::any_of(group->records.begin(), group->records.end(),
                    [&](const OwnedRecord& owned) { return owned.record.sameRecord(record); });
    if (identical) {
      continue;
    }
    if (group->state == ClaimState::probing) {
      // Any record of the name we probe, from someone else, means it is taken.
      conflict(*group, now);
      continue;
    }
    const bool clashes = std::any_of(
        group->records.begin(), group->records.end(),
        [&](const OwnedRecord& owned) { return owned.unique && owned.record.sameRRSet(record); });
    if (clashes) {
      // A late conflict: probe again; a defender's answer then makes us rename.
      restartProbing(*group, now);
    }
  }
}

// ---- Time ----

std::vector<Claims::Report> Claims::tick(DispatchTime now) {
  std::vector<RecordGroup*> probing;
  std::vector<Report> reports;
  for (const auto& group : owned_.groups()) {
    if (group->nextEvent > now) {
      continue;
    }
    switch (group->state) {
      case ClaimState::probing:
        if (group->probesSent < kProbeCount) {
          ++group->probesSent;
          probing.push_back(group.get());
          group->nextEvent = now + kProbeInterval;
          break;
        }
        group->state = ClaimState::announcing;
        [[fallthrough]];
      case ClaimState::announcing:
        announce(*group, now);
        group->announced = true;
        if (--group->announcementsLeft <= 0) {
          group->state = ClaimState::established;
          group->nextEvent = never();
        } else {
          group->nextEvent = now + 1.0;
        }
        if (group->onPublished && group->reportedLabel != group->label) {
          group->reportedLabel = group->label;
          reports.emplace_back(group->onPublished, group->label);
        }
        break;
      case ClaimState::established:
        group->nextEvent = never();
        break;
    }
  }
  if (!probing.empty()) {
    sendProbes(probing);
  }
  return reports;
}

DispatchTime Claims::nextDeadline() const {
  DispatchTime next = never();
  for (const auto& group : owned_.groups()) {
    next = std::min(next, group->nextEvent);
  }
  return next;
}

}  // namespace mox::mdns

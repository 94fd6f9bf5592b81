/*
 * Keeps the host's and the services' record groups, regenerates their records from labels,
 * interfaces and descriptions, and finds records by name. The host group is created first and
 * stays at index 0, which is why the service loops start one past the beginning. The name index
 * holds raw pointers into the groups' record vectors, so changes to those vectors end in
 * reindex(). Before existing records go, willChange_ is called, if set, so that holders of such
 * pointers can let go of them.
 */
#include "Platform/MulticastDNS/OwnedRecords.h"

#include <algorithm>

namespace mox::mdns {

std::optional<DispatchTime> MulticastLog::last(uint32_t interfaceIndex, Family family) const {
  for (const auto& entry : entries_) {
    if (entry.interfaceIndex == interfaceIndex && entry.family == family) {
      return entry.at;
    }
  }
  return std::nullopt;
}

// Overwrites the entry for the same interface and family, so there is at most one per pair and
// last() can stop at its first match.
void MulticastLog::note(uint32_t interfaceIndex, Family family, DispatchTime at) {
  for (auto& entry : entries_) {
    if (entry.interfaceIndex == interfaceIndex && entry.family == family) {
      entry.at = at;
      return;
    }
  }
  entries_.push_back(Entry{interfaceIndex, family, at});
}

OwnedRecords::OwnedRecords(Context& context, std::string hostLabel) : context_(context) {
  auto host = std::make_unique<RecordGroup>();
  host->isHost = true;
  host->label = std::move(hostLabel);
  host->name = names::hostName(host->label);
  // Address records come with the first rebuild: the interfaces are not known before.
  groups_.push_back(std::move(host));
}

RecordGroup& OwnedRecords::addService(ServiceDescription description,
                                      RecordGroup::PublishedHandler onPublished) {
  auto group = std::make_unique<RecordGroup>();
  group->id = nextId_++;
  // The label is copied before the description is moved from. It is kept apart from the
  // description because rebuild() names the group from group.label.
  group->label = description.instanceLabel;
  group->service = std::move(description);
  group->onPublished = std::move(onPublished);
  // The reference stays valid when groups_ grows or shifts, since the vector holds pointers and
  // the group itself does not move.
  RecordGroup& added = *group;
  groups_.push_back(std::move(group));
  rebuild(added);
  return added;
}

std::unique_ptr<RecordGroup> OwnedRecords::removeService(uint64_t id) {
  for (auto it = groups_.begin() + 1; it != groups_.end(); ++it) {
    if ((*it)->id == id) {
      // The callback runs while the group is still listed and its records are intact.
      if (willChange_) {
        willChange_(**it);
      }
      std::unique_ptr<RecordGroup> group = std::move(*it);
      groups_.erase(it);
      reindex();
      // The caller now owns the group, and its records live as long as the caller keeps it, though
      // lookups by name no longer find them.
      return group;
    }
  }
  return nullptr;
}

RecordGroup* OwnedRecords::service(uint64_t id) {
  for (auto it = groups_.begin() + 1; it != groups_.end(); ++it) {
    if ((*it)->id == id) {
      return it->get();
    }
  }
  return nullptr;
}

void OwnedRecords::removeServices() {
  for (auto it = groups_.begin() + 1; it != groups_.end(); ++it) {
    if (willChange_) {
      willChange_(**it);
    }
  }
  // Destroys the service groups and keeps the host at index 0; by now the callback has run for
  // each of them.
  groups_.resize(1);
  reindex();
}

void OwnedRecords::rebuild(RecordGroup& group) {
  if (willChange_) {
    willChange_(group);
  }
  // From here until reindex(), the name index may point at destroyed records, so nothing in
  // between may look up a name.
  group.records.clear();
  if (group.isHost) {
    group.name = names::hostName(group.label);
    // Address records are made per interface and carry its index; the service records below carry
    // 0 instead.
    for (const auto& interface : context_.interfaces()) {
      for (const auto& address : interface.addresses) {
        group.records.push_back(OwnedRecord{ResourceRecord::address(group.name, address, kHostTTL),
                                            true, interface.index, &group, false, {}});
      }
      std::vector<uint16_t> types;
      for (Family family : {Family::v4, Family::v6}) {
        if (std::any_of(interface.addresses.begin(), interface.addresses.end(),
                        [&](const IPAddress& a) { return a.family == family; })) {
          types.push_back(family == Family::v4 ? RecordType::A : RecordType::AAAA);
        }
      }
      // The NSEC record lists the address types that exist: an interface with only IPv4 addresses
      // lists A, which denies AAAA. Without any address there is nothing to list, and no record is
      // made.
      if (!types.empty()) {
        group.records.push_back(OwnedRecord{ResourceRecord::nsec(group.name, types, kHostTTL),
                                            true, interface.index, &group, true, {}});
      }
    }
  } else {
    const ServiceDescription& service = group.service;
    // If the label and type cannot form a name, the group keeps the one it had.
    group.name = names::instanceName(group.label, service.type).value_or(group.name);
    // The SRV record copies the host's current name, so services must be rebuilt after the host is
    // renamed.
    const SRVData srv{0, 0, service.port, host().name};
    group.records.push_back(
        OwnedRecord{ResourceRecord::service(group.name, srv, kHostTTL), true, 0, &group, false, {}});
    group.records.push_back(OwnedRecord{
        ResourceRecord::text(group.name, service.txt, kServiceTTL), true, 0, &group, false, {}});
    group.records.push_back(
        OwnedRecord{ResourceRecord::nsec(group.name, {RecordType::TXT, RecordType::SRV}, kHostTTL),
                    true, 0, &group, true, {}});
    // The two pointer records are not marked unique, because their names are shared: other
    // services and other hosts may hold records under the same type.
    group.records.push_back(
        OwnedRecord{ResourceRecord::pointer(service.type, group.name, kServiceTTL),
                    false,
                    0,
                    &group,
                    false,
                    {}});
    group.records.push_back(
        OwnedRecord{ResourceRecord::pointer(names::serviceEnumeration(), service.type, kServiceTTL),
                    false,
                    0,
                    &group,
                    false,
                    {}});
  }
  reindex();
}

void OwnedRecords::rebuildAll() {
  // The host is first in groups_, so the services rebuilt after it pick up its new name.
  for (auto& group : groups_) {
    rebuild(*group);
  }
}

void OwnedRecords::reindex() {
  byName_.clear();
  for (const auto& group : groups_) {
    for (const auto& owned : group->records) {
      byName_[owned.record.name].push_back(&owned);
    }
  }
}

const std::vector<const OwnedRecord*>& OwnedRecords::named(const DomainName& name) const {
  // Static, so that the reference returned for an unknown name stays valid.
  static const std::vector<const OwnedRecord*> none;
  auto found = byName_.find(name);
  return found == byName_.end() ? none : found->second;
}

void OwnedRecords::addAdditionals(const OwnedRecord& answer, uint32_t interfaceIndex,
                                  std::vector<const OwnedRecord*>& additionals) const {
  // True when the record leaves out A or AAAA; one that lists both denies neither and is not worth
  // adding.
  const auto deniesAFamily = [](const ResourceRecord& nsec) {
    const auto types = nsec.nsecTypes();
    return std::find(types.begin(), types.end(), RecordType::A) == types.end() ||
           std::find(types.begin(), types.end(), RecordType::AAAA) == types.end();
  };
  const auto addGroupRecords = [&](const RecordGroup& group) {
    for (const auto& owned : group.records) {
      // Leaves out shared records, those of other interfaces, the answer itself (compared by
      // address) and negative records, except a host NSEC that denies an address family.
      if (!owned.unique || !owned.isOn(interfaceIndex) || &owned == &answer ||
          (owned.negative && !(group.isHost && deniesAFamily(owned.record)))) {
        continue;
      }
      additionals.push_back(&owned);
    }
  };
  switch (answer.record.type) {
    case RecordType::PTR:
      if (auto target = answer.record.pointerTarget()) {
        // A pointer to an instance finds its SRV record, and through it brings in SRV, TXT and the
        // host's addresses. A service enumeration pointer targets a type, whose name holds PTR
        // records here, so it adds nothing.
        for (const OwnedRecord* owned : named(*target)) {
          if (owned->record.type == RecordType::SRV) {
            addGroupRecords(*owned->group);
            addGroupRecords(host());
          }
        }
      }
      break;
    case RecordType::SRV:
    case RecordType::A:
    case RecordType::AAAA:
      // For an address answer, this adds the host's other addresses on the interface and, where a
      // family is missing, the NSEC record that says so.
      addGroupRecords(host());
      break;
    default:
      break;
  }
}

}  // namespace mox::mdns

#pragma once
// The records this host owns, grouped by the name each group claims: the host name with
// an address record per interface address, and each service instance with its SRV and
// TXT records and the shared PTR records that point at it (RFC 6763 sections 4 to 9).
//
// Records are found by name through an index, so the work of a packet grows with what
// it asks, not with everything we own. Each name we own exclusively also has an NSEC
// record, the negative answer for the types it lacks. A group's records are rebuilt whole when its
// label, its TXT rdata or the interfaces change; the listener hears of it first, since
// anything still pointing at the old records must let go of them.
//
// Single-threaded (the main thread).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/MulticastDNS/Context.h"
#include "Platform/MulticastDNS/Names.h"
#include "Platform/MulticastDNS/ResourceRecord.h"
#include "Platform/MulticastDNS/ServiceDescription.h"

namespace mox::mdns {

struct RecordGroup;

// When a record was last multicast, per interface and family.
class MulticastLog {
 public:
  std::optional<DispatchTime> last(uint32_t interfaceIndex, Family family) const;
  void note(uint32_t interfaceIndex, Family family, DispatchTime at);

 private:
  struct Entry {
    uint32_t interfaceIndex;
    Family family;
    DispatchTime at;
  };
  std::vector<Entry> entries_;
};

struct OwnedRecord {
  ResourceRecord record;
  bool unique = false;          // probed, defended, sent with the cache-flush bit
  uint32_t interfaceIndex = 0;  // 0: on every interface
  RecordGroup* group = nullptr;
  // An NSEC listing the types the name has (RFC 6762 section 6.1): an answer for the
  // others, never probed, announced or said goodbye to.
  bool negative = false;
  // Sending state, not part of the record's value.
  mutable MulticastLog multicasts;

  bool isOn(uint32_t index) const { return interfaceIndex == 0 || interfaceIndex == index; }
  std::optional<DispatchTime> lastMulticast(uint32_t index, Family family) const {
    return multicasts.last(index, family);
  }
  void noteMulticast(uint32_t index, Family family, DispatchTime at) const {
    multicasts.note(index, family, at);
  }
};

// How far a group has come in claiming its name (RFC 6762 section 8).
enum class ClaimState : uint8_t { probing, announcing, established };

struct RecordGroup {
  using PublishedHandler = std::function<void(const std::string& label)>;

  uint64_t id = 0;  // 0: the host
  bool isHost = false;
  std::string label;
  DomainName name;
  ServiceDescription service;  // services only
  std::vector<OwnedRecord> records;

  ClaimState state = ClaimState::probing;
  int probesSent = 0;
  int announcementsLeft = 0;
  bool announced = false;  // something was said on the link: goodbyes are due
  DispatchTime nextEvent = never();
  names::ConflictHistory conflicts;
  PublishedHandler onPublished;
  std::string reportedLabel;

  // Records are answered for once probing has ended.
  bool answers() const { return state != ClaimState::probing; }
};

class OwnedRecords {
 public:
  static constexpr uint32_t kHostTTL = 120;
  static constexpr uint32_t kServiceTTL = 4500;

  OwnedRecords(Context& context, std::string hostLabel);

  // Told before a group's records are replaced or removed.
  void setWillChange(std::function<void(const RecordGroup&)> listener) {
    willChange_ = std::move(listener);
  }

  RecordGroup& host() { return *groups_.front(); }
  const RecordGroup& host() const { return *groups_.front(); }
  // The host first, then the services in the order they were added.
  const std::vector<std::unique_ptr<RecordGroup>>& groups() const { return groups_; }

  RecordGroup& addService(ServiceDescription description,
                          RecordGroup::PublishedHandler onPublished);
  // The group taken out, or nothing when no service has this id.
  std::unique_ptr<RecordGroup> removeService(uint64_t id);
  RecordGroup* service(uint64_t id);
  // Every service is dropped; the host stays, its records as they are.
  void removeServices();

  // Rebuilds the group's records from its label, description and the context's interfaces.
  void rebuild(RecordGroup& group);
  // The host and every service (whose SRV records name the host).
  void rebuildAll();

  // Records of this name, in every group.
  const std::vector<const OwnedRecord*>& named(const DomainName& name) const;

  // The records that go in the additional section with `answer` on an interface:
  // a PTR brings the SRV, TXT and addresses, an SRV the addresses (RFC 6763 section
  // 12), an address record the host's other addresses (RFC 6762 section 6.2), and the
  // host's NSEC when the interface lacks IPv4 or IPv6 addresses, so that a peer does not
  // ask for the other family in vain.
  void addAdditionals(const OwnedRecord& answer, uint32_t interfaceIndex,
                      std::vector<const OwnedRecord*>& additionals) const;

 private:
  void reindex();

  Context& context_;
  uint64_t nextId_ = 1;
  std::vector<std::unique_ptr<RecordGroup>> groups_;
  std::unordered_map<DomainName, std::vector<const OwnedRecord*>, DomainNameHash> byName_;
  std::function<void(const RecordGroup&)> willChange_;
};

}  // namespace mox::mdns

#pragma once
// The records this host owns, and their defence on the link: a host name of its own
// ("<label>.local.") with A/AAAA records for each interface's addresses, and DNS-SD
// services (SRV, TXT and the PTR records of the type and of the service type
// enumeration). The work is shared out by role:
//  - OwnedRecords: the records, grouped by the name each group claims;
//  - Claims: probing, announcing, renaming on conflict, goodbyes;
//  - Answerer: answers to queries, unicast or multicast, now or later;
//  - OutgoingQueue: delayed multicast answers, merged, and the limit on repeats.
//
// Single-threaded (the main thread). Time is the context's; nothing here schedules.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Platform/MulticastDNS/Answerer.h"
#include "Platform/MulticastDNS/Claims.h"
#include "Platform/MulticastDNS/Context.h"
#include "Platform/MulticastDNS/Message.h"
#include "Platform/MulticastDNS/OutgoingQueue.h"
#include "Platform/MulticastDNS/OwnedRecords.h"

namespace mox::mdns {

class Responder {
 public:
  // Told the published label once probing has succeeded, and again after each rename.
  using PublishedHandler = RecordGroup::PublishedHandler;

  Responder(Context& context, std::string hostLabel);

  // Told each record this host stops owning when a service is removed or the responder
  // shuts down, announced or not; never the records it shares with other hosts (the
  // service type enumeration), which may still hold them.
  void setDidWithdraw(std::function<void(const ResourceRecord&)> listener) {
    didWithdraw_ = std::move(listener);
  }

  const DomainName& hostName() const { return owned_.host().name; }
  // Begins probing the host name (and anything added before).
  void start(DispatchTime now);
  bool started() const { return started_; }

  uint64_t addService(ServiceDescription description, PublishedHandler onPublished);
  // Sends goodbyes for the service if it was announced.
  void removeService(uint64_t id);
  // Replaces a service's TXT rdata and announces it again.
  void updateText(uint64_t id, std::string txt);
  // Goodbyes for everything announced; the responder then owns nothing.
  void shutdown();

  void handleQuery(const Message& query, const PacketSource& source, DispatchTime now);
  void handleResponse(const Message& response, const PacketSource& source, DispatchTime now);
  void interfacesChanged(DispatchTime now);

  void tick(DispatchTime now);
  DispatchTime nextDeadline() const;

 private:
  void withdraw(const RecordGroup& group);

  Context& context_;
  std::function<void(const ResourceRecord&)> didWithdraw_;
  bool started_ = false;
  OwnedRecords owned_;
  OutgoingQueue outgoing_;
  Claims claims_;
  Answerer answerer_;
};

}  // namespace mox::mdns

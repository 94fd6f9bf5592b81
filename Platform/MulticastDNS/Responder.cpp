#include "Platform/MulticastDNS/Responder.h"

#include <algorithm>

namespace mox::mdns {

namespace {

const DomainName& localDomain() {
  static const DomainName name = *DomainName::parse("local.");
  return name;
}

const DomainName& serviceEnumerationName() {
  static const DomainName name = *DomainName::parse("_services._dns-sd._udp.local.");
  return name;
}

constexpr double kProbeInterval = 0.250;
constexpr int kProbeCount = 3;
constexpr int kAnnouncementCount = 2;
constexpr uint16_t kOpcodeAndRcode = 0x780F;

// Cuts a UTF-8 string to at most `limit` bytes without splitting a character.
std::string truncateUTF8(const std::string& text, size_t limit) {
  if (text.size() <= limit) {
    return text;
  }
  size_t cut = limit;
  while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return text.substr(0, cut);
}

// Splits "base<open>N<close>" where N >= 2; nothing when the label has no such suffix.
std::optional<std::pair<std::string, unsigned long>> numberedSuffix(const std::string& label,
                                                                    std::string_view open,
                                                                    std::string_view close) {
  if (label.size() < open.size() + close.size() + 1 || !label.ends_with(close)) {
    return std::nullopt;
  }
  const size_t digitsEnd = label.size() - close.size();
  size_t digitsStart = digitsEnd;
  while (digitsStart > 0 && label[digitsStart - 1] >= '0' && label[digitsStart - 1] <= '9') {
    --digitsStart;
  }
  if (digitsStart == digitsEnd || digitsEnd - digitsStart > 6 || digitsStart < open.size() ||
      label.compare(digitsStart - open.size(), open.size(), open) != 0) {
    return std::nullopt;
  }
  const unsigned long number = std::stoul(label.substr(digitsStart, digitsEnd - digitsStart));
  if (number < 2) {
    return std::nullopt;
  }
  return std::make_pair(label.substr(0, digitsStart - open.size()), number);
}

std::string nextLabel(const std::string& label, std::string_view open, std::string_view close) {
  std::string base = label;
  unsigned long number = 2;
  if (auto numbered = numberedSuffix(label, open, close)) {
    base = numbered->first;
    number = numbered->second + 1;
  }
  const std::string suffix = std::string(open) + std::to_string(number) + std::string(close);
  return truncateUTF8(base, DomainName::kMaxLabel - suffix.size()) + suffix;
}

}  // namespace

std::string Responder::nextServiceLabel(const std::string& label) {
  return nextLabel(label, " (", ")");
}

std::string Responder::nextHostLabel(const std::string& label) {
  return nextLabel(label, "-", "");
}

std::optional<DomainName> Responder::instanceName(const std::string& label,
                                                  const DomainName& type) {
  return type.prepending(label);
}

Responder::Responder(Context& context, std::string hostLabel) : context_(context) {
  auto host = std::make_unique<Group>();
  host->id = 0;
  host->isHost = true;
  host->label = std::move(hostLabel);
  host->name = localDomain().prepending(host->label).value_or(localDomain());
  host->nextEvent = never();
  // Address records come at start(): the context's interfaces are not known before.
  groups_.push_back(std::move(host));
}

const DomainName& Responder::hostName() const {
  return hostGroup()->name;
}

void Responder::rebuildRecords(Group& group) {
  dropPending(group);
  group.records.clear();
  if (group.isHost) {
    group.name = localDomain().prepending(group.label).value_or(group.name);
    for (const auto& interface : context_.interfaces()) {
      for (const auto& address : interface.addresses) {
        group.records.push_back(Owned{
            ResourceRecord::address(group.name, address, kHostTTL), true, interface.index, {}});
      }
    }
    return;
  }
  group.name = instanceName(group.label, group.spec.type).value_or(group.name);
  group.records.push_back(Owned{
      ResourceRecord::service(group.name, SRVData{0, 0, group.spec.port, hostName()}, kHostTTL),
      true,
      0,
      {}});
  group.records.push_back(
      Owned{ResourceRecord::text(group.name, group.spec.txt, kServiceTTL), true, 0, {}});
  group.records.push_back(
      Owned{ResourceRecord::pointer(group.spec.type, group.name, kServiceTTL), false, 0, {}});
  group.records.push_back(
      Owned{ResourceRecord::pointer(serviceEnumerationName(), group.spec.type, kServiceTTL),
            false,
            0,
            {}});
}

void Responder::start(DispatchTime now) {
  started_ = true;
  rebuildRecords(*hostGroup());
  for (auto& group : groups_) {
    if (!group->isHost) {
      rebuildRecords(*group);
    }
    restartProbing(*group, now + context_.random(0, kProbeInterval));
  }
}

uint64_t Responder::addService(ServiceSpec spec, PublishedHandler onPublished) {
  auto group = std::make_unique<Group>();
  group->id = nextId_++;
  group->label = spec.instanceLabel;
  group->spec = std::move(spec);
  group->onPublished = std::move(onPublished);
  rebuildRecords(*group);
  if (started_) {
    // Probing starts after a random 0-250 ms so that hosts powered on together spread out.
    restartProbing(*group, context_.now() + context_.random(0, kProbeInterval));
  } else {
    group->nextEvent = never();
  }
  const uint64_t id = group->id;
  groups_.push_back(std::move(group));
  return id;
}

void Responder::removeService(uint64_t id) {
  for (auto it = groups_.begin() + 1; it != groups_.end(); ++it) {
    if ((*it)->id == id) {
      std::unique_ptr<Group> group = std::move(*it);
      groups_.erase(it);
      dropPending(*group);
      sendGoodbyes(*group);
      return;
    }
  }
}

void Responder::updateText(uint64_t id, std::string txt) {
  for (auto& group : groups_) {
    if (group->id != id || group->isHost) {
      continue;
    }
    group->spec.txt = std::move(txt);
    rebuildRecords(*group);
    if (group->state != State::probing) {
      // New rdata of a record already held by others is announced again (section 8.4).
      group->state = State::announcing;
      group->announcementsLeft = kAnnouncementCount;
      group->nextEvent = context_.now();
    }
    return;
  }
}

void Responder::shutdown() {
  // Services first, then the host name their SRV records point at.
  for (auto it = groups_.rbegin(); it != groups_.rend(); ++it) {
    dropPending(**it);
    sendGoodbyes(**it);
  }
  pending_.clear();
  groups_.resize(1);
  hostGroup()->announced = false;
  hostGroup()->state = State::probing;
  hostGroup()->nextEvent = never();
  started_ = false;
}

void Responder::dropPending(const Group& group) {
  for (auto& pending : pending_) {
    std::erase_if(pending.answers, [&](const Owned* owned) {
      return owned >= group.records.data() && owned < group.records.data() + group.records.size();
    });
  }
  std::erase_if(pending_, [](const Pending& pending) { return pending.answers.empty(); });
}

void Responder::restartProbing(Group& group, DispatchTime at) {
  group.state = State::probing;
  group.probesSent = 0;
  group.announcementsLeft = kAnnouncementCount;
  group.nextEvent = at;
}

void Responder::conflict(Group& group, DispatchTime now) {
  while (!group.conflicts.empty() && group.conflicts.front() + 10.0 < now) {
    group.conflicts.pop_front();
  }
  group.conflicts.push_back(now);
  group.label = group.isHost ? nextHostLabel(group.label) : nextServiceLabel(group.label);
  rebuildRecords(group);
  // RFC 6762 section 8.1: after fifteen conflicts within ten seconds, wait five seconds.
  const double delay = group.conflicts.size() >= 15 ? 5.0 : context_.random(0, kProbeInterval);
  restartProbing(group, now + delay);
  if (group.isHost) {
    // The services' SRV records name the host: they change with it.
    for (auto& service : groups_) {
      if (!service->isHost) {
        rebuildRecords(*service);
        restartProbing(*service, now + delay);
      }
    }
  }
}

void Responder::interfacesChanged(DispatchTime now) {
  if (!started_) {
    return;
  }
  // A link change means probing and announcing again (RFC 6762 section 8).
  start(now);
}

DispatchTime Responder::lastMulticastOn(const Owned& owned, uint32_t interfaceIndex) {
  for (const auto& [index, time] : owned.lastMulticast) {
    if (index == interfaceIndex) {
      return time;
    }
  }
  return DispatchTime{std::chrono::nanoseconds::min()};
}

void Responder::noteMulticast(const Owned& owned, uint32_t interfaceIndex, DispatchTime now) {
  for (auto& [index, time] : owned.lastMulticast) {
    if (index == interfaceIndex) {
      time = now;
      return;
    }
  }
  owned.lastMulticast.emplace_back(interfaceIndex, now);
}

// ---- Probing and announcing ----

void Responder::sendProbes(const std::vector<Group*>& groups, DispatchTime now) {
  (void)now;
  for (const auto& interface : context_.interfaces()) {
    MessageWriter writer(0, 0);
    for (const Group* group : groups) {
      // The QU bit: a defender's answer may come straight back to us (section 8.1).
      writer.add(Question{group->name, RecordType::ANY, kClassIN, true});
    }
    for (const Group* group : groups) {
      for (const auto& owned : group->records) {
        if (owned.unique && onInterface(owned, interface.index)) {
          writer.add(Section::authority, owned.record);
        }
      }
    }
    const auto packet = writer.finish();
    for (Family family : familiesOf(interface)) {
      context_.sendMulticast(packet, interface.index, family);
    }
  }
}

void Responder::announce(Group& group, DispatchTime now) {
  std::vector<const Owned*> all;
  for (const auto& owned : group.records) {
    all.push_back(&owned);
  }
  for (const auto& interface : context_.interfaces()) {
    std::vector<const Owned*> answers;
    for (const Owned* owned : all) {
      if (onInterface(*owned, interface.index)) {
        answers.push_back(owned);
      }
    }
    for (Family family : familiesOf(interface)) {
      sendRecords(answers, interface.index, family, now, false);
    }
  }
}

void Responder::sendGoodbyes(const Group& group) {
  if (!group.announced) {
    return;
  }
  const bool lastOfType = std::none_of(groups_.begin() + 1, groups_.end(), [&](const auto& other) {
    return other.get() != &group && !other->isHost && other->spec.type == group.spec.type &&
           other->announced;
  });
  for (const auto& interface : context_.interfaces()) {
    std::vector<const Owned*> answers;
    for (const auto& owned : group.records) {
      const bool enumeration = owned.record.name == serviceEnumerationName();
      if (onInterface(owned, interface.index) && (!enumeration || lastOfType)) {
        answers.push_back(&owned);
      }
    }
    for (Family family : familiesOf(interface)) {
      sendRecords(answers, interface.index, family, context_.now(), true);
    }
  }
}

void Responder::addAdditionals(const Owned& answer, uint32_t interfaceIndex,
                               std::vector<const Owned*>& additionals) const {
  // RFC 6763 section 12: a PTR brings the SRV, TXT and addresses; an SRV the addresses;
  // RFC 6762 section 6.2: an address record brings the host's other addresses.
  const auto addGroupRecords = [&](const Group& group, bool unique) {
    for (const auto& owned : group.records) {
      if (owned.unique == unique && onInterface(owned, interfaceIndex) && &owned != &answer) {
        additionals.push_back(&owned);
      }
    }
  };
  const uint16_t type = answer.record.type;
  if (type == RecordType::PTR) {
    for (const auto& group : groups_) {
      if (!group->isHost && answer.record.pointerTarget() == group->name) {
        addGroupRecords(*group, true);
        addGroupRecords(*hostGroup(), true);
      }
    }
  } else if (type == RecordType::SRV) {
    addGroupRecords(*hostGroup(), true);
  } else if (type == RecordType::A || type == RecordType::AAAA) {
    addGroupRecords(*hostGroup(), true);
  }
}

void Responder::sendRecords(const std::vector<const Owned*>& answers, uint32_t interfaceIndex,
                            Family family, DispatchTime now, bool goodbye) {
  if (answers.empty()) {
    return;
  }
  std::vector<const Owned*> additionals;
  if (!goodbye) {
    for (const Owned* answer : answers) {
      addAdditionals(*answer, interfaceIndex, additionals);
    }
  }
  const uint16_t flags = Flags::response | Flags::authoritative;
  MessageWriter writer(0, flags);
  const auto emit = [&] {
    const auto packet = writer.finish();
    context_.sendMulticast(packet, interfaceIndex, family);
    writer = MessageWriter(0, flags);
  };
  std::vector<const Owned*> written;
  for (const Owned* answer : answers) {
    ResourceRecord record = answer->record;
    record.cacheFlush = answer->unique;
    if (goodbye) {
      record.ttl = 0;
    }
    if (!writer.add(Section::answer, record)) {
      emit();
      writer.add(Section::answer, record);
    }
    written.push_back(answer);
    if (!goodbye) {
      noteMulticast(*answer, interfaceIndex, now);
    }
  }
  for (const Owned* additional : additionals) {
    if (std::find(written.begin(), written.end(), additional) != written.end()) {
      continue;
    }
    written.push_back(additional);
    ResourceRecord record = additional->record;
    record.cacheFlush = additional->unique;
    writer.add(Section::additional, record);  // additionals that do not fit are left out
  }
  emit();
}

// ---- Incoming ----

bool Responder::tieBreakLost(const Group& group, const Message& probe,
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
    if (owned.unique && onInterface(owned, interfaceIndex)) {
      ours.push_back(&owned.record);
    }
  }
  const auto byOrder = [](const ResourceRecord* a, const ResourceRecord* b) {
    return lexicographicCompare(*a, *b) < 0;
  };
  std::sort(theirs.begin(), theirs.end(), byOrder);
  std::sort(ours.begin(), ours.end(), byOrder);
  // RFC 6762 section 8.2: compare record by record; the first difference decides, and a
  // set that runs out first is the earlier one. Identical sets are our own probe.
  for (size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i) {
    const int order = lexicographicCompare(*ours[i], *theirs[i]);
    if (order != 0) {
      return order < 0;
    }
  }
  return ours.size() < theirs.size();
}

void Responder::handleQuery(const Message& query, const PacketSource& source, DispatchTime now) {
  if (!started_ || (query.flags & kOpcodeAndRcode) != 0) {
    return;
  }
  const uint32_t interfaceIndex = source.interfaceIndex;
  const bool isProbe = !query.authorities.empty();

  // Simultaneous probes (section 8.2).
  if (isProbe) {
    for (auto& group : groups_) {
      if (group->state != State::probing || group->probesSent == 0) {
        continue;
      }
      const bool asksForUs = std::any_of(query.questions.begin(), query.questions.end(),
                                         [&](const Question& q) { return q.name == group->name; });
      if (asksForUs && tieBreakLost(*group, query, interfaceIndex)) {
        // The winner goes on; we try the same name again in a second, and by then its
        // announcement makes ours a conflict if it still holds the name.
        restartProbing(*group, now + 1.0);
      }
    }
  }

  const bool legacy = source.endpoint.port != 5353;
  std::vector<const Owned*> multicastAnswers;
  std::vector<const Owned*> unicastAnswers;
  bool allUnique = true;
  for (const auto& question : query.questions) {
    for (const auto& group : groups_) {
      if (group->state == State::probing) {
        continue;
      }
      for (const auto& owned : group->records) {
        if (!onInterface(owned, interfaceIndex) || !owned.record.matches(question)) {
          continue;
        }
        // Known-answer suppression (section 7.1).
        const bool known =
            std::any_of(query.answers.begin(), query.answers.end(), [&](const ResourceRecord& r) {
              return r.sameRecord(owned.record) && r.ttl * 2 >= owned.record.ttl;
            });
        if (known) {
          continue;
        }
        if (legacy) {
          unicastAnswers.push_back(&owned);
          continue;
        }
        const bool recentlyMulticast =
            lastMulticastOn(owned, interfaceIndex) + owned.record.ttl / 4.0 > now;
        if (question.unicastResponse && recentlyMulticast && !isProbe) {
          unicastAnswers.push_back(&owned);
        } else {
          multicastAnswers.push_back(&owned);
          allUnique = allUnique && owned.unique;
        }
      }
    }
  }

  if (!unicastAnswers.empty()) {
    std::sort(unicastAnswers.begin(), unicastAnswers.end());
    unicastAnswers.erase(std::unique(unicastAnswers.begin(), unicastAnswers.end()),
                         unicastAnswers.end());
    // Legacy queriers get their id and question back, short TTLs and no cache-flush bit
    // (section 6.7).
    MessageWriter writer(legacy ? query.id : 0, Flags::response | Flags::authoritative);
    if (legacy) {
      for (const auto& question : query.questions) {
        writer.add(question);
      }
    }
    for (const Owned* owned : unicastAnswers) {
      ResourceRecord record = owned->record;
      record.cacheFlush = !legacy && owned->unique;
      if (legacy) {
        record.ttl = std::min<uint32_t>(record.ttl, 10);
      }
      writer.add(Section::answer, record);
    }
    std::vector<const Owned*> additionals;
    for (const Owned* owned : unicastAnswers) {
      addAdditionals(*owned, interfaceIndex, additionals);
    }
    for (const Owned* owned : additionals) {
      if (std::find(unicastAnswers.begin(), unicastAnswers.end(), owned) != unicastAnswers.end()) {
        continue;
      }
      ResourceRecord record = owned->record;
      record.cacheFlush = !legacy && owned->unique;
      if (legacy) {
        record.ttl = std::min<uint32_t>(record.ttl, 10);
      }
      writer.add(Section::additional, record);
    }
    context_.sendUnicast(writer.finish(), source.endpoint, interfaceIndex);
  }

  if (multicastAnswers.empty()) {
    return;
  }
  // Probe defence may repeat a record after 250 ms; otherwise once a second (section 6).
  const double minimumGap = isProbe ? 0.250 : 1.0;
  std::erase_if(multicastAnswers, [&](const Owned* owned) {
    return lastMulticastOn(*owned, interfaceIndex) + minimumGap > now;
  });
  if (multicastAnswers.empty()) {
    return;
  }
  double delay = 0;
  if (query.isTruncated()) {
    delay = context_.random(0.400, 0.500);  // more known answers may follow (section 7.2)
  } else if (!allUnique) {
    delay = context_.random(0.020, 0.120);
  }
  const DispatchTime sendAt = now + delay;
  for (auto& pending : pending_) {
    if (pending.interfaceIndex == interfaceIndex && pending.family == source.family) {
      pending.sendAt = std::min(pending.sendAt, sendAt);
      for (const Owned* owned : multicastAnswers) {
        if (std::find(pending.answers.begin(), pending.answers.end(), owned) ==
            pending.answers.end()) {
          pending.answers.push_back(owned);
        }
      }
      return;
    }
  }
  std::sort(multicastAnswers.begin(), multicastAnswers.end());
  multicastAnswers.erase(std::unique(multicastAnswers.begin(), multicastAnswers.end()),
                         multicastAnswers.end());
  pending_.push_back(Pending{interfaceIndex, source.family, sendAt, std::move(multicastAnswers)});
}

void Responder::handleResponse(const Message& response, const PacketSource& source,
                               DispatchTime now) {
  if (!started_ || (response.flags & kOpcodeAndRcode) != 0) {
    return;
  }
  const auto identicalToOurs = [&](const Group& group, const ResourceRecord& record) {
    return std::any_of(group.records.begin(), group.records.end(),
                       [&](const Owned& owned) { return owned.record.sameRecord(record); });
  };
  for (const auto* section : {&response.answers, &response.additionals, &response.authorities}) {
    for (const auto& record : *section) {
      // Duplicate answer suppression (section 7.4): someone else just said it.
      for (auto& pending : pending_) {
        if (pending.interfaceIndex == source.interfaceIndex) {
          std::erase_if(pending.answers, [&](const Owned* owned) {
            return owned->record.sameRecord(record) && record.ttl * 2 >= owned->record.ttl;
          });
        }
      }
      if (record.ttl == 0) {
        continue;
      }
      for (size_t i = 0; i < groups_.size(); ++i) {
        Group& group = *groups_[i];
        if (!(record.name == group.name) || identicalToOurs(group, record)) {
          continue;
        }
        if (group.state == State::probing) {
          // Any record of the name we probe, from someone else, means it is taken.
          conflict(group, now);
          continue;
        }
        const bool clashes = std::any_of(
            group.records.begin(), group.records.end(),
            [&](const Owned& owned) { return owned.unique && owned.record.sameRRSet(record); });
        if (clashes) {
          // A late conflict: probe again; a defender's answer then makes us rename.
          restartProbing(group, now);
        }
      }
    }
  }
  std::erase_if(pending_, [](const Pending& pending) { return pending.answers.empty(); });
}

// ---- Time ----

void Responder::tick(DispatchTime now) {
  if (!started_) {
    return;
  }
  std::vector<Group*> probing;
  std::vector<std::pair<PublishedHandler, std::string>> published;
  for (auto& group : groups_) {
    if (group->nextEvent > now) {
      continue;
    }
    switch (group->state) {
      case State::probing:
        if (group->probesSent < kProbeCount) {
          ++group->probesSent;
          probing.push_back(group.get());
          group->nextEvent = now + kProbeInterval;
          break;
        }
        group->state = State::announcing;
        [[fallthrough]];
      case State::announcing:
        announce(*group, now);
        group->announced = true;
        if (--group->announcementsLeft <= 0) {
          group->state = State::established;
          group->nextEvent = never();
        } else {
          group->nextEvent = now + 1.0;
        }
        if (group->onPublished && group->reportedLabel != group->label) {
          group->reportedLabel = group->label;
          published.emplace_back(group->onPublished, group->label);
        }
        break;
      case State::established:
        group->nextEvent = never();
        break;
    }
  }
  if (!probing.empty()) {
    sendProbes(probing, now);
  }
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->sendAt <= now) {
      Pending pending = std::move(*it);
      it = pending_.erase(it);
      sendRecords(pending.answers, pending.interfaceIndex, pending.family, now, false);
    } else {
      ++it;
    }
  }
  // Last: a handler may add or remove services.
  for (const auto& [handler, label] : published) {
    handler(label);
  }
}

DispatchTime Responder::nextDeadline() const {
  DispatchTime next = never();
  if (!started_) {
    return next;
  }
  for (const auto& group : groups_) {
    next = std::min(next, group->nextEvent);
  }
  for (const auto& pending : pending_) {
    next = std::min(next, pending.sendAt);
  }
  return next;
}

}  // namespace mox::mdns

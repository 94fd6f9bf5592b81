/*
 * Keeps a list of open questions and decides when each goes out, either by backoff or because a
 * cached answer nears its expiry. addInterest schedules a question, nextDeadline says when tick
 * must run next, and tick gathers what is due into one send, which builds the packets once and
 * multicasts them on the context's interfaces. Backoff state lives in active_, while the count of
 * refreshes sent lives in the cache entries. nextRefresh_ is lowered as records arrive and
 * recomputed once it has passed.
 */
#include "Platform/MulticastDNS/Querier.h"

#include <algorithm>

namespace mox::mdns {

std::vector<Family> familiesOf(const Interface& interface) {
  bool v4 = false;
  bool v6 = false;
  for (const auto& address : interface.addresses) {
    (address.family == Family::v4 ? v4 : v6) = true;
  }
  // With no address to go by, both families are tried rather than leaving the interface silent.
  if (!v4 && !v6) {
    return {Family::v4, Family::v6};
  }
  std::vector<Family> families;
  if (v4) families.push_back(Family::v4);
  if (v6) families.push_back(Family::v6);
  return families;
}

Querier::Active* Querier::find(const DomainName& name, uint16_t type) {
  for (auto& active : active_) {
    if (active.type == type && active.name == name) {
      return &active;
    }
  }
  return nullptr;
}

void Querier::addInterest(const DomainName& name, uint16_t type) {
  if (Active* active = find(name, type)) {
    ++active->interest;
    return;
  }
  // What we keep asking for stays in the cache through any burst of unrelated records.
  cache_.protect(name, type);
  const DispatchTime now = context_.now();
  // A random 20-120 ms first delay keeps hosts that start together from asking at once.
  active_.push_back(
      Active{name, type, 1, now + context_.random(0.020, 0.120), now, kFirstInterval});
  // Answers cached before the question was asked may need a refresh sooner than anything known so
  // far.
  for (const auto* entry : cache_.lookup(name, type, now)) {
    nextRefresh_ = std::min(nextRefresh_, refreshTime(*entry));
  }
}

void Querier::removeInterest(const DomainName& name, uint16_t type) {
  for (auto it = active_.begin(); it != active_.end(); ++it) {
    if (it->type == type && it->name == name) {
      if (--it->interest <= 0) {
        cache_.unprotect(name, type);
        active_.erase(it);
      }
      return;
    }
  }
}

DispatchTime Querier::refreshTime(const RecordCache::Entry& entry) const {
  if (entry.refreshesSent >= 4) {
    return never();
  }
  // 80%, 85%, 90%, 95% of the TTL, plus 1% so that not every host asks at the same instant.
  const double fraction = 0.81 + 0.05 * entry.refreshesSent;
  // With a TTL of 120 s the four refreshes fall 97.2, 103.2, 109.2 and 115.2 s after receipt.
  return entry.received + fraction * entry.record.ttl;
}

// Only lowers nextRefresh_. When a renewed record was the earliest, the old time stands and costs
// one tick that finds nothing to refresh and recomputes.
void Querier::observeRecord(const RecordCache::Entry& entry) {
  for (const auto& active : active_) {
    if (active.type == entry.record.type && active.name == entry.record.name) {
      nextRefresh_ = std::min(nextRefresh_, refreshTime(entry));
      return;
    }
  }
}

void Querier::recomputeRefresh(DispatchTime now) {
  nextRefresh_ = never();
  for (const auto& active : active_) {
    for (const auto* entry : cache_.lookup(active.name, active.type, now)) {
      nextRefresh_ = std::min(nextRefresh_, refreshTime(*entry));
    }
  }
}

DispatchTime Querier::nextDeadline() const {
  DispatchTime next = nextRefresh_;
  for (const auto& active : active_) {
    next = std::min(next, active.nextSend);
  }
  return next;
}

void Querier::restart(DispatchTime now) {
  for (auto& active : active_) {
    active.interval = kFirstInterval;
    // observeQuery measures the elapsed wait from lastSent, so it must move together with
    // nextSend.
    active.lastSent = now;
    active.nextSend = now + context_.random(0.020, 0.120);
  }
}

void Querier::tick(DispatchTime now) {
  std::vector<const Active*> due;
  for (auto& active : active_) {
    bool isDue = active.nextSend <= now;
    if (nextRefresh_ <= now) {
      for (auto* entry : cache_.lookupForUpdate(active.name, active.type, now)) {
        // A late tick passes several thresholds with one query: at 110 s of a 120 s TTL the count
        // goes from 0 to 3, and the next refresh is due at 115.2 s.
        while (refreshTime(*entry) <= now) {
          ++entry->refreshesSent;
          isDue = true;
        }
      }
    }
    if (isDue) {
      // A refresh alone leaves the backoff where it is. A question first sent at 0.05 s goes out
      // again at 1.05, 3.05 and 7.05 s, until the interval stops at kMaxInterval.
      if (active.nextSend <= now) {
        active.nextSend = now + active.interval;
        active.interval = std::min(active.interval * 2, kMaxInterval);
      }
      active.lastSent = now;
      // These pointers into active_ hold only while no question is added or removed, so send must
      // run before either.
      due.push_back(&active);
    }
  }
  if (nextRefresh_ <= now) {
    recomputeRefresh(now);
  }
  if (!due.empty()) {
    send(due, now);
  }
}

void Querier::send(const std::vector<const Active*>& due, DispatchTime now) {
  std::vector<std::vector<uint8_t>> packets;
  MessageWriter writer(0, 0);
  for (const auto* active : due) {
    if (!writer.add(Question{active->name, active->type, kClassIN, false})) {
      packets.push_back(writer.finish());
      writer = MessageWriter(0, 0);
      writer.add(Question{active->name, active->type, kClassIN, false});
    }
  }
  // Known answers: what we hold with more than half its TTL left (RFC 6762 section 7.1).
  for (const auto* active : due) {
    for (const auto* entry : cache_.lookup(active->name, active->type, now)) {
      const uint32_t remaining = entry->remainingTTL(now);
      // With a TTL of 120 s, 61 s left is listed and 60 s is not, so responders still answer and
      // renew the older record.
      if (remaining * 2 <= entry->record.ttl) {
        continue;
      }
      ResourceRecord known = entry->record;
      known.ttl = remaining;
      known.cacheFlush = false;
      if (writer.add(Section::answer, known)) {
        continue;
      }
      // The packet being written counts too: with seven finished it is the eighth and last, and
      // answers that do not fit are dropped.
      if (packets.size() + 1 >= kMaxPacketsPerQuery) {
        break;
      }
      // The bit goes on the packet being closed, to say that more known answers follow. The last
      // packet goes without it.
      writer.setFlags(Flags::truncated);
      packets.push_back(writer.finish());
      writer = MessageWriter(0, 0);
      writer.add(Section::answer, known);
    }
  }
  packets.push_back(writer.finish());
  for (const auto& interface : context_.interfaces()) {
    for (Family family : familiesOf(interface)) {
      for (const auto& packet : packets) {
        context_.sendMulticast(packet, interface.index, family);
      }
    }
  }
}

void Querier::observeQuery(const Message& query, DispatchTime now) {
  for (const auto& question : query.questions) {
    // The reply to such a question may go to the asker alone, so it cannot stand in for ours.
    if (question.unicastResponse) {
      continue;
    }
    Active* active = find(question.name, question.type);
    if (!active) {
      continue;
    }
    // Our own query looped back arrives right after we sent it; only a query that comes
    // in the second half of our wait stands in for the one we are about to send.
    const auto wait = active->nextSend.uptime - active->lastSent.uptime;
    // If we sent at 10 s and are due at 14 s, a query heard before 12 s is ignored.
    if (now.uptime - active->lastSent.uptime < wait / 2) {
      continue;
    }
    // A known answer we lack would keep responders from sending the very record we need. Answers
    // to other questions do not matter, and a query without known answers passes.
    const bool theirsWithinOurs =
        std::all_of(query.answers.begin(), query.answers.end(), [&](const ResourceRecord& r) {
          return !question.matches(r.name, r.type, r.rrclass) || cache_.find(r) != nullptr;
        });
    if (!theirsWithinOurs) {
      continue;
    }
    // Their query counts as our own send, so the backoff advances just as in tick.
    active->lastSent = now;
    active->nextSend = now + active->interval;
    active->interval = std::min(active->interval * 2, kMaxInterval);
  }
}

}  // namespace mox::mdns

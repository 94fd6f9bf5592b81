/*
 * Holds multicast answers in batches, one send time per batch, and filters them against each
 * record's log of past multicasts. schedule() places answers, the known-answer and other-responder
 * paths take them out again, and tick() moves due batches through send() to sendNow(), which
 * builds the packets and updates the log that later calls consult. Items point at records owned
 * elsewhere, so forget() has to run before a group's records are destroyed.
 */
#include "Platform/MulticastDNS/OutgoingQueue.h"

#include <algorithm>

#include "Platform/MulticastDNS/ResponseBuilder.h"

namespace mox::mdns {

namespace {

double secondsBetween(DispatchTime from, DispatchTime to) {
  return std::chrono::duration<double>(to.uptime - from.uptime).count();
}

// Multicast on this interface and family within the last `interval` seconds.
bool multicastWithin(const OwnedRecord& record, uint32_t interfaceIndex, Family family,
                     DispatchTime now, double interval) {
  const auto last = record.lastMulticast(interfaceIndex, family);
  // The comparison is strict: a record sent at 10.0 with an interval of 1 may go again at exactly
  // 11.0, the time schedule() gives a postponed answer.
  return last && *last + interval > now;
}

}  // namespace

OutgoingQueue::OutgoingQueue(Context& context, const OwnedRecords& owned)
    : context_(context), owned_(owned) {}

void OutgoingQueue::sendNow(std::span<const OwnedRecord* const> records, uint32_t interfaceIndex,
                            Family family, DispatchTime now, bool goodbye) {
  ResponseBuilder builder(owned_, Audience::multicast);
  // Additionals use the full one-second interval even when the answers themselves go out in
  // defence against a probe.
  builder.setSkipAdditional([&](const OwnedRecord& record) {
    return multicastWithin(record, interfaceIndex, family, now, kRepeatInterval);
  });
  const BuiltResponse response = builder.build(records, interfaceIndex, goodbye);
  for (const auto& packet : response.packets) {
    context_.sendMulticast(packet, interfaceIndex, family);
  }
  // Goodbyes are not logged, so they do not hold back a later multicast of the same record.
  if (!goodbye) {
    for (const OwnedRecord* record : response.written) {
      record->noteMulticast(interfaceIndex, family, now);
    }
  }
}

void OutgoingQueue::schedule(std::span<const OwnedRecord* const> answers, const Request& request) {
  const double interval = request.probeDefence ? kProbeDefenceInterval : kRepeatInterval;
  for (const OwnedRecord* answer : answers) {
    DispatchTime earliest = request.earliest;
    DispatchTime latest = request.latest;
    // With a last multicast at 10.0 and a window of 10.4 to 10.5, both ends move to 11.0. A probe
    // defence could go from 10.25, so its window stays as it is.
    if (auto last = answer->lastMulticast(request.interfaceIndex, request.family);
        last && *last + interval > earliest) {
      // Everyone on the link heard it less than a second ago: it goes again once the
      // second is over.
      earliest = *last + interval;
      latest = std::max(latest, earliest);
    }
    auto batch = std::find_if(batches_.begin(), batches_.end(), [&](const Batch& b) {
      return b.interfaceIndex == request.interfaceIndex && b.family == request.family &&
             b.sendAt >= earliest && b.sendAt <= latest;
    });
    if (batch == batches_.end()) {
      DispatchTime sendAt = earliest;
      if (latest > earliest) {
        // The random point is drawn once, when the batch is created; answers that join later take
        // over its time.
        sendAt = earliest + context_.random(0, secondsBetween(earliest, latest));
      }
      batches_.push_back(Batch{request.interfaceIndex, request.family, sendAt, {}});
      // push_back may reallocate the vector, so the iterator is taken afresh.
      batch = batches_.end() - 1;
    }
    auto item = std::find_if(batch->items.begin(), batch->items.end(),
                             [&](const Item& i) { return i.record == answer; });
    if (item == batch->items.end()) {
      batch->items.push_back(Item{answer, {request.querier}, request.probeDefence});
      continue;
    }
    // One probe defence among the requests is enough to give the shared item the shorter interval
    // when it is sent.
    item->probeDefence = item->probeDefence || request.probeDefence;
    if (std::find(item->waiting.begin(), item->waiting.end(), request.querier) ==
        item->waiting.end()) {
      item->waiting.push_back(request.querier);
    }
  }
}

void OutgoingQueue::knownBy(const OwnedRecord& record, uint32_t interfaceIndex,
                            const Endpoint& querier) {
  // Items start with one querier, so a waiting list can only run empty here, and the sweep is
  // skipped unless one did. The family is not compared, only interface, record and querier.
  bool emptied = false;
  for (auto& batch : batches_) {
    if (batch.interfaceIndex != interfaceIndex) {
      continue;
    }
    for (auto& item : batch.items) {
      if (item.record == &record) {
        std::erase(item.waiting, querier);
        emptied = emptied || item.waiting.empty();
      }
    }
  }
  if (emptied) {
    dropEmpty();
  }
}

void OutgoingQueue::heardFromOthers(const OwnedRecord& record, uint32_t interfaceIndex,
                                    Family family) {
  for (auto& batch : batches_) {
    if (batch.interfaceIndex == interfaceIndex && batch.family == family) {
      std::erase_if(batch.items, [&](const Item& item) { return item.record == &record; });
    }
  }
  dropEmpty();
}

void OutgoingQueue::forget(const RecordGroup& group) {
  for (auto& batch : batches_) {
    // This reads the group through the record pointer, so the records must still be alive.
    std::erase_if(batch.items, [&](const Item& item) { return item.record->group == &group; });
  }
  dropEmpty();
}

void OutgoingQueue::dropEmpty() {
  for (auto& batch : batches_) {
    // Items go first, because removing them is what can leave a batch empty.
    std::erase_if(batch.items, [](const Item& item) { return item.waiting.empty(); });
  }
  std::erase_if(batches_, [](const Batch& batch) { return batch.items.empty(); });
}

void OutgoingQueue::tick(DispatchTime now) {
  std::vector<Batch> due;
  for (auto it = batches_.begin(); it != batches_.end();) {
    if (it->sendAt <= now) {
      due.push_back(std::move(*it));
      it = batches_.erase(it);
    } else {
      ++it;
    }
  }
  // Earliest first: if two due batches hold the same record, the first one logs it and send()
  // drops it from the second.
  std::sort(due.begin(), due.end(),
            [](const Batch& a, const Batch& b) { return a.sendAt < b.sendAt; });
  for (const auto& batch : due) {
    send(batch, now);
  }
}

void OutgoingQueue::send(const Batch& batch, DispatchTime now) {
  std::vector<const OwnedRecord*> answers;
  for (const auto& item : batch.items) {
    const double interval = item.probeDefence ? kProbeDefenceInterval : kRepeatInterval;
    // The check is repeated here because the record may have gone out since it was queued, in an
    // announcement or another batch. If it was multicast at 10.2, an ordinary answer due at 10.5
    // is dropped, but a probe defence still goes.
    if (!multicastWithin(*item.record, batch.interfaceIndex, batch.family, now, interval)) {
      answers.push_back(item.record);
    }
  }
  if (!answers.empty()) {
    sendNow(answers, batch.interfaceIndex, batch.family, now, false);
  }
}

DispatchTime OutgoingQueue::nextDeadline() const {
  // An empty queue yields never(), so it asks for no wake-up.
  DispatchTime next = never();
  for (const auto& batch : batches_) {
    next = std::min(next, batch.sendAt);
  }
  return next;
}

}  // namespace mox::mdns

#pragma once
// The questions this host asked with the unicast-response bit set (its probes, and any
// query that wants a direct answer), each remembered for a short while. A response sent
// straight to one of our addresses is believed only when it answers one of them on the
// interface it was asked on (RFC 6762 sections 6.7 and 11): anything else is a host
// talking to us unasked, and a forged unicast answer is the cheapest way to plant records.
//
// Single-threaded (the main thread). Time is passed in.
#include <cstdint>
#include <deque>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/MulticastDNS/Message.h"

namespace mox::mdns {

class AskedQuestions {
 public:
  // How long an answer may take to come back. Responders answer within 500 ms at most
  // (a truncated query's delay); the rest allows for a slow or busy link.
  static constexpr double kAnswerWindow = 2.0;

  // Notes the questions of a query this host sent.
  void note(const Message& query, uint32_t interfaceIndex, DispatchTime now);
  // Whether a record of the response answers a question asked on `interfaceIndex` within
  // the window.
  bool answers(const Message& response, uint32_t interfaceIndex, DispatchTime now) const;
  // Whether `record` answers such a question.
  bool answers(const ResourceRecord& record, uint32_t interfaceIndex, DispatchTime now) const;
  // Whether any question is still within the window at `now`: most packets find none.
  bool anyOpen(DispatchTime now) const {
    return !asked_.empty() && now <= latest_ + kAnswerWindow;
  }

 private:
  struct Asked {
    Question question;
    uint32_t interfaceIndex;
    DispatchTime at;
  };
  std::deque<Asked> asked_;  // oldest first
  DispatchTime latest_{};    // when the newest was asked
};

}  // namespace mox::mdns

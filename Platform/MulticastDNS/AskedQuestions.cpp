/*
 * Remembers the questions sent with the unicast-response bit and matches incoming records against
 * them by name, type, class, interface and age. One matching answer record is enough for a whole
 * response.
 */
#include "Platform/MulticastDNS/AskedQuestions.h"

#include <algorithm>

namespace mox::mdns {

void AskedQuestions::note(const Message& query, uint32_t interfaceIndex, DispatchTime now) {
  // Entries are dropped only here, so matching checks the age again; both keep one exactly 2.0 s
  // old. Stopping at the front relies on callers passing non-decreasing times.
  while (!asked_.empty() && asked_.front().at + kAnswerWindow < now) {
    asked_.pop_front();
  }
  for (const auto& question : query.questions) {
    if (question.unicastResponse) {
      asked_.push_back(Asked{question, interfaceIndex, now});
      latest_ = now;
    }
  }
}

bool AskedQuestions::answers(const Message& response, uint32_t interfaceIndex,
                             DispatchTime now) const {
  if (!anyOpen(now)) {
    return false;
  }
  return std::any_of(
      response.answers.begin(), response.answers.end(),
      [&](const ResourceRecord& record) { return answers(record, interfaceIndex, now); });
}

bool AskedQuestions::answers(const ResourceRecord& record, uint32_t interfaceIndex,
                             DispatchTime now) const {
  return std::any_of(asked_.begin(), asked_.end(), [&](const Asked& asked) {
    return asked.interfaceIndex == interfaceIndex && now <= asked.at + kAnswerWindow &&
           asked.question.matches(record.name, record.type, record.rrclass);
  });
}

}  // namespace mox::mdns

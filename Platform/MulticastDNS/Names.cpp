/*
 * Parses service types, joins labels to domains, and works out the label to try after a conflict.
 * Both public renaming functions go through nextLabel, which strips an existing counter, raises it
 * and appends it again, cutting the base so that the result still fits in one label. The name
 * builders lean on DomainName for length checks and pass a failure on as nothing, except hostName,
 * which falls back to the bare domain.
 */
#include "Platform/MulticastDNS/Names.h"

#include <cstdint>
#include <string_view>
#include <utility>

namespace mox::mdns::names {

namespace {

// Cuts a UTF-8 string to at most `limit` bytes without splitting a character.
std::string truncateUTF8(const std::string& text, size_t limit) {
  if (text.size() <= limit) {
    return text;
  }
  size_t cut = limit;
  // text[cut] is the first byte left out. If it is a continuation byte, the cut falls inside a
  // character, so it moves back until that character's lead byte is left out too.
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
  // Six digits at most keep std::stoul far from overflow, which would throw. The check against
  // open.size() must come before compare, whose start position would otherwise wrap below zero.
  if (digitsStart == digitsEnd || digitsEnd - digitsStart > 6 || digitsStart < open.size() ||
      label.compare(digitsStart - open.size(), open.size(), open) != 0) {
    return std::nullopt;
  }
  const unsigned long number = std::stoul(label.substr(digitsStart, digitsEnd - digitsStart));
  // "host-1" does not count as numbered, so its successor is "host-1-2", while "host-2" gives
  // "host-3".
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
  // A 63-byte label with " (2)" appended keeps at most 59 bytes of its base.
  return truncateUTF8(base, DomainName::kMaxLabel - suffix.size()) + suffix;
}

}  // namespace

const DomainName& localDomain() {
  static const DomainName name = *DomainName::parse("local.");
  return name;
}

const DomainName& serviceEnumeration() {
  static const DomainName name = *DomainName::parse("_services._dns-sd._udp.local.");
  return name;
}

std::optional<DomainName> serviceType(std::string_view type, std::string_view domain) {
  auto typeName = DomainName::parse(type);
  if (!typeName || typeName->labelCount() != 2) {
    return std::nullopt;
  }
  const auto labels = typeName->labels();
  // The size check rejects a bare "_", which has no service name after the underscore.
  if (labels[0].size() < 2 || labels[0][0] != '_' ||
      !(equalsIgnoringASCIICase(labels[1], "_tcp") || equalsIgnoringASCIICase(labels[1], "_udp"))) {
    return std::nullopt;
  }
  auto domainName = domain.empty() ? localDomain() : DomainName::parse(domain);
  if (!domainName || domainName->isRoot()) {
    return std::nullopt;
  }
  return typeName->appending(*domainName);
}

DomainName hostName(const std::string& label) {
  return localDomain().prepending(label).value_or(localDomain());
}

std::optional<DomainName> instanceName(const std::string& label, const DomainName& type) {
  return type.prepending(label);
}

std::string nextServiceLabel(const std::string& label) {
  return nextLabel(label, " (", ")");
}

std::string nextHostLabel(const std::string& label) {
  return nextLabel(label, "-", "");
}

bool ConflictHistory::noteAndCheckLimit(DispatchTime now) {
  // Only the front is checked, so calls must come with non-decreasing times. The new conflict is
  // counted before the comparison: the fifteenth one already returns true.
  while (!times_.empty() && times_.front() + 10.0 < now) {
    times_.pop_front();
  }
  times_.push_back(now);
  return times_.size() >= 15;
}

}  // namespace mox::mdns::names

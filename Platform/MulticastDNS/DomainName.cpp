/*
 * Builds, splits, compares and hashes DNS names stored as one string of length-prefixed labels,
 * without the closing zero byte, so the root is the empty string. Text goes through parse into
 * fromLabels, which checks label and total sizes; prepending and appending check sizes themselves
 * before joining bytes. The methods that walk a name trust its length bytes and step from one to
 * the next. Equality, ordering and hashing ignore ASCII case, and equal names hash alike.
 */
#include "Platform/MulticastDNS/DomainName.h"

#include <algorithm>
#include <cstring>

namespace mox::mdns {

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  // Names usually repeat with the same case: compare bytes first.
  if (std::memcmp(a.data(), b.data(), a.size()) == 0) {
    return true;
  }
  // Whole wire forms can be compared here: DNS length bytes are at most 63, below 'A' (65), so
  // lowercasing leaves them alone.
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(static_cast<uint8_t>(a[i])) != asciiLower(static_cast<uint8_t>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::optional<DomainName> DomainName::fromLabels(const std::vector<std::string>& labels) {
  std::string wire;
  for (const auto& label : labels) {
    // An empty label would write a zero length byte, which ends a name on the wire.
    if (label.empty() || label.size() > kMaxLabel) {
      return std::nullopt;
    }
    wire.push_back(static_cast<char>(label.size()));
    wire += label;
  }
  // The extra 1 counts the closing zero byte, which the stored form leaves out.
  if (wire.size() + 1 > kMaxWire) {
    return std::nullopt;
  }
  return DomainName(std::move(wire));
}

std::optional<DomainName> DomainName::parse(std::string_view dotted) {
  std::vector<std::string> labels;
  std::string current;
  bool escaped = false;
  for (char c : dotted) {
    // The character after a backslash is taken literally, so "a\.b.local" gives the two labels
    // "a.b" and "local".
    if (escaped) {
      current.push_back(c);
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '.') {
      if (current.empty()) {
        return std::nullopt;
      }
      labels.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (escaped) {
    return std::nullopt;
  }
  // Nothing is left over after a trailing dot, so "a.local." and "a.local" parse alike.
  if (!current.empty()) {
    labels.push_back(std::move(current));
  }
  if (labels.empty() && dotted != "." && !dotted.empty()) {
    return std::nullopt;
  }
  return fromLabels(labels);
}

std::optional<DomainName> DomainName::prepending(std::string_view label) const {
  // The 2 is the new length byte plus the closing zero. The label is taken raw, so a dot inside it
  // stays data.
  if (label.empty() || label.size() > kMaxLabel || wire_.size() + label.size() + 2 > kMaxWire) {
    return std::nullopt;
  }
  std::string wire;
  wire.reserve(wire_.size() + label.size() + 1);
  wire.push_back(static_cast<char>(label.size()));
  wire += label;
  wire += wire_;
  return DomainName(std::move(wire));
}

std::optional<DomainName> DomainName::appending(const DomainName& suffix) const {
  if (wire_.size() + suffix.wire_.size() + 1 > kMaxWire) {
    return std::nullopt;
  }
  return DomainName(wire_ + suffix.wire_);
}

std::vector<std::string> DomainName::labels() const {
  std::vector<std::string> result;
  for (size_t i = 0; i < wire_.size();) {
    const size_t length = static_cast<uint8_t>(wire_[i]);
    result.emplace_back(wire_.substr(i + 1, length));
    i += length + 1;
  }
  return result;
}

std::string_view DomainName::firstLabel() const {
  if (wire_.empty()) {
    return {};
  }
  return std::string_view(wire_).substr(1, static_cast<uint8_t>(wire_[0]));
}

DomainName DomainName::parent() const {
  if (wire_.empty()) {
    return {};
  }
  return DomainName(wire_.substr(static_cast<uint8_t>(wire_[0]) + size_t{1}));
}

size_t DomainName::labelCount() const {
  size_t count = 0;
  for (size_t i = 0; i < wire_.size(); i += static_cast<uint8_t>(wire_[i]) + size_t{1}) {
    ++count;
  }
  return count;
}

bool DomainName::endsWith(const DomainName& suffix) const {
  if (suffix.wire_.size() > wire_.size()) {
    return false;
  }
  // Walk label boundaries so that a suffix never starts inside a label.
  const size_t start = wire_.size() - suffix.wire_.size();
  // For "xlocal" (7 bytes) and the suffix "local" (6 bytes), start is 1; the walk steps from 0 to
  // 7, passes it and fails. An empty suffix matches at the very end.
  for (size_t i = 0; i <= wire_.size(); i += static_cast<uint8_t>(wire_[i]) + size_t{1}) {
    if (i == start) {
      return equalsIgnoringASCIICase(std::string_view(wire_).substr(start), suffix.wire_);
    }
    if (i > start || i == wire_.size()) {
      return false;
    }
  }
  return false;
}

std::string DomainName::toString() const {
  std::string text;
  for (size_t i = 0; i < wire_.size();) {
    const size_t length = static_cast<uint8_t>(wire_[i]);
    for (size_t j = i + 1; j <= i + length; ++j) {
      // Escaped so that parse reads a non-root name back into the same labels.
      if (wire_[j] == '.' || wire_[j] == '\\') {
        text.push_back('\\');
      }
      text.push_back(wire_[j]);
    }
    text.push_back('.');
    i += length + 1;
  }
  return text.empty() ? "." : text;
}

bool operator==(const DomainName& a, const DomainName& b) {
  return equalsIgnoringASCIICase(a.wire_, b.wire_);
}

size_t DomainName::hash() const {
  // Eight bytes at a time with bit 0x20 set in each: letters hash alike in either case
  // (so do a few other pairs, which equality then tells apart).
  constexpr uint64_t kFold = 0x2020202020202020ULL;
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
  uint64_t h = wire_.size() * kMultiplier;
  size_t i = 0;
  for (; i + 8 <= wire_.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, wire_.data() + i, 8);
    h = (h ^ (word | kFold)) * kMultiplier;
    // Multiplication carries differences only towards the high bits; the shift brings them back
    // down.
    h ^= h >> 29;
  }
  if (i < wire_.size()) {
    uint64_t word = 0;
    std::memcpy(&word, wire_.data() + i, wire_.size() - i);
    h = (h ^ (word | kFold)) * kMultiplier;
    h ^= h >> 29;
  }
  return static_cast<size_t>(h);
}

// Orders by wire bytes, so a shorter first label sorts first: "b" (1, 'b') comes before "aa" (2,
// 'a', 'a'). The result is 0 exactly when operator== holds.
int DomainName::compare(const DomainName& a, const DomainName& b) {
  const size_t n = std::min(a.wire_.size(), b.wire_.size());
  for (size_t i = 0; i < n; ++i) {
    const uint8_t x = asciiLower(static_cast<uint8_t>(a.wire_[i]));
    const uint8_t y = asciiLower(static_cast<uint8_t>(b.wire_[i]));
    if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  if (a.wire_.size() == b.wire_.size()) {
    return 0;
  }
  return a.wire_.size() < b.wire_.size() ? -1 : 1;
}

}  // namespace mox::mdns

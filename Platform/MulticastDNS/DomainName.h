#pragma once
// A DNS name as a value: its labels in uncompressed wire form (length byte, bytes, ...,
// without the final root byte). Labels are bytes: instance names may hold spaces, dots
// and UTF-8. Comparison and hashing ignore ASCII case, as DNS does (RFC 6762 section 16).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mox::mdns {

class DomainName {
 public:
  static constexpr size_t kMaxLabel = 63;
  // Wire length including every length byte and the root byte.
  static constexpr size_t kMaxWire = 255;

  DomainName() = default;  // the root name

  // Nothing when a label is empty or longer than 63 bytes, or the name exceeds 255 bytes.
  static std::optional<DomainName> fromLabels(const std::vector<std::string>& labels);
  // Dotted text, "_mox-karaoke._tcp.local." (trailing dot optional; "\." and "\\" escape).
  static std::optional<DomainName> parse(std::string_view dotted);
  // Wire labels without the root byte; trusted (already checked) input.
  static DomainName fromWire(std::string wire) { return DomainName(std::move(wire)); }

  // This name with `label` in front; nothing when it would be too long or the label is bad.
  std::optional<DomainName> prepending(std::string_view label) const;
  // This name followed by `suffix`.
  std::optional<DomainName> appending(const DomainName& suffix) const;

  std::vector<std::string> labels() const;
  std::string_view firstLabel() const;
  // The name without its first label.
  DomainName parent() const;
  size_t labelCount() const;
  bool isRoot() const { return wire_.empty(); }
  // True when the last labels of this name equal `suffix`.
  bool endsWith(const DomainName& suffix) const;

  // Dotted text with a trailing dot, dots and backslashes in labels escaped.
  std::string toString() const;

  // Uncompressed wire form without the root byte.
  const std::string& wire() const { return wire_; }
  size_t wireLength() const { return wire_.size() + 1; }

  friend bool operator==(const DomainName& a, const DomainName& b);
  size_t hash() const;
  // ASCII-case-insensitive order of the wire bytes.
  static int compare(const DomainName& a, const DomainName& b);

 private:
  explicit DomainName(std::string wire) : wire_(std::move(wire)) {}
  std::string wire_;
};

struct DomainNameHash {
  size_t operator()(const DomainName& name) const { return name.hash(); }
};

inline uint8_t asciiLower(uint8_t c) {
  return (c >= 'A' && c <= 'Z') ? uint8_t(c + 32) : c;
}
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b);

}  // namespace mox::mdns

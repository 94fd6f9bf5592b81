#pragma once
// Questions and resource records as values. A record keeps its rdata uncompressed, so
// records compare byte for byte (known answers, conflicts, the probe tie-break of
// RFC 6762 section 8.2) and typed views decode it on demand.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/MulticastDNS/DomainName.h"
#include "Platform/MulticastDNS/Transport.h"

namespace mox::mdns {

namespace RecordType {
inline constexpr uint16_t A = 1;
inline constexpr uint16_t PTR = 12;
inline constexpr uint16_t TXT = 16;
inline constexpr uint16_t AAAA = 28;
inline constexpr uint16_t SRV = 33;
inline constexpr uint16_t NSEC = 47;
inline constexpr uint16_t ANY = 255;
}  // namespace RecordType

inline constexpr uint16_t kClassIN = 1;

struct Question {
  DomainName name;
  uint16_t type = RecordType::ANY;
  uint16_t qclass = kClassIN;
  bool unicastResponse = false;  // the QU bit (RFC 6762 section 5.4)

  // The question asks for `type`/`rrclass` of `recordName`.
  bool matches(const DomainName& recordName, uint16_t recordType, uint16_t recordClass) const;
};

struct SRVData {
  uint16_t priority = 0;
  uint16_t weight = 0;
  uint16_t port = 0;
  DomainName target;
};

struct ResourceRecord {
  DomainName name;
  uint16_t type = 0;
  uint16_t rrclass = kClassIN;
  bool cacheFlush = false;  // top bit of the class (RFC 6762 section 10.2)
  uint32_t ttl = 0;
  std::string rdata;  // uncompressed

  static ResourceRecord address(DomainName name, const IPAddress& address, uint32_t ttl);
  static ResourceRecord pointer(DomainName name, const DomainName& target, uint32_t ttl);
  static ResourceRecord service(DomainName name, const SRVData& srv, uint32_t ttl);
  static ResourceRecord text(DomainName name, std::string txt, uint32_t ttl);
  // Lists the types that exist for `name` (RFC 6762 section 6.1); types below 256 only.
  static ResourceRecord nsec(DomainName name, const std::vector<uint16_t>& types, uint32_t ttl);

  // Typed views; nothing when the type differs (parsed records are checked at decoding).
  std::optional<IPAddress> addressValue() const;
  std::optional<DomainName> pointerTarget() const;
  std::optional<SRVData> serviceValue() const;
  std::vector<uint16_t> nsecTypes() const;

  // Same name, type, class and rdata: the same record whatever its TTL.
  bool sameRecord(const ResourceRecord& other) const;
  bool sameRRSet(const ResourceRecord& other) const;
  bool matches(const Question& question) const { return question.matches(name, type, rrclass); }
};

// Reads an uncompressed name at `offset` of `bytes`; advances `offset`.
std::optional<DomainName> readUncompressedName(std::string_view bytes, size_t& offset);

// The tie-break order of RFC 6762 section 8.2: class, then type, then rdata bytes.
int lexicographicCompare(const ResourceRecord& a, const ResourceRecord& b);

}  // namespace mox::mdns

/*
 * Turns typed values into DNS rdata bytes and back. The factory functions write rdata through
 * put16 and putName, and the typed views read it through get16 and readUncompressedName, so each
 * pair has to agree on the layout byte for byte. Names are written in full, which lets the
 * comparisons at the end work on raw bytes. The views check type and length before they touch the
 * bytes and return nothing when either is wrong.
 */
#include "Platform/MulticastDNS/ResourceRecord.h"

#include <algorithm>
#include <cstring>

namespace mox::mdns {

// Type and class each have a wildcard, 255, on the question's side only. A question for ANY in
// class 1 matches an A record of class 1, while an AAAA question does not. The name comes last, so
// the integer tests settle most mismatches first.
bool Question::matches(const DomainName& recordName, uint16_t recordType,
                       uint16_t recordClass) const {
  return (type == RecordType::ANY || type == recordType) &&
         (qclass == 255 || qclass == recordClass) && name == recordName;
}

namespace {

// High byte first, as DNS requires: 5353 (0x14e9) becomes 0x14, 0xe9.
void put16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value & 0xff));
}

// The wire form kept by DomainName lacks the final zero byte (the root label), so it is added
// here. readUncompressedName drops it again.
void putName(std::string& out, const DomainName& name) {
  out += name.wire();
  out.push_back('\0');
}

// The caller must make sure that offset + 1 is inside `bytes`. The casts matter: where char is
// signed, a byte of 0x80 or more would otherwise extend its sign into the high byte.
uint16_t get16(std::string_view bytes, size_t offset) {
  return static_cast<uint16_t>((static_cast<uint8_t>(bytes[offset]) << 8) |
                               static_cast<uint8_t>(bytes[offset + 1]));
}

}  // namespace

// Walks the labels until the zero byte and leaves `offset` just past it. For 3 "foo" 5 "local" 0
// read from 0, the offset goes 4, 10, 11. On failure the offset stays at the label that could not
// be read, so callers must not go on from it.
std::optional<DomainName> readUncompressedName(std::string_view bytes, size_t& offset) {
  std::string wire;
  for (;;) {
    if (offset >= bytes.size()) {
      return std::nullopt;
    }
    const size_t length = static_cast<uint8_t>(bytes[offset]);
    if (length == 0) {
      ++offset;
      return DomainName::fromWire(std::move(wire));
    }
    // A compression pointer begins with a byte of at least 0xc0, above the label limit, so it is
    // refused here too. The 2 stands for this label's length byte and the closing zero, which both
    // count towards the name's limit.
    if (length > DomainName::kMaxLabel || offset + 1 + length > bytes.size() ||
        wire.size() + length + 2 > DomainName::kMaxWire) {
      return std::nullopt;
    }
    wire.append(bytes.substr(offset, length + 1));
    offset += length + 1;
  }
}

// Only the first four bytes of the address array are used for IPv4; any other family is written as
// a 16-byte AAAA record.
ResourceRecord ResourceRecord::address(DomainName name, const IPAddress& address, uint32_t ttl) {
  ResourceRecord record{std::move(name), RecordType::A, kClassIN, true, ttl, {}};
  if (address.family == Family::v4) {
    record.rdata.assign(reinterpret_cast<const char*>(address.bytes.data()), 4);
  } else {
    record.type = RecordType::AAAA;
    record.rdata.assign(reinterpret_cast<const char*>(address.bytes.data()), 16);
  }
  return record;
}

// The cache-flush flag stays off because PTR records are shared: several hosts may answer for one
// service type, and the flag would make listeners drop the others' records.
ResourceRecord ResourceRecord::pointer(DomainName name, const DomainName& target, uint32_t ttl) {
  ResourceRecord record{std::move(name), RecordType::PTR, kClassIN, false, ttl, {}};
  putName(record.rdata, target);
  return record;
}

// Three 16-bit fields fill bytes 0 to 5 and the target name starts at byte 6; serviceValue reads
// the same offsets.
ResourceRecord ResourceRecord::service(DomainName name, const SRVData& srv, uint32_t ttl) {
  ResourceRecord record{std::move(name), RecordType::SRV, kClassIN, true, ttl, {}};
  put16(record.rdata, srv.priority);
  put16(record.rdata, srv.weight);
  put16(record.rdata, srv.port);
  putName(record.rdata, srv.target);
  return record;
}

ResourceRecord ResourceRecord::text(DomainName name, std::string txt, uint32_t ttl) {
  // An empty TXT record is one empty string (RFC 6763 section 6.1).
  if (txt.empty()) {
    txt.push_back('\0');
  }
  return ResourceRecord{std::move(name), RecordType::TXT, kClassIN, true, ttl, std::move(txt)};
}

ResourceRecord ResourceRecord::nsec(DomainName name, const std::vector<uint16_t>& types,
                                    uint32_t ttl) {
  // The name is copied, not moved, because the rdata begins with the same name.
  ResourceRecord record{name, RecordType::NSEC, kClassIN, true, ttl, {}};
  putName(record.rdata, name);
  uint8_t bitmap[32] = {};
  size_t used = 0;
  for (uint16_t type : types) {
    if (type < 256) {
      // Bits count from the top of each byte. Types 1 and 28 set 0x40 in byte 0 and 0x08 in byte
      // 3, so `used` is 4 and the bytes after the name are 00 04 40 00 00 08.
      bitmap[type / 8] = static_cast<uint8_t>(bitmap[type / 8] | (0x80 >> (type % 8)));
      used = std::max(used, size_t{type} / 8 + 1);
    }
  }
  record.rdata.push_back('\0');  // window block 0
  record.rdata.push_back(static_cast<char>(used));
  record.rdata.append(reinterpret_cast<const char*>(bitmap), used);
  return record;
}

// The exact size test is what keeps the fixed-length copies inside rdata.
std::optional<IPAddress> ResourceRecord::addressValue() const {
  IPAddress result;
  if (type == RecordType::A && rdata.size() == 4) {
    result.family = Family::v4;
    std::memcpy(result.bytes.data(), rdata.data(), 4);
    return result;
  }
  if (type == RecordType::AAAA && rdata.size() == 16) {
    result.family = Family::v6;
    std::memcpy(result.bytes.data(), rdata.data(), 16);
    return result;
  }
  return std::nullopt;
}

std::optional<DomainName> ResourceRecord::pointerTarget() const {
  if (type != RecordType::PTR) {
    return std::nullopt;
  }
  size_t offset = 0;
  return readUncompressedName(rdata, offset);
}

std::optional<SRVData> ResourceRecord::serviceValue() const {
  // Six bytes of numbers and at least one byte of name; this also makes the three get16 calls
  // below valid.
  if (type != RecordType::SRV || rdata.size() < 7) {
    return std::nullopt;
  }
  SRVData srv;
  srv.priority = get16(rdata, 0);
  srv.weight = get16(rdata, 2);
  srv.port = get16(rdata, 4);
  size_t offset = 6;
  auto target = readUncompressedName(rdata, offset);
  if (!target) {
    return std::nullopt;
  }
  srv.target = std::move(*target);
  return srv;
}

std::vector<uint16_t> ResourceRecord::nsecTypes() const {
  std::vector<uint16_t> types;
  if (type != RecordType::NSEC) {
    return types;
  }
  size_t offset = 0;
  // The name itself is not needed. Reading it moves `offset` to the first bitmap window.
  if (!readUncompressedName(rdata, offset)) {
    return types;
  }
  while (offset + 2 <= rdata.size()) {
    const size_t window = static_cast<uint8_t>(rdata[offset]);
    const size_t length = static_cast<uint8_t>(rdata[offset + 1]);
    offset += 2;
    // A window holds 1 to 32 bytes, enough for 256 types. A bad length ends the walk, and the
    // types found so far are still returned.
    if (length == 0 || length > 32 || offset + length > rdata.size()) {
      break;
    }
    for (size_t i = 0; i < length; ++i) {
      const auto bits = static_cast<uint8_t>(rdata[offset + i]);
      for (size_t bit = 0; bit < 8; ++bit) {
        if (bits & (0x80 >> bit)) {
          // The reverse of the encoding in nsec: window 0, byte 3, bit 4 gives 0 + 24 + 4 = 28.
          types.push_back(static_cast<uint16_t>(window * 256 + i * 8 + bit));
        }
      }
    }
    offset += length;
  }
  return types;
}

bool ResourceRecord::sameRecord(const ResourceRecord& other) const {
  return type == other.type && rrclass == other.rrclass && rdata == other.rdata &&
         name == other.name;
}

// Leaves rdata out, so two different addresses for one host name belong to the same set.
bool ResourceRecord::sameRRSet(const ResourceRecord& other) const {
  return type == other.type && rrclass == other.rrclass && name == other.name;
}

// Names are not looked at, so a result of 0 means equal records only when the caller already knows
// the names match.
int lexicographicCompare(const ResourceRecord& a, const ResourceRecord& b) {
  if (a.rrclass != b.rrclass) {
    return a.rrclass < b.rrclass ? -1 : 1;
  }
  if (a.type != b.type) {
    return a.type < b.type ? -1 : 1;
  }
  // memcmp compares bytes as unsigned, so an address ending in 200 sorts after one ending in 100.
  // Comparing plain chars could reverse that.
  const int order =
      std::memcmp(a.rdata.data(), b.rdata.data(), std::min(a.rdata.size(), b.rdata.size()));
  if (order != 0) {
    return order < 0 ? -1 : 1;
  }
  // When one rdata is a prefix of the other, the shorter one sorts first.
  if (a.rdata.size() == b.rdata.size()) {
    return 0;
  }
  return a.rdata.size() < b.rdata.size() ? -1 : 1;
}

}  // namespace mox::mdns

#pragma once
// The multicast DNS message codec (RFC 1035 section 4, RFC 6762 section 18).
//
// decode() distrusts every byte: counts, lengths and compression pointers are checked
// against the packet, a pointer must point strictly backwards (so no loop can form), and
// names stay within 255 bytes. Any fault drops the whole packet: the result is an error,
// never a partly parsed message.
//
// MessageWriter builds packets up to a size limit with name compression; a record that
// does not fit is refused and leaves the packet as it was.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Platform/MulticastDNS/ResourceRecord.h"

namespace mox::mdns {

namespace Flags {
inline constexpr uint16_t response = 0x8000;
inline constexpr uint16_t authoritative = 0x0400;
inline constexpr uint16_t truncated = 0x0200;
// Only standard queries and responses with no error travel over multicast: a message
// with another opcode or a non-zero rcode is ignored whole (RFC 6762 section 18).
inline constexpr uint16_t opcodeAndRcode = 0x780F;
}  // namespace Flags

// Fits a typical link's MTU with IPv6 and UDP headers (RFC 6762 section 17).
inline constexpr size_t kMaxPacketSize = 1440;

struct Message {
  uint16_t id = 0;
  uint16_t flags = 0;
  std::vector<Question> questions;
  std::vector<ResourceRecord> answers;
  std::vector<ResourceRecord> authorities;
  std::vector<ResourceRecord> additionals;

  bool isResponse() const { return (flags & Flags::response) != 0; }
  bool isTruncated() const { return (flags & Flags::truncated) != 0; }
  bool isStandard() const { return (flags & Flags::opcodeAndRcode) == 0; }
};

enum class DecodeError : uint8_t {
  truncatedHeader,
  countsExceedPacket,  // the header promises more entries than the bytes can hold
  truncatedName,
  badLabelType,       // 0x40 / 0x80 label types
  pointerOutOfRange,  // a compression pointer past the end of the packet
  pointerLoop,        // a pointer that does not point strictly backwards
  nameTooLong,        // more than 255 bytes
  truncatedQuestion,
  truncatedRecord,  // fixed fields or rdata run past the end
  badRData,         // rdata that does not match its type
};

std::string_view describe(DecodeError error);

// A decoded message or the reason the packet was dropped.
class DecodeResult {
 public:
  DecodeResult(Message message) : value_(std::move(message)) {}  // NOLINT
  DecodeResult(DecodeError error) : value_(error) {}             // NOLINT

  bool ok() const { return std::holds_alternative<Message>(value_); }
  explicit operator bool() const { return ok(); }
  Message& message() { return std::get<Message>(value_); }
  const Message& message() const { return std::get<Message>(value_); }
  DecodeError error() const { return std::get<DecodeError>(value_); }

 private:
  std::variant<Message, DecodeError> value_;
};

DecodeResult decode(std::span<const uint8_t> packet);

enum class Section : uint8_t { answer, authority, additional };

class MessageWriter {
 public:
  MessageWriter(uint16_t id, uint16_t flags, size_t maxSize = kMaxPacketSize);

  // Each returns false, writing nothing, when the entry would not fit. Sections must be
  // filled in order: questions, answers, authorities, additionals.
  bool add(const Question& question);
  bool add(Section section, const ResourceRecord& record);

  void setFlags(uint16_t flags) { flags_ = flags; }
  bool hasEntries() const { return counts_[0] + counts_[1] + counts_[2] + counts_[3] > 0; }
  size_t size() const { return bytes_.size(); }

  std::vector<uint8_t> finish() const;

 private:
  struct Suffix {
    std::string wire;  // labels without the root byte
    uint16_t offset;
  };
  void writeName(const DomainName& name, bool compress);
  void put16(uint16_t value);
  void put32(uint32_t value);
  bool commit(size_t mark, size_t suffixMark);

  uint16_t id_;
  uint16_t flags_;
  size_t maxSize_;
  std::vector<uint8_t> bytes_;
  uint16_t counts_[4] = {0, 0, 0, 0};
  std::vector<Suffix> suffixes_;
};

// Encodes without a size limit (tests, tools).
std::vector<uint8_t> encode(const Message& message);

}  // namespace mox::mdns

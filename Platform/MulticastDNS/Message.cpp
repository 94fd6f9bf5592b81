/*
 * Turns DNS packets into messages and back. Decoding runs a cursor over the packet, expands
 * compressed names, checks rdata against its type, and gives up on the whole message at the first
 * error. Encoding appends one question or record at a time to a growing buffer, replaces name
 * endings already written with pointers, and takes an entry back when it does not fit. The section
 * counts are kept aside and go into the header last, so entries must be added in wire order:
 * questions, answers, authorities, additionals.
 */
#include "Platform/MulticastDNS/Message.h"

namespace mox::mdns {

// The views point at string literals, so they stay valid for as long as the program runs.
std::string_view describe(DecodeError error) {
  switch (error) {
    case DecodeError::truncatedHeader:
      return "truncated header";
    case DecodeError::countsExceedPacket:
      return "counts exceed the packet";
    case DecodeError::truncatedName:
      return "truncated name";
    case DecodeError::badLabelType:
      return "unknown label type";
    case DecodeError::pointerOutOfRange:
      return "compression pointer out of range";
    case DecodeError::pointerLoop:
      return "compression pointer loop";
    case DecodeError::nameTooLong:
      return "name longer than 255 bytes";
    case DecodeError::truncatedQuestion:
      return "truncated question";
    case DecodeError::truncatedRecord:
      return "truncated record";
    case DecodeError::badRData:
      return "rdata does not match its type";
  }
  return "unknown";
}

namespace {

constexpr size_t kHeaderSize = 12;
// The least an entry can take, used to bound the header's counts. One question and one answer need
// 5 + 11 = 16 bytes after the header, so a 27-byte packet claiming both is refused.
constexpr size_t kMinQuestionSize = 5;  // root name, type, class
constexpr size_t kMinRecordSize = 11;   // root name, type, class, ttl, rdlength

// A cursor over the packet. u16() and u32() do not check bounds: the caller must have made sure of
// the bytes, with need() or the header size check.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> packet) : p_(packet) {}

  size_t offset = 0;
  DecodeError error{};
  bool failed = false;

  // Keeps the first error only, so a truncated name inside rdata is still reported as such when
  // rdata() then fails with badRData. Returns false so that callers can return it directly.
  bool fail(DecodeError e) {
    if (!failed) {
      failed = true;
      error = e;
    }
    return false;
  }

  bool need(size_t count, DecodeError e) { return offset + count <= p_.size() ? true : fail(e); }
  uint16_t u16() {
    const auto value = static_cast<uint16_t>((p_[offset] << 8) | p_[offset + 1]);
    offset += 2;
    return value;
  }
  uint32_t u32() {
    const uint32_t value = (uint32_t{p_[offset]} << 24) | (uint32_t{p_[offset + 1]} << 16) |
                           (uint32_t{p_[offset + 2]} << 8) | uint32_t{p_[offset + 3]};
    offset += 4;
    return value;
  }

  // Reads a possibly compressed name at `at`; on success sets `at` past the name as it
  // sits in the packet and appends the labels (wire form, no root) to `wire`.
  bool name(size_t& at, std::string& wire) {
    // `pos` follows the pointers while `at` stays with the name's own place in the packet.
    size_t pos = at;
    bool jumped = false;
    // Every pointer must point before the one that led to it, so reading terminates.
    size_t limit = at;
    for (;;) {
      if (pos >= p_.size()) {
        return fail(DecodeError::truncatedName);
      }
      const uint8_t length = p_[pos];
      if (length == 0) {
        if (!jumped) {
          at = pos + 1;
        }
        return true;
      }
      // Both top bits set mark a two-byte pointer whose other 14 bits are an offset from the
      // packet's start: C0 0C leads to byte 12, just past the header.
      if ((length & 0xC0) == 0xC0) {
        if (pos + 1 >= p_.size()) {
          return fail(DecodeError::truncatedName);
        }
        const size_t target = (size_t{length & 0x3Fu} << 8) | p_[pos + 1];
        if (target >= p_.size()) {
          return fail(DecodeError::pointerOutOfRange);
        }
        // The limit starts at the name itself and drops with each jump. If a name at 40 points to
        // 12, a further pointer met there must lead below 12.
        if (target >= limit) {
          return fail(DecodeError::pointerLoop);
        }
        // Only the first pointer settles where the name ends in the packet: right after its two
        // bytes. Later jumps must not move `at`.
        if (!jumped) {
          at = pos + 2;
          jumped = true;
        }
        limit = target;
        pos = target;
        continue;
      }
      // One top bit alone is no label type known here. Past this check a length is at most 63.
      if ((length & 0xC0) != 0) {
        return fail(DecodeError::badLabelType);
      }
      if (pos + 1 + length > p_.size()) {
        return fail(DecodeError::truncatedName);
      }
      // The 2 counts this label's length byte and the final root byte. With 190 bytes gathered, a
      // 63-byte label gives 255 and passes; with 191 it fails.
      if (wire.size() + length + 2 > DomainName::kMaxWire) {
        return fail(DecodeError::nameTooLong);
      }
      wire.append(reinterpret_cast<const char*>(p_.data() + pos), length + size_t{1});
      pos += length + size_t{1};
    }
  }

  bool question(Question& q) {
    std::string wire;
    if (!name(offset, wire)) {
      return false;
    }
    if (!need(4, DecodeError::truncatedQuestion)) {
      return false;
    }
    q.name = DomainName::fromWire(std::move(wire));
    q.type = u16();
    const uint16_t qclass = u16();
    // In multicast DNS the top bit of the class is a flag: 8001 reads as class 1 with a unicast
    // answer wanted. In records the same bit means cache-flush.
    q.unicastResponse = (qclass & 0x8000) != 0;
    q.qclass = qclass & 0x7FFF;
    return true;
  }

  bool record(ResourceRecord& r) {
    std::string wire;
    if (!name(offset, wire)) {
      return false;
    }
    // Type, class, TTL and rdlength: 2 + 2 + 4 + 2 bytes.
    if (!need(10, DecodeError::truncatedRecord)) {
      return false;
    }
    r.name = DomainName::fromWire(std::move(wire));
    r.type = u16();
    const uint16_t rrclass = u16();
    r.cacheFlush = (rrclass & 0x8000) != 0;
    r.rrclass = rrclass & 0x7FFF;
    r.ttl = u32();
    const size_t rdlength = u16();
    if (!need(rdlength, DecodeError::truncatedRecord)) {
      return false;
    }
    const size_t start = offset;
    const size_t end = offset + rdlength;
    // The next record starts where rdlength says, so the cursor moves there before the rdata is
    // looked at.
    offset = end;
    return rdata(r, start, end);
  }

  // Names inside rdata may be compressed for these types (RFC 6762 section 18.14); the
  // record keeps them expanded.
  bool rdata(ResourceRecord& r, size_t start, size_t end) {
    const auto raw = [&](size_t from) {
      r.rdata.append(reinterpret_cast<const char*>(p_.data() + from), end - from);
    };
    size_t at = start;
    switch (r.type) {
      case RecordType::A:
        if (end - start != 4) return fail(DecodeError::badRData);
        raw(start);
        return true;
      case RecordType::AAAA:
        if (end - start != 16) return fail(DecodeError::badRData);
        raw(start);
        return true;
      case 2:  // NS
      case 5:  // CNAME
      case RecordType::PTR:
        // The name must fill the rdata exactly; leftover bytes make the record bad.
        if (!embeddedName(at, end, r.rdata) || at != end) return fail(DecodeError::badRData);
        return true;
      case RecordType::SRV:
        // Six bytes of priority, weight and port, then a name of at least its root byte.
        if (end - start < 7) return fail(DecodeError::badRData);
        r.rdata.append(reinterpret_cast<const char*>(p_.data() + start), 6);
        at += 6;
        if (!embeddedName(at, end, r.rdata) || at != end) return fail(DecodeError::badRData);
        return true;
      case RecordType::NSEC:
        if (!embeddedName(at, end, r.rdata)) return fail(DecodeError::badRData);
        // What follows the name is kept as it came. embeddedName() has checked that `at` is not
        // past `end`, so the length cannot wrap around.
        raw(at);
        return true;
      case RecordType::TXT:
        // A TXT rdata is a run of length-prefixed strings that must end exactly.
        for (size_t i = start; i < end; i += p_[i] + size_t{1}) {
          // With 03 "a=b" the string ends at i + 4, which may equal `end` but not pass it. Empty
          // rdata skips the loop and is accepted.
          if (i + 1 + p_[i] > end) return fail(DecodeError::badRData);
        }
        raw(start);
        return true;
      default:
        raw(start);
        return true;
    }
  }

  // name() is bounded by the packet, not by the rdata, so the end is checked again here. The root
  // byte that name() leaves out is put back, as stored rdata holds complete names.
  bool embeddedName(size_t& at, size_t end, std::string& out) {
    std::string wire;
    if (!name(at, wire)) {
      return false;
    }
    if (at > end) {
      return fail(DecodeError::badRData);
    }
    out += wire;
    out.push_back('\0');
    return true;
  }

 private:
  std::span<const uint8_t> p_;
};

}  // namespace

// Either the whole message or an error; no partial message comes out. Bytes after the last counted
// record are ignored.
DecodeResult decode(std::span<const uint8_t> packet) {
  Reader reader(packet);
  if (packet.size() < kHeaderSize) {
    return DecodeError::truncatedHeader;
  }
  Message message;
  message.id = reader.u16();
  message.flags = reader.u16();
  const size_t qd = reader.u16();
  const size_t an = reader.u16();
  const size_t ns = reader.u16();
  const size_t ar = reader.u16();
  // Reject lying counts before reserving anything for them.
  if (qd * kMinQuestionSize + (an + ns + ar) * kMinRecordSize > packet.size() - kHeaderSize) {
    return DecodeError::countsExceedPacket;
  }
  message.questions.resize(qd);
  for (auto& question : message.questions) {
    if (!reader.question(question)) {
      return reader.error;
    }
  }
  const auto readSection = [&](std::vector<ResourceRecord>& section, size_t count) {
    section.resize(count);
    for (auto& record : section) {
      if (!reader.record(record)) {
        return false;
      }
    }
    return true;
  };
  if (!readSection(message.answers, an) || !readSection(message.authorities, ns) ||
      !readSection(message.additionals, ar)) {
    return reader.error;
  }
  return message;
}

MessageWriter::MessageWriter(uint16_t id, uint16_t flags, size_t maxSize)
    : id_(id), flags_(flags), maxSize_(maxSize) {
  bytes_.reserve(512);
  // Room for the header keeps buffer positions equal to packet offsets, which the compression
  // pointers rely on.
  bytes_.resize(kHeaderSize, 0);
}

void MessageWriter::put16(uint16_t value) {
  bytes_.push_back(static_cast<uint8_t>(value >> 8));
  bytes_.push_back(static_cast<uint8_t>(value & 0xff));
}

void MessageWriter::put32(uint32_t value) {
  put16(static_cast<uint16_t>(value >> 16));
  put16(static_cast<uint16_t>(value & 0xffff));
}

// Before each label, looks for the rest of the name among the endings already written. If
// "_a._tcp.local" starts at 12, "_tcp.local" is at 15, and a later "x._tcp.local" becomes the
// label "x" and the pointer C00F. Bytes are compared exactly, so names differing in case are not
// merged.
void MessageWriter::writeName(const DomainName& name, bool compress) {
  const std::string& wire = name.wire();
  size_t i = 0;
  while (i < wire.size()) {
    const std::string_view suffix = std::string_view(wire).substr(i);
    if (compress) {
      for (const auto& known : suffixes_) {
        if (known.wire == suffix) {
          put16(static_cast<uint16_t>(0xC000 | known.offset));
          // A pointer ends the name, so no root byte follows.
          return;
        }
      }
    }
    // A pointer has only 14 bits for the offset; endings further on are not remembered.
    if (bytes_.size() < 0x3FFF) {
      suffixes_.push_back(Suffix{std::string(suffix), static_cast<uint16_t>(bytes_.size())});
    }
    const size_t length = static_cast<uint8_t>(wire[i]);
    bytes_.insert(bytes_.end(), wire.begin() + static_cast<std::ptrdiff_t>(i),
                  wire.begin() + static_cast<std::ptrdiff_t>(i + length + 1));
    i += length + 1;
  }
  bytes_.push_back(0);
}

// Keeps the entry just written if the packet is within its limit, or else cuts it off. Its name
// endings go too, or later names would point at bytes no longer there.
bool MessageWriter::commit(size_t mark, size_t suffixMark) {
  if (bytes_.size() <= maxSize_) {
    return true;
  }
  bytes_.resize(mark);
  suffixes_.resize(suffixMark);
  return false;
}

// False when a record is already in or the question does not fit; the writer is then unchanged and
// can be finished as it is.
bool MessageWriter::add(const Question& question) {
  if (counts_[1] + counts_[2] + counts_[3] > 0) {
    return false;
  }
  const size_t mark = bytes_.size();
  const size_t suffixMark = suffixes_.size();
  writeName(question.name, true);
  put16(question.type);
  put16(static_cast<uint16_t>(question.qclass | (question.unicastResponse ? 0x8000 : 0)));
  if (!commit(mark, suffixMark)) {
    return false;
  }
  ++counts_[0];
  return true;
}

bool MessageWriter::add(Section section, const ResourceRecord& record) {
  // Slot 0 counts questions, so record sections start at 1. A record is refused once a later
  // section has any.
  const size_t index = static_cast<size_t>(section) + 1;
  for (size_t later = index + 1; later < 4; ++later) {
    if (counts_[later] > 0) {
      return false;
    }
  }
  const size_t mark = bytes_.size();
  const size_t suffixMark = suffixes_.size();
  writeName(record.name, true);
  put16(record.type);
  put16(static_cast<uint16_t>(record.rrclass | (record.cacheFlush ? 0x8000 : 0)));
  put32(record.ttl);
  const size_t lengthAt = bytes_.size();
  // The length is unknown until the names are compressed; these two bytes are filled in below.
  put16(0);
  const size_t start = bytes_.size();
  const auto appendRaw = [&](size_t from) {
    bytes_.insert(bytes_.end(), record.rdata.begin() + static_cast<std::ptrdiff_t>(from),
                  record.rdata.end());
  };
  // Names in PTR and SRV rdata are written anew so that they can be compressed. Rdata that does
  // not parse goes out as stored, like that of other types.
  switch (record.type) {
    case RecordType::PTR:
      if (auto target = record.pointerTarget()) {
        writeName(*target, true);
      } else {
        appendRaw(0);
      }
      break;
    case RecordType::SRV:
      if (auto srv = record.serviceValue()) {
        put16(srv->priority);
        put16(srv->weight);
        put16(srv->port);
        writeName(srv->target, true);
      } else {
        appendRaw(0);
      }
      break;
    default:
      appendRaw(0);
      break;
  }
  const size_t length = bytes_.size() - start;
  // The length field has 16 bits. commit() cannot catch this when the size limit is larger, so the
  // rollback is done here.
  if (length > 0xFFFF) {
    bytes_.resize(mark);
    suffixes_.resize(suffixMark);
    return false;
  }
  bytes_[lengthAt] = static_cast<uint8_t>(length >> 8);
  bytes_[lengthAt + 1] = static_cast<uint8_t>(length & 0xff);
  if (!commit(mark, suffixMark)) {
    return false;
  }
  ++counts_[index];
  return true;
}

// Fills the header in a copy, leaving the writer's own buffer untouched.
std::vector<uint8_t> MessageWriter::finish() const {
  std::vector<uint8_t> out = bytes_;
  const uint16_t header[6] = {id_, flags_, counts_[0], counts_[1], counts_[2], counts_[3]};
  for (size_t i = 0; i < 6; ++i) {
    out[2 * i] = static_cast<uint8_t>(header[i] >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(header[i] & 0xff);
  }
  return out;
}

std::vector<uint8_t> encode(const Message& message) {
  // No size limit: the message is written whole, not split to fit a packet.
  MessageWriter writer(message.id, message.flags, SIZE_MAX);
  for (const auto& question : message.questions) {
    writer.add(question);
  }
  for (const auto& record : message.answers) {
    writer.add(Section::answer, record);
  }
  for (const auto& record : message.authorities) {
    writer.add(Section::authority, record);
  }
  for (const auto& record : message.additionals) {
    writer.add(Section::additional, record);
  }
  return writer.finish();
}

}  // namespace mox::mdns

// The message codec: what goes out comes back, and hostile packets are dropped whole.
#include <gtest/gtest.h>

#include "Platform/MulticastDNS/Message.h"

namespace mox::mdns {
namespace {

using Bytes = std::vector<uint8_t>;

DomainName name(std::string_view text) {
  return *DomainName::parse(text);
}

// The counts are written into the low byte only, so they must stay below 256. The result is the 12
// bytes of a DNS header, which puts the first name of a packet at offset 12.
Bytes header(uint16_t qd, uint16_t an, uint16_t ns = 0, uint16_t ar = 0, uint16_t flags = 0) {
  return {0,           0, uint8_t(flags >> 8), uint8_t(flags), 0, uint8_t(qd), 0, uint8_t(an), 0,
          uint8_t(ns), 0, uint8_t(ar)};
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Neither the closing zero byte nor a length check is included. Callers append Bytes{0} to end a
// name, or leave it off to build a broken one.
Bytes label(std::string_view text) {
  Bytes out{uint8_t(text.size())};
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

// An answer's fixed fields after its name: type, class IN, TTL 120, rdlength.
Bytes fixed(uint16_t type, uint16_t rdlength) {
  return {uint8_t(type >> 8),     uint8_t(type),    0, 1, 0, 0, 0, 120,
          uint8_t(rdlength >> 8), uint8_t(rdlength)};
}

Message sample() {
  Message message;
  message.flags = Flags::response | Flags::authoritative;
  // The escaped dot belongs to the label and does not split it, and the accented letters take two
  // bytes each, so a codec that confuses text with wire form fails here.
  const DomainName instance = name("Room 1\\.2 ünïcode._mox-karaoke._tcp.local.");
  const DomainName host = name("Mox-abc123.local.");
  message.questions.push_back(
      Question{name("_mox-karaoke._tcp.local."), RecordType::PTR, kClassIN, true});
  message.answers.push_back(
      ResourceRecord::pointer(name("_mox-karaoke._tcp.local."), instance, 4500));
  message.answers.push_back(ResourceRecord::service(instance, SRVData{1, 2, 443, host}, 120));
  message.answers.push_back(ResourceRecord::text(instance, "\x0burl=https:x", 4500));
  message.authorities.push_back(
      ResourceRecord::address(host, *IPAddress::parse("198.18.0.1"), 120));
  message.additionals.push_back(ResourceRecord::address(host, *IPAddress::parse("fe80::1"), 120));
  message.additionals.push_back(ResourceRecord::nsec(host, {RecordType::A, RecordType::AAAA}, 120));
  // This record is given as raw bytes, without one of the helpers that build typed data, and has
  // to survive the round trip as well.
  ResourceRecord unknown{name("x.local."), 99, kClassIN, false, 10, std::string("\x01\x02\x03", 3)};
  message.additionals.push_back(unknown);
  return message;
}

void expectSame(const std::vector<ResourceRecord>& a, const std::vector<ResourceRecord>& b) {
  // The loop indexes both lists, so the sizes must match first. A failed ASSERT only leaves this
  // helper, and the calling test goes on.
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(a[i].name.toString());
    EXPECT_TRUE(a[i].sameRecord(b[i]));
    EXPECT_EQ(a[i].ttl, b[i].ttl);
    EXPECT_EQ(a[i].cacheFlush, b[i].cacheFlush);
  }
}

TEST(MessageTest, RoundTripKeepsEverySectionAndCompresses) {
  const Message original = sample();
  const Bytes packet = encode(original);
  auto decoded = decode(packet);
  ASSERT_TRUE(decoded) << describe(decoded.error());
  const Message& back = decoded.message();
  EXPECT_EQ(back.flags, original.flags);
  ASSERT_EQ(back.questions.size(), 1u);
  EXPECT_EQ(back.questions[0].name, original.questions[0].name);
  EXPECT_TRUE(back.questions[0].unicastResponse);
  expectSame(back.answers, original.answers);
  expectSame(back.authorities, original.authorities);
  expectSame(back.additionals, original.additionals);
  // The indexes here follow the order in which sample() adds its records: PTR and SRV first among
  // the answers, NSEC second among the additionals.
  EXPECT_EQ(back.answers[0].pointerTarget()->firstLabel(), "Room 1.2 ünïcode");
  EXPECT_EQ(back.answers[1].serviceValue()->port, 443);
  EXPECT_EQ(back.additionals[1].nsecTypes(),
            (std::vector<uint16_t>{RecordType::A, RecordType::AAAA}));

  // The type's name is written once and pointed at afterwards.
  size_t uncompressed = 12;
  for (const auto& q : original.questions) uncompressed += q.name.wireLength() + 4;
  for (const auto* section : {&original.answers, &original.authorities, &original.additionals}) {
    // The 10 bytes are the fixed fields after a name: two for the type, two for the class, four
    // for the TTL and two for the data length.
    for (const auto& r : *section) uncompressed += r.name.wireLength() + 10 + r.rdata.size();
  }
  EXPECT_LT(packet.size(), uncompressed * 2 / 3);
}

TEST(MessageTest, WriterRefusesWhatDoesNotFitAndKeepsThePacketValid) {
  MessageWriter writer(0, Flags::response, 200);
  const DomainName instance = name("A long enough instance name._mox-karaoke._tcp.local.");
  size_t added = 0;
  // Each TXT is one string of 39 characters (0x27) behind its length byte. The first record takes
  // 53 bytes of name, 10 of fixed fields and 40 of data, 115 with the header. If a later name
  // shrinks to a two-byte pointer, its record takes 52: the second ends at 167 and a third would
  // need 219.
  while (writer.add(Section::answer,
                    ResourceRecord::text(instance, '\x27' + std::string(39, 'x'), 10))) {
    ++added;
  }
  EXPECT_GT(added, 0u);
  EXPECT_LE(writer.size(), 200u);
  auto decoded = decode(writer.finish());
  ASSERT_TRUE(decoded);
  // The refused record must leave neither bytes nor a raised count behind, or the packet would
  // fail to decode or show a different number of answers.
  EXPECT_EQ(decoded.message().answers.size(), added);
}

struct HostileCase {
  const char* fault;
  Bytes packet;
  DecodeError error;
};

// Pointer offsets count from the start of the packet, so 0xC0, 12 in the first question points at
// itself. In the forward case the first question fills bytes 12 to 17, and 18 is the start of the
// next one. 0xC1, 0xFF is offset 511, far past the end.
std::vector<HostileCase> hostileCases() {
  // 63 bytes is the longest legal label, so only the total length of the name is wrong, not any
  // one of its parts.
  const Bytes longLabel = label(std::string(63, 'a'));
  Bytes tooLongName;
  for (int i = 0; i < 5; ++i) tooLongName = tooLongName + longLabel;  // 320 bytes
  // The smallest question takes 5 bytes and the smallest record 11, which separates the count
  // errors from the others. A lone 0xC0 cannot hold one question, and 11 bytes cannot hold 50
  // records. In "second record missing", 25 bytes would be enough for two records, so the fault
  // only shows when the second one is read with 10 bytes left.
  return {
      {"header cut short", {0, 0, 0, 0, 0}, DecodeError::truncatedHeader},
      {"pointer to itself", header(1, 0) + Bytes{0xC0, 12, 0, 1, 0, 1}, DecodeError::pointerLoop},
      {"pointer back to the start of its own name",
       header(1, 0) + label("a") + Bytes{0xC0, 12, 0, 1, 0, 1}, DecodeError::pointerLoop},
      {"pointer forward",
       header(2, 0) + Bytes{0xC0, 18, 0, 1, 0, 1} + label("a") + Bytes{0, 0, 1, 0, 1},
       DecodeError::pointerLoop},
      {"pointer past the end", header(1, 0) + Bytes{0xC1, 0xFF, 0, 1, 0, 1},
       DecodeError::pointerOutOfRange},
      {"pointer cut in half", header(1, 0) + Bytes{0xC0}, DecodeError::countsExceedPacket},
      {"label longer than 63 (0x40 label type)",
       header(1, 0) + Bytes{64} + Bytes(64, 'a') + Bytes{0, 0, 1, 0, 1}, DecodeError::badLabelType},
      {"name longer than 255", header(1, 0) + tooLongName + Bytes{0, 0, 1, 0, 1},
       DecodeError::nameTooLong},
      {"label past the end", header(1, 0) + Bytes{10, 'a', 'b', 0, 0}, DecodeError::truncatedName},
      {"question without type and class", header(1, 0) + label("abcd") + Bytes{0},
       DecodeError::truncatedQuestion},
      {"count larger than the packet", header(0, 50) + Bytes{0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0},
       DecodeError::countsExceedPacket},
      {"second record missing",
       header(0, 2) + Bytes{0} + fixed(RecordType::A, 4) + Bytes{1, 2, 3, 4} + Bytes(10, 0),
       DecodeError::truncatedRecord},
      {"rdata longer than the packet",
       header(0, 1) + Bytes{0} + fixed(RecordType::TXT, 10) + Bytes{3, 'a', 'b', 'c'},
       DecodeError::truncatedRecord},
      {"A record of 5 bytes",
       header(0, 1) + Bytes{0} + fixed(RecordType::A, 5) + Bytes{1, 2, 3, 4, 5},
       DecodeError::badRData},
      {"AAAA record of 4 bytes",
       header(0, 1) + Bytes{0} + fixed(RecordType::AAAA, 4) + Bytes{1, 2, 3, 4},
       DecodeError::badRData},
      {"SRV target running past its rdata",
       header(0, 1) + Bytes{0} + fixed(RecordType::SRV, 8) + Bytes{0, 0, 0, 0, 1, 187} +
           label("host") + Bytes{0},
       DecodeError::badRData},
      {"PTR with bytes after its name",
       header(0, 1) + Bytes{0} + fixed(RecordType::PTR, 4) + label("a") + Bytes{0, 7},
       DecodeError::badRData},
      {"TXT string past its rdata",
       header(0, 1) + Bytes{0} + fixed(RecordType::TXT, 3) + Bytes{5, 'a', 'b'},
       DecodeError::badRData},
      {"record in the additional section cut short",
       header(0, 1, 0, 1) + Bytes{0} + fixed(RecordType::A, 4) + Bytes{1, 2, 3, 4} + Bytes{0} +
           fixed(RecordType::A, 4) + Bytes{1, 2},
       DecodeError::truncatedRecord},
  };
}

TEST(MessageTest, HostilePacketsAreDroppedWhole) {
  for (const auto& c : hostileCases()) {
    SCOPED_TRACE(c.fault);
    auto decoded = decode(c.packet);
    ASSERT_FALSE(decoded);
    // Comparing the exact error shows that the packet was refused for the fault it was built with,
    // and not for some other slip in its bytes.
    EXPECT_EQ(decoded.error(), c.error) << describe(decoded.error());
  }
}

TEST(MessageTest, EveryCutOfAValidPacketFailsCleanly) {
  const Bytes packet = encode(sample());
  // The header keeps promising every record however short the cut is, so no prefix may pass, not
  // even one that ends neatly between two records. The full length is left out because it is
  // valid.
  for (size_t length = 0; length < packet.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_FALSE(decode(std::span(packet).first(length)));
  }
}

TEST(MessageTest, DomainNamesCompareWithoutCaseAndRefuseOversizedLabels) {
  EXPECT_EQ(name("Room._MOX-karaoke._tcp.LOCAL."), name("room._mox-karaoke._tcp.local"));
  // Names that compare equal must hash alike, or a hashed lookup would miss a name that arrives in
  // other letter case.
  EXPECT_EQ(name("a.b.").hash(), name("A.B.").hash());
  EXPECT_FALSE(DomainName::parse(std::string(64, 'a') + ".local."));
  EXPECT_FALSE(DomainName::parse("a..local."));
  EXPECT_TRUE(name("x._tcp.local.").endsWith(name("_TCP.local.")));
  // The suffix has to match whole labels. "x_tcp" ends with the same characters as "_tcp" but is a
  // different label.
  EXPECT_FALSE(name("x_tcp.local.").endsWith(name("_tcp.local.")));
  EXPECT_EQ(name("Room\\.1.local.").firstLabel(), "Room.1");
  // Printing puts the escape back, so the text can be parsed again into the same labels.
  EXPECT_EQ(name("Room\\.1.local.").toString(), "Room\\.1.local.");
}

}  // namespace
}  // namespace mox::mdns

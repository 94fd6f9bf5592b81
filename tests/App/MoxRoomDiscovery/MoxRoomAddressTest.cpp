/*
 * Pins down two rules with tables: which texts valid() accepts as a room address, and how
 * serviceLabel() turns a name into a service label. A table row holds the input, the expected
 * result and a reason that identifies it when it fails. repeat() and on() build many of the
 * inputs, so that length limits appear as plain counts. Two further tests go beyond fixed results:
 * one checks properties of the labels made from awkward names, the other calls both functions from
 * four threads at once.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "App/MoxRoomDiscovery/MoxRoomAddress.h"
#include "Platform/Foundation/CharacterSet.h"

namespace mox {
namespace {

// Must equal queueHost(), or the rows that expect on() to give a valid address fail; the first
// test below checks that by itself.
const std::string kHost = TEST_QUEUE_HOST;

// The count is of pieces, not bytes: 21 times the 3-byte kAcute gives 63 bytes.
std::string repeat(std::string_view piece, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    out += piece;
  }
  return out;
}

// "https://" + host + path.
std::string on(std::string_view path) {
  // Nothing is put between host and path, so the argument may start with a port, as in
  // ":443/room-42", or be empty.
  return "https://" + kHost + std::string(path);
}

TEST(RoomAddress, QueueHostIsTheOneBuiltIn) {
  EXPECT_EQ(MoxRoomAddress::queueHost().utf8(), kHost);
}

struct AddressCase {
  std::string text;
  bool valid;
  const char* why;
};

// The slug limits are tested on both sides: 3 and 48 characters pass, 2 and 49 fail. Path and host
// are matched after percent-decoding, so "/%61bc" passes as "/abc", while "/ab%2Fc" fails because
// it decodes to two segments.
TEST(RoomAddress, ValidTable) {
  // The %72 row decodes to rooms.queue.test, so its expected result is computed from kHost rather
  // than fixed.
  const AddressCase cases[] = {
      {on("/room-42"), true, "typical"},
      {on("/abc"), true, "shortest slug"},
      {on("/" + repeat("a", 48)), true, "longest slug"},
      {on("/a--b"), true, "inner run of hyphens"},
      {on("/0-9"), true, "digits"},
      {on("/abc/"), true, "trailing slash removed by the path accessor"},
      {on("/%61bc"), true, "path matched after percent-decoding"},
      {on(":/abc"), true, "empty port reads as no port"},
      {"https://%72ooms.queue.test/abc", kHost == "rooms.queue.test",
       "host matched after percent-decoding, as a browser reads it"},

      {on("/ab"), false, "slug of 2"},
      {on("/" + repeat("a", 49)), false, "slug of 49"},
      {on("/-abc"), false, "leading hyphen"},
      {on("/abc-"), false, "trailing hyphen"},
      {on("/Room"), false, "uppercase"},
      {on("/abc/def"), false, "two segments"},
      {on("/ab%2Fc"), false, "encoded slash decodes to two segments"},
      {on("//abc"), false, "empty first segment"},
      {on("/abc//"), false, "only one trailing slash is removed"},
      {on("/ab.c"), false, "dot"},
      {on("/..."), false, "dots"},
      {on("/abc;p"), false, "path parameter"},
      {on("/ab%C3%A9c"), false, "non-ASCII letter"},
      {on("/abc%0A"), false, "line feed at the end must not slip past \"$\""},
      {on("/abc%0D%0A"), false, "CR LF at the end"},
      {on("/abc%E2%80%A8"), false, "line separator at the end"},
      {on("/abc%00"), false, "NUL"},
      {on("/%FF"), false, "bytes that are not UTF-8"},
      {on(""), false, "no path"},
      {on("/"), false, "root path"},
      {"http://" + kHost + "/room-42", false, "http"},
      {"HTTPS://" + kHost + "/room-42", false, "uppercase scheme: compared as written"},
      {"wss://" + kHost + "/room-42", false, "other scheme"},
      {on(":443/room-42"), false, "explicit port 443"},
      {on(":0/room-42"), false, "explicit port 0"},
      {on("/room-42?"), false, "empty query"},
      {on("/room-42?x=1"), false, "query"},
      {on("/room-42#"), false, "empty fragment"},
      {on("/room-42#top"), false, "fragment"},
      {"https://u@" + kHost + "/room-42", false, "user name"},
      {"https://u:p@" + kHost + "/room-42", false, "user name and password"},
      {"https://:p@" + kHost + "/room-42", false, "password alone"},
      {"https://@" + kHost + "/room-42", false, "empty user information"},
      {"https://" + kHost + "@evil.test/room-42", false, "queue host as the user name"},
      {"https://evil.test/room-42", false, "other host"},
      {"https://sub." + kHost + "/room-42", false, "subdomain"},
      {"https://" + kHost + "./room-42", false, "trailing dot"},
      {"https://ROOMS.QUEUE.TEST/room-42", false, "uppercase host: compared as written"},
      {"https://[::1]/room-42", false, "IPv6 literal"},
      {"https://127.0.0.1/room-42", false, "IPv4 address"},
      {"https:///room-42", false, "empty host"},
      {"https:" + kHost + "/room-42", false, "no authority"},
      {"", false, "empty text"},
      {"room-42", false, "relative reference"},
      {"not a url", false, "not a URL"},
      {" " + on("/room-42"), false, "leading space"},
      {on("/room-42") + " ", false, "trailing space"},
      {on("/room-42") + "\n", false, "raw line feed"},
      {on(":443a/room-42"), false, "port followed by text"},
  };
  for (const AddressCase& c : cases) {
    // The inner parentheses make a std::string first; without them two character pointers would be
    // added, which does not compile.
    SCOPED_TRACE(c.why + (": " + c.text));
    EXPECT_EQ(MoxRoomAddress::valid(String(c.text)), c.valid);
  }
}

// The family emoji: man, ZWJ, woman, ZWJ, girl.
const std::string kMan = "\U0001F468";
const std::string kWoman = "\U0001F469";
const std::string kGirl = "\U0001F467";
// Has to stay below the three constants it joins, since those in one source file are initialized
// in order of definition. It takes 18 bytes: three emoji of 4 and two joiners of 3.
const std::string kFamily = kMan + "\u200D" + kWoman + "\u200D" + kGirl;
const std::string kFlag = "\U0001F1EF\U0001F1F5";   // 8 bytes
const std::string kThumb = "\U0001F44D\U0001F3FD";  // with skin tone: 8 bytes
const std::string kAcute = "e\u0301";               // 3 bytes, one character

struct LabelCase {
  std::string name;
  std::string label;
  const char* why;
};

// The rows fix an order of steps: dots, controls and format characters become "-", the ends are
// trimmed, whole characters are taken up to 63 bytes, the ends are trimmed again, and an empty
// result becomes "Mox Karaoke". Replacing before trimming is why three spaces and a line feed give
// "-" and not the fallback.
TEST(ServiceLabel, Table) {
  // One byte below the limit: a 2-byte letter after it no longer fits, but a space does and is
  // then removed by the second trim.
  const std::string a62 = repeat("a", 62);
  // Cutting ends at the first character that does not fit: after 56 letters the 8-byte thumb would
  // make 64 bytes, and the "b" behind it is dropped too, though it would fit. An "e" with 40
  // accents is a single character of 81 bytes, so nothing is taken and the fallback applies.
  const LabelCase cases[] = {
      {"Room 7", "Room 7", "unchanged"},
      {"Room 1.2", "Room 1-2", "dot"},
      {"...", "---", "only dots"},
      {"  Room  ", "Room", "spaces trimmed"},
      {"\u00A0\u3000Room\u2028", "Room", "Unicode white space trimmed"},
      {"Ro  om", "Ro  om", "inner spaces kept"},
      {"Room\n", "Room-", "line feed replaced before the trim"},
      {"\nRoom", "-Room", "leading line feed"},
      {"a\tb", "a-b", "tab"},
      {"a\t\rb", "a--b", "two adjacent controls"},
      {"a\r\nb", "a--b", "CR LF is two controls"},
      {kFamily, kMan + "-" + kWoman + "-" + kGirl, "joiners replaced"},
      {"\u00ADRoom\uFEFF", "-Room-", "soft hyphen and byte order mark"},
      {"R\u200Boom", "R-oom", "zero width space is a format character"},
      {repeat("a", 70), repeat("a", 63), "cut at 63 bytes"},
      {a62 + "\u00E9", a62, "2-byte letter does not fit"},
      {repeat("\u00E9", 32), repeat("\u00E9", 31), "precomposed letters"},
      {repeat(kAcute, 21), repeat(kAcute, 21), "21 combining sequences are 63 bytes"},
      {repeat(kAcute, 22), repeat(kAcute, 21), "a combining sequence is never split"},
      {repeat("a", 61) + kAcute, repeat("a", 61), "combining sequence at the cut"},
      {repeat("a", 60) + kAcute, repeat("a", 60) + kAcute, "combining sequence just fits"},
      {repeat(kFlag, 8), repeat(kFlag, 7), "flags"},
      {repeat("a", 55) + kThumb, repeat("a", 55) + kThumb, "emoji just fits"},
      {repeat("a", 56) + kThumb + "b", repeat("a", 56), "no shorter character after the cut"},
      {a62 + " bcd", a62, "cut keeps the space, second trim removes it"},
      {repeat("a", 60) + "\u3000bcd", repeat("a", 60), "wide space at the cut"},
      {"Caf\u00E9.bar", "Caf\u00E9-bar", "non-ASCII kept"},
      {"", "Mox Karaoke", "empty"},
      {"   \n", "-", "spaces and a line feed: the line feed stays as -"},
      {"  \u3000 ", "Mox Karaoke", "white space only"},
      {"e" + repeat("\u0301", 40), "Mox Karaoke", "first character longer than 63 bytes"},
      {"e" + repeat("\u0301", 40) + "abc", "Mox Karaoke", "and nothing after it is taken"},
  };
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(std::string(c.why) + ": " + c.name);
    EXPECT_EQ(MoxRoomAddress::serviceLabel(String(c.name)).utf8(), c.label);
  }
}

// States what has to hold for a label whatever the name: not empty, at most 63 bytes, no dot or
// control character, no white space at either end. Exact results belong in the table above.
TEST(ServiceLabel, AlwaysAUsableLabel) {
  // The NUL entry passes its length of 3, as the literal alone would end at "a".
  const std::string names[] = {
      "",
      "\u200D\u200D",
      repeat(kFamily, 10),
      repeat(" .", 100),
      repeat("\u0301", 100),
      std::string("a\0b", 3),
      repeat("\U0001F1EF", 33),
  };
  const CharacterSet& controls = CharacterSet::controlCharacters();
  const CharacterSet& spaces = CharacterSet::whitespacesAndNewlines();
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const String label = MoxRoomAddress::serviceLabel(String(name));
    // Asserted rather than expected, because front() and back() below are undefined on an empty
    // string.
    ASSERT_FALSE(label.isEmpty());
    EXPECT_LE(label.byteCount(), 63U);
    EXPECT_EQ(label.utf8().find('.'), std::string::npos);
    // Looks at whole code points, since the character sets are asked about characters and not
    // about UTF-8 bytes.
    const std::u32string scalars = label.unicodeScalars();
    for (char32_t c : scalars) {
      EXPECT_FALSE(controls.contains(c));
    }
    EXPECT_FALSE(spaces.contains(scalars.front()));
    EXPECT_FALSE(spaces.contains(scalars.back()));
  }
}

// The rules keep per-thread ICU objects (break iterator, regular expression matcher);
// callers on several threads at once must each get their own answer.
TEST(RoomAddress, RulesOnManyThreadsAtOnce) {
  const String good(on("/room-42"));
  const String bad(on("/room-42/x"));
  // Ten times "Café " is 60 bytes, and the 4-byte man that follows would make 64, so the cut falls
  // before the emoji. Trimming the last space leaves 59 bytes, which is the label expected below.
  const String name(repeat("Caf\u00E9 ", 10) + kFamily);
  // No call on this thread first: the threads also race to set ICU up.
  const String label(repeat("Caf\u00E9 ", 9) + "Caf\u00E9");
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, with one counter for each thread, so they
  // can count without a lock.
  std::vector<int> faults(4, 0);
  for (size_t t = 0; t < faults.size(); ++t) {
    // The index is copied because the loop goes on changing it; the rest is captured by reference
    // and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // A wrong answer adds 1, so a thread without mistakes ends at 0 and one that is always
        // wrong at 1500.
        faults[t] += MoxRoomAddress::valid(good) ? 0 : 1;
        faults[t] += MoxRoomAddress::valid(bad) ? 1 : 0;
        faults[t] += MoxRoomAddress::serviceLabel(name).identical(label) ? 0 : 1;
      }
    });
  }
  // Joining comes before the counters are read; otherwise the reads would race with the threads'
  // writes.
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (int count : faults) {
    EXPECT_EQ(count, 0);
  }
}

}  // namespace
}  // namespace mox

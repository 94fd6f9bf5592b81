/*
 * Checks how the activity's attributes and content state turn into JSON and back, and how content
 * states compare and hash. The coding tests encode a value or take literal JSON text, pass it
 * through the parse helper where text is involved, and inspect the variant that decode returns:
 * either the value or a DecodingError naming a key. Two tests alter an encoded object in memory
 * instead, to reach values that parsed text would not give. The equality tests then tie ==, != and
 * the hash together, since unordered containers need them to agree. No state is shared between
 * tests.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <limits>
#include <unordered_set>

#include "App/MoxRoomActivityAttributes.h"

namespace mox {
namespace {

using ContentState = MoxRoomActivityAttributes::ContentState;

// Uses the overload that reports through an error code, so malformed text does not throw. The
// failed expectation is not fatal: the caller carries on with a null value, which
// ContentState::decode refuses as well.
boost::json::value parse(std::string_view text) {
  boost::json::error_code ec;
  boost::json::value value = boost::json::parse(text, ec);
  EXPECT_FALSE(ec) << text;
  return value;
}

// Returns null when decoding succeeded. The pointer refers into the argument, so the decoded
// result must be a named variable that outlives its use; a temporary would leave it dangling.
const DecodingError* failure(const Decoded<ContentState>& decoded) {
  return std::get_if<DecodingError>(&decoded);
}

TEST(ContentStateCoding, EncodesKeysInOrderAndLeavesOutAbsentProgress) {
  // Comparing serialized text rather than objects is what pins the key order, because equality of
  // JSON objects ignores order.
  EXPECT_EQ(boost::json::serialize(ContentState("Song", "Band", "Ann", false, 42).encode()),
            R"({"title":"Song","artist":"Band","singer":"Ann","paused":false,"progress":42})");
  // Absent progress drops the key altogether instead of writing null, while empty strings are
  // still written.
  EXPECT_EQ(boost::json::serialize(ContentState("Song", "", "", true, std::nullopt).encode()),
            R"({"title":"Song","artist":"","singer":"","paused":true})");
}

// Six progress values times both paused states give twelve round trips. Progress is not limited to
// 0 to 100 here: -1 and both int64 extremes must survive unchanged.
TEST(ContentStateCoding, RoundTripsEveryProgressShape) {
  const std::optional<int64_t> progresses[] = {std::nullopt,
                                               0,
                                               100,
                                               -1,
                                               std::numeric_limits<int64_t>::min(),
                                               std::numeric_limits<int64_t>::max()};
  for (const auto& progress : progresses) {
    for (bool paused : {false, true}) {
      const ContentState state("Tïtle 🎤", "Ärtist", "", paused, progress);
      // Through the JSON text, as the system would carry it between the deliverables.
      const auto text = boost::json::serialize(state.encode());
      SCOPED_TRACE(text);
      const auto decoded = ContentState::decode(parse(text));
      // Stops the test before std::get, which would throw if the variant held an error.
      ASSERT_EQ(failure(decoded), nullptr);
      const ContentState& back = std::get<ContentState>(decoded);
      EXPECT_EQ(back, state);
      // Equality treats canonically equivalent text as equal, so it would miss a change of
      // normalization on the way; this compares the exact form.
      EXPECT_TRUE(back.title().identical(state.title()));
      EXPECT_EQ(back.progress(), progress);
    }
  }
}

// One row of the decoding table: the input, then either the expected progress or the key the error
// must name.
struct DecodeCase {
  const char* why;
  const char* json;
  std::optional<int64_t> progress;  // expected when the decoding succeeds
  const char* errorKey;             // nullptr: succeeds
};

// Names the null errorKey that marks a row as expected to succeed.
constexpr const char* kOk = nullptr;

// Numbers are judged by value, not spelling: 42.0 gives 42 and 1e2 gives 100, but 42.5 and 1e-300
// are refused rather than rounded. 9007199254740993.0 is 2^53 + 1, which a double cannot hold
// exactly, so it is refused although it would fit in int64. Missing and null progress both decode
// as absent; for the other fields null is an error. When several fields are wrong, the error names
// the first in the order title, artist, singer, paused.
const DecodeCase kDecodeCases[] = {
    {"complete", R"({"title":"t","artist":"a","singer":"s","paused":false,"progress":42})", 42,
     kOk},
    {"progress missing", R"({"title":"t","artist":"a","singer":"s","paused":false})", {}, kOk},
    {"progress null",
     R"({"title":"t","artist":"a","singer":"s","paused":true,"progress":null})",
     {},
     kOk},
    {"empty strings", R"({"title":"","artist":"","singer":"","paused":false})", {}, kOk},
    {"extra keys ignored, also room",
     R"({"room":"r","title":"t","artist":"a","singer":"s","paused":false,"x":[1,{}]})",
     {},
     kOk},
    {"keys in any order", R"({"progress":7,"paused":false,"singer":"s","artist":"a","title":"t"})",
     7, kOk},
    {"progress out of range for a percentage is still a record",
     R"({"title":"t","artist":"a","singer":"s","paused":false,"progress":-5000})", -5000, kOk},
    {"progress int64 max",
     R"({"title":"t","artist":"a","singer":"s","paused":false,"progress":9223372036854775807})",
     std::numeric_limits<int64_t>::max(), kOk},
    {"progress int64 min",
     R"({"title":"t","artist":"a","singer":"s","paused":false,"progress":-9223372036854775808})",
     std::numeric_limits<int64_t>::min(), kOk},
    {"integral number written with a fraction",
     R"({"title":"t","artist":"a","singer":"s","paused":false,"progress":42.0})", 42, kOk},
    {"integral number written with an exponent",
     R"({"title":"t","artist":"a","singer":"s","paused":false,"progress":1e2})", 100, kOk},
    {"negative zero", R"({"title":"t","artist":"a","singer":"s","paused":false,"progress":-0.0})",
     0, kOk},

    {"not an object", R"(["t","a","s",false])", {}, ""},
    {"null", "null", {}, ""},
    {"title missing", R"({"artist":"a","singer":"s","paused":false})", {}, "title"},
    {"first failure wins", R"({"artist":1,"singer":"s"})", {}, "title"},
    {"artist missing", R"({"title":"t","singer":"s","paused":false})", {}, "artist"},
    {"singer missing", R"({"title":"t","artist":"a","paused":false})", {}, "singer"},
    {"paused missing: no default", R"({"title":"t","artist":"a","singer":"s"})", {}, "paused"},
    {"title null is not absent",
     R"({"title":null,"artist":"a","singer":"s","paused":false})",
     {},
     "title"},
    {"title a number", R"({"title":5,"artist":"a","singer":"s","paused":false})", {}, "title"},
    {"singer an array",
     R"({"title":"t","artist":"a","singer":["s"],"paused":false})",
     {},
     "singer"},
    {"paused a string",
     R"({"title":"t","artist":"a","singer":"s","paused":"false"})",
     {},
     "paused"},
    {"paused a number", R"({"title":"t","artist":"a","singer":"s","paused":0})", {}, "paused"},
    {"keys are case-sensitive",
     R"({"Title":"t","artist":"a","singer":"s","paused":false})",
     {},
     "title"},
    {"progress a string",
     R"({"title":"t","artist":"a","singer":"s","paused":false,"progress":"4"})",
     {},
     "progress"},
    {"progress a boolean",
     R"({"title":"t","artist":"a","singer":"s","paused":false,"progress":true})",
     {},
     "progress"},
    {"progress with a fraction",
     R"({"title":"t","artist":"a","singer":"s","paused":false,"progress":42.5})",
     {},
     "progress"},
    {"progress a tiny fraction",
     R"({"title":"t","artist":"a","singer":"s","paused":false,"progress":1e-300})",
     {},
     "progress"},
    {"progress above int64",
     R"({"title":"t","artist":"a","singer":"s","paused":false,"progress":9223372036854775808})",
     {},
     "progress"},
    {"progress below int64",
     R"({"title":"t","artist":"a","singer":"s","paused":false,"progress":-9223372036854775809})",
     {},
     "progress"},
    {"progress as a huge double",
     R"({"title":"t","artist":"a","singer":"s","paused":false,"progress":1e300})",
     {},
     "progress"},
    {"progress as a double beyond exact integers",
     R"({"title":"t","artist":"a","singer":"s","paused":false,"progress":9007199254740993.0})",
     {},
     "progress"},
    {"progress an object",
     R"({"title":"t","artist":"a","singer":"s","paused":false,"progress":{}})",
     {},
     "progress"},
};

TEST(ContentStateCoding, DecodesTableOfCases) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(std::string(c.why) + ": " + c.json);
    const auto decoded = ContentState::decode(parse(c.json));
    // Compares pointers, not text: only a null errorKey selects the success branch.
    if (c.errorKey == kOk) {
      // The streamed message is evaluated only when the assertion fails, so std::get does not
      // throw on a successful decode.
      ASSERT_EQ(failure(decoded), nullptr) << std::get<DecodingError>(decoded).message();
      EXPECT_EQ(std::get<ContentState>(decoded).progress(), c.progress);
    } else {
      ASSERT_TRUE(std::holds_alternative<DecodingError>(decoded));
      const DecodingError& error = std::get<DecodingError>(decoded);
      EXPECT_EQ(error.key, c.errorKey);
      // The readable message must mention the key too, not just the key field.
      EXPECT_NE(error.message().find(c.errorKey), std::string::npos);
    }
  }
}

TEST(ContentStateCoding, RefusesInvalidUTF8BuiltInMemory) {
  // The JSON parser refuses such text, but a value built in memory may carry it.
  boost::json::value json = ContentState("t", "a", "s", false, 1).encode();
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte, so the pair is
  // invalid.
  json.as_object()["artist"] = std::string_view("\xC3\x28", 2);
  const auto decoded = ContentState::decode(json);
  ASSERT_TRUE(std::holds_alternative<DecodingError>(decoded));
  EXPECT_EQ(std::get<DecodingError>(decoded).key, "artist");
}

TEST(ContentStateCoding, TakesSmallUnsignedFromMemory) {
  boost::json::value json = ContentState("t", "a", "s", false, std::nullopt).encode();
  // Boost.JSON parses a small number such as 50 as int64, so the unsigned kind has to be stored
  // directly. The key is new here, since encoding absent progress left it out.
  json.as_object()["progress"] = uint64_t{50};
  const auto decoded = ContentState::decode(json);
  ASSERT_EQ(failure(decoded), nullptr);
  EXPECT_EQ(std::get<ContentState>(decoded).progress(), 50);
}

TEST(ContentStateEquality, ComparesFieldsWithCanonicalEquivalence) {
  const ContentState base("Café", "Ann", "Bo", false, 42);
  // "é" precomposed (U+00E9) and decomposed (e + U+0301): different bytes, same text.
  const ContentState decomposed("Cafe\u0301", "Ann", "Bo", false, 42);
  // Guards the premise: if both titles had the same bytes, the equalities below would prove
  // nothing about normalization.
  ASSERT_FALSE(base.title().identical(decomposed.title()));
  EXPECT_EQ(base, decomposed);
  // Equal values must hash equally, or an unordered container could keep both. A hash over the raw
  // bytes would break this.
  EXPECT_EQ(base.hash(), decomposed.hash());
  EXPECT_EQ(std::hash<ContentState>{}(base), std::hash<ContentState>{}(decomposed));

  struct Unequal {
    const char* why;
    ContentState other;
  };
  // Each row but the last changes one field of base. "Cafe" without the accent shows that
  // equivalence does not mean ignoring accents.
  const Unequal unequal[] = {
      {"title", ContentState("Cafe", "Ann", "Bo", false, 42)},
      {"artist", ContentState("Café", "Anne", "Bo", false, 42)},
      {"singer", ContentState("Café", "Ann", "Bob", false, 42)},
      {"paused", ContentState("Café", "Ann", "Bo", true, 42)},
      {"progress value", ContentState("Café", "Ann", "Bo", false, 43)},
      {"progress absent", ContentState("Café", "Ann", "Bo", false, std::nullopt)},
      // Fields are not interchangeable.
      {"title and artist swapped", ContentState("Ann", "Café", "Bo", false, 42)},
  };
  for (const Unequal& u : unequal) {
    SCOPED_TRACE(u.why);
    EXPECT_FALSE(base == u.other);
    EXPECT_TRUE(base != u.other);
  }
}

TEST(ContentStateEquality, AbsentAndZeroProgressAreDistinctInASet) {
  std::unordered_set<ContentState> set;
  set.insert(ContentState("t", "a", "s", false, std::nullopt));
  set.insert(ContentState("t", "a", "s", false, 0));
  // Repeats the first element, so the set stays at two: absent and 0.
  set.insert(ContentState("t", "a", "s", false, std::nullopt));
  EXPECT_EQ(set.size(), 2U);
  // Stricter than a set requires, since unequal values may collide; it shows that the presence of
  // progress feeds the hash.
  EXPECT_NE(ContentState("t", "a", "s", false, std::nullopt).hash(),
            ContentState("t", "a", "s", false, 0).hash());
  // Composed and decomposed forms are one element.
  set.insert(ContentState("\u00C5", "a", "s", false, 0));
  // A followed by U+030A is equivalent to U+00C5, so only the insert before this one grows the
  // set, from two to three.
  set.insert(ContentState("A\u030A", "a", "s", false, 0));
  EXPECT_EQ(set.size(), 3U);
}

TEST(AttributesCoding, RoomIsOneRequiredString) {
  const MoxRoomActivityAttributes attributes("Booth 7");
  EXPECT_EQ(boost::json::serialize(attributes.encode()), R"({"room":"Booth 7"})");

  struct Case {
    const char* json;
    const char* errorKey;  // nullptr: succeeds
  };
  // An empty room is valid, but a missing, null or numeric one is not, and the key is
  // case-sensitive.
  const Case cases[] = {
      {R"({"room":"Booth 7"})", kOk},
      {R"({"room":""})", kOk},
      {R"({"room":"Booth 7","title":"ignored"})", kOk},
      {R"({})", "room"},
      {R"({"room":null})", "room"},
      {R"({"room":7})", "room"},
      {R"({"Room":"Booth 7"})", "room"},
      {R"("Booth 7")", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto decoded = MoxRoomActivityAttributes::decode(parse(c.json));
    if (c.errorKey == kOk) {
      ASSERT_TRUE(std::holds_alternative<MoxRoomActivityAttributes>(decoded));
    } else {
      ASSERT_TRUE(std::holds_alternative<DecodingError>(decoded));
      EXPECT_EQ(std::get<DecodingError>(decoded).key, c.errorKey);
    }
  }
  // Decodes the encoded value directly, without passing through text.
  const auto decoded = MoxRoomActivityAttributes::decode(attributes.encode());
  ASSERT_TRUE(std::holds_alternative<MoxRoomActivityAttributes>(decoded));
  EXPECT_EQ(std::get<MoxRoomActivityAttributes>(decoded).room(), "Booth 7");
}

}  // namespace
}  // namespace mox

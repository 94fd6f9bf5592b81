// Keyed coding: the number rules, required and optional keys, and the one error value.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstdint>
#include <limits>

#include "Platform/Foundation/KeyedCoding.h"

namespace mox {
namespace {

using Kind = DecodingError::Kind;

JSONValue parse(std::string_view text) {
  boost::system::error_code error;
  JSONValue value = boost::json::parse(text, error);
  EXPECT_FALSE(error) << text;
  return value;
}

TEST(KeyedCodingNumbers, IntegersAsTabled) {
  struct Row {
    const char* number;              // the JSON text of the value under "n"
    std::optional<int64_t> integer;  // nothing: the read fails
    const char* reason;              // part of the reason when it fails
  };
  const Row rows[] = {
      {"0", 0, nullptr},
      {"-7", -7, nullptr},
      {"9223372036854775807", std::numeric_limits<int64_t>::max(), nullptr},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min(), nullptr},
      {"9223372036854775808", {}, "out of range"},  // one past: the parser gives uint64
      {"-9223372036854775809", {}, "beyond 2^53"},  // below: the parser gives a double
      // Written as integers, large values are exact: no 2^53 limit.
      {"9007199254740993", 9007199254740993, nullptr},
      // Written with a fraction or an exponent: integral and below 2^53 only.
      {"42.0", 42, nullptr},
      {"1e2", 100, nullptr},
      {"-0.0", 0, nullptr},
      {"9.007199254740991e15", 9007199254740991, nullptr},  // 2^53 - 1: the largest
      {"-9.007199254740991e15", -9007199254740991, nullptr},
      {"4503599627370495.0", 4503599627370495, nullptr},
      {"9007199254740992.0", {}, "beyond 2^53"},  // 2^53 itself: its neighbour rounds here
      {"9007199254740993.0", {}, "beyond 2^53"},  // reads as 2^53: refused, not guessed
      {"1e18", {}, "beyond 2^53"},
      {"9.223372036854775807e18", {}, "beyond 2^53"},  // rounds to 2^63
      {"1e300", {}, "beyond 2^53"},
      {"42.5", {}, "not an integer"},
      {"1e-300", {}, "not an integer"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.number);
    const JSONValue json = parse(std::string("{\"n\":") + row.number + "}");
    KeyedDecoder in(json);
    const int64_t read = in.decode<int64_t>("n");
    if (row.integer) {
      ASSERT_TRUE(in.ok()) << in.error().message();
      EXPECT_EQ(read, *row.integer);
    } else {
      ASSERT_FALSE(in.ok());
      EXPECT_EQ(in.error().key, "n");
      EXPECT_EQ(in.error().kind, Kind::badValue);
      EXPECT_NE(in.error().reason.find(row.reason), std::string::npos) << in.error().reason;
    }
  }
}

TEST(KeyedCodingNumbers, ValuesBuiltInMemoryFollowTheSameRules) {
  JSONObject object;
  object["small"] = uint64_t{50};
  object["big"] = uint64_t{1} << 63;
  object["nan"] = std::numeric_limits<double>::quiet_NaN();
  object["inf"] = std::numeric_limits<double>::infinity();
  KeyedDecoder in(object);
  EXPECT_EQ(in.decode<int64_t>("small"), 50);
  EXPECT_TRUE(in.ok());
  for (const char* key : {"big", "nan", "inf"}) {
    SCOPED_TRACE(key);
    KeyedDecoder fresh(object);
    fresh.decode<int64_t>(key);
    ASSERT_FALSE(fresh.ok());
    EXPECT_EQ(fresh.error().kind, Kind::badValue);
  }
}

TEST(KeyedCodingNumbers, ANumberReadTakesEveryKindOfNumber) {
  const JSONValue json = parse(R"({"i":3,"u":18446744073709551615,"d":2.5,"s":"2.5"})");
  KeyedDecoder in(json);
  EXPECT_EQ(in.decode<double>("i"), 3.0);
  EXPECT_EQ(in.decode<double>("u"), 18446744073709551615.0);
  EXPECT_EQ(in.decode<double>("d"), 2.5);
  EXPECT_TRUE(in.ok());
  in.decode<double>("s");
  ASSERT_FALSE(in.ok());
  EXPECT_EQ(in.error().message(), "\"s\": wrong type (expected a number)");
}

TEST(KeyedCodingKeys, RequiredAndOptionalReadsAsTabled) {
  // What the key "k" holds, and what a required and an optional string read make of it.
  struct Row {
    const char* json;
    const char* required;  // the error message of decode<String>; nullptr: reads "v"
    const char* optional;  // the error message of decodeIfPresent<String>; nullptr: no error
    Kind kind;             // the kind of the required read's error
  };
  const Row rows[] = {
      {R"({"k":"v"})", nullptr, nullptr, Kind::badValue},
      {R"({})", "\"k\": missing", nullptr, Kind::missing},
      {R"({"K":"v"})", "\"k\": missing", nullptr, Kind::missing},  // keys are case-sensitive
      // null is a value of the wrong type when the key is required, absence when optional.
      {R"({"k":null})", "\"k\": wrong type (expected a string)", nullptr, Kind::wrongType},
      {R"({"k":5})", "\"k\": wrong type (expected a string)",
       "\"k\": wrong type (expected a string or null)", Kind::wrongType},
      {R"({"k":["v"]})", "\"k\": wrong type (expected a string)",
       "\"k\": wrong type (expected a string or null)", Kind::wrongType},
      {R"(["k","v"])", "expected a keyed container (JSON object)",
       "expected a keyed container (JSON object)", Kind::notKeyed},
      {R"("k")", "expected a keyed container (JSON object)",
       "expected a keyed container (JSON object)", Kind::notKeyed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    const JSONValue json = parse(row.json);
    KeyedDecoder required(json);
    const String value = required.decode<String>("k");
    if (row.required == nullptr) {
      ASSERT_TRUE(required.ok());
      EXPECT_EQ(value, "v");
    } else {
      ASSERT_FALSE(required.ok());
      EXPECT_EQ(required.error().message(), row.required);
      EXPECT_EQ(required.error().kind, row.kind);
    }
    KeyedDecoder optional(json);
    const std::optional<String> maybe = optional.decodeIfPresent<String>("k");
    if (row.optional == nullptr) {
      EXPECT_TRUE(optional.ok());
      EXPECT_EQ(maybe.has_value(), row.required == nullptr);
    } else {
      ASSERT_FALSE(optional.ok());
      EXPECT_EQ(optional.error().message(), row.optional);
      EXPECT_FALSE(maybe);
    }
  }
}

TEST(KeyedCodingKeys, EachTypeReadsOnlyItsOwnKind) {
  const JSONValue json = parse(R"({"s":"t","b":true,"i":1,"d":1.5,"o":{"x":1},"a":[1],"n":null})");
  // Every key read as every type: only the matching pairs succeed, and a mismatch says
  // what was found.
  const char* keys[] = {"s", "b", "i", "d", "o", "a", "n"};
  const char* found[] = {"a string",  "a boolean", "a number", "a number",
                         "an object", "an array",  "null"};
  for (size_t k = 0; k < std::size(keys); ++k) {
    SCOPED_TRACE(keys[k]);
    auto check = [&](auto read, bool takes) {
      KeyedDecoder in(json);
      read(in, keys[k]);
      EXPECT_EQ(in.ok(), takes);
      if (!in.ok()) {
        EXPECT_EQ(in.error().kind, Kind::wrongType);
        EXPECT_EQ(in.error().found, found[k]);
      }
    };
    const std::string key = keys[k];
    check([](KeyedDecoder& in, const char* name) { in.decode<String>(name); }, key == "s");
    check([](KeyedDecoder& in, const char* name) { in.decode<bool>(name); }, key == "b");
    // 1.5 is a number but not an integer: a bad value, not a wrong type; left out here.
    if (key != "d") {
      check([](KeyedDecoder& in, const char* name) { in.decode<int64_t>(name); }, key == "i");
    }
    check([](KeyedDecoder& in, const char* name) { in.decode<double>(name); },
          key == "i" || key == "d");
    check([](KeyedDecoder& in, const char* name) { in.decode<JSONObject>(name); }, key == "o");
    check([](KeyedDecoder& in, const char* name) { in.decode<JSONArray>(name); }, key == "a");
  }
}

TEST(KeyedCodingErrors, TheFirstFailureIsKeptAndLaterReadsDoNotLook) {
  const JSONValue json = parse(R"({"a":1,"c":"fine"})");
  KeyedDecoder in(json);
  EXPECT_EQ(in.decode<String>("a"), String());  // wrong type: an empty value
  EXPECT_EQ(in.decode<bool>("b"), false);       // missing, but the first failure stays
  EXPECT_EQ(in.decode<String>("c"), String());  // present and right, yet not read
  EXPECT_FALSE(in.decodeIfPresent<String>("c"));
  EXPECT_TRUE(in.contains("c"));
  ASSERT_FALSE(in.ok());
  EXPECT_EQ(in.error().message(), "\"a\": wrong type (expected a string)");
  const Decoded<int> result = in.result(7);
  ASSERT_TRUE(std::holds_alternative<DecodingError>(result));
  EXPECT_EQ(std::get<DecodingError>(result).key, "a");

  KeyedDecoder good(json);
  EXPECT_EQ(std::get<int>(good.result(7)), 7);
}

TEST(KeyedCodingErrors, InvalidUTF8BuiltInMemoryIsABadValue) {
  JSONObject object;
  object["t"] = std::string_view("\xC3\x28", 2);
  KeyedDecoder in(object);
  in.decode<String>("t");
  ASSERT_FALSE(in.ok());
  EXPECT_EQ(in.error().message(), "\"t\": invalid UTF-8");
  EXPECT_EQ(in.error().kind, Kind::badValue);
}

TEST(KeyedEncoder, KeysKeepTheirFirstPlaceAndTakeTheLastValue) {
  const std::optional<int64_t> absent;
  const std::optional<int64_t> present = -1;
  KeyedEncoder out;
  out.encode("title", String("Tïtle 🎤"))
      .encode("count", 3)
      .encode("big", uint64_t{18446744073709551615U})
      .encode("paused", false)
      .encode("scale", 2.5)
      .encode("raw", "bytes")
      .encodeIfPresent("absent", absent)
      .encodeIfPresent("present", present)
      .encode("count", 4);
  EXPECT_EQ(boost::json::serialize(out.value()),
            R"({"title":"Tïtle 🎤","count":4,"big":18446744073709551615,"paused":false,)"
            R"("scale":2.5E0,"raw":"bytes","present":-1})");
}

TEST(KeyedEncoder, WhatItWritesReadsBack) {
  const JSONValue json = boost::json::parse(
      boost::json::serialize(KeyedEncoder()
                                 .encode("s", String("é"))
                                 .encode("i", std::numeric_limits<int64_t>::min())
                                 .encode("b", true)
                                 .value()));
  KeyedDecoder in(json);
  EXPECT_EQ(in.decode<String>("s"), "é");
  EXPECT_EQ(in.decode<int64_t>("i"), std::numeric_limits<int64_t>::min());
  EXPECT_TRUE(in.decode<bool>("b"));
  EXPECT_TRUE(in.ok());
}

}  // namespace
}  // namespace mox

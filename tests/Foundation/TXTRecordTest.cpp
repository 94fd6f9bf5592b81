// TXT records: the dictionary and the data of DNS-SD key/value strings.
#include <gtest/gtest.h>

#include "Platform/Foundation/TXTRecord.h"

namespace mox {
namespace {

Data bytes(std::string_view text) {
  return Data(text.begin(), text.end());
}

struct TXTCase {
  const char* what;
  Data data;
  std::vector<std::pair<std::string, std::optional<std::string>>> expected;
};

TEST(TXTRecordTest, DictionaryFollowsDNSSDRules) {
  const std::vector<TXTCase> cases = {
      {"one pair", bytes("\x05url=x"), {{"url", "x"}}},
      {"key without = is present with no value",
       bytes("\x04"
             "flag"),
       {{"flag", std::nullopt}}},
      {"key with = and nothing after has an empty value", bytes("\x02k="), {{"k", ""}}},
      {"first occurrence wins, keys without case", bytes("\x03u=1\x03U=2"), {{"u", "1"}}},
      {"value may hold =",
       bytes("\x05"
             "a=b=c"),
       {{"a", "b=c"}}},
      {"empty strings and missing keys are skipped",
       bytes(std::string_view("\x00\x02=x\x03k=v", 9)),
       {{"k", "v"}}},
      {"a length past the end keeps what came before", bytes("\x03k=v\x09x=y"), {{"k", "v"}}},
      {"empty data", Data{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto dictionary = TXTRecord::dictionary(c.data);
    ASSERT_EQ(dictionary.size(), c.expected.size());
    for (const auto& [key, value] : c.expected) {
      auto found = dictionary.find(key);
      ASSERT_NE(found, dictionary.end()) << key;
      if (value) {
        ASSERT_TRUE(found->second);
        EXPECT_EQ(std::string(found->second->begin(), found->second->end()), *value);
      } else {
        EXPECT_FALSE(found->second);
      }
    }
  }
  // Lookups ignore case too.
  EXPECT_TRUE(TXTRecord::dictionary(bytes("\x05URL=x")).contains("url"));
}

TEST(TXTRecordTest, DataIsOneLengthByteAString) {
  const std::string address = "https://queue.mox.example/r/room-1";
  auto data = TXTRecord::data({{"url", bytes(address)}});
  ASSERT_TRUE(data);
  ASSERT_EQ(data->size(), 1 + 4 + address.size());
  EXPECT_EQ((*data)[0], 4 + address.size());
  EXPECT_EQ(std::string(data->begin() + 1, data->end()), "url=" + address);

  EXPECT_FALSE(TXTRecord::data({{"", bytes("x")}}));
  EXPECT_FALSE(TXTRecord::data({{"a=b", bytes("x")}}));
  EXPECT_FALSE(TXTRecord::data({{"url", Data(252, 'x')}}));
  EXPECT_TRUE(TXTRecord::data({{"url", Data(251, 'x')}}));
}

}  // namespace
}  // namespace mox

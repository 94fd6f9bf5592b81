// The plug-in call: option reads, one answer, and the shell's guarantees around it.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <thread>

#include "Platform/Shell/PluginCall.h"

namespace mox {
namespace {

// Collects what reaches the bridge side of a call.
class RecordingSink final : public CallAnswerSink {
 public:
  void deliver(CallAnswer answer) override {
    std::lock_guard lock(mutex);
    delivered.push_back(std::move(answer));
  }
  void duplicate(const CallAnswer& answer) override {
    std::lock_guard lock(mutex);
    duplicates.push_back(answer);
  }
  std::mutex mutex;
  std::vector<CallAnswer> delivered;
  std::vector<CallAnswer> duplicates;
};

std::shared_ptr<PluginCall> makeCall(const char* optionsJson,
                                     const std::shared_ptr<RecordingSink>& sink) {
  return std::make_shared<PluginCall>("1", "Test", "echo",
                                      boost::json::parse(optionsJson).as_object(), sink);
}

TEST(PluginCallTest, OptionReadsTakeOnlyTheirOwnKind) {
  // Page values as JSON, and what each read gives for the key "v".
  struct Row {
    const char* options;
    std::optional<std::string> string;
    std::optional<bool> boolean;
    std::optional<int64_t> integer;
  };
  const Row rows[] = {
      {R"({})", {}, {}, {}},            // missing
      {R"({"v":null})", {}, {}, {}},    // null is no value
      {R"({"v":"42"})", "42", {}, {}},  // a numeric string is not a number
      {R"({"v":""})", "", {}, {}},      // the empty string is a string
      {R"({"v":42})", {}, {}, 42},      // a number is not a string
      {R"({"v":-7})", {}, {}, -7},
      {R"({"v":42.0})", {}, {}, 42},                         // page numbers are doubles
      {R"({"v":42.5})", {}, {}, {}},                         // not integral
      {R"({"v":1e300})", {}, {}, {}},                        // out of range
      {R"({"v":9223372036854775807})", {}, {}, INT64_MAX},   // the largest
      {R"({"v":-9223372036854775808})", {}, {}, INT64_MIN},  // the smallest
      {R"({"v":9223372036854775808})", {}, {}, {}},          // one past the largest
      {R"({"v":9.223372036854775807e18})", {}, {}, {}},      // rounds to 2^63: out of range
      // Written as an integer, every 64-bit value is exact; written with an exponent or a
      // fraction, only below 2^53 (JSON.stringify never writes an integer that way).
      {R"({"v":9007199254740993})", {}, {}, 9007199254740993},
      {R"({"v":1e18})", {}, {}, {}},
      {R"({"v":true})", {}, true, {}},                       // a boolean is not 1
      {R"({"v":false})", {}, false, {}},
      {R"({"v":0})", {}, {}, 0},            // 0 is not false
      {R"({"v":"true"})", "true", {}, {}},  // "true" is not true
      {R"({"v":[1]})", {}, {}, {}},         // arrays are not read
      {R"({"v":{"a":1}})", {}, {}, {}},     // nor objects
  };
  auto sink = std::make_shared<RecordingSink>();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.options);
    auto call = makeCall(row.options, sink);
    auto string = call->getString("v");
    EXPECT_EQ(string ? std::optional<std::string>(string->utf8()) : std::nullopt, row.string);
    EXPECT_EQ(call->getBool("v"), row.boolean);
    EXPECT_EQ(call->getInt("v"), row.integer);
    call->resolve();
  }
}

TEST(PluginCallTest, TheFirstAnswerWinsAndLaterOnesAreReported) {
  auto sink = std::make_shared<RecordingSink>();
  {
    auto call = makeCall("{}", sink);
    JSObject data;
    data["a"] = "b";
    call->resolve(data);
    call->reject("Too late.");
    call->resolve();
  }
  ASSERT_EQ(sink->delivered.size(), 1u);
  EXPECT_TRUE(sink->delivered[0].resolved);
  ASSERT_TRUE(sink->delivered[0].data);
  EXPECT_EQ(sink->delivered[0].data->at("a"), "b");
  EXPECT_EQ(sink->duplicates.size(), 2u);
}

TEST(PluginCallTest, TheThreeAnswersReachTheSinkAsGiven) {
  auto sink = std::make_shared<RecordingSink>();
  makeCall("{}", sink)->resolve();
  makeCall("{}", sink)->reject("Discovery is already running.");
  ASSERT_EQ(sink->delivered.size(), 2u);
  EXPECT_TRUE(sink->delivered[0].resolved);
  EXPECT_FALSE(sink->delivered[0].data);
  EXPECT_FALSE(sink->delivered[1].resolved);
  EXPECT_EQ(sink->delivered[1].message, "Discovery is already running.");
  EXPECT_FALSE(sink->delivered[1].data);
}

TEST(PluginCallTest, ACallDroppedUnansweredIsRejected) {
  auto sink = std::make_shared<RecordingSink>();
  makeCall("{}", sink).reset();
  ASSERT_EQ(sink->delivered.size(), 1u);
  EXPECT_FALSE(sink->delivered[0].resolved);
  EXPECT_EQ(sink->delivered[0].message, "Test.echo ended without an answer.");
  EXPECT_TRUE(sink->duplicates.empty());
}

TEST(PluginCallTest, AnswersAfterTheSinkIsGoneGoNowhere) {
  auto sink = std::make_shared<RecordingSink>();
  auto call = makeCall("{}", sink);
  sink.reset();
  call->resolve();  // must not crash
  EXPECT_TRUE(call->isAnswered());
}

TEST(PluginCallTest, ManyThreadsRacingToAnswerDeliverExactlyOnce) {
  auto sink = std::make_shared<RecordingSink>();
  constexpr int kCalls = 200;
  constexpr int kThreads = 4;
  std::vector<std::shared_ptr<PluginCall>> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back(makeCall("{}", sink));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&calls, t] {
      for (auto& call : calls) {
        if (t % 2 == 0) {
          call->resolve();
        } else {
          call->reject("No.");
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  calls.clear();
  EXPECT_EQ(sink->delivered.size(), static_cast<size_t>(kCalls));
  EXPECT_EQ(sink->duplicates.size(), static_cast<size_t>(kCalls * (kThreads - 1)));
}

}  // namespace
}  // namespace mox

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Platform/Foundation/RegularExpression.h"

namespace mox {
namespace {

TEST(RegularExpression, InvalidPatternsCompileToNothing) {
  for (const char* pattern : {"(", "[a-", "a{2,1}", "*"}) {
    SCOPED_TRACE(pattern);
    EXPECT_FALSE(RegularExpression::compile(pattern));
  }
}

TEST(RegularExpression, WholeMatchAndSearchAsTabled) {
  struct Row {
    const char* pattern;
    const char* text;
    bool whole;
    bool contains;
  };
  const Row rows[] = {
      {"^/[a-z0-9-]{3}$", "/abc", true, true},
      // "$" also matches before a final line terminator: a search takes it, a whole
      // match does not.
      {"^/[a-z0-9-]{3}$", "/abc\n", false, true},
      {"^/[a-z0-9-]{3}$", "/abc\r\n", false, true},
      {"[0-9]+", "room 42", false, true},
      {"[0-9]+", "42", true, true},
      {"b", "abc", false, true},
      {"x", "abc", false, false},
      {"", "", true, true},
      // Unicode text: a character class counts scalars, not UTF-8 bytes.
      {"^.{3}$", "é🎤a", true, true},
      {"^[a-z]+$", "caf\u00E9", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.pattern) + " on " + row.text);
    const auto expression = RegularExpression::compile(row.pattern);
    ASSERT_TRUE(expression);
    EXPECT_EQ(expression->matchesWhole(row.text), row.whole);
    EXPECT_EQ(expression->containsMatch(row.text), row.contains);
  }
}

TEST(RegularExpression, OneExpressionServesManyThreadsAtOnce) {
  // Every thread alternates texts that match and texts that do not; a matcher shared
  // without care would give one thread's answer to another.
  const auto expression = RegularExpression::compile("^[a-z]+-[0-9]+$");
  ASSERT_TRUE(expression);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&expression, &wrong, t] {
      for (int i = 0; i < 2000; ++i) {
        const bool shouldMatch = (i + t) % 2 == 0;
        const String text(shouldMatch ? "room-" + std::to_string(i) : "Room " + std::to_string(i));
        if (expression->matchesWhole(text) != shouldMatch) {
          wrong.fetch_add(1);
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace mox

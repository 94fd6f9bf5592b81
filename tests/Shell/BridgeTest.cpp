// The bridge: routing, refusals, answers from any thread, and what reaches the page.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <map>
#include <set>
#include <thread>

#include "Platform/Dispatch/Testing/ManualMainQueue.h"
#include "Platform/Shell/Bridge.h"
#include "Platform/Shell/BridgeMessage.h"
#include "tests/Shell/TestPlugin.h"

namespace mox {
namespace {

// Feeds raw JSON messages to a Bridge and checks the answers, reports and events that come back. A
// manually run main queue replaces the real one, so a test decides when main-thread work happens:
// send() passes a message in, its callback stores the parsed answer in answers_, and
// waitForAnswers() runs the queue until enough have landed. Tests that need the state before an
// answer call waitForInvocations(), which leaves the queue alone. The plain TEST cases at
// BridgeMessageTest need no bridge and check the text helpers by table.
class BridgeTest : public ::testing::Test {
 protected:
  // The queue is installed before the bridge is created, so that main-thread work the bridge posts
  // lands where the tests can run it.
  void SetUp() override {
    queue_ = ManualMainQueue::install();
    bridge_ = Bridge::create([this](const std::string& report) {
      // Locked because plug-ins may answer from several threads at once, and a report can then be
      // raised away from the test thread.
      std::lock_guard lock(reportsMutex_);
      reports_.push_back(report);
    });
    plugin_ = std::make_shared<test::TestPlugin>();
    bridge_->registerPluginInstance(plugin_);
  }

  // Sends one message; the answer lands in answers_ (parsed) on the main thread.
  void send(const std::string& message) {
    // answers_ has no lock, unlike reports_: the callback runs on the main thread, which here is
    // the test thread while it runs the queue.
    bridge_->receive(message, [this](std::string answer) {
      answers_.push_back(boost::json::parse(answer).as_object());
    });
  }
  // Accepts more answers than asked for, so a test that must rule out a surplus checks the size
  // itself. ASSERT macros return from the enclosing function, which is why this helper and the
  // next return void.
  void waitForAnswers(size_t count) {
    ASSERT_TRUE(queue_->runUntil([&] { return answers_.size() >= count; }));
  }
  // Waits (without running the main queue) until the plug-in has been invoked `count` times.
  void waitForInvocations(int count) {
    // Polls up to 5000 times with a 1 ms sleep, so a missing invocation fails after some five
    // seconds instead of hanging. The equality check below also catches an invocation too many.
    for (int i = 0; i < 5000 && plugin_->invocations() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(plugin_->invocations(), count);
  }
  // Returns a copy made under the lock, so the caller can read it while further reports arrive.
  std::vector<std::string> reports() {
    std::lock_guard lock(reportsMutex_);
    return reports_;
  }

  std::shared_ptr<ManualMainQueue> queue_;
  std::shared_ptr<Bridge> bridge_;
  // Shared with the bridge, which holds its own reference once registration succeeds; the plug-in
  // dies only when both have let go.
  std::shared_ptr<test::TestPlugin> plugin_;
  std::vector<boost::json::object> answers_;
  std::mutex reportsMutex_;
  std::vector<std::string> reports_;
};

TEST_F(BridgeTest, ACallReachesThePluginOffTheMainThreadAndResolves) {
  send(
      R"({"id":"7","plugin":"Test","method":"echo","options":{"text":"hi","flag":true,"number":3}})");
  waitForAnswers(1);
  // Comparing serialized text pins the order of the keys as well as the types: the id "7" comes
  // back as text and the 3 as a number.
  EXPECT_EQ(boost::json::serialize(answers_[0]),
            R"({"id":"7","ok":true,"data":{"text":"hi","flag":true,"number":3}})");
  EXPECT_EQ(plugin_->invocations(), 1);
  EXPECT_EQ(plugin_->invocationsOnMainThread(), 0);
  // A settled call is forgotten, not kept for the bridge's lifetime.
  EXPECT_EQ(bridge_->pendingCallCount(), 0u);
}

TEST_F(BridgeTest, ResolveWithoutDataAndRejectWithAMessage) {
  send(R"({"id":1,"plugin":"Test","method":"empty"})");
  send(R"({"id":2,"plugin":"Test","method":"fail","options":{"message":"Invalid room address."}})");
  waitForAnswers(2);
  // Without data the key is left out altogether, not sent as null.
  EXPECT_EQ(boost::json::serialize(answers_[0]), R"({"id":1,"ok":true})");
  EXPECT_EQ(boost::json::serialize(answers_[1]),
            R"({"id":2,"ok":false,"error":"Invalid room address.","code":"invalid-address"})");
}

TEST_F(BridgeTest, UnknownPluginsAndMethodsAreRefusedBeforeAnyPluginCode) {
  struct Row {
    const char* message;
    const char* error;
  };
  const Row rows[] = {
      {R"({"id":1,"plugin":"Nope","method":"echo"})", R"(No plug-in named "Nope" is registered.)"},
      {R"({"id":2,"plugin":"Test","method":"nope"})",
       R"(The plug-in "Test" has no method "nope".)"},
      // Names are exact: no case folding, no inherited members.
      {R"({"id":3,"plugin":"test","method":"echo"})", R"(No plug-in named "test" is registered.)"},
      {R"({"id":4,"plugin":"Test","method":"constructor"})",
       R"(The plug-in "Test" has no method "constructor".)"},
      {R"({"id":5,"plugin":"TestPlugin","method":"echo"})",
       R"(No plug-in named "TestPlugin" is registered.)"},
  };
  // Messages are sent in one go and matched by index below, so this also relies on answers
  // arriving in the order sent.
  for (const auto& row : rows) {
    send(row.message);
  }
  waitForAnswers(std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].message);
    EXPECT_EQ(answers_[i].at("ok"), false);
    EXPECT_EQ(answers_[i].at("error"), rows[i].error);
  }
  EXPECT_EQ(plugin_->invocations(), 0);
}

TEST_F(BridgeTest, MalformedMessagesGetAnErrorAnswerAndNeverCrash) {
  struct Row {
    // A std::string rather than a pointer, since two rows are built at run time.
    std::string message;
    // Written as JSON text, so a text id includes its quotes: "\"a\"" as against null.
    const char* id;  // the id the error answer carries, as JSON
  };
  // An id is echoed only if the message parses as an object and the id is text or an integer. Row
  // "a" parses and merely lacks a plug-in, so its id returns; row "g" is cut off, so its id is
  // lost although it can be seen in the text. The \xff row is pieced together because a raw string
  // would keep the escape as four plain characters.
  const Row rows[] = {
      {"", "null"},                                                   // empty
      {"not json", "null"},                                           // not JSON
      {"[1,2]", "null"},                                              // not an object
      {R"({"plugin":"Test","method":"echo"})", "null"},               // no id
      {R"({"id":{"a":1},"plugin":"Test","method":"echo"})", "null"},  // id of the wrong kind
      {R"({"id":1.5,"plugin":"Test","method":"echo"})", "null"},      // not an integer
      {R"({"id":"a","method":"echo"})", "\"a\""},                     // no plug-in
      {R"({"id":"b","plugin":7,"method":"echo"})", "\"b\""},          // plug-in not text
      {R"({"id":"c","plugin":"Test"})", "\"c\""},                     // no method
      {R"({"id":"d","plugin":"Test","method":"echo","options":[1]})",
       "\"d\""},  // options not object
      {R"({"id":"e","plugin":"Test","method":"echo","options":"x"})", "\"e\""},
      {std::string(R"({"id":"f","plugin":"Te)") + "\xff" + R"(st","method":"echo"})",
       "null"},                                                  // bad UTF-8
      {R"({"id":"g","plugin":"Test","method":"echo")", "null"},  // truncated
      {std::string(100000, '['), "null"},                        // deep nesting
  };
  for (const auto& row : rows) {
    send(row.message);
  }
  waitForAnswers(std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    // Keeps the row of 100,000 brackets from flooding a failure message.
    SCOPED_TRACE(rows[i].message.substr(0, 60));
    EXPECT_EQ(answers_[i].at("ok"), false);
    EXPECT_EQ(boost::json::serialize(answers_[i].at("id")), rows[i].id);
    // Only the opening words are fixed; the detail after them may differ from row to row.
    EXPECT_TRUE(answers_[i].at("error").as_string().starts_with("Malformed bridge message"));
  }
  EXPECT_EQ(plugin_->invocations(), 0);
}

TEST_F(BridgeTest, NullOrMissingOptionsAreAnEmptyObject) {
  send(R"({"id":1,"plugin":"Test","method":"echo","options":null})");
  send(R"({"id":2,"plugin":"Test","method":"echo"})");
  waitForAnswers(2);
  // Echo hands its options back, so the empty data object shows what the plug-in received: {} and
  // not null.
  EXPECT_EQ(boost::json::serialize(answers_[0]), R"({"id":1,"ok":true,"data":{}})");
  EXPECT_EQ(boost::json::serialize(answers_[1]), R"({"id":2,"ok":true,"data":{}})");
}

TEST_F(BridgeTest, AKeptCallIsAnsweredFromAnotherThreadAfterItsMethodReturned) {
  send(R"({"id":1,"plugin":"Test","method":"later","options":{"ms":30}})");
  // The method has returned long before the answer comes.
  waitForInvocations(1);
  // Holds whatever the timing, because waitForInvocations() has not run the queue that delivers
  // answers.
  EXPECT_TRUE(answers_.empty());
  // A call stays pending after its method returns; the 30 ms delay is what keeps it open here.
  EXPECT_EQ(bridge_->pendingCallCount(), 1u);
  waitForAnswers(1);
  EXPECT_EQ(boost::json::serialize(answers_[0]), R"({"id":1,"ok":true,"data":{"later":true}})");
}

TEST_F(BridgeTest, ASecondAnswerIsDroppedAndReported) {
  send(R"({"id":"x","plugin":"Test","method":"twice"})");
  waitForAnswers(1);
  // The report need not arrive together with the first answer, so it gets a wait of its own. A
  // timeout shows up in the size check on reports() below.
  queue_->runUntil([&] { return !reports().empty(); });
  EXPECT_EQ(boost::json::serialize(answers_[0]), R"({"id":"x","ok":true})");
  // Drains the queue, so that a second answer would have reached answers_ before the count is
  // checked.
  queue_->runUntilIdle();
  EXPECT_EQ(answers_.size(), 1u);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0],
            "Test.twice (call x) was answered more than once; the later answer was dropped.");
}

TEST_F(BridgeTest, ACallTheMethodDroppedIsRejectedSoNoPromiseHangs) {
  // The method lets go of its call without answering. The code "no-answer" lets a caller tell this
  // from a failure the plug-in reported itself.
  send(R"({"id":1,"plugin":"Test","method":"drop"})");
  waitForAnswers(1);
  EXPECT_EQ(
      boost::json::serialize(answers_[0]),
      R"({"id":1,"ok":false,"error":"Test.drop ended without an answer.","code":"no-answer"})");
}

TEST_F(BridgeTest, PluginStringsTravelAsDataNeverAsScript) {
  // Text that would end a string literal or a script element if pasted into source.
  const std::string hostile = "\"); alert(1); (\"</script><script>alert(2)</script>\u2028\\";
  // Built as an object and serialized, so the library does the escaping and the test compares the
  // string after a full round trip. U+2028 is legal inside JSON but ended a line in older
  // JavaScript, and the final backslash would swallow a closing quote.
  boost::json::object message{{"id", 1},
                              {"plugin", "Test"},
                              {"method", "echo"},
                              {"options", boost::json::object{{"text", hostile}}}};
  send(boost::json::serialize(message));
  waitForAnswers(1);
  EXPECT_EQ(answers_[0].at("data").at("text").as_string(), hostile);
}

TEST_F(BridgeTest, ASecondPluginUnderTheSameNameIsRefused) {
  auto other = std::make_shared<test::TestPlugin>();
  bridge_->registerPluginInstance(other);
  // The first registration wins: the same instance is still found, not an equal one.
  EXPECT_EQ(bridge_->plugin("Test"), plugin_);
  ASSERT_EQ(bridge_->pluginDescriptions().size(), 1u);
  EXPECT_EQ(bridge_->pluginDescriptions()[0].methods.front(), "echo");
  // Exactly one report, so the refusal was reported and the registration in SetUp() was not.
  ASSERT_EQ(reports().size(), 1u);
}

TEST_F(BridgeTest, NothingIsRepliedOnceTheBridgeIsGone) {
  send(R"({"id":1,"plugin":"Test","method":"later","options":{"ms":20}})");
  waitForInvocations(1);
  // Watches the plug-in without keeping it alive.
  std::weak_ptr<test::TestPlugin> weakPlugin = plugin_;
  // The test's reference goes first, leaving the bridge with the last one, so that resetting the
  // bridge destroys the plug-in. If anything else still held it, weakPlugin would not expire.
  plugin_.reset();
  bridge_.reset();  // releases the plug-in, which joins its answering thread
  EXPECT_TRUE(weakPlugin.expired());
  queue_->runUntilIdle();
  EXPECT_TRUE(answers_.empty());
}

// Events of two threads, and of a call's method: on the main thread, each thread's in the
// order sent, and a method's events before its answer.
TEST_F(BridgeTest, PluginEventsReachTheSinkOnTheMainThreadInTheOrderSent) {
  std::vector<Bridge::PluginEvent> events;
  bool offMain = false;
  bridge_->setEventSink([&](Bridge::PluginEvent event) {
    // Latches: one event off the main thread is enough to keep it true to the end.
    offMain = offMain || !DispatchQueue::isMainThread();
    events.push_back(std::move(event));
  });
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (const char* name : {"a", "b"}) {
    // The name is captured by value because the thread outlives this turn of the loop.
    threads.emplace_back([this, name] {
      for (int n = 0; n < kEach; ++n) {
        JSObject data;
        data["n"] = n;
        plugin_->notifyListeners(name, std::move(data));
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // The events above still wait in the main queue: the answer, however fast, comes after
  // them and after the method's own.
  size_t eventsBeforeAnswer = 0;
  // Calls receive() directly instead of send(), to note how many events had arrived at the moment
  // of the answer: 2 * 200 from the threads plus 3 from the method, 403.
  bridge_->receive(R"({"id":1,"plugin":"Test","method":"notify","options":{"event":"c","count":3}})",
                   [&](std::string answer) {
                     eventsBeforeAnswer = events.size();
                     answers_.push_back(boost::json::parse(answer).as_object());
                   });
  waitForAnswers(1);
  EXPECT_EQ(eventsBeforeAnswer, 2u * kEach + 3u);
  EXPECT_FALSE(offMain);
  ASSERT_EQ(events.size(), 2u * kEach + 3u);
  // The next number due from each sender. The threads count from 0, the notify method from 1.
  std::map<std::string, int64_t> next{{"a", 0}, {"b", 0}, {"c", 1}};
  for (const auto& event : events) {
    EXPECT_EQ(event.plugin, "Test");
    // Checked first, because next[] would quietly insert an unknown name with 0.
    ASSERT_TRUE(next.contains(event.event)) << event.event;
    // Each sender's numbers must rise by one without gaps, while events of "a" and "b" may
    // interleave freely.
    EXPECT_EQ(event.data.at("n").as_int64(), next[event.event]++) << event.event;
  }
  // The threads were joined before the call was made, so the method's events come last.
  EXPECT_EQ(events.back().event, "c");
}

TEST_F(BridgeTest, EventsOfAPluginThatNoBridgeRegisteredAreDropped) {
  std::vector<std::string> seen;
  bridge_->setEventSink([&](Bridge::PluginEvent event) { seen.push_back(event.event); });
  auto unregistered = std::make_shared<test::TestPlugin>();
  unregistered->notifyListeners("never", {});
  auto refused = std::make_shared<test::TestPlugin>();  // its name is taken
  bridge_->registerPluginInstance(refused);
  refused->notifyListeners("refused", {});
  plugin_->notifyListeners("sent", {});
  queue_->runUntilIdle();
  // The refused plug-in has the same name as the registered one, yet its event is missing:
  // delivery depends on the instance, not on the name.
  EXPECT_EQ(seen, std::vector<std::string>{"sent"});
  // Once the bridge is gone, an event goes nowhere, and nothing breaks.
  plugin_->notifyListeners("late", {});
  bridge_.reset();
  plugin_->notifyListeners("later", {});
  queue_->runUntilIdle();
  EXPECT_EQ(seen, std::vector<std::string>{"sent"});
}

TEST_F(BridgeTest, PluginEventsAreEncodedAsOneLineOrDroppedWhenNotText) {
  JSObject data;
  data["text"] = "a \"quoted\"\nline";
  // The newline inside the text is escaped, which keeps the event on one line.
  EXPECT_EQ(encodePluginEvent("Test", "tick", data),
            R"({"event":"tick","plugin":"Test","data":{"text":"a \"quoted\"\nline"}})");
  // The byte 0xff occurs nowhere in valid UTF-8, so there is no text to send and the result is
  // nullopt.
  data["text"] = "\xff";
  EXPECT_EQ(encodePluginEvent("Test", "tick", data), std::nullopt);
}

TEST_F(BridgeTest, AnOversizedMessageIsRefusedUnreadAndNamesAreQuotedShort) {
  // Valid JSON just over the bound: refused for its size, not parsed.
  std::string big = R"({"id":1,"plugin":"Test","method":"echo","options":{"text":")";
  // The filler alone reaches the bound; the JSON around it adds 62 bytes and takes the message
  // over.
  big += std::string(kMaxBridgeMessageBytes, 'x') + R"("}})";
  send(big);
  const std::string longName(5000, 'N');
  send(R"({"id":2,"plugin":")" + longName + R"(","method":"echo"})");
  // Sixty characters are already more than is quoted, so this name is cut like the one of 5000.
  send(R"({"id":3,"plugin":"Test","method":")" + std::string(60, 'm') + R"("})");
  waitForAnswers(3);
  // The message does carry id 1, but it was refused unread, so the answer cannot name it.
  EXPECT_EQ(answers_[0].at("id"), nullptr);
  EXPECT_EQ(answers_[0].at("error").as_string(),
            "The call is too large: " + std::to_string(big.size()) +
                " bytes; a call carries at most 1048576 bytes of JSON.");
  EXPECT_EQ(answers_[1].at("error").as_string(),
            "No plug-in named \"" + std::string(kMaxQuotedNameBytes, 'N') +
                "\u2026\" is registered.");
  EXPECT_EQ(answers_[2].at("error").as_string(),
            "The plug-in \"Test\" has no method \"" + std::string(kMaxQuotedNameBytes, 'm') +
                "\u2026\".");
  EXPECT_EQ(plugin_->invocations(), 0);
}

TEST(BridgeMessageTest, RejectionsCarryAStableCodeBesideTheirSentence) {
  // Codes are looked up from the sentence, so rewording a message can turn its code into the
  // fallback "error", as the row without its full stop shows. Sentences with a number in them,
  // such as "Notification 2 has a time...", must match whatever the number.
  const std::pair<const char*, const char*> rows[] = {
      {"Share canceled.", "canceled"},
      {"A share window is already open.", "busy"},
      {"At most 64 notifications can be pending.", "limit-reached"},
      {"Notifications are switched off for this app.", "not-allowed"},
      {"The in-app browser needs a display.", "unavailable"},
      {"Plug-ins answer only pages of the app's own origin.", "foreign-origin"},
      {"The call is too large: 2000000 bytes; a call carries at most 1048576 bytes of JSON.",
       "call-too-large"},
      {R"(No plug-in named "Nope" is registered.)", "unknown-plugin"},
      {R"(The plug-in "Test" has no method "nope".)", "unknown-method"},
      {"Test.drop ended without an answer.", "no-answer"},
      {"Invalid room address.", "invalid-address"},
      {"Notification 2 has a time that is not a whole number of milliseconds.", "invalid-time"},
      {"Notification 1 has a time that is not a date (NaN, Infinity or an invalid Date); leave "
       "it out for now.",
       "invalid-time"},
      {"Notification 3 needs a title.", "error"},
      {"Share canceled", "error"},  // only the whole sentence is known
      {"Discovery is already running.", "busy"},
      {"Something no one mapped.", "error"},
  };
  for (const auto& [sentence, code] : rows) {
    SCOPED_TRACE(sentence);
    EXPECT_EQ(rejectionCode(sentence), code);
  }
}

TEST(BridgeMessageTest, ConsoleTextIsEscapedOntoOneBoundedLine) {
  struct Row {
    const char* text;
    // Counted in bytes, not characters.
    size_t max;
    const char* expected;
  };
  // In the last row the limit of 7 falls inside the third character, which takes bytes 7 to 9, so
  // the cut moves back to 6 and 3 bytes are left over. The literal before "31m" is split because a
  // hex escape takes as many digits as follow and would swallow the 31.
  const Row rows[] = {
      {"plain text, é and 日本", 100, "plain text, é and 日本"},
      {"two\nlines\tand a tab", 100, "two\\nlines\\tand a tab"},
      {"\x1b]0;pwned\x07\x1b[2J", 100, "\\x1b]0;pwned\\x07\\x1b[2J"},  // terminal control
      {"c1 \xc2\x9b" "31m", 100, "c1 \\u{9b}31m"},                            // CSI as one character
      {"del \x7f", 100, "del \\x7f"},
      {"back\\slash", 100, "back\\\\slash"},                              // escapes stay unambiguous
      {"bad \xff\xfe bytes", 100, "bad \uFFFD\uFFFD bytes"},
      {"0123456789abcdef", 10, "0123456789 \u2026 (6 more bytes)"},
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 7, "\xe6\x97\xa5\xe6\x9c\xac \u2026 (3 more bytes)"},  // cut between characters
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(escapeConsoleText(row.text, row.max), row.expected);
  }
}

// Many threads answer at once: every call settles exactly once, the rest are reported.
TEST_F(BridgeTest, ConcurrentAnswersFromManyThreadsSettleEveryCallOnce) {
  constexpr int kCalls = 300;
  constexpr int kThreads = 4;
  // A plug-in that hands every call to all answering threads.
  class Racing final : public Plugin {
   public:
    Racing() : methods_{pluginMethod<&Racing::go>("go")} {}
    const std::string& identifier() const override { return id_; }
    const std::string& jsName() const override { return name_; }
    const std::vector<PluginMethod>& pluginMethods() const override { return methods_; }
    // Keeps the call without answering it. The lock is needed because the test thread polls the
    // same vector.
    void go(std::shared_ptr<PluginCall> call) {
      std::lock_guard lock(mutex);
      calls.push_back(std::move(call));
    }
    std::mutex mutex;
    std::vector<std::shared_ptr<PluginCall>> calls;

   private:
    std::string id_ = "RacingPlugin";
    // The name that messages use: the calls below say "Racing", not "RacingPlugin".
    std::string name_ = "Racing";
    std::vector<PluginMethod> methods_;
  };
  auto racing = std::make_shared<Racing>();
  bridge_->registerPluginInstance(racing);
  for (int i = 0; i < kCalls; ++i) {
    send(R"({"id":)" + std::to_string(i) + R"(,"plugin":"Racing","method":"go"})");
  }
  // The bridge thread hands the calls over without a word to the main thread: poll.
  for (int i = 0; i < 5000; ++i) {
    {
      // Held only for the check and released before the sleep, so that go() can add calls in
      // between.
      std::lock_guard lock(racing->mutex);
      if (racing->calls.size() == kCalls) {
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::vector<std::shared_ptr<PluginCall>> calls;
  {
    std::lock_guard lock(racing->mutex);
    // Takes the calls out of the plug-in, so the threads can walk the vector without a lock;
    // nothing adds to it from here on.
    calls.swap(racing->calls);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The threads share one vector and walk it in the same order, which makes them compete for the
    // same calls. The number t is copied, as the loop changes it.
    threads.emplace_back([&calls, t] {
      for (auto& call : calls) {
        // Made afresh for each call, since resolve() is given it by move.
        JSObject data;
        data["by"] = t;
        call->resolve(std::move(data));
      }
    });
  }
  // The main thread keeps delivering while the threads answer.
  waitForAnswers(kCalls);
  for (auto& thread : threads) {
    thread.join();
  }
  // Only after the joins, because the threads iterate over this vector until they end.
  calls.clear();
  queue_->runUntilIdle();
  ASSERT_EQ(answers_.size(), static_cast<size_t>(kCalls));
  std::set<int64_t> ids;
  for (const auto& answer : answers_) {
    ids.insert(answer.at("id").as_int64());
  }
  // With 300 answers in total, 300 distinct ids mean that no call was answered twice and none was
  // missed.
  EXPECT_EQ(ids.size(), static_cast<size_t>(kCalls));
  // Four threads answer each call and one wins, so 300 * 3 = 900 late answers are reported.
  EXPECT_EQ(reports().size(), static_cast<size_t>(kCalls * (kThreads - 1)));
  EXPECT_EQ(bridge_->pendingCallCount(), 0u);
}

}  // namespace
}  // namespace mox

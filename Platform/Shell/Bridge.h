#pragma once
// The plug-in bridge: routes calls of the web application to registered plug-ins and
// their answers back, whatever carries the messages (a web view, standard input, a test).
//
// Contract:
//  - Create with Bridge::create() and use on the main thread: registration, receive()
//    and destruction happen there. Messages are read, and plug-in methods run, on the
//    bridge's own thread.
//  - receive() takes one message (BridgeMessage.h) and a reply function. The reply is
//    called exactly once, on the main thread (possibly before receive() returns: see
//    kSameTurnWait), with the encoded answer: the plug-in's
//    answer, or a rejection when the message is longer than kMaxBridgeMessageBytes (not
//    parsed then), is malformed, names no registered plug-in or
//    no method of its table (no plug-in code runs then), or the plug-in dropped the call
//    unanswered. Nothing is replied once the bridge is gone.
//  - A second answer to a call is dropped and reported through the reporter.
//  - Destruction stops the bridge thread, then releases the plug-ins on the main thread.
//  - Plug-in events (Plugin::notifyListeners, any thread) are handed to the event sink on
//    the main thread, in the order they were sent. The carrier installs the sink: the web
//    view host hands them to the page's listeners, the standard-input mode writes them as
//    lines. Events of plug-ins this bridge did not register, and events while no sink is
//    installed, are dropped.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/Shell/PluginBridge.h"

namespace mox {

class BridgeThread;

class Bridge final : public PluginBridge, public std::enable_shared_from_this<Bridge> {
 public:
  using Reply = std::function<void(std::string answer)>;
  // Receives the shell's reports (a duplicate answer, a refused registration). May be
  // called from any thread, concurrently.
  using Reporter = std::function<void(const std::string& report)>;

  struct PluginDescription {
    std::string jsName;
    std::vector<std::string> methods;
  };

  struct PluginEvent {
    std::string plugin;  // the sender's JavaScript name
    std::string event;
    JSObject data;
  };
  using EventSink = std::function<void(PluginEvent event)>;

  // When a call is the only one under way, the main thread waits this long for its answer
  // before it goes back to its loop, and replies at once if the answer came: a plug-in that
  // answers at once then costs the main thread no second wake-up through its loop. A method
  // that takes longer holds the main thread no longer than this, and is answered through
  // the main queue as ever. An answer never overtakes an event sent before it.
  static constexpr std::chrono::microseconds kSameTurnWait{200};
  // A message that comes this soon after the previous one is part of a burst (many calls
  // in flight): the main thread does not wait then, it reads on while the bridge thread
  // works, and the answers come back through the main queue together.
  static constexpr std::chrono::microseconds kBurstGap{50};

  static std::shared_ptr<Bridge> create(Reporter reporter = {});
  ~Bridge() override;
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // A second instance under a JavaScript name already taken is refused and reported:
  // calls keep reaching the first one.
  void registerPluginInstance(std::shared_ptr<Plugin> plugin) override;

  void receive(std::string_view message, Reply reply);

  // What the JavaScript runtime exposes, in registration order.
  std::vector<PluginDescription> pluginDescriptions() const;
  std::shared_ptr<Plugin> plugin(std::string_view jsName) const;
  // Calls received whose answer has not yet been replied.
  size_t pendingCallCount() const { return replies_.size(); }
  // Called on the main thread after each registration (the web view refreshes its runtime).
  void setRegistrationObserver(std::function<void()> observer) {
    registrationObserver_ = std::move(observer);
  }
  // Main thread. An empty sink drops events from then on.
  void setEventSink(EventSink sink) { eventSink_ = std::move(sink); }

 private:
  class PendingCall;
  class EventRelay;
  class SameTurn;
  struct Passkey {};

 public:
  Bridge(Passkey, Reporter reporter);

 private:
  // The reply of a call, once; nothing when it was taken already.
  std::optional<Reply> takeReply(const PendingCall* call);
  // Reads, routes and invokes one message: on the bridge thread.
  void dispatch(std::shared_ptr<PendingCall> pending, std::string_view text);

  std::shared_ptr<const Reporter> reporter_;
  // Where the main thread waits for the answer of the one call under way.
  std::shared_ptr<SameTurn> sameTurn_;
  std::vector<std::shared_ptr<Plugin>> plugins_;  // registration order; main thread
  // Written on the main thread, read on the bridge thread too.
  mutable std::mutex registryMutex_;
  std::map<std::string, std::shared_ptr<Plugin>, std::less<>> byName_;
  // Replies live here, on the main thread, whatever thread the call ends on: they may
  // hold objects of the web view.
  std::unordered_map<const PendingCall*, Reply> replies_;
  // When receive() last returned; main thread.
  std::chrono::steady_clock::time_point lastReceived_{};
  std::function<void()> registrationObserver_;
  EventSink eventSink_;
  // What registered plug-ins hold (weakly) to send events: it outlives neither the bridge
  // nor its plug-ins' references, and never makes a foreign thread the bridge's last owner.
  std::shared_ptr<EventRelay> events_;
  std::unique_ptr<BridgeThread> thread_;  // last: stopped before anything else goes
};

}  // namespace mox

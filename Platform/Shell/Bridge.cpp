#include "Platform/Shell/Bridge.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Shell/BridgeMessage.h"
#include "Platform/Shell/BridgeThread.h"

namespace mox {

namespace {

void reportToStandardError(const std::string& report) {
  std::fprintf(stderr, "mox shell: %s\n", report.c_str());
}

}  // namespace

// The rendezvous of the main thread, waiting for the answer of the one call under way, and
// the thread that answers it. Plug-in events count here too: an answer is handed over
// directly only while no event sent before it still waits in the main queue.
class Bridge::SameTurn {
 public:
  // Main thread, before the call is posted.
  void expect(const void* call) {
    std::lock_guard lock(mutex_);
    awaited_ = call;
    answer_.reset();
  }

  // Main thread: the answer, if it came within `bound`. Either way the call is no longer
  // awaited when this returns, so a later answer goes through the main queue.
  std::optional<std::string> wait(std::chrono::microseconds bound) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, bound, [this] { return answer_.has_value(); });
    awaited_ = nullptr;
    std::optional<std::string> answer = std::move(answer_);
    answer_.reset();
    return answer;
  }

  // Any thread: takes the answer of `call` when the main thread waits for it.
  bool offer(const void* call, std::string& text) {
    {
      std::lock_guard lock(mutex_);
      if (awaited_ != call || eventsQueued_.load() > 0) {
        return false;
      }
      answer_ = std::move(text);
      awaited_ = nullptr;
    }
    arrived_.notify_one();
    return true;
  }

  void eventQueued() { ++eventsQueued_; }
  void eventDelivered() { --eventsQueued_; }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  const void* awaited_ = nullptr;
  std::optional<std::string> answer_;
  std::atomic<int> eventsQueued_{0};
};

// The answer sink of one call. The plug-in call keeps it for its whole life, so a late
// second answer is still reported; the reply itself stays with the bridge, so answers
// after the bridge is gone go nowhere. Answers are encoded on the answering thread: the
// main thread only hands the text over.
class Bridge::PendingCall final : public CallAnswerSink,
                                  public std::enable_shared_from_this<PendingCall> {
 public:
  PendingCall(std::weak_ptr<Bridge> bridge, std::shared_ptr<const Reporter> reporter,
              std::shared_ptr<SameTurn> sameTurn)
      : bridge_(std::move(bridge)), reporter_(std::move(reporter)), sameTurn_(std::move(sameTurn)) {}

  // On the bridge thread, once the message is read and before any plug-in call exists,
  // so that every later reader (any thread the call travels to) sees them.
  void identify(boost::json::value id, std::string what) {
    id_ = std::move(id);
    what_ = std::move(what);
  }

  // Any thread. The plug-in call guarantees a single delivery.
  void deliver(CallAnswer answer) override { send(encodeAnswer(id_, answer, what_)); }

  void duplicate(const CallAnswer& /*answer*/) override {
    (*reporter_)(what_ + " (call " + callIdText(id_) +
                 ") was answered more than once; the later answer was dropped.");
  }

  // Any thread: hands the encoded answer to the main thread, straight to it when it waits
  // for this call.
  void send(std::string text) {
    if (sameTurn_->offer(this, text)) {
      return;
    }
    DispatchQueue::main().async([self = shared_from_this(), text = std::move(text)]() mutable {
      self->complete(std::move(text));
    });
  }

 private:
  void complete(std::string text) {
    auto bridge = bridge_.lock();
    if (!bridge) {
      return;
    }
    if (auto reply = bridge->takeReply(this)) {
      (*reply)(std::move(text));
    }
  }

  const std::weak_ptr<Bridge> bridge_;
  const std::shared_ptr<const Reporter> reporter_;
  const std::shared_ptr<SameTurn> sameTurn_;
  boost::json::value id_;
  std::string what_;
};

// Carries a plug-in's events to the main thread. Plug-ins hold it weakly from any thread;
// it holds the bridge weakly, and only the main thread ever locks the bridge.
class Bridge::EventRelay final : public PluginEventSink {
 public:
  EventRelay(std::weak_ptr<Bridge> bridge, std::shared_ptr<SameTurn> sameTurn)
      : bridge_(std::move(bridge)), sameTurn_(std::move(sameTurn)) {}

  void pluginEvent(const std::string& pluginName, const std::string& eventName,
                   JSObject data) override {
    sameTurn_->eventQueued();
    DispatchQueue::main().async([bridge = bridge_, sameTurn = sameTurn_,
                                 event = PluginEvent{pluginName, eventName, std::move(data)}]() mutable {
      sameTurn->eventDelivered();
      if (auto alive = bridge.lock(); alive && alive->eventSink_) {
        alive->eventSink_(std::move(event));
      }
    });
  }

 private:
  const std::weak_ptr<Bridge> bridge_;
  const std::shared_ptr<SameTurn> sameTurn_;
};

std::shared_ptr<Bridge> Bridge::create(Reporter reporter) {
  auto bridge = std::make_shared<Bridge>(Passkey{}, std::move(reporter));
  bridge->events_ = std::make_shared<EventRelay>(bridge, bridge->sameTurn_);
  return bridge;
}

Bridge::Bridge(Passkey, Reporter reporter)
    : reporter_(std::make_shared<const Reporter>(reporter ? std::move(reporter)
                                                          : Reporter(&reportToStandardError))),
      sameTurn_(std::make_shared<SameTurn>()),
      thread_(std::make_unique<BridgeThread>()) {}

Bridge::~Bridge() {
  // No plug-in method may still run when the plug-ins go: stop the thread first.
  thread_.reset();
  replies_.clear();
  byName_.clear();
  plugins_.clear();
}

std::optional<Bridge::Reply> Bridge::takeReply(const PendingCall* call) {
  auto found = replies_.find(call);
  if (found == replies_.end()) {
    return std::nullopt;
  }
  Reply reply = std::move(found->second);
  replies_.erase(found);
  return reply;
}

void Bridge::registerPluginInstance(std::shared_ptr<Plugin> plugin) {
  if (!plugin) {
    return;
  }
  const std::string& name = plugin->jsName();
  {
    std::lock_guard lock(registryMutex_);
    if (byName_.contains(name)) {
      (*reporter_)("a second plug-in named \"" + name + "\" was not registered.");
      return;
    }
    byName_.emplace(name, plugin);
  }
  plugin->linkEvents(events_, name);
  plugins_.push_back(std::move(plugin));
  if (registrationObserver_) {
    registrationObserver_();
  }
}

std::vector<Bridge::PluginDescription> Bridge::pluginDescriptions() const {
  std::vector<PluginDescription> descriptions;
  descriptions.reserve(plugins_.size());
  for (const auto& plugin : plugins_) {
    PluginDescription description{plugin->jsName(), {}};
    for (const auto& method : plugin->pluginMethods()) {
      description.methods.push_back(method.name);
    }
    descriptions.push_back(std::move(description));
  }
  return descriptions;
}

std::shared_ptr<Plugin> Bridge::plugin(std::string_view jsName) const {
  std::lock_guard lock(registryMutex_);
  auto found = byName_.find(jsName);
  return found == byName_.end() ? nullptr : found->second;
}

void Bridge::receive(std::string_view message, Reply reply) {
  // Refused unread: a page must not hold the bridge with a huge parse.
  if (message.size() > kMaxBridgeMessageBytes) {
    reply(encodeOversizeRejection(message.size()));
    return;
  }
  // The main thread only books the reply; the message is read, routed and answered on
  // the bridge thread.
  auto pending = std::make_shared<PendingCall>(weak_from_this(), reporter_, sameTurn_);
  const PendingCall* call = pending.get();
  replies_.emplace(call, std::move(reply));
  // Alone under way, the call may be answered in this turn: nothing queued before it can
  // be overtaken (an earlier call's answer would still hold its reply here).
  const bool waitForIt = replies_.size() == 1 &&
                         std::chrono::steady_clock::now() - lastReceived_ >= kBurstGap;
  if (waitForIt) {
    sameTurn_->expect(call);
  }
  thread_->post([this, pending = std::move(pending), text = std::string(message)]() mutable {
    dispatch(std::move(pending), text);
  });
  if (waitForIt) {
    if (auto answer = sameTurn_->wait(kSameTurnWait)) {
      if (auto found = takeReply(call)) {
        (*found)(std::move(*answer));
      }
    }
  }
  lastReceived_ = std::chrono::steady_clock::now();
}

// The bridge thread. `this` lives: the bridge stops this thread before anything else goes.
void Bridge::dispatch(std::shared_ptr<PendingCall> pending, std::string_view text) {
  auto parsed = parseBridgeRequest(text);
  if (auto* error = std::get_if<BridgeMessageError>(&parsed)) {
    pending->send(encodeRejection(error->id, error->message));
    return;
  }
  auto& request = std::get<BridgeRequest>(parsed);
  std::shared_ptr<Plugin> plugin = this->plugin(request.plugin);
  if (!plugin) {
    pending->send(encodeRejection(
        request.id, "No plug-in named \"" + quotedName(request.plugin) + "\" is registered."));
    return;
  }
  const PluginMethod* method = nullptr;
  for (const auto& entry : plugin->pluginMethods()) {
    if (entry.name == request.method) {
      method = &entry;
      break;
    }
  }
  if (method == nullptr) {
    pending->send(encodeRejection(request.id, "The plug-in \"" + request.plugin +
                                                  "\" has no method \"" +
                                                  quotedName(request.method) + "\"."));
    return;
  }
  std::string what = request.plugin + "." + request.method;
  pending->identify(request.id, what);
  auto call = std::make_shared<PluginCall>(callIdText(request.id), std::move(request.plugin),
                                           std::move(request.method), std::move(request.options),
                                           std::move(pending), PluginCall::KeepSink{});
  // `method` points into the plug-in's table, fixed for the life of the instance, and
  // `plugin` holds the instance.
  try {
    method->invoke(*plugin, call);
  } catch (...) {
    // A plug-in method must not throw; if one does, the page still gets its answer.
    if (!call->isAnswered()) {
      call->reject(String(what + " failed."));
    }
  }
  // Dropping the last reference to an unanswered call rejects it.
}

}  // namespace mox

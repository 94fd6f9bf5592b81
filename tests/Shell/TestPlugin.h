#pragma once
// A plug-in for the shell's tests: one method per way of answering a call.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Shell/Plugin.h"

namespace mox::test {

// What the page told the test through TestPlugin.report (shared by every instance).
struct ReportLog {
  std::mutex mutex;
  std::vector<std::string> lines;

  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return lines;
  }
  static ReportLog& shared() {
    static ReportLog log;
    return log;
  }
};

class TestPlugin final : public Plugin {
 public:
  TestPlugin()
      : identifier_("TestPlugin"),
        jsName_("Test"),
        methods_{pluginMethod<&TestPlugin::echo>("echo"),
                 pluginMethod<&TestPlugin::empty>("empty"),
                 pluginMethod<&TestPlugin::fail>("fail"),
                 pluginMethod<&TestPlugin::later>("later"),
                 pluginMethod<&TestPlugin::twice>("twice"),
                 pluginMethod<&TestPlugin::drop>("drop"),
                 pluginMethod<&TestPlugin::count>("count"),
                 pluginMethod<&TestPlugin::report>("report"),
                 pluginMethod<&TestPlugin::notify>("notify")} {}

  ~TestPlugin() override {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& thread : threads) {
      thread.join();
    }
  }

  const std::string& identifier() const override { return identifier_; }
  const std::string& jsName() const override { return jsName_; }
  const std::vector<PluginMethod>& pluginMethods() const override { return methods_; }

  // How many method invocations reached this instance, and how many on the main thread.
  int invocations() const { return invocations_.load(); }
  int invocationsOnMainThread() const { return onMain_.load(); }

  // Resolves with the options it could read, and the text unchanged.
  void echo(std::shared_ptr<PluginCall> call) {
    seen();
    JSObject result;
    if (auto text = call->getString("text")) {
      result["text"] = text->utf8();
    }
    if (auto flag = call->getBool("flag")) {
      result["flag"] = *flag;
    }
    if (auto number = call->getInt("number")) {
      result["number"] = *number;
    }
    call->resolve(std::move(result));
  }
  void empty(std::shared_ptr<PluginCall> call) {
    seen();
    call->resolve();
  }
  void fail(std::shared_ptr<PluginCall> call) {
    seen();
    call->reject(call->getString("message").value_or("Refused."));
  }
  // Keeps the call and answers from another thread after `ms` milliseconds.
  void later(std::shared_ptr<PluginCall> call) {
    seen();
    const auto delay = std::chrono::milliseconds(call->getInt("ms").value_or(10));
    std::lock_guard lock(mutex_);
    threads_.emplace_back([call = std::move(call), delay] {
      std::this_thread::sleep_for(delay);
      JSObject result;
      result["later"] = true;
      call->resolve(std::move(result));
    });
  }
  void twice(std::shared_ptr<PluginCall> call) {
    seen();
    call->resolve();
    call->reject("Too late.");
  }
  void drop(std::shared_ptr<PluginCall> /*call*/) { seen(); }
  // Counts calls per instance: two instances never share the count.
  void count(std::shared_ptr<PluginCall> call) {
    seen();
    JSObject result;
    result["count"] = ++count_;
    call->resolve(std::move(result));
  }
  // Sends `count` events named `event`, with data {"n": 1..count}, then resolves.
  void notify(std::shared_ptr<PluginCall> call) {
    seen();
    const std::string event = call->getString("event").value_or(String("tick")).utf8();
    const int64_t count = call->getInt("count").value_or(1);
    for (int64_t n = 1; n <= count; ++n) {
      JSObject data;
      data["n"] = n;
      notifyListeners(event, std::move(data));
    }
    call->resolve();
  }
  void report(std::shared_ptr<PluginCall> call) {
    seen();
    ReportLog::shared().add(call->getString("text").value_or(String("")).utf8());
    call->resolve();
  }

 private:
  void seen() {
    ++invocations_;
    if (DispatchQueue::isMainThread()) {
      ++onMain_;
    }
  }

  const std::string identifier_;
  const std::string jsName_;
  const std::vector<PluginMethod> methods_;
  std::atomic<int> invocations_{0};
  std::atomic<int> onMain_{0};
  std::atomic<int64_t> count_{0};
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace mox::test

// Browse and publish DNS-SD services over the real link through the NetService API, for
// the lab tests and benchmarks. One JSON object a line on standard output, each with the
// CLOCK_MONOTONIC time ("t", seconds) at which it happened:
//   mox-mdns [--type TYPE] [--browse] [--no-resolve] [--publish NAME --port N [--txt K=V]...]
// --browse reports {"event":"found"|"removed"|"resolved"|"notresolved"|"notsearched",...};
// --publish reports {"event":"publishing"} just before publish(), then
// {"event":"published"|"notpublished",...}. SIGTERM or SIGINT stops
// everything (a published service sends its goodbyes), reports {"event":"stopping"} just
// before, and exits once the main loop has run the stop through.
#include <glib-unix.h>
#include <glib.h>
#include <time.h>

#include <boost/json.hpp>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Dispatch/System/GLibMainQueue.h"
#include "Platform/Foundation/NetServiceBrowser.h"

namespace {

using mox::NetService;
using mox::NetServiceBrowser;

// The monotonic clock does not jump when the wall clock is set, so differences between two events
// hold. 12 s and 500000000 ns give 12.5.
double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The time is taken here, so an event should be emitted right where it happens and not after
// further work. The flush passes the line on at once even when standard output is a pipe.
void emit(boost::json::object event) {
  event["t"] = monotonicSeconds();
  std::string line = boost::json::serialize(event);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string hex(const mox::Data& data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : data) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Builds the fields that the service events share; callers add their own keys to the returned
// object before passing it to emit(), which adds "t".
boost::json::object describe(const char* event, NetService& service) {
  return {{"event", event},
          {"name", service.name().utf8()},
          {"type", service.type().utf8()},
          {"domain", service.domain().utf8()}};
}

// Keeps no state of its own, since each callback receives the service it concerns. That is why
// Browser can set one Resolver as the delegate of all the services it finds.
class Resolver final : public mox::NetServiceDelegate {
 public:
  void netServiceDidResolveAddress(NetService& service) override {
    boost::json::object event = describe("resolved", service);
    event["port"] = service.port();
    // The host is optional, and so is the TXT data below. A key is left out when its value is
    // absent, so readers must test for it rather than expect null.
    if (auto host = service.hostName()) event["host"] = host->utf8();
    boost::json::array addresses;
    for (const auto& address : service.addresses()) addresses.emplace_back(address);
    event["addresses"] = std::move(addresses);
    // TXT data is arbitrary bytes while JSON strings must be valid Unicode, so it travels as hex.
    if (auto txt = service.txtRecordData()) event["txt"] = hex(*txt);
    emit(std::move(event));
  }
  void netServiceDidNotResolve(NetService& service, const mox::NetServiceError& error) override {
    boost::json::object event = describe("notresolved", service);
    event["code"] = error.code;
    emit(std::move(event));
  }
};

class Browser final : public mox::NetServiceBrowserDelegate {
 public:
  explicit Browser(bool resolve) : resolve_(resolve) {}

  void netServiceBrowserDidFind(NetServiceBrowser& /*browser*/,
                                const std::shared_ptr<NetService>& service,
                                bool moreComing) override {
    boost::json::object event = describe("found", *service);
    event["moreComing"] = moreComing;
    emit(std::move(event));
    // The found event is already out, so it precedes any resolve result for this service. The
    // shared pointer in found_ keeps the service alive while it resolves, and the delegate is set
    // before resolve() so that no result can come too early for it.
    if (resolve_) {
      found_.push_back(service);
      service->setDelegate(resolver_);
      service->resolve(5.0);
    }
  }
  void netServiceBrowserDidRemove(NetServiceBrowser& /*browser*/,
                                  const std::shared_ptr<NetService>& service,
                                  bool moreComing) override {
    boost::json::object event = describe("removed", *service);
    event["moreComing"] = moreComing;
    emit(std::move(event));
  }
  void netServiceBrowserDidNotSearch(NetServiceBrowser& /*browser*/,
                                     const mox::NetServiceError& error) override {
    emit({{"event", "notsearched"}, {"code", error.code}});
  }

 private:
  bool resolve_;
  std::shared_ptr<Resolver> resolver_ = std::make_shared<Resolver>();
  std::vector<std::shared_ptr<NetService>> found_;
};

class Publisher final : public mox::NetServiceDelegate {
 public:
  void netServiceDidPublish(NetService& service) override { emit(describe("published", service)); }
  void netServiceDidNotPublish(NetService& service, const mox::NetServiceError& error) override {
    boost::json::object event = describe("notpublished", service);
    event["code"] = error.code;
    emit(std::move(event));
  }
  // The "stopped" line comes from the service itself, unlike "stopping", which stopAll() prints
  // before it asks for the stop.
  void netServiceDidStop(NetService& service) override { emit(describe("stopped", service)); }
};

struct Options {
  std::string type = "_mox-karaoke._tcp.";
  bool browse = false;
  bool resolve = true;
  std::optional<std::string> publish;
  int32_t port = 443;
  // A map keeps one value for a key, so when --txt repeats a key the last one wins.
  std::map<std::string, mox::Data> txt;
};

// Returns nothing for any argument it cannot use, and main() then prints the usage text and exits
// with 2.
std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // An option that needs a value but stands last fails its branch and ends in the final else.
    // The value itself is taken as it is, so "--publish --browse" publishes a service named
    // "--browse".
    bool hasValue = i + 1 < argc;
    if (arg == "--browse") {
      options.browse = true;
    } else if (arg == "--no-resolve") {
      options.resolve = false;
    } else if (arg == "--type" && hasValue) {
      options.type = argv[++i];
    } else if (arg == "--publish" && hasValue) {
      options.publish = argv[++i];
    } else if (arg == "--port" && hasValue) {
      options.port = static_cast<int32_t>(std::stol(argv[++i]));
    } else if (arg == "--txt" && hasValue) {
      std::string pair = argv[++i];
      // Only the first equals sign separates: "a=b=c" gives key "a" and value "b=c", and "a="
      // gives an empty value. Text with no equals sign is refused.
      size_t equals = pair.find('=');
      if (equals == std::string::npos) return std::nullopt;
      std::string value = pair.substr(equals + 1);
      options.txt[pair.substr(0, equals)] = mox::Data(value.begin(), value.end());
    } else {
      return std::nullopt;
    }
  }
  if (!options.browse && !options.publish) return std::nullopt;
  return options;
}

// Handed to the signal callbacks by pointer, so it must live until the loop has ended. A null
// browser or service means that part was not asked for on the command line.
struct Running {
  GMainLoop* loop = nullptr;
  std::shared_ptr<NetServiceBrowser> browser;
  std::shared_ptr<NetService> service;
};

// GLib calls this from the main loop and not inside the signal handler itself, so it may allocate,
// print and call into the services.
gboolean stopAll(gpointer data) {
  auto* running = static_cast<Running*>(data);
  emit({{"event", "stopping"}});
  if (running->service) running->service->stop();
  if (running->browser) running->browser->stop();
  // Let what stop() queued on the main queue (the goodbyes) run before leaving.
  mox::DispatchQueue::main().asyncAfter(mox::DispatchTime::now() + 0.2,
                                        [loop = running->loop] { g_main_loop_quit(loop); });
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: mox-mdns [--type TYPE] [--browse] [--no-resolve] "
                 "[--publish NAME [--port N] [--txt KEY=VALUE]...]\n");
    return 2;
  }
  // Comes before anything is put on the main queue, so that queued work, including the delayed
  // quit in stopAll(), runs in the GLib loop that main() starts below.
  mox::DispatchQueue::setMainBackend(std::make_shared<mox::GLibMainQueue>());
  Running running;
  running.loop = g_main_loop_new(nullptr, FALSE);

  // Both delegates are held here until main() returns, so they outlast the loop whatever
  // setDelegate() itself keeps. Browser in turn owns the Resolver.
  auto browser = std::make_shared<Browser>(options->resolve);
  auto publisher = std::make_shared<Publisher>();
  if (options->publish) {
    auto name = mox::String::fromUTF8(*options->publish);
    if (!name) {
      std::fprintf(stderr, "mox-mdns: the name is not UTF-8\n");
      return 2;
    }
    running.service = std::make_shared<NetService>(
        "local.", mox::String(std::string_view(options->type)), *name, options->port);
    running.service->setDelegate(publisher);
    // The record is set before publish() so that it is in place from the start. Without --txt the
    // service is left with whatever it has by default.
    if (!options->txt.empty()) {
      running.service->setTXTRecord(NetService::dataFromTXTRecord(options->txt));
    }
    // Printed before the call, so the time from this line to "published" covers the whole of
    // publishing.
    emit(describe("publishing", *running.service));
    running.service->publish();
  }
  if (options->browse) {
    running.browser = std::make_shared<NetServiceBrowser>();
    running.browser->setDelegate(browser);
    running.browser->searchForServices(mox::String(std::string_view(options->type)), "local.");
  }
  // Both signals lead to the same callback and the same Running. Nothing else here quits the loop,
  // so the tool runs until one of them arrives.
  g_unix_signal_add(SIGTERM, &stopAll, &running);
  g_unix_signal_add(SIGINT, &stopAll, &running);
  g_main_loop_run(running.loop);
  g_main_loop_unref(running.loop);
  return 0;
}

#pragma once
// The room discovery plug-in: finds karaoke rooms on the local network (discover) and
// publishes one room so that other devices find it (advertise, stop).
//
// Threads: the bridge may call discover, advertise and stop on any thread. Those calls
// only read their options and submit a step to the main queue; every field below the
// method table is read and written on the main thread alone, so no lock is taken. Late
// callbacks are told apart by browser identity, by the presence of `pending`, by
// membership in `services` and by `scanGeneration`.
//
// Lifetime: the bridge owns the plug-in (shared_ptr). A running scan's scheduled end
// holds the plug-in too, so the plug-in goes away only between scans; it then withdraws
// its advertised room.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/MoxRoomDiscovery/MoxRoomRecord.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Foundation/NetServiceBrowser.h"
#include "Platform/Shell/Plugin.h"
#include "Platform/Shell/PluginBridge.h"

namespace mox {

class MoxRoomDiscoveryPlugin final : public Plugin,
                                     public NetServiceBrowserDelegate,
                                     public NetServiceDelegate {
 public:
  MoxRoomDiscoveryPlugin();
  // For the shell only; the app's own code uses the creation with no arguments.
  MoxRoomDiscoveryPlugin(std::weak_ptr<PluginBridge> bridge, std::string pluginId,
                         std::string pluginName);
  ~MoxRoomDiscoveryPlugin() override;

  const std::string& identifier() const override { return identifier_; }
  const std::string& jsName() const override { return jsName_; }
  const std::vector<PluginMethod>& pluginMethods() const override { return methods_; }

  // Runs one 8-second scan and resolves with {"rooms": [{"url", "name"}...]}, or rejects
  // with "Discovery is already running." while another scan runs.
  void discover(std::shared_ptr<PluginCall> call);
  // Options "url" (a room address of at most maxURLBytes bytes) and "name". Publishes
  // the room in place of the one advertised before and resolves; rejects with "Invalid
  // room address." on the calling thread, leaving what was published alone.
  //
  // The page learns the name under which the room is seen: the event "advertised", with
  // a room record {"url", "name"}, once the name is established on the network and again
  // each time a name conflict renames the room ("Room" becomes "Room (2)"). Without it
  // the page kept showing the name it asked for while other devices listed another.
  void advertise(std::shared_ptr<PluginCall> call);
  // Withdraws the advertised room, if any, and resolves. Leaves a running scan alone.
  void stop(std::shared_ptr<PluginCall> call);

  // NetServiceBrowserDelegate, on the main thread.
  void netServiceBrowserDidFind(NetServiceBrowser& sender,
                                const std::shared_ptr<NetService>& service,
                                bool moreComing) override;
  void netServiceBrowserDidNotSearch(NetServiceBrowser& sender,
                                     const NetServiceError& error) override;
  // NetServiceDelegate, on the main thread.
  void netServiceDidResolveAddress(NetService& sender) override;
  void netServiceDidPublish(NetService& sender) override;

  static constexpr const char* kAdvertisedEvent = "advertised";
  static constexpr const char* serviceType = "_mox-karaoke._tcp.";
  static constexpr const char* serviceDomain = "local.";
  static constexpr double scanDuration = 8.0;       // seconds, from the start step
  static constexpr double resolveTimeout = 5.0;     // seconds, each service
  static constexpr size_t maxServices = 20;         // tracked per scan
  static constexpr size_t maxURLBytes = 200;        // TXT "url" value
  static constexpr size_t maxNameCharacters = 100;  // room name
  static constexpr int32_t advertisedPort = 443;    // nothing listens there: a signpost

 private:
  friend struct MoxRoomDiscoveryPluginTestAccess;

  std::shared_ptr<MoxRoomDiscoveryPlugin> self();

  // The steps that run on the main thread.
  void start(std::shared_ptr<PluginCall> call);
  void finish(uint64_t generation);
  void publish(std::shared_ptr<PluginCall> call, String label, String url);
  void withdraw(std::shared_ptr<PluginCall> call);

  // The room address rules (MoxRoomAddress), pure and safe on any thread.
  static bool valid(const String& text);
  static String serviceLabel(const String& name);

  // Identity: fixed for the life of the instance.
  const std::string identifier_ = "MoxRoomDiscoveryPlugin";
  const std::string jsName_ = "MoxRoomDiscovery";
  const std::vector<PluginMethod> methods_;

  // Discovery and advertisement state, main thread only. `browser`, `pending` and
  // `timeout` are present together, exactly while a scan runs. `services` is empty
  // between scans; `rooms` keeps the last scan's rooms until the next scan starts.
  std::shared_ptr<NetServiceBrowser> browser;         // the running scan's browser
  std::shared_ptr<NetService> advertisement;          // the room published by advertise
  std::shared_ptr<PluginCall> pending;                // the call the running scan answers
  std::vector<std::shared_ptr<NetService>> services;  // found this scan, in order; <= 20
  std::vector<MoxRoomRecord> rooms;                   // accepted, in order of resolution
  std::shared_ptr<DispatchWorkItem> timeout;          // the running scan's scheduled end
  uint64_t scanGeneration = 0;  // advanced (wrapping) when a scan starts and when it ends
};

}  // namespace mox

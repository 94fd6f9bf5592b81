#include "App/MoxRoomDiscovery/MoxRoomDiscoveryPlugin.h"

#include <algorithm>

#include "App/MoxRoomDiscovery/MoxRoomAddress.h"

namespace mox {

namespace {

const String kAlreadyRunning = "Discovery is already running.";
const String kInvalidAddress = "Invalid room address.";

std::vector<PluginMethod> roomDiscoveryMethods() {
  return {
      pluginMethod<&MoxRoomDiscoveryPlugin::discover>("discover", "promise"),
      pluginMethod<&MoxRoomDiscoveryPlugin::advertise>("advertise", "promise"),
      pluginMethod<&MoxRoomDiscoveryPlugin::stop>("stop", "promise"),
  };
}

}  // namespace

MoxRoomDiscoveryPlugin::MoxRoomDiscoveryPlugin() : methods_(roomDiscoveryMethods()) {}

MoxRoomDiscoveryPlugin::MoxRoomDiscoveryPlugin(std::weak_ptr<PluginBridge> bridge,
                                               std::string pluginId, std::string pluginName)
    : Plugin(std::move(bridge), std::move(pluginId), std::move(pluginName)),
      methods_(roomDiscoveryMethods()) {}

MoxRoomDiscoveryPlugin::~MoxRoomDiscoveryPlugin() {
  // A scheduled end holds the plug-in, so no scan runs here: in practice only the
  // advertised room is left to withdraw. Stopping is safe on whichever thread released
  // the plug-in last. The services of `services` and a held call are left alone.
  if (timeout) {
    timeout->cancel();
  }
  if (browser) {
    browser->stop();
  }
  if (advertisement) {
    advertisement->stop();
  }
}

std::shared_ptr<MoxRoomDiscoveryPlugin> MoxRoomDiscoveryPlugin::self() {
  return std::static_pointer_cast<MoxRoomDiscoveryPlugin>(shared_from_this());
}

// discover: scans, found services, resolutions and the end of a scan

void MoxRoomDiscoveryPlugin::discover(std::shared_ptr<PluginCall> call) {
  // Nothing but the hop: the state belongs to the main thread, and submitting in call
  // order is what makes a second discover find the first one's pending call.
  DispatchQueue::main().async(
      [self = self(), call = std::move(call)]() mutable { self->start(std::move(call)); });
}

void MoxRoomDiscoveryPlugin::start(std::shared_ptr<PluginCall> call) {
  if (pending) {
    call->reject(kAlreadyRunning);
    return;
  }
  scanGeneration += 1;  // unsigned: wraps at 2^64
  const uint64_t generation = scanGeneration;
  pending = std::move(call);
  rooms.clear();
  services.clear();

  browser = std::make_shared<NetServiceBrowser>();
  browser->setDelegate(self());
  // A failure to search is reported later on the main queue, never from inside this call.
  browser->searchForServices(serviceType, serviceDomain);
  // The block holds the plug-in: it lives at least until its scan has ended.
  timeout =
      std::make_shared<DispatchWorkItem>([self = self(), generation] { self->finish(generation); });
  DispatchQueue::main().asyncAfter(DispatchTime::now() + scanDuration, timeout);
}

void MoxRoomDiscoveryPlugin::netServiceBrowserDidFind(NetServiceBrowser& sender,
                                                      const std::shared_ptr<NetService>& service,
                                                      bool /*moreComing*/) {
  if (&sender != browser.get() || !pending || services.size() >= maxServices) {
    return;
  }
  services.push_back(service);
  service->setDelegate(self());
  service->resolve(resolveTimeout);
}

void MoxRoomDiscoveryPlugin::netServiceDidResolveAddress(NetService& sender) {
  if (!pending) {
    return;
  }
  const bool tracked = std::any_of(services.begin(), services.end(),
                                   [&](const auto& service) { return service.get() == &sender; });
  if (!tracked) {
    return;
  }
  const auto txt = sender.txtRecordData();
  if (!txt) {
    return;
  }
  const auto record = NetService::dictionaryFromTXTRecord(*txt);
  const auto entry = record.find("url");
  if (entry == record.end() || !entry->second) {
    return;  // no key "url", or the key with no value
  }
  const Data& bytes = *entry->second;
  if (bytes.size() > maxURLBytes) {
    return;
  }
  const auto text =
      String::fromUTF8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!text || !valid(*text)) {
    return;
  }
  // The same address byte for byte is the same room; the first record keeps its name.
  const bool known = std::any_of(rooms.begin(), rooms.end(),
                                 [&](const auto& room) { return room.url().identical(*text); });
  if (known) {
    return;
  }
  rooms.emplace_back(*text, sender.name().prefixCharacters(maxNameCharacters));
}

void MoxRoomDiscoveryPlugin::netServiceBrowserDidNotSearch(NetServiceBrowser& sender,
                                                           const NetServiceError& /*error*/) {
  if (&sender == browser.get()) {
    finish(scanGeneration);
  }
}

void MoxRoomDiscoveryPlugin::finish(uint64_t generation) {
  if (generation != scanGeneration) {
    return;  // the end of a scan that has already ended
  }
  scanGeneration += 1;
  if (timeout) {
    timeout->cancel();
    timeout.reset();
  }
  if (browser) {
    browser->setDelegate({});
    browser->stop();
    browser.reset();
  }
  for (const auto& service : services) {
    service->setDelegate({});
    service->stop();
  }
  services.clear();
  if (pending) {
    JSArray list;
    for (const auto& room : rooms) {
      list.push_back(room.toJSObject());
    }
    JSObject result;
    result["rooms"] = std::move(list);
    pending->resolve(std::move(result));
  }
  pending.reset();
}

// The room address rules

bool MoxRoomDiscoveryPlugin::valid(const String& text) {
  return MoxRoomAddress::valid(text);
}

String MoxRoomDiscoveryPlugin::serviceLabel(const String& name) {
  return MoxRoomAddress::serviceLabel(name);
}

// advertise and stop

void MoxRoomDiscoveryPlugin::advertise(std::shared_ptr<PluginCall> call) {
  // Only the options and the pure rules here, on the calling thread; no plug-in state.
  const auto url = call->getString("url");
  // The address goes out byte for byte; discover reads at most maxURLBytes of it, so a
  // longer one would be published as a room no Mox device can ever find.
  if (!url || !valid(*url) || url->utf8().size() > maxURLBytes) {
    call->reject(kInvalidAddress);
    return;
  }
  const String name = call->getString("name").value_or(String(MoxRoomAddress::fallbackRoomName));
  String label = serviceLabel(name);
  DispatchQueue::main().async(
      [self = self(), call = std::move(call), label = std::move(label), url = *url]() mutable {
        self->publish(std::move(call), std::move(label), std::move(url));
      });
}

void MoxRoomDiscoveryPlugin::publish(std::shared_ptr<PluginCall> call, String label, String url) {
  if (advertisement) {
    advertisement->stop();
  }
  auto service = std::make_shared<NetService>(serviceDomain, serviceType, label, advertisedPort);
  // The address exactly as received: a trailing slash the rule looked past stays.
  const std::string& bytes = url.utf8();
  service->setTXTRecord(NetService::dataFromTXTRecord({{"url", Data(bytes.begin(), bytes.end())}}));
  // The plug-in hears the name under which the room is published, to tell the page.
  service->setDelegate(self());
  service->publish();
  advertisement = std::move(service);
  call->resolve();
}

void MoxRoomDiscoveryPlugin::netServiceDidPublish(NetService& sender) {
  if (&sender != advertisement.get()) {
    return;  // a room withdrawn since
  }
  const auto txt = sender.txtRecordData();
  if (!txt) {
    return;
  }
  const auto record = NetService::dictionaryFromTXTRecord(*txt);
  const auto entry = record.find("url");
  if (entry == record.end() || !entry->second) {
    return;
  }
  const Data& bytes = *entry->second;
  // The address was checked and set by publish: UTF-8, and a room address.
  const auto url =
      String::fromUTF8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!url) {
    return;
  }
  notifyListeners(kAdvertisedEvent, MoxRoomRecord(*url, sender.name()).toJSObject());
}

void MoxRoomDiscoveryPlugin::stop(std::shared_ptr<PluginCall> call) {
  DispatchQueue::main().async(
      [self = self(), call = std::move(call)]() mutable { self->withdraw(std::move(call)); });
}

void MoxRoomDiscoveryPlugin::withdraw(std::shared_ptr<PluginCall> call) {
  if (advertisement) {
    advertisement->stop();
  }
  advertisement.reset();
  call->resolve();
}

}  // namespace mox

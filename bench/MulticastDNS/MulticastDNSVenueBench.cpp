// A venue on the simulated link: hundreds of phones browsing for rooms with staggered
// starts, one of them resolving and browsing again as a phone does when asked to
// discover, rooms published by other engines, and our engine advertising one room.
//
// Checks that every phone finds every room and that our responder never multicasts a
// record twice within a second on one family; reports the link's traffic and our
// engine's CPU per second of link time. Our engine's CPU is measured on a replay: every
// packet it received during the run is handed again, at the same virtual times, to an
// engine made the same way (same seed, same addresses) whose sends go nowhere, so that
// only its own work is on the clock.
//
//   mox_mdns_venue_bench [--phones N] [--rooms N] [--stagger SECONDS] [--seconds SECONDS]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Platform/Dispatch/Testing/ManualMainQueue.h"
#include "Platform/MulticastDNS/Engine.h"
#include "Platform/MulticastDNS/SimulatedLink.h"

namespace {

using namespace mox;
using namespace mox::mdns;

const DomainName kType = *DomainName::parse("_mox-karaoke._tcp.local.");
constexpr uint64_t kOurSeed = 4242;

struct Settings {
  int phones = 500;
  int rooms = 20;
  double stagger = 60;   // phones start evenly over this many seconds
  double seconds = 120;  // link time in all
};

std::string txt(const std::string& entry) {
  return static_cast<char>(entry.size()) + entry;
}

ServiceDescription roomService(const std::string& label) {
  return ServiceDescription{label, kType, 443, txt("url=https://queue.mox.example/r/" + label)};
}

double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Delivery {
  double at;
  std::vector<uint8_t> packet;
  PacketSource source;
};

// Our engine's way to the link: the simulated one, with every packet received kept.
class RecordingTransport final : public Transport, private Transport::Receiver {
 public:
  RecordingTransport(std::unique_ptr<SimulatedTransport> inner, const ManualMainQueue& queue,
                     std::vector<Delivery>& log)
      : inner_(std::move(inner)), queue_(queue), log_(log) {}

  bool start(Transport::Receiver& receiver) override {
    receiver_ = &receiver;
    return inner_->start(*this);
  }
  void stop() override { inner_->stop(); }
  std::vector<Interface> interfaces() const override { return inner_->interfaces(); }
  void sendMulticast(std::span<const uint8_t> packet, uint32_t interfaceIndex,
                     Family family) override {
    inner_->sendMulticast(packet, interfaceIndex, family);
  }
  void sendUnicast(std::span<const uint8_t> packet, const Endpoint& destination,
                   uint32_t interfaceIndex) override {
    inner_->sendUnicast(packet, destination, interfaceIndex);
  }
  const Interface& interface() const { return inner_->interface(); }

 private:
  void didReceive(std::span<const uint8_t> packet, const PacketSource& source) override {
    log_.push_back(Delivery{queue_.elapsed(), {packet.begin(), packet.end()}, source});
    receiver_->didReceive(packet, source);
  }
  void interfacesDidChange() override { receiver_->interfacesDidChange(); }

  std::unique_ptr<SimulatedTransport> inner_;
  const ManualMainQueue& queue_;
  std::vector<Delivery>& log_;
  Transport::Receiver* receiver_ = nullptr;
};

// Replays what our engine received into an engine that sends nowhere.
class ReplayTransport final : public Transport {
 public:
  explicit ReplayTransport(Interface interface) : interface_(std::move(interface)) {}
  bool start(Receiver& receiver) override {
    receiver_ = &receiver;
    return true;
  }
  void stop() override { receiver_ = nullptr; }
  std::vector<Interface> interfaces() const override { return {interface_}; }
  void sendMulticast(std::span<const uint8_t>, uint32_t, Family) override {}
  void sendUnicast(std::span<const uint8_t>, const Endpoint&, uint32_t) override {}
  Receiver* receiver() const { return receiver_; }

 private:
  Interface interface_;
  Receiver* receiver_ = nullptr;
};

Engine::Options ourOptions() {
  Engine::Options options;
  options.hostLabel = "venue-app";
  options.seed = kOurSeed;
  return options;
}

int run(const Settings& settings) {
  auto queue = ManualMainQueue::install();
  auto link = SimulatedLink::create(99);

  // Every multicast packet on the link, and our responder's records with their times.
  uint64_t packets = 0;
  uint64_t bytes = 0;
  std::optional<IPAddress> ourV4, ourV6;
  using RecordKey = std::tuple<std::string, std::string, Family>;  // name and type, rdata
  std::map<RecordKey, std::vector<double>> ourSends;
  uint64_t ourPackets = 0;
  link->setTap([&](std::span<const uint8_t> packet, const PacketSource& from,
                   const std::optional<Endpoint>& to) {
    ++packets;
    bytes += packet.size();
    if (to || !(from.endpoint.address == ourV4 || from.endpoint.address == ourV6)) {
      return;
    }
    ++ourPackets;
    auto decoded = decode(packet);
    if (!decoded || !decoded.message().isResponse()) {
      return;
    }
    for (const auto* section : {&decoded.message().answers, &decoded.message().additionals}) {
      for (const auto& record : *section) {
        if (record.ttl > 0) {
          const RecordKey key{record.name.toString() + " type " + std::to_string(record.type),
                              record.rdata, from.family};
          ourSends[key].push_back(queue->elapsed());
        }
      }
    }
  });

  // Our engine, advertising one room and browsing as the app does.
  std::vector<Delivery> received;
  auto ourTransport = std::make_unique<RecordingTransport>(link->makeTransport(), *queue, received);
  const Interface ourInterface = ourTransport->interface();
  for (const auto& address : ourInterface.addresses) {
    (address.family == Family::v4 ? ourV4 : ourV6) = address;
  }
  auto ours = Engine::create(std::move(ourTransport), ourOptions());
  auto ourPublication = ours->publish(roomService("Our Room"), [](const std::string&) {});
  std::set<std::string> ourFound;
  auto ourBrowse = ours->browse(kType, [&](const DomainName& instance, bool added) {
    if (added) ourFound.insert(std::string(instance.firstLabel()));
  });

  // The other rooms.
  std::vector<std::shared_ptr<Engine>> roomEngines;
  std::vector<std::unique_ptr<Publication>> publications;
  for (int i = 0; i < settings.rooms; ++i) {
    roomEngines.push_back(link->makeEngine());
    publications.push_back(roomEngines.back()->publish(roomService("Room " + std::to_string(i + 1)),
                                                       [](const auto&) {}));
  }

  // The phones, starting one after another.
  struct Phone {
    std::shared_ptr<Engine> engine;
    std::unique_ptr<Operation> browse;
    std::unique_ptr<Operation> resolve;
    std::set<std::string> found;
    int resolved = 0;
  };
  std::vector<Phone> phones(static_cast<size_t>(settings.phones));
  for (auto& phone : phones) {
    phone.engine = link->makeEngine();
  }
  for (size_t i = 0; i < phones.size(); ++i) {
    const double at = settings.stagger * static_cast<double>(i) / static_cast<double>(phones.size());
    DispatchQueue::main().asyncAfter(DispatchTime::now() + at, [&phones, i] {
      Phone& phone = phones[i];
      phone.browse = phone.engine->browse(kType, [&phone](const DomainName& instance, bool added) {
        if (added) phone.found.insert(std::string(instance.firstLabel()));
      });
    });
  }
  // One phone discovers the way the app does each time it is asked: a fresh browse, and a
  // resolve of our room, every ten seconds.
  Phone& asking = phones[phones.size() / 2];
  const DomainName ourInstance = *kType.prepending("Our Room");
  std::function<void()> discoverAgain = [&] {
    asking.browse.reset();
    asking.browse = asking.engine->browse(kType, [&](const DomainName& instance, bool added) {
      if (added) asking.found.insert(std::string(instance.firstLabel()));
    });
    asking.resolve = asking.engine->resolve(ourInstance, 5.0, [&](auto result) {
      asking.resolved += result ? 1 : 0;
    });
    DispatchQueue::main().asyncAfter(DispatchTime::now() + 10.0, [&] { discoverAgain(); });
  };
  DispatchQueue::main().asyncAfter(DispatchTime::now() + settings.stagger / 2,
                                   [&] { discoverAgain(); });

  const double wallStart = cpuSeconds();
  queue->advance(settings.seconds);
  const double simulationCPU = cpuSeconds() - wallStart;

  // Everyone found everything.
  const size_t allRooms = static_cast<size_t>(settings.rooms) + 1;
  size_t complete = 0;
  for (const auto& phone : phones) {
    complete += phone.found.size() == allRooms ? 1u : 0u;
  }
  // No record of ours went out twice within a second on one family.
  double shortestGap = 1e9;
  std::string shortestRecord;
  size_t ourRecordSends = 0;
  double mostPerSecond = 0;
  for (const auto& [key, times] : ourSends) {
    ourRecordSends += times.size();
    for (size_t i = 1; i < times.size(); ++i) {
      if (times[i] - times[i - 1] < shortestGap) {
        shortestGap = times[i] - times[i - 1];
        shortestRecord = std::get<0>(key);
      }
    }
    for (size_t i = 0; i < times.size(); ++i) {
      const auto end = std::upper_bound(times.begin(), times.end(), times[i] + 1.0 - 1e-9);
      mostPerSecond = std::max(mostPerSecond, static_cast<double>(end - times.begin()) -
                                                  static_cast<double>(i));
    }
  }

  std::printf("venue: %d phones (starts over %.0f s), %d rooms + ours, %.0f s of link time\n",
              settings.phones, settings.stagger, settings.rooms, settings.seconds);
  std::printf("  phones that found all %zu rooms: %zu of %zu\n", allRooms, complete, phones.size());
  std::printf("  the re-discovering phone: %zu rooms found, %d resolves of our room\n",
              asking.found.size(), asking.resolved);
  std::printf("  our engine found %zu rooms\n", ourFound.size());
  std::printf("  link: %llu packets, %.1f MB, %.0f packets/s\n",
              static_cast<unsigned long long>(packets), static_cast<double>(bytes) / 1e6,
              static_cast<double>(packets) / settings.seconds);
  std::printf("  our engine: received %zu packets (%.0f/s), sent %llu multicast packets\n",
              received.size(), static_cast<double>(received.size()) / settings.seconds,
              static_cast<unsigned long long>(ourPackets));
  std::printf("  our records multicast: %zu times over %zu record/family pairs; most in one "
              "second: %.0f; shortest gap: %.3f s (%s)\n",
              ourRecordSends, ourSends.size(), mostPerSecond, shortestGap, shortestRecord.c_str());
  std::printf("  whole simulation: %.1f s CPU\n", simulationCPU);

  // The replay: only our engine's work on the clock.
  ourPublication.reset();
  ourBrowse.reset();
  phones.clear();
  publications.clear();
  roomEngines.clear();
  ours.reset();
  auto replayQueue = ManualMainQueue::install();
  auto replayTransport = std::make_unique<ReplayTransport>(ourInterface);
  ReplayTransport* replay = replayTransport.get();
  auto twin = Engine::create(std::move(replayTransport), ourOptions());
  auto twinPublication = twin->publish(roomService("Our Room"), [](const std::string&) {});
  auto twinBrowse = twin->browse(kType, [](const DomainName&, bool) {});
  for (const auto& delivery : received) {
    DispatchQueue::main().asyncAfter(DispatchTime::now() + delivery.at, [replay, &delivery] {
      if (replay->receiver()) replay->receiver()->didReceive(delivery.packet, delivery.source);
    });
  }
  const double replayStart = cpuSeconds();
  replayQueue->advance(settings.seconds);
  const double ourCPU = cpuSeconds() - replayStart;
  std::printf("  our engine's CPU: %.3f s over %.0f s of link time: %.2f ms per second "
              "(%.2f us per packet received)\n",
              ourCPU, settings.seconds, ourCPU * 1e3 / settings.seconds,
              ourCPU * 1e6 / static_cast<double>(std::max<size_t>(received.size(), 1)));

  const bool ok = complete == static_cast<size_t>(settings.phones) &&
                  shortestGap >= 1.0 - 1e-6 && ourFound.size() == allRooms;
  std::printf("%s\n", ok ? "OK" : "FAILED");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const double value = std::atof(argv[i + 1]);
    if (option == "--phones") {
      settings.phones = static_cast<int>(value);
    } else if (option == "--rooms") {
      settings.rooms = static_cast<int>(value);
    } else if (option == "--stagger") {
      settings.stagger = value;
    } else if (option == "--seconds") {
      settings.seconds = value;
    } else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  return run(settings);
}

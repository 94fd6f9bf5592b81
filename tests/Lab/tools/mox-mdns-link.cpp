// Drives the real multicast DNS link with raw packets, for the lab tests of the transport.
// Prints, one line each:
//   interfaces NAME:INDEX[:ADDRESS...] ...     at start and whenever the set changes
//   recv NAME v4|v6 ADDRESS PORT HEX           for every packet the transport accepts
// and reads commands on standard input:
//   send NAME v4|v6 HEX                        multicast HEX on one interface
//   unicast NAME ADDRESS PORT HEX              send HEX to one address
// Ends at the end of its input.
#include <arpa/inet.h>
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "Platform/MulticastDNS/System/SystemTransport.h"

namespace {

using mox::mdns::Family;
using mox::mdns::IPAddress;

// The buffer starts zeroed, so a conversion that fails gives an empty string. INET6_ADDRSTRLEN
// also has room for the shorter IPv4 form, which is why one size serves both families.
std::string text(const IPAddress& address) {
  char buffer[INET6_ADDRSTRLEN] = {};
  inet_ntop(address.family == Family::v4 ? AF_INET : AF_INET6, address.bytes.data(), buffer,
            sizeof(buffer));
  return buffer;
}

std::optional<IPAddress> parseAddress(const std::string& value) {
  // The first return leaves the family untouched, so it relies on a new IPAddress being IPv4. The
  // family is changed only once the text has failed to parse as IPv4.
  IPAddress address;
  if (inet_pton(AF_INET, value.c_str(), address.bytes.data()) == 1) return address;
  address.family = Family::v6;
  if (inet_pton(AF_INET6, value.c_str(), address.bytes.data()) == 1) return address;
  return std::nullopt;
}

std::string hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::vector<uint8_t> unhex(const std::string& value) {
  std::vector<uint8_t> out;
  // Two digits make one byte, and an odd last digit is dropped: "abc" gives the single byte 0xab.
  // Comparing i + 1 with the size, rather than subtracting from it, also keeps an empty string
  // from wrapping around.
  for (size_t i = 0; i + 1 < value.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(value.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Joins the two directions: packets and interface changes from the transport become output lines,
// and command() turns input lines into sends. It holds only a reference, so the transport must
// outlive it.
class Link final : public mox::mdns::Transport::Receiver {
 public:
  explicit Link(mox::mdns::Transport& transport) : transport_(transport) {}

  void didReceive(std::span<const uint8_t> packet, const mox::mdns::PacketSource& source) override {
    std::printf("recv %s %s %s %u %s\n", name(source.interfaceIndex).c_str(),
                source.family == Family::v4 ? "v4" : "v6", text(source.endpoint.address).c_str(),
                source.endpoint.port, hex(packet).c_str());
    // Standard output is fully buffered when it is a pipe, so without the flush a waiting test
    // would not see the line until much later.
    std::fflush(stdout);
  }

  void interfacesDidChange() override { printInterfaces(); }

  void printInterfaces() {
    std::string line = "interfaces";
    for (const auto& interface : transport_.interfaces()) {
      line += " " + interface.name + ":" + std::to_string(interface.index);
      for (const auto& address : interface.addresses) line += ":" + text(address);
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

  std::string name(uint32_t index) const {
    for (const auto& interface : transport_.interfaces()) {
      if (interface.index == index) return interface.name;
    }
    // An index that is not in the list still yields a word, such as "?7" for 7, so the later
    // fields of a recv line keep their places.
    return "?" + std::to_string(index);
  }

  std::optional<uint32_t> index(const std::string& wanted) const {
    for (const auto& interface : transport_.interfaces()) {
      if (interface.name == wanted) return interface.index;
    }
    return std::nullopt;
  }

  void command(const std::string& line) {
    std::istringstream words(line);
    std::string verb, interface;
    words >> verb >> interface;
    // The interface is looked up before the verb is examined, so an unknown verb on an unknown
    // interface reports the interface. Each branch prints one line, which lets the caller pair
    // replies with commands.
    auto at = index(interface);
    if (!at) {
      std::printf("error no interface %s\n", interface.c_str());
    } else if (verb == "send") {
      std::string family, payload;
      words >> family >> payload;
      // Any family word other than "v6" means IPv4. The "sent" that follows says that the packet
      // was handed to the transport, not that it arrived.
      transport_.sendMulticast(unhex(payload), *at, family == "v6" ? Family::v6 : Family::v4);
      std::printf("sent\n");
    } else if (verb == "unicast") {
      std::string address, payload;
      uint16_t port = 0;
      words >> address >> port >> payload;
      auto parsed = parseAddress(address);
      if (parsed) transport_.sendUnicast(unhex(payload), {*parsed, port}, *at);
      std::printf(parsed ? "sent\n" : "error bad address\n");
    } else {
      std::printf("error unknown command\n");
    }
    std::fflush(stdout);
  }

 private:
  mox::mdns::Transport& transport_;
};

struct Input {
  Link* link;
  GMainLoop* loop;
  // Holds the start of a line whose newline has not been read yet, kept from one readInput() call
  // to the next.
  std::string pending;
};

gboolean readInput(gint fd, GIOCondition /*condition*/, gpointer data) {
  auto* input = static_cast<Input*>(data);
  char buffer[65536];
  ssize_t got = ::read(fd, buffer, sizeof(buffer));
  if (got <= 0) {
    g_main_loop_quit(input->loop);
    return G_SOURCE_REMOVE;
  }
  input->pending.append(buffer, static_cast<size_t>(got));
  // One read may bring several lines or only part of one. With "a\nb\nc" pending, a and b are run
  // and c waits for its newline.
  for (size_t end; (end = input->pending.find('\n')) != std::string::npos;) {
    std::string line = input->pending.substr(0, end);
    input->pending.erase(0, end + 1);
    if (!line.empty()) input->link->command(line);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto transport = mox::mdns::makeSystemTransport();
  Link link(*transport);
  if (!transport->start(link)) {
    std::fprintf(stderr, "mox-mdns-link: no socket could be opened\n");
    return 1;
  }
  link.printInterfaces();
  Input input{&link, loop, {}};
  // G_IO_HUP wakes the loop when the writer closes the pipe with nothing left to read; read() then
  // returns 0 and readInput() ends the loop.
  g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), &readInput, &input);
  g_main_loop_run(loop);
  // The transport was given a reference to link in start(), so it is stopped while link still
  // exists.
  transport->stop();
  g_main_loop_unref(loop);
  return 0;
}

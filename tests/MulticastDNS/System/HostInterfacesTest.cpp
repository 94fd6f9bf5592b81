/*
 * Checks with plain values how a packet's source is judged to be on the local link and how
 * interfaces are chosen, without reading the host's real interfaces. The first test compares
 * source addresses with a list of subnets, the others pass names and flags to a selection built in
 * code or from the environment. The last test changes the environment of the whole process and
 * clears the variable when it is done.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include "Platform/MulticastDNS/System/HostInterfaces.h"

namespace mox::mdns {
namespace {

// Tries IPv4 first and relies on a new IPAddress being of that family; only when that fails is the
// family changed to IPv6. Text that is neither fails the test.
IPAddress address(const char* text) {
  IPAddress a;
  if (inet_pton(AF_INET, text, a.bytes.data()) != 1) {
    a.family = Family::v6;
    EXPECT_EQ(inet_pton(AF_INET6, text, a.bytes.data()), 1) << text;
  }
  return a;
}

TEST(LocalLink, SourceMustLieInASubnetOfTheInterfaceOrBeLinkLocal) {
  const std::vector<Subnet> subnets = {
      {address("198.18.0.10"), 24}, {address("198.19.4.130"), 25}, {address("2001:db8:1::10"), 64}};
  struct Case {
    const char* source;
    bool accepted;
    const char* why;
  } cases[] = {
      {"198.18.0.11", true, "same /24"},
      {"198.18.1.11", false, "next /24"},
      {"198.19.4.129", true, "inside the /25, bits past the byte boundary"},
      {"198.19.4.127", false, "just below the /25"},
      {"169.254.3.3", true, "IPv4 link-local is on-link by definition"},
      {"2001:db8:1::99", true, "same /64"},
      {"2001:db8:2::99", false, "another /64"},
      {"fe80::1", true, "IPv6 link-local"},
      {"febf::1", true, "still fe80::/10"},
      {"fec0::1", false, "site-local is not link-local"},
      {"::ffff:198.18.0.11", false, "a mapped address is not the IPv4 subnet"},
      {"10.0.0.1", false, "elsewhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(isOnLocalLink(address(c.source), subnets), c.accepted) << c.source;
  }
  EXPECT_FALSE(isOnLocalLink(address("198.18.0.11"), {})) << "an interface with no subnets";
  // A prefix of zero bits leaves nothing to compare, so an IPv4 source from anywhere matches.
  EXPECT_TRUE(isOnLocalLink(address("203.0.113.9"), {{address("0.0.0.0"), 0}})) << "/0";
}

TEST(InterfaceSelection, AllMeansMulticastCapableNotLoopbackAndRunning) {
  // IFF_UP is the administrative state and IFF_RUNNING the operational one; selecting all requires
  // both.
  const unsigned up = IFF_UP | IFF_RUNNING;
  struct Case {
    InterfaceSelection selection;
    const char* name;
    unsigned flags;
    bool accepted;
  } cases[] = {
      {InterfaceSelection::all(), "eth0", up | IFF_MULTICAST, true},
      {InterfaceSelection::all(), "eth0", IFF_UP | IFF_MULTICAST, false},  // no carrier
      {InterfaceSelection::all(), "eth0", up, false},                      // no multicast
      {InterfaceSelection::all(), "lo", up | IFF_LOOPBACK | IFF_MULTICAST, false},
      {InterfaceSelection::all(), "tun0", up | IFF_MULTICAST | IFF_POINTOPOINT, false},
      {InterfaceSelection::named({"lo"}), "lo", up | IFF_LOOPBACK, true},
      {InterfaceSelection::named({"eth1"}), "eth0", up | IFF_MULTICAST, false},
      {InterfaceSelection::named({"eth1"}), "eth1", IFF_MULTICAST, false},  // down
  };
  for (const Case& c : cases) {
    // Naming an interface lifts the loopback and multicast conditions, as the "lo" row shows, but
    // it must still be up.
    EXPECT_EQ(c.selection.accepts(c.name, c.flags), c.accepted) << c.name << " " << c.flags;
  }
}

TEST(InterfaceSelection, FromEnvironmentSplitsOnCommasAndIgnoresBlanks) {
  const unsigned up = IFF_UP | IFF_RUNNING | IFF_MULTICAST;
  // Gives the two names eth1 and lab0: spaces around a name are trimmed and the empty piece
  // between the commas is dropped.
  setenv("MOX_MDNS_INTERFACES", " eth1 ,, lab0", 1);
  InterfaceSelection named = InterfaceSelection::fromEnvironment();
  EXPECT_TRUE(named.accepts("eth1", up));
  EXPECT_TRUE(named.accepts("lab0", up));
  EXPECT_FALSE(named.accepts("eth0", up));
  setenv("MOX_MDNS_INTERFACES", "", 1);
  EXPECT_TRUE(InterfaceSelection::fromEnvironment().accepts("eth0", up)) << "empty means all";
  // Other tests in this process would otherwise inherit the variable.
  unsetenv("MOX_MDNS_INTERFACES");
}

}  // namespace
}  // namespace mox::mdns

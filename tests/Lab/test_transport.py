"""The real link in a lab: which packets it accepts, what it sends, and interfaces that
come and go while it runs. Raw packets only: no engine above the transport."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labkit  # noqa: E402

LINK = os.environ["MOX_LAB_LINK"]
RAW = [labkit.PYTHON, os.path.join(labkit.HERE, "peers", "raw.py")]


def payload(tag):
    # A DNS header with no records; the transport does not look inside.
    return "00" * 12 + tag.encode().hex()


class Transport(unittest.TestCase):
    def setUp(self):
        self.processes = labkit.Processes()
        self.link = self.processes.start("a", [LINK], stdin=True)
        self.link.expect(r"^interfaces", what="the first interface list")

    def tearDown(self):
        self.processes.stop_all()

    def send_from(self, node, source, tags, ifname="eth0"):
        labkit.sh(node, " ".join([*RAW, "send", source, ifname, *[payload(t) for t in tags]]))

    def test_packets_from_off_link_sources_are_dropped(self):
        # b keeps its on-link address and gains sources that a has no subnet for. After
        # each off-link packet an on-link marker follows on the same link: once the marker
        # is in, the off-link packet would have been too.
        cases = [("v4", "198.18.0.11", "198.19.7.7/24", "198.19.7.7")]
        if labkit.MODE != "ipv4":
            cases.append(("v6", labkit.link_local("b"), "2001:db8:77::7/64", "2001:db8:77::7"))
        if labkit.MODE == "ipv6":
            cases = cases[1:]
        for family, on_link, extra, off_link in cases:
            with self.subTest(family=family):
                labkit.sh("b", f"ip addr add {extra} dev eth0 nodad 2>/dev/null || ip addr add {extra} dev eth0")
                self.send_from("b", off_link, [f"off-{family}"])
                self.send_from("b", on_link, [f"on-{family}"])
                _, match = self.link.expect(rf"^recv eth0 {family} (\S+) 5353 {payload('on-' + family)}$")
                self.assertEqual(match.group(1), on_link)
                delivered = [line for line in self.link.seen if payload("off-" + family) in line]
                self.assertEqual(delivered, [], "an off-link packet was delivered")

    def test_sends_on_the_named_interface_with_ttl_255(self):
        families = {"dual": ["v4", "v6"], "ipv4": ["v4"], "ipv6": ["v6"]}[labkit.MODE]
        listener = self.processes.start("b", [*RAW, "listen", "eth0"])
        listener.expect("^listening")
        for family in families:
            with self.subTest(family=family):
                self.link.send(f"send eth0 {family} {payload('hello-' + family)}")
                _, match = listener.expect(
                    rf"^recv {family} (\S+) (\d+) (-?\d+) {payload('hello-' + family)}$")
                source, port, ttl = match.groups()
                self.assertEqual((port, ttl), ("5353", "255"))
                # Multicast loop is on: the sender hears itself (the same process finds
                # its own services).
                self.link.expect(rf"^recv eth0 {family} {source} 5353 ")

    def test_unicast_reply_reaches_one_address(self):
        if labkit.MODE == "ipv6":
            target, family = labkit.link_local("b"), "v6"
        else:
            target, family = "198.18.0.11", "v4"
        # A reply to a legacy querier goes to its own port; on 5353 a unicast packet reaches
        # only one of the sockets sharing the port, which may not be the listener's.
        listener = self.processes.start("b", [*RAW, "listen", "eth0", "53530"])
        listener.expect("^listening")
        self.link.send(f"unicast eth0 {target} 53530 {payload('direct')}")
        listener.expect(rf"^recv {family} \S+ 5353 255 {payload('direct')}$")

    def test_interfaces_that_come_and_go_are_joined_and_left(self):
        # x lives on a second link that a is not on yet.
        labkit.lab("link", "x", "br1", "198.18.1.20")
        added = time.monotonic()
        ifname = labkit.lab("link", "a", "br1", "198.18.1.10")
        # Interface changes arrive by netlink, well under a second on a quiet machine; the
        # bound is loose so that a loaded CI machine passes while a fallback to polling
        # (tens of seconds) would still fail.
        at, _ = self.link.expect(rf"^interfaces .*\b{ifname}:", timeout=10.0,
                                 what=f"{ifname} in the interface list")
        self.assertLess(at - added, 10.0)
        source = "198.18.1.20" if labkit.MODE != "ipv6" else labkit.link_local("x")
        family = "v4" if labkit.MODE != "ipv6" else "v6"
        self.send_from("x", source, ["new-link"])
        self.link.expect(rf"^recv {ifname} {family} {source} 5353 ")
        labkit.sh("a", f"ip link del {ifname}")
        _, match = self.link.expect(r"^interfaces(.*)$", timeout=10.0)
        self.assertNotIn(ifname + ":", match.group(1))

    def test_loopback_only_when_named(self):
        self.assertNotIn(" lo:", self.link.seen[0])
        named = self.processes.start("c", [LINK], env={"MOX_MDNS_INTERFACES": "lo"}, stdin=True)
        _, match = named.expect(r"^interfaces(.*)$")
        self.assertRegex(match.group(1), r"^ lo:\d+:")
        self.assertNotIn("eth0", match.group(1))


class SharedPort(unittest.TestCase):
    def test_shares_the_port_with_avahi_and_hears_it(self):
        processes = labkit.Processes()
        try:
            # Nodes of their own, so that the daemons stay out of the other tests' way.
            labkit.lab("link", "d", "br0", "198.18.0.40")
            labkit.lab("link", "e", "br0", "198.18.0.41")
            labkit.lab("avahi", "d")  # d's avahi holds 5353 in d before we start there
            link = processes.start("d", [LINK], stdin=True)
            link.expect(r"^interfaces .*eth0")
            labkit.lab("avahi", "e")
            # e's avahi announces its host name at start-up; d's transport hears it.
            family = "v6" if labkit.MODE == "ipv6" else "v4"
            link.expect(rf"^recv eth0 {family} ", timeout=5.0, what="avahi's announcement")
        finally:
            processes.stop_all()


if __name__ == "__main__":
    unittest.main(verbosity=2)

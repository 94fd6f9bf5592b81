"""Our DNS-SD over multicast DNS against independent peers (avahi-daemon and
python3-zeroconf) in a private lab, through the NetService API (tools/mox-mdns).

Nodes: a runs ours, b runs avahi, c runs python3-zeroconf; more nodes are added where a
case needs them. Run by scripts/lab in dual-stack, IPv4-only and IPv6-only labs."""

import json
import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labkit  # noqa: E402
import mdnswire  # noqa: E402

MDNS = os.environ.get("MOX_LAB_MDNS", "")
TYPE = "_mox-karaoke._tcp"
ZC_TYPE = TYPE + ".local."
URL = "https://queue.mox.example/rooms/ve-47"
# Spaces, punctuation, a dot, non-ASCII and an emoji: the name must arrive byte for byte.
NAME = "Zoë's Room · 2. Ünïcode ♫ 🎤"


class Peers:
    """The lab's avahi (node b, started once) and the processes of one case."""

    bus_b = None

    def __init__(self):
        self.processes = labkit.Processes()
        if Peers.bus_b is None:
            Peers.bus_b = labkit.lab("avahi", "b")

    def ours(self, node, *args, env=None):
        process = self.processes.start(node, [MDNS, *args], env=env)
        return process

    def zeroconf(self, node, *args):
        return labkit.zeroconf_peer(self.processes, node, *args)

    def avahi_browse(self):
        return self.processes.start(
            "b", ["stdbuf", "-oL", "avahi-browse", "-r", "-p", TYPE], env=labkit.avahi_env(Peers.bus_b))

    def avahi_publish(self, name, port, *txt):
        return self.processes.start(
            "b", ["stdbuf", "-oL", "avahi-publish", "-s", name, TYPE, str(port), *txt],
            env=labkit.avahi_env(Peers.bus_b), merge=True)


def event(process, kind, timeout=labkit.WAIT, **fields):
    """The first JSON event of that kind whose fields match, whenever it came; returns
    (its time, the event)."""
    pattern = r'^\{.*"event": ?"' + kind + '"'
    for name, value in fields.items():
        pattern += r'.*"' + name + r'": ?' + re.escape(json.dumps(value, ensure_ascii=False))
    found = process.find(pattern, timeout)
    if found is None:
        raise AssertionError(f"no {kind} {fields} within {timeout} s; saw {process.seen[-12:]}; "
                             f"stderr {process.stderr[-8:]}")
    at, match = found
    record = json.loads(match.string)
    return record.get("t", at), record


@unittest.skipUnless(MDNS, "mox-mdns is not built")
class Conformance(unittest.TestCase):
    def setUp(self):
        self.peers = Peers()

    def tearDown(self):
        self.peers.processes.stop_all()

    def test_ours_is_seen_by_avahi_and_zeroconf_byte_for_byte(self):
        browse = self.peers.avahi_browse()
        zc = self.peers.zeroconf("c", "browse", ZC_TYPE)
        event(zc, "ready")
        ours = self.peers.ours("a", "--publish", NAME, "--port", "443", "--txt", "url=" + URL)
        event(ours, "published", name=NAME)

        _, match = browse.expect_any(r"^=;[^;]*;[^;]*;" + avahi_pattern(NAME) + ";",
                                     what="avahi-browse resolving ours")
        resolved = labkit.avahi_resolved(match.string)
        self.assertEqual((resolved["name"], resolved["type"], resolved["port"], resolved["txt"]),
                         (NAME, TYPE, 443, [("url=" + URL).encode()]))

        _, found = event(zc, "resolved", name=NAME)
        self.assertEqual(found["port"], 443)
        self.assertEqual(found["txt"], mdnswire.txt_rdata("url=" + URL).hex())
        self.assertTrue(found["addresses"], "zeroconf resolved no address of ours")

    def test_services_of_avahi_and_zeroconf_are_found_resolved_and_removed_by_ours(self):
        ours = self.peers.ours("a", "--browse")
        publishers = {
            "Avahi Room 1": self.peers.avahi_publish("Avahi Room 1", 443,
                                                     "url=https://queue.mox.example/rooms/a1"),
            "Zeroconf Room 2": self.peers.zeroconf("c", "publish", "Zeroconf Room 2", ZC_TYPE, "8443",
                                                   "url=https://queue.mox.example/rooms/z2"),
        }
        cases = [("Avahi Room 1", 443, "https://queue.mox.example/rooms/a1"),
                 ("Zeroconf Room 2", 8443, "https://queue.mox.example/rooms/z2")]
        for name, port, url in cases:
            with self.subTest(name=name):
                _, resolved = event(ours, "resolved", name=name)
                self.assertEqual(resolved["port"], port)
                self.assertEqual(resolved["txt"], mdnswire.txt_rdata("url=" + url).hex())
                self.assertTrue(resolved["addresses"])
        # Both send goodbyes when they stop; the browser reports the removals.
        for name, publisher in publishers.items():
            with self.subTest(removed=name):
                publisher.stop()
                event(ours, "removed", name=name)

    def test_browser_and_service_in_one_process_find_each_other(self):
        ours = self.peers.ours("a", "--browse", "--publish", "Same Process", "--txt", "url=" + URL)
        _, resolved = event(ours, "resolved", name="Same Process")
        self.assertEqual(resolved["txt"], mdnswire.txt_rdata("url=" + URL).hex())

    def test_two_engines_on_one_host_are_both_seen(self):
        # Two processes on node a share port 5353; each engine picks a host name of its own.
        zc = self.peers.zeroconf("c", "browse", ZC_TYPE)
        event(zc, "ready")
        self.peers.ours("a", "--publish", "Twin One", "--txt", "url=" + URL)
        self.peers.ours("a", "--publish", "Twin Two", "--txt", "url=" + URL)
        _, one = event(zc, "resolved", name="Twin One")
        _, two = event(zc, "resolved", name="Twin Two")
        self.assertNotEqual(one["server"], two["server"], "both engines claimed one host name")

    @unittest.skipIf(labkit.MODE == "ipv6", "the legacy querier speaks IPv4")
    def test_legacy_unicast_query_gets_a_unicast_reply(self):
        # RFC 6762 section 6.7: a query from a port other than 5353 is answered by unicast
        # to that port, with its id and question, and TTLs of at most ten seconds.
        ours = self.peers.ours("a", "--publish", "Legacy Room", "--txt", "url=" + URL)
        event(ours, "published", name="Legacy Room")
        out = labkit.sh("c", f"{labkit.PYTHON} {os.path.join(labkit.HERE, 'peers', 'legacy.py')} "
                             f"198.18.0.12 {TYPE}")
        reply = json.loads(out)["reply"]
        self.assertIsNotNone(reply, "no unicast reply to the legacy query")
        self.assertEqual(reply["id"], reply["sent_id"])
        self.assertEqual(reply["questions"], [TYPE + ".local"])
        ptr = [a for a in reply["answers"] if a["type"] == 12]
        self.assertTrue(ptr, reply)
        self.assertTrue(all(a["ttl"] <= 10 for a in reply["answers"]), reply["answers"])
        self.assertTrue(all(a["class"] == 1 for a in reply["answers"]),
                        "the cache-flush bit has no place in a legacy reply")

    def test_stop_sends_goodbyes_that_zeroconf_acts_on(self):
        # Without goodbyes zeroconf would drop the service only when its records expire,
        # minutes later, far beyond the lab's wait. The 50 ms figure is measured by
        # bench/Lab/goodbye_latency.py; a loaded machine must not fail this test.
        zc = self.peers.zeroconf("c", "browse", ZC_TYPE)
        event(zc, "ready")
        ours = self.peers.ours("a", "--publish", "Leaving Room", "--txt", "url=" + URL)
        event(zc, "added", name="Leaving Room")
        ours.signal(signal.SIGTERM)
        stopping, _ = event(ours, "stopping")
        removed, _ = event(zc, "removed", name="Leaving Room")
        print(f"goodbye: removed {1000 * (removed - stopping):.1f} ms after stop()", file=sys.stderr)

    def test_interface_added_after_start_is_browsed_and_announced_on(self):
        # x sits on a second link with a zeroconf service and a zeroconf browser.
        labkit.lab("link", "x", "br1", "198.18.1.20")
        labkit.lab("link", "y", "br1", "198.18.1.21")
        far = self.peers.zeroconf("x", "publish", "Far Room", ZC_TYPE, "443", "url=" + URL)
        event(far, "registered")
        watcher = self.peers.zeroconf("y", "browse", ZC_TYPE)
        event(watcher, "ready")
        ours = self.peers.ours("a", "--browse", "--publish", "Near Room", "--txt", "url=" + URL)
        event(ours, "published", name="Near Room")
        # The interface is made down and configured; the clock starts as it comes up.
        ifname = labkit.lab("link", "a", "br1", "198.18.1.10", "down")
        added = time.monotonic()
        subprocess.run(["ip", "-n", labkit.ns("a"), "link", "set", ifname, "up"], check=True)
        found, _ = event(ours, "found", name="Far Room")
        seen, _ = event(watcher, "added", name="Near Room")
        print(f"new interface: browsed after {1000 * (found - added):.0f} ms, announced after "
              f"{1000 * (seen - added):.0f} ms", file=sys.stderr)

    def test_services_behind_an_interface_that_goes_are_removed(self):
        # g publishes on a link of its own; once a's interface to it is gone the service is
        # out of reach, and a browser must not keep reporting it until its TTL runs out.
        # Node and link are this case's alone: a second way to g would keep it in reach.
        labkit.lab("link", "g", "br3", "198.18.3.20")
        far = self.peers.zeroconf("g", "publish", "Gone Room", ZC_TYPE, "443", "url=" + URL)
        event(far, "registered")
        ifname = labkit.lab("link", "a", "br3", "198.18.3.10")
        ours = self.peers.ours("a", "--browse", "--no-resolve")
        event(ours, "found", name="Gone Room")
        labkit.sh("a", f"ip link del {ifname}")
        event(ours, "removed", name="Gone Room")

    def test_announcements_from_off_link_sources_are_ignored(self):
        # Two unsolicited responses that differ only in the instance name, one from an
        # address that is not on a's link and one from an on-link address of the same
        # sender (node o, so that the extra address troubles no other peer).
        ours = self.peers.ours("a", "--browse", "--no-resolve")
        labkit.lab("link", "o", "br0", "198.18.0.60")
        if labkit.MODE == "ipv6":
            extra, off_link, on_link = "2001:db8:77::7/64", "2001:db8:77::7", labkit.link_local("o")
        else:
            extra, off_link, on_link = "198.19.7.7/24", "198.19.7.7", "198.18.0.60"
        labkit.sh("o", f"ip addr add {extra} dev eth0 nodad 2>/dev/null || ip addr add {extra} dev eth0")
        send_response("o", off_link, "Off Link")
        send_response("o", on_link, "On Link")
        event(ours, "found", name="On Link")
        self.assertFalse([line for line in ours.seen if "Off Link" in line])


def response(instance):
    """An unsolicited response: PTR _mox-karaoke._tcp.local -> INSTANCE._mox-karaoke._tcp.local."""
    service = mdnswire.name(*mdnswire.dotted(TYPE), "local")
    target = mdnswire.name(instance, *mdnswire.dotted(TYPE), "local")
    header = bytes.fromhex("0000" "8400" "0000" "0001" "0000" "0000")
    ptr = service + bytes.fromhex("000c" "0001" "00001194") + len(target).to_bytes(2, "big") + target
    return (header + ptr).hex()


def send_response(node, source, instance):
    raw = os.path.join(labkit.HERE, "peers", "raw.py")
    labkit.sh(node, f"{labkit.PYTHON} {raw} send {source} eth0 {response(instance)}")


@unittest.skipUnless(MDNS and labkit.MODE == "dual", "conflicts run in the dual-stack lab")
class Conflicts(unittest.TestCase):
    def setUp(self):
        self.peers = Peers()

    def tearDown(self):
        self.peers.processes.stop_all()

    def test_a_name_avahi_holds_renames_ours(self):
        cases = [(["Held Room"], "Held Room (2)"),
                 (["Taken", "Taken (2)"], "Taken (3)")]
        for held, expected in cases:
            with self.subTest(held=held):
                for name in held:
                    self.peers.avahi_publish(name, 443, "url=https://queue.mox.example/rooms/h")
                for publisher, name in zip(self.peers.processes.started[-len(held):], held):
                    publisher.expect(f"Established under name '{re.escape(name)}'")
                ours = self.peers.ours("a", "--publish", held[0], "--txt", "url=" + URL)
                _, published = event(ours, "published")
                self.assertEqual(published["name"], expected)

    def test_a_name_zeroconf_holds_renames_ours_and_observers_see_both(self):
        # python-zeroconf defends a name it announced lately by unicast with IP TTL 64.
        # Ours must honour that defence and rename, or the link carries two rooms under
        # one name and browsers flap between them.
        holder = self.peers.zeroconf("c", "publish", "Zeroconf Held", ZC_TYPE, "443",
                                     "url=https://queue.mox.example/rooms/zh")
        event(holder, "registered", name="Zeroconf Held")
        labkit.lab("link", "e", "br0", "198.18.0.63")
        watcher = self.peers.zeroconf("e", "browse", ZC_TYPE)
        browse = self.peers.avahi_browse()
        event(watcher, "resolved", name="Zeroconf Held")
        ours = self.peers.ours("a", "--publish", "Zeroconf Held", "--txt", "url=" + URL)
        _, published = event(ours, "published")
        self.assertEqual(published["name"], "Zeroconf Held (2)")
        for name in ("Zeroconf Held", "Zeroconf Held (2)"):
            with self.subTest(observer="zeroconf", name=name):
                event(watcher, "resolved", name=name)
            with self.subTest(observer="avahi", name=name):
                browse.expect_any("^=;[^;]*;[^;]*;" + avahi_pattern(name) + ";", what=name)

    def test_a_probe_defended_by_unicast_with_ttl_64_renames_ours(self):
        labkit.lab("link", "o", "br0", "198.18.0.64")
        defender = self.peers.processes.start(
            "o", [labkit.PYTHON, os.path.join(labkit.HERE, "peers", "defender.py"), "--unicast",
                  "198.18.0.64", "eth0", "Quiet Room", TYPE])
        defender.expect("^listening")
        ours = self.peers.ours("a", "--publish", "Quiet Room", "--txt", "url=" + URL)
        _, published = event(ours, "published")
        self.assertEqual(published["name"], "Quiet Room (2)")
        defender.expect("^defended")

    def test_simultaneous_publish_has_one_winner(self):
        browse = self.peers.avahi_browse()
        ours = self.peers.ours("a", "--publish", "Tie Room", "--txt", "url=" + URL)
        theirs = self.peers.avahi_publish("Tie Room", 443, "url=https://queue.mox.example/rooms/t")
        _, published = event(ours, "published")
        _, established = theirs.expect(r"Established under name '(.*)'")
        names = {published["name"], established.group(1)}
        self.assertIn("Tie Room", names)
        self.assertEqual(len(names), 2, "both kept the same name")
        # And the link agrees: avahi-browse sees both names.
        for name in names:
            browse.expect_any("^=;[^;]*;[^;]*;" + avahi_pattern(name) + ";", what=name)

    def test_late_conflict_with_a_defender_renames_ours(self):
        # After ours is established, another host announces the same instance name with
        # other data and defends it: ours must probe again, lose, and rename.
        ours = self.peers.ours("a", "--publish", "Late Room", "--txt", "url=" + URL)
        event(ours, "published", name="Late Room")
        labkit.lab("link", "o", "br0", "198.18.0.61")
        defender = self.peers.processes.start(
            "o", [labkit.PYTHON, os.path.join(labkit.HERE, "peers", "defender.py"),
                  "198.18.0.61", "eth0", "Late Room", TYPE])
        defender.expect("^announced")
        event(ours, "published", name="Late Room (2)")
        defender.expect("^defended", what="ours probing again for the name")

    def test_late_conflict_after_two_links_merge(self):
        # Ours on br0 and avahi on its own link br2 both publish "Late Room" unopposed.
        # Then the links are joined: the next query draws both answers, and each side
        # must see the conflict, probe again, and end with distinct names.
        labkit.lab("link", "d", "br2", "198.18.0.50")
        bus_d = labkit.lab("avahi", "d")
        theirs = self.peers.processes.start(
            "d", ["stdbuf", "-oL", "avahi-publish", "-s", "Late Room", TYPE, "443", "url=x"],
            env=labkit.avahi_env(bus_d), merge=True)
        ours = self.peers.ours("a", "--publish", "Late Room", "--txt", "url=" + URL)
        event(ours, "published", name="Late Room")
        theirs.expect(r"Established under name 'Late Room'")
        brns = labkit.ns("br")
        os.system(f"ip -n {brns} link add merge0 type veth peer name merge1 && "
                  f"ip -n {brns} link set merge0 master br0 up && "
                  f"ip -n {brns} link set merge1 master br2 up")
        browse = self.peers.avahi_browse()
        deadline = time.monotonic() + labkit.WAIT
        names = set()
        while time.monotonic() < deadline and len(names) < 2:
            found = browse.wait_for(r"^=;", deadline - time.monotonic())
            if found:
                names.add(labkit.avahi_resolved(found[1].string)["name"])
        self.assertEqual(len(names), 2, f"the link should carry two names, saw {names}")
        self.assertIn("Late Room", names)


@unittest.skipUnless(MDNS and labkit.MODE == "dual", "the flood runs in the dual-stack lab")
class Flood(unittest.TestCase):
    def setUp(self):
        self.peers = Peers()

    def tearDown(self):
        self.peers.processes.stop_all()

    def test_a_flood_of_10000_services_leaves_ours_bounded_and_answering(self):
        ours = self.peers.ours("a", "--browse", "--no-resolve", "--publish", "Steady Room",
                               "--txt", "url=" + URL)
        event(ours, "published", name="Steady Room")
        labkit.lab("link", "o", "br0", "198.18.0.62")
        labkit.sh("o", f"{labkit.PYTHON} {os.path.join(labkit.HERE, 'peers', 'flood.py')} "
                       f"198.18.0.62 10000 {TYPE}")
        # Still answering: a browser that starts now resolves ours.
        zc = self.peers.zeroconf("c", "browse", ZC_TYPE)
        event(zc, "resolved", name="Steady Room")
        # And its memory stays small (the cache holds a bounded number of records).
        with open(f"/proc/{ours.proc.pid}/status") as status:
            rss_kb = int(next(line for line in status if line.startswith("VmRSS")).split()[1])
        self.assertLess(rss_kb, 64 * 1024, "resident memory after the flood")
        found = sum(1 for line in ours.seen if '"event":"found"' in line)
        print(f"flood: {found} found events, {rss_kb} kB resident", file=sys.stderr)


def avahi_pattern(name):
    """avahi-browse -p spelling of a name, as a regular expression."""
    import re
    out = []
    for byte in name.encode():
        c = chr(byte)
        if c.isalnum() and byte < 128 or c in "-_":
            out.append(c)
        elif c in ".\\":
            out.append("\\" + c)
        else:
            out.append("\\%03d" % byte)
    return re.escape("".join(out))


if __name__ == "__main__":
    unittest.main(verbosity=2)

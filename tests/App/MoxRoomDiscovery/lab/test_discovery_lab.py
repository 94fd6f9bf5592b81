"""The room discovery plug-in on a real link, against independent peers, through the
app's scriptable bridge (Mox --bridge-stdio).

Nodes: a runs the app, b runs avahi, c runs python3-zeroconf. Run by scripts/lab; needs
root."""

import json
import os
import re
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "Lab"))
import labkit  # noqa: E402
import mdnswire  # noqa: E402

APP = os.environ.get("MOX_LAB_APP", "")
QUEUE_HOST = os.environ.get("MOX_LAB_QUEUE_HOST", "")
TYPE = "_mox-karaoke._tcp"
ZC_TYPE = TYPE + ".local."
PYTHON = "/usr/bin/python3"


def room(slug):
    return f"https://{QUEUE_HOST}/{slug}"


def txt(*strings):
    """Raw TXT rdata, hex: each string (str or bytes) behind its length byte."""
    return mdnswire.txt_rdata(*strings).hex()


def address_of_length(length):
    """A room address of exactly `length` bytes: slug letters, then host letters, written
    percent-encoded until the length is reached; a trailing slash fixes an odd remainder.
    The rule decodes both, so it is valid (before the TXT length limit)."""
    slug = "a" * 48
    extra = length - len(room(slug))
    slash = extra % 2
    extra -= slash

    def encode(text):
        nonlocal extra
        out = ""
        for c in text:
            if extra >= 2 and c.isalpha():
                out += "%%%02X" % ord(c)
                extra -= 2
            else:
                out += c
        return out

    slug = encode(slug)
    host = encode(QUEUE_HOST)
    assert extra == 0, f"queue host {QUEUE_HOST!r} too short for {length} bytes"
    address = f"https://{host}/{slug}" + ("/" if slash else "")
    assert len(address) == length
    return address


def publish_rooms(processes, node, services, directory, timeout=30.0):
    """Publishes [(name, txt hex)] with python3-zeroconf (rooms.py) from a node and waits
    until every one is announced; the list goes to a file in `directory`."""
    path = os.path.join(directory, f"rooms-{node}-{len(processes.started)}.json")
    with open(path, "w", encoding="utf-8") as out:
        json.dump([{"name": name, "txt": rdata} for name, rdata in services], out,
                  ensure_ascii=False)
    process = processes.start(node, [PYTHON, os.path.join(HERE, "rooms.py"), path])
    process.expect(r'"event": "registered"', timeout=timeout,
                   what=f"zeroconf rooms of node {node} registered")
    return process


class Bridge:
    """The app on its scriptable bridge: one call a line in, one answer a line out."""

    def __init__(self, processes, node="a"):
        self.process = processes.start(node, [APP, "--bridge-stdio"], stdin=True)
        self.next_id = 1

    def send(self, method, **options):
        call_id = self.next_id
        self.next_id += 1
        self.process.send(json.dumps({"id": call_id, "plugin": "MoxRoomDiscovery",
                                      "method": method, "options": options}))
        return call_id

    def answer(self, call_id, timeout):
        _, match = self.process.expect_any(r'^\{"id":%d,' % call_id, timeout,
                                           what=f"answer to call {call_id}")
        return json.loads(match.string)

    def call(self, method, timeout=15.0, **options):
        return self.answer(self.send(method, **options), timeout)

    def advertised(self, name, timeout=labkit.WAIT):
        """The plug-in's "advertised" event for that name, whenever it came."""
        pattern = (r'^\{(?=.*"event":"advertised")(?=.*"plugin":"MoxRoomDiscovery")'
                   r'(?=.*"name":' + re.escape(json.dumps(name)) + ")")
        _, match = self.process.expect_any(pattern, timeout, what=f"advertised as {name!r}")
        return json.loads(match.string)["data"]


class AvahiLabCase(unittest.TestCase):
    """A lab's cases with an avahi peer: each case's processes, stopped after it, and a folder
    for its room lists; avahi's tools run on node `avahi_node` against the daemon there, which
    the class's setUpClass starts (`avahi_bus`)."""
    avahi_node = None
    avahi_bus = None

    def setUp(self):
        self.processes = labkit.Processes()
        self.rooms_dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.processes.stop_all()
        self.rooms_dir.cleanup()

    def start_avahi_publish(self, name, *strings):
        """avahi-publish of a room on the avahi node; its process, not waited for."""
        return self.processes.start(
            self.avahi_node,
            ["stdbuf", "-oL", "avahi-publish", "-s", name, TYPE, "443", *strings],
            env=labkit.avahi_env(self.avahi_bus), merge=True)

    def avahi_browse(self):
        return self.processes.start(
            self.avahi_node, ["stdbuf", "-oL", "avahi-browse", "-r", "-p", TYPE],
            env=labkit.avahi_env(self.avahi_bus))


class RoomDiscoveryLab(AvahiLabCase):
    avahi_node = "b"

    @classmethod
    def setUpClass(cls):
        cls.avahi_bus = labkit.lab("avahi", cls.avahi_node)

    def avahi_publish(self, name, *strings):
        self.start_avahi_publish(name, *strings).expect(
            r"Established", timeout=labkit.WAIT, what=f"avahi publishing {name!r}")

    def zeroconf_rooms(self, services):
        """Publishes [(name, txt hex)] from node c and waits until all are announced."""
        publish_rooms(self.processes, "c", services, self.rooms_dir.name)

    def test_rooms_of_both_peers_are_found_and_hostile_ones_give_only_what_the_rules_allow(self):
        longest = address_of_length(200)
        self.avahi_publish("Avahi Room ✓", "url=" + room("avahi-room"))
        self.zeroconf_rooms([
            ("Zeroconf Room · 2", txt("url=" + room("zeroconf-room"))),
            ("Longest", txt("url=" + longest)),
            ("With other keys", txt("a=1", "url=" + room("other-keys"), "z")),
            # Hostile or broken peers: each gives no room.
            ("Other host", txt("url=https://evil.example/room")),
            ("Too long", txt("url=" + address_of_length(201))),
            ("Not UTF-8", txt(b"url=https://" + QUEUE_HOST.encode() + b"/caf\xc3")),
            ("Port", txt(f"url=https://{QUEUE_HOST}:443/port-room")),
            ("Query", txt("url=" + room("query-room") + "?x=1")),
            ("User info", txt(f"url=https://user@{QUEUE_HOST}/user-room")),
            ("Uppercase", txt("url=" + room("Upper-Room"))),
            ("No url", txt("link=" + room("no-url"))),
            # The same address as a room above: one room, named after whichever came first.
            ("Duplicate", txt("url=" + room("zeroconf-room"))),
        ])
        bridge = Bridge(self.processes)
        started = time.monotonic()
        answer = bridge.call("discover", timeout=30.0)
        took = time.monotonic() - started
        self.assertTrue(answer["ok"], answer)
        rooms = answer["data"]["rooms"]
        by_url = {}
        for each in rooms:
            self.assertEqual(set(each), {"url", "name"})
            self.assertNotIn(each["url"], by_url, f"{each['url']} twice")
            by_url[each["url"]] = each["name"]
        self.assertEqual(set(by_url), {room("avahi-room"), room("zeroconf-room"), longest,
                                       room("other-keys")})
        self.assertEqual(by_url[room("avahi-room")], "Avahi Room ✓")
        self.assertEqual(by_url[longest], "Longest")
        self.assertEqual(by_url[room("other-keys")], "With other keys")
        self.assertIn(by_url[room("zeroconf-room")], {"Zeroconf Room · 2", "Duplicate"})
        self.assertGreaterEqual(took, 7.9)

    def test_an_advertised_room_is_seen_by_both_peers_and_found_by_itself_until_stop(self):
        browse = self.avahi_browse()
        zc = labkit.zeroconf_peer(self.processes, "c", "browse", ZC_TYPE)
        zc.expect(r'"event": "ready"', timeout=labkit.WAIT)
        bridge = Bridge(self.processes)
        # Refused at once, and nothing is published.
        refused = bridge.call("advertise", url="https://evil.example/room", name="Evil")
        self.assertEqual(refused, {"id": refused["id"], "ok": False,
                                   "error": "Invalid room address.",
                                   "code": "invalid-address"})
        address = room("lab-room") + "/"  # kept as received, trailing slash and all
        self.assertEqual(bridge.call("advertise", url=address, name=" Lab Room 1.2\t"),
                         {"id": 2, "ok": True})
        label = "Lab Room 1-2-"

        _, match = browse.expect_any(r"^=;", timeout=labkit.WAIT, what="avahi-browse resolving ours")
        seen = labkit.avahi_resolved(match.string)
        self.assertEqual((seen["name"], seen["type"], seen["port"], seen["txt"]),
                         (label, TYPE, 443, [("url=" + address).encode()]))
        _, match = zc.expect_any(r'"event": "resolved"', timeout=labkit.WAIT, what="zeroconf resolving")
        resolved = json.loads(match.string)
        self.assertEqual((resolved["name"], resolved["port"], resolved["txt"]),
                         (label, 443, txt("url=" + address)))

        found = bridge.call("discover", timeout=30.0)
        self.assertEqual(found["data"]["rooms"], [{"url": address, "name": label}])

        self.assertEqual(bridge.call("stop"), {"id": 4, "ok": True})
        zc.expect_any(r'"event": "removed", "name": ' + re.escape(json.dumps(label)),
                      timeout=labkit.WAIT, what="zeroconf seeing the room go")
        browse.expect_any(r"^-;", timeout=labkit.WAIT, what="avahi-browse seeing the room go")
        # Nothing of ours is left on the link.
        self.assertEqual(bridge.call("discover", timeout=30.0)["data"]["rooms"], [])

    def test_the_page_is_told_the_name_its_room_is_seen_under_after_each_conflict(self):
        # avahi holds the name first: ours is established as "(2)". Then another host
        # claims that one too and defends it: ours renames again, and the page hears it.
        self.avahi_publish("Lab Held Room", "url=" + room("held"))
        bridge = Bridge(self.processes)
        address = room("ours")
        self.assertEqual(bridge.call("advertise", url=address, name="Lab Held Room"),
                         {"id": 1, "ok": True})
        self.assertEqual(bridge.advertised("Lab Held Room (2)"),
                         {"url": address, "name": "Lab Held Room (2)"})
        labkit.lab("link", "d", "br0", "198.18.0.65")
        defender = self.processes.start(
            "d", [PYTHON, os.path.join(HERE, "..", "..", "..", "Lab", "peers", "defender.py"),
                  "198.18.0.65", "eth0", "Lab Held Room (2)", TYPE])
        defender.expect("^announced", timeout=labkit.WAIT)
        self.assertEqual(bridge.advertised("Lab Held Room (3)"),
                         {"url": address, "name": "Lab Held Room (3)"})

    def test_the_scan_right_after_a_burst_of_unrelated_records_finds_the_room(self):
        # A host floods the link once with records nobody asked for, TTLs as long as they
        # go, then falls silent; the room that kept announcing must still be found. (Named
        # to run last: a room left in avahi's cache would trouble the cases above.)
        # Published through avahi, which withdraws it when this case ends.
        self.avahi_publish("Burst Room", "url=" + room("burst-room"))
        bridge = Bridge(self.processes)
        before = bridge.call("discover", timeout=30.0)
        self.assertEqual([r["url"] for r in before["data"]["rooms"]], [room("burst-room")])
        labkit.lab("link", "o", "br0", "198.18.0.64")
        burst = os.path.join(HERE, "..", "..", "..", "Lab", "peers", "burst.py")
        labkit.sh("o", f"{PYTHON} {burst} 198.18.0.64 5000")
        after = bridge.call("discover", timeout=30.0)
        self.assertTrue(after["ok"], after)
        self.assertEqual([r["url"] for r in after["data"]["rooms"]], [room("burst-room")])


def main():
    """Runs the cases of the script that was started, if this machine can run a lab."""
    labkit.skip_unless_root()
    if not APP or not QUEUE_HOST:
        print("SKIPPED: MOX_LAB_APP or MOX_LAB_QUEUE_HOST not set", file=sys.stderr)
        sys.exit(77)
    unittest.main(module="__main__", verbosity=2)


if __name__ == "__main__":
    main()

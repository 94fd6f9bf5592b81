"""Rooms on two subnets joined by a router that reflects multicast DNS between them (avahi-daemon
with enable-reflector, as venues run it), through the app's scriptable bridge.

  subnet 1 (br0, 198.18.0.0/24): a runs the app, c watches with python3-zeroconf
  router r: avahi-daemon as reflector, on 198.18.0.1 and 198.18.1.1, no bus
  subnet 2 (br1, 198.18.1.0/24): x publishes rooms and watches with python3-zeroconf,
                                 y runs avahi-daemon (avahi-publish, avahi-browse)

The two subnets share no link: whatever crosses goes through the router's reflector. Run by
scripts/lab; needs root."""

import json
import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "Lab"))
sys.path.insert(0, HERE)
import labkit  # noqa: E402
from test_conformance import avahi_pattern  # noqa: E402
from test_discovery_lab import (ZC_TYPE, AvahiLabCase, Bridge, main, publish_rooms,  # noqa: E402
                                room, txt)


class ReflectorLab(AvahiLabCase):
    avahi_node = "y"

    @classmethod
    def setUpClass(cls):
        labkit.lab("link", "r", "br0", "198.18.0.1")
        labkit.lab("link", "r", "br1", "198.18.1.1")
        labkit.lab("link", "x", "br1", "198.18.1.20")
        labkit.lab("link", "y", "br1", "198.18.1.21")
        labkit.lab("avahi", "r", "reflector")
        cls.avahi_bus = labkit.lab("avahi", cls.avahi_node)

    def assert_avahi_sees(self, browse, name):
        """The time at which avahi-browse on subnet 2 resolved that name."""
        at, _ = browse.expect_any("^=;[^;]*;[^;]*;" + avahi_pattern(name) + ";", timeout=labkit.WAIT,
                          what=f"avahi-browse on subnet 2 resolving {name!r}")
        return at

    def test_rooms_of_the_other_subnet_are_found_and_ours_is_seen_there(self):
        publish_rooms(self.processes, "x", [("Far Zeroconf Room", txt("url=" + room("far-zc")))],
                      self.rooms_dir.name)
        self.start_avahi_publish("Far Avahi Room", "url=" + room("far-avahi")).expect(
            "Established", timeout=labkit.WAIT, what="avahi publishing on subnet 2")
        browse = self.avahi_browse()
        zc = labkit.zeroconf_peer(self.processes, "x", "browse", ZC_TYPE)
        zc.expect(r'"event": "ready"', timeout=labkit.WAIT)

        bridge = Bridge(self.processes)
        found = bridge.call("discover", timeout=30.0)
        self.assertTrue(found["ok"], found)
        self.assertEqual(sorted((r["url"], r["name"]) for r in found["data"]["rooms"]),
                         [(room("far-avahi"), "Far Avahi Room"),
                          (room("far-zc"), "Far Zeroconf Room")])

        address = room("near")
        started = time.monotonic()
        self.assertTrue(bridge.call("advertise", url=address, name="Near Room")["ok"])
        self.assertEqual(bridge.advertised("Near Room"), {"url": address, "name": "Near Room"})
        established = time.monotonic()
        seen = self.assert_avahi_sees(browse, "Near Room")
        resolved, _ = zc.expect_any(r'"event": "resolved", "name": "Near Room"', timeout=labkit.WAIT,
                                    what="zeroconf on subnet 2 resolving ours")
        print(f"reflector: ours established {established - started:.1f} s after advertise, "
              f"resolved across the router by avahi after {seen - started:.1f} s, by zeroconf "
              f"after {resolved - started:.1f} s", file=sys.stderr)

    def test_a_name_held_on_the_other_subnet_stays_unique_on_both(self):
        # Whoever comes second renames, whichever side of the router it is on; every
        # observer then sees two names.
        watcher = labkit.zeroconf_peer(self.processes, "c", "browse", ZC_TYPE)
        watcher.expect(r'"event": "ready"', timeout=labkit.WAIT)
        browse = self.avahi_browse()

        with self.subTest(first="avahi on subnet 2"):
            self.start_avahi_publish("Held Across", "url=" + room("held-theirs")).expect(
                "Established under name 'Held Across'", timeout=labkit.WAIT)
            bridge = Bridge(self.processes)
            started = time.monotonic()
            self.assertTrue(bridge.call("advertise", url=room("held-ours"), name="Held Across")["ok"])
            self.assertEqual(bridge.advertised("Held Across (2)")["name"], "Held Across (2)")
            print(f"reflector: renamed after {time.monotonic() - started:.1f} s", file=sys.stderr)
            for name in ("Held Across", "Held Across (2)"):
                self.assert_avahi_sees(browse, name)
                watcher.expect_any(r'"event": "resolved", "name": ' + re.escape(json.dumps(name)),
                                   timeout=labkit.WAIT, what=f"zeroconf on subnet 1 resolving {name!r}")

        with self.subTest(first="ours on subnet 1"):
            bridge = Bridge(self.processes)
            self.assertTrue(bridge.call("advertise", url=room("ours-first"), name="Ours First")["ok"])
            bridge.advertised("Ours First")
            theirs = self.start_avahi_publish("Ours First", "url=" + room("theirs-second"))
            _, established = theirs.expect(r"Established under name '(.*)'", timeout=labkit.WAIT)
            self.assertNotEqual(established.group(1), "Ours First")
            for name in ("Ours First", established.group(1)):
                self.assert_avahi_sees(browse, name)
            # Ours kept its name all along.
            self.assertFalse([line for line in bridge.process.seen
                              if '"event":"advertised"' in line and "Ours First (" in line])


if __name__ == "__main__":
    main()

"""The whole system end to end: the real app (WebKitGTK on Xvfb) in a lab node, with an
avahi peer and a python3-zeroconf peer in nodes of their own. A test web application
(www/) calls the plug-ins in turn and prints each answer as one console line of JSON; the
test checks each answer against what the peers published, and what the peers and the
Live Activity pictures show after each call.

Nodes: a runs the app, b avahi, c python3-zeroconf. Needs MOX_APP (the app program) and
MOX_QUEUE_HOST (the queue host the app was built with) in the environment."""

import json
import os
import re
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Lab"))
import labkit  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
APP = os.environ.get("MOX_APP", "")
HOST = os.environ.get("MOX_QUEUE_HOST", "")
TYPE = "_mox-karaoke._tcp"
ZC_TYPE = TYPE + ".local."
PICTURES = ("lockScreen", "expanded", "compact", "minimal")

# Rooms on the network: the valid ones must come back from `discover` exactly, names
# byte for byte; the others must not come back at all.
VALID = {
    "avahi": ("Salle Étoile · 3", f"https://{HOST}/salle-etoile"),
    "zeroconf": ("Zeroconf Room 7", f"https://{HOST}/zc-room-7"),
}
INVALID = {
    "avahi": ("Elsewhere Room", "https://rooms.elsewhere.example/elsewhere"),
    "zeroconf": ("Shouting Room", f"https://{HOST}/Shouting-Room"),
}
# What the page advertises and the label the peers must see it under ("." becomes "-").
ADVERTISED = {"url": f"https://{HOST}/booth-42", "name": "Booth 4.2 · Mox"}
ADVERTISED_LABEL = "Booth 4-2 · Mox"
NOW_PLAYING = {"room": "Booth 4.2", "title": "Bohemian Lab Song", "artist": "The Namespaces",
               "singer": "Avahi & Zeroconf", "paused": False, "progress": 42}

# WebKit starts slowly on a loaded machine; everything else is quick.
APP_START = 60.0
SCAN = 8.0


def txt_rdata(*strings):
    return b"".join(bytes([len(s)]) + s for s in strings).hex()


def avahi_line(process, kind, name, timeout, what):
    """The first avahi-browse -p line of that kind ("=" resolved, "-" removed) for the
    instance name; names are compared unescaped."""
    def seen():
        for line in process.seen:
            fields = line.split(";")
            if fields[0] == kind and len(fields) > 3 and labkit.avahi_unescape(fields[3]) == name:
                return line
        return None
    line = wait_until(seen, timeout)
    if line is None:
        raise AssertionError(f"{what}: not seen within {timeout} s; saw {process.seen[-8:]}")
    return line


def wait_until(predicate, timeout, step=0.1):
    """The predicate's first true value, polling until the deadline; its last value then."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


@unittest.skipUnless(APP and HOST, "MOX_APP and MOX_QUEUE_HOST must be set")
class AppEndToEnd(unittest.TestCase):
    def setUp(self):
        self.processes = labkit.Processes()
        self.addCleanup(self.processes.stop_all)
        self.scratch = tempfile.mkdtemp(prefix="mox-e2e-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.web = os.path.join(self.scratch, "www")
        shutil.copytree(os.path.join(HERE, "www"), self.web)
        with open(os.path.join(self.web, "config.json"), "w", encoding="utf-8") as config:
            json.dump({"advertise": ADVERTISED, "nowPlaying": NOW_PLAYING}, config)
        self.runtime = os.path.join(self.scratch, "runtime")
        os.mkdir(self.runtime, 0o700)
        # An empty configuration folder: the Live Activities setting is the default.
        self.config = os.path.join(self.scratch, "config")
        os.mkdir(self.config)
        self.activities = os.path.join(self.runtime, "mox", "activities")

    def avahi(self, *argv, merge=False):
        return self.processes.start("b", ["stdbuf", "-oL", *argv], env=labkit.avahi_env(self.bus),
                                    merge=merge)

    def publish_peer_rooms(self):
        waits = []
        for name, url in (VALID["avahi"], INVALID["avahi"]):
            publisher = self.avahi("avahi-publish", "-s", name, TYPE, "443", "url=" + url, merge=True)
            waits.append((publisher, r"Established under name"))
        for name, url in (VALID["zeroconf"], INVALID["zeroconf"]):
            publisher = labkit.zeroconf_peer(self.processes, "c", "publish", name, ZC_TYPE, "443",
                                             "url=" + url)
            waits.append((publisher, r'"event": "registered"'))
        for publisher, pattern in waits:
            publisher.expect_any(pattern, timeout=10.0, what="a peer publishing its room")

    def start_app(self):
        display = self.processes.start("a", ["Xvfb", "-displayfd", "1", "-nolisten", "tcp",
                                             "-screen", "0", "1280x800x24"])
        _, match = display.expect(r"^(\d+)$", timeout=20.0, what="Xvfb's display number")
        env = {
            "DISPLAY": ":" + match.group(1),
            "GSK_RENDERER": "cairo",
            "GTK_A11Y": "none",
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_CONFIG_HOME": self.config,
            "GDK_BACKEND": "x11",
            "MOX_MDNS_INTERFACES": "eth0",
        }
        self.started = time.monotonic()
        return self.processes.start("a", [APP, "--web-dir=" + self.web, "--console"], env=env,
                                    merge=True)

    def answer(self, app, step, timeout):
        at, match = app.expect(r'^console\.log: (\{"e2e":"' + step + '".*\})$', timeout=timeout,
                              what=f"the page's answer to {step}")
        record = json.loads(match.group(1))
        print(f"  {step} answered {at - self.started:.1f} s after the app started", file=sys.stderr)
        self.assertNotIn("error", record, f"{step} failed in the page")
        return record["answer"] if "answer" in record else record

    def release(self, step):
        with open(os.path.join(self.web, f"go-{step}.json"), "w", encoding="utf-8") as go:
            go.write("{}")

    def activity_folders(self):
        try:
            return sorted(os.listdir(self.activities))
        except FileNotFoundError:
            return []

    def complete_pictures(self):
        """The one activity folder, once its one drawing holds all four pictures as PNG
        files."""
        folders = self.activity_folders()
        if len(folders) != 1:
            return None
        folder = os.path.join(self.activities, folders[0])
        try:
            drawings = os.listdir(folder)
        except FileNotFoundError:
            return None
        if len(drawings) != 1:
            return None
        for picture in PICTURES:
            try:
                with open(os.path.join(folder, drawings[0], picture + ".png"), "rb") as png:
                    if png.read(8) != b"\x89PNG\r\n\x1a\n":
                        return None
            except FileNotFoundError:
                return None
        return folder

    def test_discover_advertise_update_clear_stop(self):
        # WebKit takes longest to start: the peers get ready meanwhile.
        app = self.start_app()
        self.bus = labkit.lab("avahi", "b")
        self.publish_peer_rooms()
        avahi_browse = self.avahi("avahi-browse", "-r", "-p", TYPE)
        zeroconf_browse = labkit.zeroconf_peer(self.processes, "c", "browse", ZC_TYPE)
        zeroconf_browse.expect_any(r'"event": "ready"', timeout=10.0)
        ready = self.answer(app, "ready", APP_START)
        self.assertLessEqual({"MoxRoomDiscovery", "MoxLiveActivity"}, set(ready["plugins"]))

        # discover: exactly the peers' valid rooms, names and addresses as published.
        self.release("discover")
        found = self.answer(app, "discover", SCAN + 10.0)
        rooms = sorted(found["rooms"], key=lambda room: room["url"])
        expected = sorted(({"name": name, "url": url} for name, url in VALID.values()),
                          key=lambda room: room["url"])
        self.assertEqual(rooms, expected)

        # advertise: both peers see the room under its label, with the address in TXT.
        self.assertIsNone(self.answer(app, "advertise", 10.0))
        resolved = labkit.avahi_resolved(avahi_line(avahi_browse, "=", ADVERTISED_LABEL, 10.0,
                                                    "avahi resolving the advertised room"))
        self.assertEqual((resolved["name"], resolved["port"], resolved["txt"]),
                         (ADVERTISED_LABEL, 443, [("url=" + ADVERTISED["url"]).encode()]))
        _, match = zeroconf_browse.expect_any(
            r'^\{"event": "resolved", "name": ' + re.escape(json.dumps(ADVERTISED_LABEL, ensure_ascii=False)),
            timeout=10.0, what="zeroconf resolving the advertised room")
        resolved = json.loads(match.string)
        self.assertEqual((resolved["port"], resolved["txt"]),
                         (443, txt_rdata(("url=" + ADVERTISED["url"]).encode())))

        # update: Glimmer's pictures of the new activity appear in the runtime folder.
        self.assertEqual(self.activity_folders(), [])
        self.release("update")
        self.assertEqual(self.answer(app, "update", 15.0), {"status": "available"})
        folder = wait_until(self.complete_pictures, 20.0)
        self.assertTrue(folder, f"no complete set of pictures in {self.activities}: "
                                f"{self.activity_folders()}; app said {app.seen[-10:]}")

        # clear: the activity ends and its pictures go.
        self.release("clear")
        self.assertIsNone(self.answer(app, "clear", 15.0))
        gone = wait_until(lambda: not os.path.exists(folder), 10.0)
        self.assertTrue(gone, f"{folder} is still there after clear")
        self.assertEqual(self.activity_folders(), [])

        # stop: the room is withdrawn; both peers see it go.
        self.release("stop")
        self.assertIsNone(self.answer(app, "stop", 10.0))
        avahi_line(avahi_browse, "-", ADVERTISED_LABEL, 5.0, "avahi seeing the room withdrawn")
        zeroconf_browse.expect_any(
            r'^\{"event": "removed", "name": ' + re.escape(json.dumps(ADVERTISED_LABEL, ensure_ascii=False)),
            timeout=5.0, what="zeroconf seeing the room withdrawn")


if __name__ == "__main__":
    labkit.skip_unless_root()
    if shutil.which("Xvfb") is None:
        print("SKIPPED: Xvfb missing (run scripts/setup)", file=sys.stderr)
        sys.exit(77)
    unittest.main(verbosity=2)

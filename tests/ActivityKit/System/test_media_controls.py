#!/usr/bin/env python3
"""The desktop's media controls end to end: the real app, driven through its scriptable
bridge, publishes its Now Playing activity as an MPRIS player that playerctl reads and
controls on a private session bus. Run under dbus-run-session (never the user's bus):

    dbus-run-session -- python3 test_media_controls.py

Needs MOX_APP, MOX_GLIMMER, MOX_LIVE_ACTIVITIES (the settings command) and MOX_PLAYERCTL in
the environment. Every wait is for a state, with a deadline."""
import functools
import json
import os
import queue
import subprocess
import sys
import tempfile
import threading
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "Support"))
import polling  # noqa: E402

DEADLINE = 20  # seconds for any one state to be reached
NAME = "org.mpris.MediaPlayer2.mox"
PLAYERCTL = os.environ.get("MOX_PLAYERCTL", "playerctl")


wait_for = functools.partial(polling.wait_for, bound=DEADLINE)


def playerctl(*args):
    done = subprocess.run([PLAYERCTL, "--player=mox", *args], capture_output=True, text=True,
                          timeout=10)
    return done.stdout.strip() if done.returncode == 0 else None


def metadata():
    """The player's metadata as playerctl prints it: {key: value}."""
    shown = playerctl("metadata")
    found = {}
    for line in (shown or "").splitlines():
        parts = line.split(None, 2)
        if len(parts) >= 2 and parts[0] == "mox":
            found[parts[1]] = parts[2] if len(parts) == 3 else ""
    return found


def player_property(name):
    done = subprocess.run(
        ["gdbus", "call", "--session", "--dest", NAME, "--object-path", "/org/mpris/MediaPlayer2",
         "--method", "org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2.Player", name],
        capture_output=True, text=True, timeout=10)
    return done.stdout.strip() if done.returncode == 0 else None


def root_property(name):
    done = subprocess.run(
        ["gdbus", "call", "--session", "--dest", NAME, "--object-path", "/org/mpris/MediaPlayer2",
         "--method", "org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2", name],
        capture_output=True, text=True, timeout=10)
    return done.stdout.strip() if done.returncode == 0 else None


def players():
    done = subprocess.run([PLAYERCTL, "--list-all"], capture_output=True, text=True, timeout=10)
    return done.stdout.split()


def shows(title, artist, status):
    def check():
        shown = metadata()
        return (shown.get("xesam:title") == title and shown.get("xesam:artist") == artist and
                playerctl("status") == status and shown)
    return check


def picture_of(shown):
    """The file that mpris:artUrl names, once it is a PNG."""
    url = shown.get("mpris:artUrl", "")
    if not url.startswith("file://"):
        return None
    path = urllib.parse.unquote(urllib.parse.urlparse(url).path)
    try:
        with open(path, "rb") as png:
            return path if png.read(8) == b"\x89PNG\r\n\x1a\n" else None
    except FileNotFoundError:
        return None


class NameWatch:
    """dbus-monitor on the owner changes of the player's name, started before what it
    watches (it is ready once it has printed its own connection's NameLost)."""

    def __init__(self):
        self.process = subprocess.Popen(
            ["dbus-monitor", "--session",
             f"type=signal,sender=org.freedesktop.DBus,member=NameOwnerChanged,arg0={NAME}"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.changes = []  # (old owner, new owner)
        self._strings = []
        wait_for("dbus-monitor to be ready", lambda: self._take("member=NameLost"))

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def _take(self, marker=None):
        seen = False
        while True:
            try:
                line = self.lines.get_nowait()
            except queue.Empty:
                return seen
            if marker and marker in line:
                seen = True
            if line.startswith("signal "):
                self._strings = []
            elif line.strip().startswith("string "):
                self._strings.append(json.loads(line.strip()[len("string "):]))
                if len(self._strings) == 3 and self._strings[0] == NAME:
                    self.changes.append((self._strings[1], self._strings[2]))

    def acquisitions(self):
        self._take()
        return sum(1 for old, new in self.changes if new)

    def releases(self):
        self._take()
        return sum(1 for old, new in self.changes if not new)

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def main():
    bus = os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")
    if not bus:
        print("not on a private session bus: run under dbus-run-session", file=sys.stderr)
        return 1
    scratch = tempfile.TemporaryDirectory(prefix="mox-media-")
    env = dict(os.environ)
    for folder in ("config", "cache", "run"):
        os.makedirs(os.path.join(scratch.name, folder), mode=0o700)
    env["XDG_CONFIG_HOME"] = os.path.join(scratch.name, "config")
    env["XDG_CACHE_HOME"] = os.path.join(scratch.name, "cache")
    env["XDG_RUNTIME_DIR"] = os.path.join(scratch.name, "run")
    env["DBUS_SESSION_BUS_ADDRESS"] = bus  # not the runtime folder's bus: there is none

    app = subprocess.Popen([os.environ["MOX_APP"], "--bridge-stdio"], env=env, text=True,
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    answers = queue.Queue()
    events = queue.Queue()

    def read_app():
        for line in app.stdout:
            message = json.loads(line)
            (events if "event" in message else answers).put(message)

    threading.Thread(target=read_app, daemon=True).start()
    calls = 0

    def send(method, **options):
        nonlocal calls
        calls += 1
        app.stdin.write(json.dumps({"id": calls, "plugin": "MoxLiveActivity", "method": method,
                                    "options": options}) + "\n")
        app.stdin.flush()
        return calls

    def answer(call_id):
        message = answers.get(timeout=DEADLINE)
        assert message.get("id") == call_id and message.get("ok"), message
        return message.get("data")

    def call(method, **options):
        return answer(send(method, **options))

    def next_event():
        try:
            return events.get(timeout=DEADLINE)
        except queue.Empty:
            raise AssertionError("timed out waiting for an event of the page") from None

    def switch(state):
        subprocess.run([os.environ["MOX_LIVE_ACTIVITIES"], state], env=env, check=True,
                       capture_output=True, timeout=10)

    watch = None
    try:
        assert "mox" not in players(), "a player before any activity"
        assert call("update", title="Bohemian Rhapsody", artist="Queen", singer="Maja",
                    room="Booth 3", progress=37) == {"status": "available"}
        shown = wait_for("the first song", shows("Bohemian Rhapsody", "Queen", "Playing"))
        assert shown.get("xesam:album") == "Booth 3", shown
        assert shown.get("mox:singer") == "Maja", shown
        assert shown.get("mox:progress") == "37", shown
        track = shown.get("mpris:trackid")
        assert track, shown
        # The desktop shows only players that can be controlled; it finds the app's name
        # and icon through the desktop entry.
        assert player_property("CanPlay") == "(<true>,)", player_property("CanPlay")
        assert player_property("CanPause") == "(<true>,)"
        assert player_property("CanControl") == "(<true>,)"
        assert player_property("CanGoNext") == "(<false>,)"
        assert root_property("DesktopEntry") == "(<'app.mox.Mox'>,)", root_property("DesktopEntry")
        first = wait_for("the lock-screen picture as art", lambda: picture_of(metadata()))

        # The controls reach the page as they are; nothing changes by itself.
        for command, action in (("play-pause", "playPause"), ("pause", "pause"),
                                ("play", "play"), ("stop", "stop")):
            assert playerctl(command) is not None, command
            event = next_event()
            assert event == {"event": "mediaControl", "plugin": "MoxLiveActivity",
                             "data": {"action": action, "room": "Booth 3"}}, event
        assert playerctl("status") == "Playing"
        assert metadata().get("xesam:title") == "Bohemian Rhapsody"

        assert call("update", title="Dancing Queen", artist="ABBA", room="Booth 3",
                    paused=True) == {"status": "available"}
        shown = wait_for("the second song, paused", shows("Dancing Queen", "ABBA", "Paused"))
        assert "mox:singer" not in shown and "mox:progress" not in shown, shown
        assert shown.get("mpris:trackid") == track, "one activity keeps its track id"
        second = wait_for("a new picture", lambda: (lambda p: p if p and p != first else None)(
            picture_of(metadata())))
        assert not os.path.exists(first), "the old picture goes with its drawing"
        assert os.path.exists(second)

        switch("off")
        wait_for("no player while Live Activities are off", lambda: "mox" not in players())
        switch("on")
        wait_for("the player back", shows("Dancing Queen", "ABBA", "Paused"))

        assert call("clear") is None
        wait_for("no player after clear", lambda: "mox" not in players())

        # A burst of nine rooms, each replacing the one before: the name is taken once.
        watch = NameWatch()
        sent = [send("update", title=f"Song {n}", artist="Band", room=f"Booth {n}")
                for n in range(1, 10)]
        for call_id in sent:
            assert answer(call_id) == {"status": "available"}
        shown = wait_for("the last room", shows("Song 9", "Band", "Playing"))
        assert shown.get("xesam:album") == "Booth 9", shown
        assert call("clear") is None
        wait_for("no player after the burst", lambda: "mox" not in players())
        wait_for("the name given up", lambda: watch.releases() == 1)
        assert watch.acquisitions() == 1, watch.changes
    finally:
        if watch:
            watch.close()
        app.stdin.close()
        code = app.wait(timeout=30)
    assert code == 0, f"the app ended with {code}"
    print("media controls: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())

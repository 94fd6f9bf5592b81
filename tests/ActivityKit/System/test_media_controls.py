#!/usr/bin/env python3
"""The desktop's media controls end to end: the real app, driven through its scriptable
bridge, publishes its Now Playing activity as an MPRIS player that playerctl reads on a
private session bus. Run under dbus-run-session (never the user's bus):

    dbus-run-session -- python3 test_media_controls.py

Needs MOX_APP, MOX_GLIMMER, MOX_LIVE_ACTIVITIES (the settings command) and MOX_PLAYERCTL in
the environment. Every wait is for a state, with a deadline."""
import json
import os
import re
import subprocess
import sys
import tempfile
import time

DEADLINE = 20  # seconds for any one state to be reached
PLAYERCTL = os.environ.get("MOX_PLAYERCTL", "playerctl")


def wait_for(what, check):
    end = time.monotonic() + DEADLINE
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


def playerctl(*args):
    done = subprocess.run([PLAYERCTL, "--player=mox", *args], capture_output=True, text=True,
                          timeout=10)
    return done.stdout.strip() if done.returncode == 0 else None


def metadata():
    """The player's metadata as {key: text}, read with gdbus: playerctl shows metadata only
    for players that can play, and this one cannot be controlled at all. The texts of this
    test hold no quotes, so GVariant's text form reads simply."""
    done = subprocess.run(
        ["gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.mox",
         "--object-path", "/org/mpris/MediaPlayer2",
         "--method", "org.freedesktop.DBus.Properties.Get",
         "org.mpris.MediaPlayer2.Player", "Metadata"], capture_output=True, text=True, timeout=10)
    if done.returncode != 0:
        return {}
    found = {}
    for key, value in re.findall(r"'([a-z]+:[A-Za-z]+)': <([^>]*)>", done.stdout):
        found[key] = re.sub(r"^(objectpath |int64 )?\[?'?|'?\]?$", "", value)
    return found


def players():
    done = subprocess.run([PLAYERCTL, "--list-all"], capture_output=True, text=True, timeout=10)
    return done.stdout.split()


def shows(title, artist, status):
    def check():
        shown = metadata()
        return (shown.get("xesam:title") == title and shown.get("xesam:artist") == artist and
                playerctl("status") == status and shown)
    return check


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
    calls = 0

    def call(method, **options):
        nonlocal calls
        calls += 1
        app.stdin.write(json.dumps({"id": calls, "plugin": "MoxLiveActivity", "method": method,
                                    "options": options}) + "\n")
        app.stdin.flush()
        answer = json.loads(app.stdout.readline())
        assert answer.get("id") == calls and answer.get("ok"), answer
        return answer.get("data")

    def switch(state):
        subprocess.run([os.environ["MOX_LIVE_ACTIVITIES"], state], env=env, check=True,
                       capture_output=True, timeout=10)

    try:
        assert "mox" not in players(), "a player before any activity"
        assert call("update", title="Bohemian Rhapsody", artist="Queen", singer="Maja",
                    room="Booth 3", progress=37) == {"status": "available"}
        shown = wait_for("the first song", shows("Bohemian Rhapsody", "Queen", "Playing"))
        assert shown.get("xesam:album") == "Booth 3", shown
        assert shown.get("mox:singer") == "Maja", shown
        assert shown.get("mox:progress") == "37", shown

        assert call("update", title="Dancing Queen", artist="ABBA", room="Booth 3",
                    paused=True) == {"status": "available"}
        shown = wait_for("the second song, paused", shows("Dancing Queen", "ABBA", "Paused"))
        assert "mox:singer" not in shown and "mox:progress" not in shown, shown

        switch("off")
        wait_for("no player while Live Activities are off", lambda: "mox" not in players())
        switch("on")
        wait_for("the player back", shows("Dancing Queen", "ABBA", "Paused"))

        assert call("clear") is None
        wait_for("no player after clear", lambda: "mox" not in players())
    finally:
        app.stdin.close()
        code = app.wait(timeout=30)
    assert code == 0, f"the app ended with {code}"
    print("media controls: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())

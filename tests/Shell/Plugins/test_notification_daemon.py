#!/usr/bin/env python3
"""The app's notifications against a real notification daemon: Debian's dunst, with the
configuration its package ships, on a private session bus and an Xvfb display that the
test's command line starts (never the user's):

    dbus-run-session -- xvfb-run -a python3 test_notification_daemon.py

The real app is driven through its scriptable bridge. Needs MOX_APP, MOX_DUNST (the
unpacked dunst program) and MOX_DUNSTRC (its configuration file) in the environment;
dunstctl is found beside dunst. Every wait is for a state, with a deadline.

  - What the daemon shows of a title and a body: literally, with it reading markup in
    bodies and without.
  - A click on a shown notification reaches the page; what is still shown when the app
    ends is taken away (the daemon sends a click only to the process that showed it).
  - A flood: of ten batches of 64 sent at once, one is accepted and nine refused; the
    daemon still answers and shows a few; the rest wait their turn, kept over a restart."""
import functools
import html
import json
import os
import queue
import re
import subprocess
import sys
import tempfile
import threading

import gi

gi.require_version("Pango", "1.0")
from gi.repository import GLib, Pango  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "Support"))
import polling  # noqa: E402

DEADLINE = 20  # seconds for any one state to be reached
DUNST = os.environ.get("MOX_DUNST", "dunst")
DUNSTCTL = os.path.join(os.path.dirname(DUNST), "dunstctl")

# Texts a page may put in a notification, each shown as one line of the body.
BODY_ROWS = [
    "a < b & c > d",
    '<a href="https://example.com/">Room 5</a>',
    "<b>bold</b> and <i>italic</i>",
    "Tom &amp; Jerry",
    '<img src="file:///etc/hostname" alt="picture"/>',
    "<span foreground=\"red\">red</span> \"quoted\" and 'single'",
    "</b> an unopened close",
]
TITLE = "Room <b>5</b> & a < b"


wait_for = functools.partial(polling.wait_for, bound=DEADLINE)


def run(*command):
    done = subprocess.run(list(command), capture_output=True, text=True, timeout=10)
    return done.stdout.strip() if done.returncode == 0 else None


def dunstctl(*args):
    return run("sh", DUNSTCTL, *args)


def displayed():
    count = dunstctl("count", "displayed")
    return int(count) if count is not None and count.isdigit() else -1


def history():
    """The closed notifications dunst keeps, newest first: [{field: value}]."""
    text = dunstctl("history")
    if not text:
        return []
    return [{key: field["data"] for key, field in entry.items()}
            for entry in json.loads(text)["data"][0]]


def server_answers():
    return run("gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
               "--object-path", "/org/freedesktop/Notifications",
               "--method", "org.freedesktop.Notifications.GetServerInformation") is not None


class Daemon:
    """dunst with the package's configuration; `markup` is its markup setting. Its timeouts
    are switched off, so that only the app, the test and the person close a notification."""

    def __init__(self, folder, markup):
        with open(os.environ["MOX_DUNSTRC"], encoding="utf-8") as shipped:
            config = shipped.read()
        config = re.sub(r"(?m)^(\s*)markup\s*=.*$", rf"\1markup = {markup}", config)
        config = re.sub(r"(?m)^(\s*)timeout\s*=.*$", r"\1timeout = 0", config)
        path = os.path.join(folder, f"dunstrc-{markup}")
        with open(path, "w", encoding="utf-8") as file:
            file.write(config)
        self.process = subprocess.Popen([DUNST, "-config", path], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        wait_for(f"dunst (markup {markup}) to answer", server_answers)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        wait_for("dunst to be gone", lambda: not server_answers())


class App:
    """The app's scriptable bridge: answers by call id, the page's events in order."""

    def __init__(self, env):
        self.process = subprocess.Popen([os.environ["MOX_APP"], "--bridge-stdio"], env=env,
                                        text=True, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE)
        self.answers = {}
        self.arrived = threading.Condition()
        self.events = queue.Queue()
        self.calls = 0
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            message = json.loads(line)
            if "event" in message:
                self.events.put(message)
            else:
                with self.arrived:
                    self.answers[message.get("id")] = message
                    self.arrived.notify_all()

    def send(self, method, **options):
        self.calls += 1
        self.process.stdin.write(json.dumps({"id": self.calls, "plugin": "MoxNotifications",
                                             "method": method, "options": options}) + "\n")
        self.process.stdin.flush()
        return self.calls

    def answer(self, call_id):
        with self.arrived:
            if not self.arrived.wait_for(lambda: call_id in self.answers, timeout=DEADLINE):
                raise AssertionError(f"no answer to call {call_id}")
            return self.answers.pop(call_id)

    def call(self, method, **options):
        message = self.answer(self.send(method, **options))
        assert message.get("ok"), message
        return message.get("data")

    def event(self):
        try:
            return self.events.get(timeout=DEADLINE)
        except queue.Empty:
            raise AssertionError("timed out waiting for an event of the page") from None

    def pending(self):
        return [entry["id"] for entry in self.call("pending")["notifications"]]

    def end(self):
        self.process.stdin.close()
        code = self.process.wait(timeout=30)
        assert code == 0, f"the app ended with {code}"


def shown_lines(daemon_markup, entry):
    """The lines dunst draws for a notification in its history (its markup read as Pango
    reads it): the title, then the body's lines."""
    try:
        _ok, _attributes, text, _accelerator = Pango.parse_markup(entry["message"], -1, "\0")
    except GLib.Error as error:
        raise AssertionError(f"markup {daemon_markup}: dunst got text it cannot read as markup "
                             f"(it shows it mangled): {entry['message']!r}: {error}") from None
    return text.split("\n")


def check_shown_literally(daemon_markup, entry):
    lines = shown_lines(daemon_markup, entry)
    expected = [TITLE] + BODY_ROWS
    for row, (want, got) in enumerate(zip(expected, lines)):
        assert got == want, f"markup {daemon_markup}, row {row}: shown {got!r}, written {want!r}"
    assert len(lines) == len(expected), (daemon_markup, lines)
    # The daemon may offer addresses to open (its context menu), but only ones the page wrote
    # as text: dunst 1.9 offers none; 1.12 offers those it finds in the text as it holds it
    # (escaped, hence the escapes' tails), and with markup off an <a>'s target too, with its
    # text ("[Room 5] https://…"). An address the page never wrote would be a link made.
    for url in filter(None, entry.get("urls", "").split("\n")):
        address = html.unescape(url.split("] ", 1)[1] if url.startswith("[") else url)
        assert any(address in row for row in BODY_ROWS), \
            f"markup {daemon_markup}: a link was made: {url!r}"


def main():
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS") or not os.environ.get("DISPLAY"):
        print("not on a private bus and display: run under dbus-run-session and xvfb-run",
              file=sys.stderr)
        return 1
    scratch = tempfile.TemporaryDirectory(prefix="mox-notifications-")
    env = dict(os.environ)
    for folder in ("config", "cache", "state", "run"):
        os.makedirs(os.path.join(scratch.name, folder), mode=0o700)
        env[f"XDG_{folder.upper()}_HOME" if folder != "run" else "XDG_RUNTIME_DIR"] = \
            os.path.join(scratch.name, folder)
    env.pop("DISPLAY")  # the app's bridge has no window; the display is dunst's

    daemon = Daemon(scratch.name, "full")
    app = None
    try:
        # A click reaches the page.
        app = App(env)
        assert app.call("schedule", notifications=[{"id": "click", "title": "Your turn"}]) is None
        wait_for("the notification on the desktop", lambda: displayed() == 1)
        assert dunstctl("action", "0") is not None
        event = app.event()
        assert event == {"event": "clicked", "plugin": "MoxNotifications",
                         "data": {"id": "click"}}, event
        dunstctl("close-all")
        wait_for("no notification left", lambda: displayed() == 0)

        # Shown as written, by a daemon that reads markup in bodies and by one that does not.
        for markup, daemon_markup in (("markup", "full"), ("plain", "no")):
            if daemon_markup != "full":
                daemon.stop()
                daemon = Daemon(scratch.name, daemon_markup)
            assert app.call("schedule", notifications=[
                {"id": markup, "title": TITLE, "body": "\n".join(BODY_ROWS)}]) is None
            wait_for(f"the {markup} notification", lambda: displayed() == 1)
            dunstctl("close-all")
            entry = wait_for(f"the {markup} notification closed", lambda: next(
                (e for e in history() if e.get("summary") == TITLE), None))
            check_shown_literally(daemon_markup, entry)  # each daemon has its own history

        # What is still shown at the app's end is taken away.
        assert app.call("schedule", notifications=[{"id": "left", "title": "Left over"}]) is None
        wait_for("the left-over notification", lambda: displayed() == 1)
        app.end()
        app = None
        wait_for("the left-over one withdrawn at the end", lambda: displayed() == 0)
        assert any(e.get("summary") == "Left over" for e in history())

        # A flood: ten batches of 64 due now, all sent before any answer.
        app = App(env)
        sent = [app.send("schedule", notifications=[
            {"id": f"f{n}" if k == 0 else f"f{n}-{k}", "title": f"Flood {n}"} for n in range(64)])
            for k in range(10)]
        answers = [app.answer(call_id) for call_id in sent]
        assert answers[0].get("ok"), answers[0]
        for refused in answers[1:]:
            assert not refused.get("ok") and refused.get("code") == "limit-reached", refused
            assert refused.get("error") == "At most 64 notifications can be pending.", refused
        assert server_answers(), "the daemon stopped answering"
        wait_for("the first few on the desktop", lambda: displayed() == 4)
        waiting = app.pending()
        assert waiting == [f"f{n}" for n in range(4, 64)], waiting
        assert server_answers(), "the daemon stopped answering"
        app.end()
        app = None
        wait_for("the shown ones withdrawn at the end", lambda: displayed() == 0)

        # The waiting ones are kept: the next start shows the next few.
        app = App(env)
        wait_for("the next few on the desktop", lambda: displayed() == 4)
        assert app.pending() == [f"f{n}" for n in range(8, 64)]
        assert app.call("cancel", ids=[f"f{n}" for n in range(64)]) is None
        wait_for("every one withdrawn", lambda: displayed() == 0)
        assert app.pending() == []
        app.end()
        app = None
    finally:
        if app:
            app.process.kill()
            app.process.wait(timeout=10)
        daemon.stop()
    print("notification daemon: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())

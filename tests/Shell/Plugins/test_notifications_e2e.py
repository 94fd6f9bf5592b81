#!/usr/bin/env python3
"""Local notifications end to end: the real app (--bridge-stdio, no display) against a
small notification service (notification_server.py) on a private session bus that this
test starts itself; never the user's bus. Scheduled, shown at their time, cancelled,
restored after a restart of the app, and a click reaching the page as an event.

Waits for states (lines on the processes' standard output), never for times; each wait
has a generous bound only so that a broken build fails instead of hanging. Time passing
while the app is not running is simulated: the test moves a stored notification's time
into the past in the app's state file, so no step races the clock.
"""
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

APP = os.environ["MOX_APP"]
HERE = os.path.dirname(os.path.abspath(__file__))
BOUND = 60  # seconds: only a broken build waits this long


class Lines:
    """A child's standard output, one parsed JSON line at a time."""

    def __init__(self, process, name):
        self.process = process
        self.name = name
        self.queue = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            line = line.strip()
            if line:
                try:
                    self.queue.put(json.loads(line))
                except ValueError:
                    self.queue.put({"text": line})
        self.queue.put(None)

    def until(self, test, what):
        """The first line (new or already seen) for which test(line) holds."""
        for line in self.seen:
            if test(line):
                return line
        deadline = time.monotonic() + BOUND
        while True:
            try:
                line = self.queue.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError(f"{self.name}: no {what}; saw {self.seen}")
            if line is None:
                raise AssertionError(f"{self.name} ended without {what}; saw {self.seen}")
            self.seen.append(line)
            if test(line):
                return line


class NotificationsEndToEnd(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="mox-notifications-")
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
            stdout=subprocess.PIPE, text=True)
        address = self.daemon.stdout.readline().strip()
        self.assertTrue(address.startswith("unix:"), address)
        self.env = dict(os.environ)
        self.env.update({
            "DBUS_SESSION_BUS_ADDRESS": address,
            "XDG_STATE_HOME": os.path.join(self.home, "state"),
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_RUNTIME_DIR": self.home,
            "HOME": self.home,
        })
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.server = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "notification_server.py")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=self.env)
        self.shown = Lines(self.server, "notification service")
        self.shown.until(lambda line: line.get("ready"), "ready")
        self.apps = []
        self.next_id = 0

    def tearDown(self):
        for app in self.apps:
            if app.poll() is None:
                app.stdin.close()
                try:
                    app.wait(timeout=BOUND)
                except subprocess.TimeoutExpired:
                    app.kill()
                    app.wait()
            app.stdout.close()
        self.server.stdin.close()
        self.server.wait(timeout=BOUND)
        self.server.stdout.close()
        self.daemon.terminate()
        self.daemon.wait(timeout=BOUND)
        self.daemon.stdout.close()
        shutil.rmtree(self.home, ignore_errors=True)

    def start_app(self):
        app = subprocess.Popen([APP, "--bridge-stdio"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True, env=self.env)
        self.apps.append(app)
        return app, Lines(app, "app")

    def call(self, app, out, method, options=None):
        self.next_id += 1
        call_id = self.next_id
        app.stdin.write(json.dumps({"id": call_id, "plugin": "MoxNotifications",
                                    "method": method, "options": options or {}}) + "\n")
        app.stdin.flush()
        return out.until(lambda line: line.get("id") == call_id, f"answer to {method}")

    def notified(self, summary):
        return self.shown.until(lambda line: line.get("summary") == summary, f"'{summary}' shown")

    def stop_app(self, app):
        app.stdin.close()  # the app ends once every call is answered
        self.assertEqual(app.wait(timeout=BOUND), 0)

    def move_into_the_past(self, notification_id):
        """Time passes while the app is not running: the notification is now overdue."""
        store = os.path.join(self.env["XDG_STATE_HOME"], "mox", "notifications.json")
        with open(store) as f:
            state = json.load(f)
        for entry in state["pending"]:
            if entry["id"] == notification_id:
                entry["at"] = int(time.time() * 1000) - 60_000
        with open(store, "w") as f:
            json.dump(state, f)

    def test_scheduled_shown_cancelled_restored_and_clicked(self):
        app, out = self.start_app()
        now_ms = int(time.time() * 1000)
        soon = now_ms + 1500
        hour = 3_600_000
        answer = self.call(app, out, "schedule", {"notifications": [
            {"id": "soon", "title": "Your song is next", "body": "Room 3", "at": soon},
            {"id": "cancelled", "title": "Never shown", "at": now_ms + hour},
            {"id": "after-restart", "title": "Last call", "at": now_ms + 2 * hour},
            {"id": "tomorrow", "title": "Tomorrow", "at": now_ms + 24 * hour},
        ]})
        self.assertTrue(answer["ok"], answer)
        self.assertTrue(self.call(app, out, "cancel", {"ids": ["cancelled"]})["ok"])

        shown = self.notified("Your song is next")
        self.assertGreaterEqual(time.time() * 1000, soon)  # not before its time
        self.assertEqual(shown["body"], "Room 3")
        self.assertEqual(shown["app"], "Mox")
        self.assertEqual(shown["actions"][0], "default")
        pending = self.call(app, out, "pending")["data"]["notifications"]
        self.assertEqual([n["id"] for n in pending], ["after-restart", "tomorrow"])

        # The app ends; "after-restart" comes due while it is not running; it starts again.
        self.stop_app(app)
        self.move_into_the_past("after-restart")
        app, out = self.start_app()
        restored = self.notified("Last call")  # shown at start
        pending = self.call(app, out, "pending")["data"]["notifications"]
        self.assertEqual([n["id"] for n in pending], ["tomorrow"])

        # The person clicks it: the page hears of it.
        self.server.stdin.write(f"click {restored['notify']}\n")
        self.server.stdin.flush()
        event = out.until(lambda line: "event" in line, "click event")
        self.assertEqual(event, {"event": "clicked", "plugin": "MoxNotifications",
                                 "data": {"id": "after-restart"}})
        # A click on another program's notification is not the app's; the service's signals
        # arrive in order, so a second click on ours is the barrier.
        self.server.stdin.write(f"click 999\nclick {restored['notify']}\n")
        self.server.stdin.flush()
        out.until(lambda line: "event" in line and line is not event, "second click event")
        self.assertEqual([line for line in out.seen if "event" in line], [event, event])

        # Once: a further restart shows nothing again. A notification due now is the
        # barrier: the service gets one connection's calls in order.
        self.stop_app(app)
        app, out = self.start_app()
        pending = self.call(app, out, "pending")["data"]["notifications"]
        self.assertEqual([n["id"] for n in pending], ["tomorrow"])
        self.assertTrue(self.call(app, out, "schedule", {"notifications": [
            {"id": "barrier", "title": "Barrier"}]})["ok"])
        self.notified("Barrier")
        summaries = [line["summary"] for line in self.shown.seen if "notify" in line]
        self.assertEqual(summaries, ["Your song is next", "Last call", "Barrier"])

    def test_switched_off_by_the_user(self):
        tool = os.environ["MOX_NOTIFICATIONS_TOOL"]
        off = subprocess.run([tool, "off"], env=self.env, capture_output=True, text=True)
        self.assertEqual(off.returncode, 0, off.stderr)
        app, out = self.start_app()
        self.assertEqual(self.call(app, out, "checkPermissions")["data"], {"display": "denied"})
        answer = self.call(app, out, "schedule", {"notifications": [{"id": "a", "title": "A"}]})
        self.assertEqual(answer["error"], "Notifications are switched off for this app.")
        subprocess.run([tool, "on"], env=self.env, check=True, capture_output=True)
        self.assertEqual(self.call(app, out, "requestPermissions")["data"], {"display": "granted"})


if __name__ == "__main__":
    unittest.main(verbosity=2)

#!/usr/bin/python3
"""What a screen reader reaches of the app, with a real AT-SPI client (pyatspi) on the
private accessibility bus of a private session bus, under Xvfb (reader.py)."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reader  # noqa: E402

try:
    import pyatspi  # noqa: F401  (imported for real once the app's bus is known)
    HAVE_PYATSPI = True
except ImportError:
    HAVE_PYATSPI = False


class Events:
    """AT-SPI events of the app, in the order it sent them (one connection keeps its order),
    collected from before anything they report can happen."""

    def __init__(self, pyatspi):
        from gi.repository import GLib
        self.context = GLib.MainContext.default()
        self.seen = []  # (type, role, name, detail)
        self.pyatspi = pyatspi
        pyatspi.Registry.registerEventListener(self._take, "object:property-change",
                                               "object:text-changed")

    def _take(self, event):
        try:
            self.seen.append((event.type, event.source.getRoleName(), event.source.name,
                              str(event.any_data)))
        except Exception:  # the object went while the event travelled
            pass

    def pump(self):
        while self.context.iteration(False):
            pass

    def wait(self, what, predicate, after=0):
        """The index of the first event from `after` on for which predicate holds."""
        def found():
            self.pump()
            for index in range(after, len(self.seen)):
                if predicate(*self.seen[index]):
                    return index + 1
            return None
        return reader.wait_for(what, found) - 1

    def close(self):
        self.pyatspi.Registry.deregisterEventListener(self._take, "object:property-change",
                                                      "object:text-changed")


def walk(node):
    yield node
    for child in node:
        if child is not None:
            yield from walk(child)


def window(pyatspi, title):
    for application in pyatspi.Registry.getDesktop(0):
        if application is None or application.name != "Mox":
            continue
        for frame in application:
            if frame is not None and frame.name == title:
                return frame
    return None


def pictures(frame):
    """Presentation name → description of the window's images."""
    return {node.name: node.description for node in walk(frame)
            if node.getRoleName() == "image"}


@unittest.skipUnless(HAVE_PYATSPI, "python3-pyatspi is not installed")
class LiveActivitiesForAScreenReader(unittest.TestCase):
    def setUp(self):
        self.app = reader.App()
        import pyatspi  # after the app's bus is this process's
        self.pyatspi = pyatspi
        self.events = Events(pyatspi)

    def tearDown(self):
        self.events.close()
        self.app.close()

    def update(self, **content):
        answer = self.app.call("MoxLiveActivity", "update", **content)["answer"]
        self.assertEqual(answer, {"ok": True, "data": {"status": "available"}})

    def described(self, *texts):
        """Waits until the lock-screen picture's description holds all `texts`; returns
        every picture's description."""
        def check():
            frame = window(self.pyatspi, "Live Activities")
            shown = pictures(frame) if frame is not None else {}
            lock = shown.get("Lock screen", "")
            return shown if all(text in lock for text in texts) else None
        return reader.wait_for(f"the lock-screen picture described with {texts}", check)

    def test_each_picture_says_the_song_and_a_change_is_announced_once(self):
        events = self.events
        status_changes = lambda after: [  # noqa: E731
            e for e in events.seen[after:]
            if e[0] == "object:property-change:accessible-name" and e[1] == "status bar"]

        self.update(title="Bohemian Rhapsody", artist="Queen", singer="Maja", room="Booth 3",
                    progress=37)
        shown = self.described("Bohemian Rhapsody", "Queen", "Sung by Maja", "Booth 3",
                               "Now Playing", "Song progress 37%")
        self.assertEqual(set(shown), {"Lock screen", "Island, expanded", "Island, compact",
                                      "Island, minimal"})
        self.assertEqual(shown["Island, compact"], "Karaoke Booth, Now Playing")
        self.assertEqual(shown["Island, minimal"], "Now Playing")
        self.assertIn("Bohemian Rhapsody", shown["Island, expanded"])

        # Only the progress moves: the pictures say so, the status line stays quiet.
        self.update(title="Bohemian Rhapsody", artist="Queen", singer="Maja", room="Booth 3",
                    progress=60)
        quiet_from = events.wait("the first description of the second update", lambda kind, role, name, detail: (
            kind == "object:property-change:accessible-description" and "60%" in detail))
        self.described("Song progress 60%")

        # A new song, paused: every picture says it, the status line changes once.
        self.update(title="Dancing Queen", artist="ABBA", room="Booth 3", paused=True)
        changed = events.wait("the new song announced", lambda kind, role, name, detail: (
            kind == "object:property-change:accessible-name" and role == "status bar" and
            "Dancing Queen" in detail), after=quiet_from)
        self.assertEqual(status_changes(quiet_from)[:-1], [], "a progress step was announced")
        shown = self.described("Dancing Queen", "ABBA", "Booth 3", "Paused")
        self.assertNotIn("Song progress", shown["Lock screen"])
        self.assertNotIn("Maja", shown["Lock screen"])
        self.assertEqual(shown["Island, minimal"], "Paused")
        frame = window(self.pyatspi, "Live Activities")
        status = [node.name for node in walk(frame) if node.getRoleName() == "status bar"]
        self.assertEqual(status, ["Booth 3, Dancing Queen, ABBA, Paused"])

        # And a further progress step after it: still one announcement of the new song.
        self.update(title="Dancing Queen", artist="ABBA", room="Booth 3", paused=True,
                    progress=5)
        events.wait("the progress step drawn", lambda kind, role, name, detail: (
            kind == "object:property-change:accessible-description" and "5%" in detail),
            after=changed)
        self.assertEqual(len(status_changes(quiet_from)), 1, status_changes(quiet_from))


if __name__ == "__main__":
    unittest.main(verbosity=2)

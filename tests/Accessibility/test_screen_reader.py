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
        self.addCleanup(self.app.close)
        import pyatspi  # after the app's bus is this process's
        self.pyatspi = pyatspi
        self.events = Events(pyatspi)
        self.addCleanup(self.events.close)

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


# Keys as the X server's default keymap (Xvfb's) has them.
ESCAPE, F6, W = 0xFF1B, 0xFFC3, 0x77
CONTROL_KEYCODE = 37


@unittest.skipUnless(HAVE_PYATSPI, "python3-pyatspi is not installed")
class ControlsNamedAndReachable(unittest.TestCase):
    """The in-app browser's and the share window's controls have names, and the keyboard
    closes them and moves between the browser's header and its page."""

    def setUp(self):
        self.app = reader.App()
        self.addCleanup(self.app.close)
        import pyatspi
        self.pyatspi = pyatspi

    def frame(self, title, present=True):
        return reader.wait_for(f"a window {title!r} {'shown' if present else 'gone'}", lambda: (
            window(self.pyatspi, title) if present else window(self.pyatspi, title) is None))

    def active(self, frame):
        reader.wait_for(f"{frame.name!r} active", lambda: frame.getState().contains(
            self.pyatspi.STATE_ACTIVE))

    def key(self, keysym, control=False):
        registry = self.pyatspi.Registry
        if control:
            registry.generateKeyboardEvent(CONTROL_KEYCODE, None, self.pyatspi.KEY_PRESS)
        registry.generateKeyboardEvent(keysym, None, self.pyatspi.KEY_SYM)
        if control:
            registry.generateKeyboardEvent(CONTROL_KEYCODE, None, self.pyatspi.KEY_RELEASE)

    def focused(self, frame):
        for node in walk(frame):
            if node.getState().contains(self.pyatspi.STATE_FOCUSED):
                return node
        return None

    def test_names_and_keys(self):
        # The main window is named after its page.
        self.frame("Mox — Reader test page")

        share = self.app.send("MoxShare", "share", title="Tonight",
                              url="https://venue.example/queue")
        frame = self.frame("Tonight")
        names = {(node.getRoleName(), node.name) for node in walk(frame)}
        self.assertIn(("image", "QR code that opens https://venue.example/queue"), names)
        for button in ("Copy", "E-mail", "Done"):
            self.assertIn(("push button", button), names)
        self.active(frame)
        self.key(ESCAPE)
        self.frame("Tonight", present=False)
        self.assertFalse(self.app.answer(share)["answer"]["ok"])

        page = self.app.server.url + "other"
        for keys in ((W, True), (ESCAPE, False)):
            with self.subTest(keys=keys):
                self.assertTrue(self.app.call("MoxBrowser", "open", url=page)["answer"]["ok"])
                frame = self.frame("127.0.0.1 — Not secure")
                buttons = {node.name for node in walk(frame)
                           if node.getRoleName() == "push button"}
                self.assertLessEqual({"Back", "Forward", "Reload"}, buttons)
                images = {node.name for node in walk(frame) if node.getRoleName() == "image"}
                self.assertIn("Not secure", images)
                self.active(frame)
                # F6: from the page to the header's first control, and back.
                self.key(F6)
                header = reader.wait_for("the focus in the header", lambda: (
                    (lambda node: node if node is not None and
                     node.getRoleName() == "push button" else None)(self.focused(frame))))
                self.assertIn(header.name, {"Back", "Forward", "Reload"})
                self.key(F6)
                reader.wait_for("the focus back in the page", lambda: (
                    (lambda node: node is not None and node.getRoleName() != "push button")(
                        self.focused(frame))))
                self.key(*keys)
                self.frame("127.0.0.1 — Not secure", present=False)


class TheLanguageThePageIsTold(unittest.TestCase):
    """navigator.language and Accept-Language are valid language tags in every locale."""

    def test_the_locale_as_a_language_tag(self):
        cases = [
            ("the C locale", {"LC_ALL": "C", "LANG": "C", "LANGUAGE": ""}, "en-US"),
            ("POSIX", {"LC_ALL": "POSIX", "LANGUAGE": ""}, "en-US"),
            ("a language list", {"LC_ALL": "", "LANG": "C.UTF-8", "LANGUAGE": "ar_EG:de"},
             "ar-EG"),
        ]
        for what, env, expected in cases:
            with self.subTest(what):
                app = reader.App(env=env)
                try:
                    posted = app.call("MoxLiveActivity", "status")
                    self.assertEqual(posted["language"], expected)
                    self.assertEqual(posted["languages"][0], expected)
                    self.assertTrue(all(header and header.startswith(expected)
                                        for header in app.server.accept_languages),
                                    app.server.accept_languages)
                finally:
                    app.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)

#!/usr/bin/python3
"""What a screen reader reaches of the app, with a real AT-SPI client (pyatspi) on the
private accessibility bus of a private session bus, under Xvfb (reader.py)."""
import os
import sys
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

    def __init__(self, pyatspi, kinds=("object:property-change", "object:text-changed")):
        from gi.repository import GLib
        self.context = GLib.MainContext.default()
        self.seen = []  # (type, role, name, detail)
        self.sources = []  # the object of each event in `seen`
        self.pyatspi = pyatspi
        self.kinds = kinds
        pyatspi.Registry.registerEventListener(self._take, *kinds)

    def _take(self, event):
        # A state change's news is whether the state was gained (1) or lost (0).
        detail = (event.detail1 if event.type.startswith("object:state-changed")
                  else event.any_data)
        try:
            self.seen.append((event.type, event.source.getRole(), event.source.name,
                              str(detail)))
            self.sources.append(event.source)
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
        try:
            return reader.wait_for(what, found) - 1
        except AssertionError as error:
            raise AssertionError(f"{error}; the last events seen:\n" + "\n".join(
                map(str, self.seen[max(after, len(self.seen) - 20):]))) from None

    def close(self):
        self.pyatspi.Registry.deregisterEventListener(self._take, *self.kinds)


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


def gtk_version(node):
    """(major, minor) of the GTK that the app of node runs on, as the app reports it."""
    version = node.getApplication().toolkitVersion
    return tuple(int(part) for part in version.split(".")[:2])


# GTK says an announcement to a reader (gtk_accessible_announce) from this version on.
ANNOUNCEMENTS_SINCE = (4, 14)


def pictures(frame):
    """Presentation name → description of the window's images."""
    return {node.name: node.description for node in walk(frame)
            if node.getRole() == pyatspi.ROLE_IMAGE}


@unittest.skipUnless(HAVE_PYATSPI, "python3-pyatspi is not installed")
class LiveActivitiesForAScreenReader(unittest.TestCase):
    def setUp(self):
        self.app = reader.App()
        self.addCleanup(self.app.close)
        import pyatspi  # after the app's bus is this process's
        self.pyatspi = pyatspi
        self.events = Events(pyatspi, ("object:property-change", "object:text-changed",
                                       "object:announcement"))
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

        self.update(title="Bohemian Rhapsody", artist="Queen", singer="Maja", room="Booth 3",
                    progress=37)
        shown = self.described("Bohemian Rhapsody", "Queen", "Sung by Maja", "Booth 3",
                               "Now Playing", "Song progress 37%")
        self.assertEqual(set(shown), {"Lock screen", "Island, expanded", "Island, compact",
                                      "Island, minimal"})
        self.assertEqual(shown["Island, compact"], "Karaoke Booth, Now Playing")
        self.assertEqual(shown["Island, minimal"], "Now Playing")
        self.assertIn("Bohemian Rhapsody", shown["Island, expanded"])

        # What a reader hears of the status line: with GTK 4.14 and later the window
        # announces it (gtk_accessible_announce), whatever has the focus, and GTK leaves a
        # status line nameless (its text is what is read); before, its name changes.
        announces = gtk_version(window(self.pyatspi, "Live Activities")) >= ANNOUNCEMENTS_SINCE

        def said(kind, role, name, detail):
            if announces:
                return kind == "object:announcement"
            return (kind == "object:property-change:accessible-name" and
                    role == pyatspi.ROLE_STATUS_BAR)

        def status_changes(after):
            return [event for event in events.seen[after:] if said(*event)]

        if announces:  # the first song too, though no reader had looked at the new window
            events.wait("the first song announced", lambda *event: (
                said(*event) and "Bohemian Rhapsody" in event[3]))

        # Only the progress moves: the pictures say so, the status line stays quiet.
        self.update(title="Bohemian Rhapsody", artist="Queen", singer="Maja", room="Booth 3",
                    progress=60)
        quiet_from = events.wait("the first description of the second update", lambda kind, role, name, detail: (
            kind == "object:property-change:accessible-description" and "60%" in detail))
        self.described("Song progress 60%")

        # A new song, paused: every picture says it, the status line changes once.
        self.update(title="Dancing Queen", artist="ABBA", room="Booth 3", paused=True)
        changed = events.wait("the new song announced", lambda *event: (
            said(*event) and "Dancing Queen" in event[3]), after=quiet_from)
        self.assertEqual(status_changes(quiet_from)[:-1], [], "a progress step was announced")
        self.assertEqual(events.seen[changed][3], "Booth 3, Dancing Queen, ABBA, Paused")
        shown = self.described("Dancing Queen", "ABBA", "Booth 3", "Paused")
        self.assertNotIn("Song progress", shown["Lock screen"])
        self.assertNotIn("Maja", shown["Lock screen"])
        self.assertEqual(shown["Island, minimal"], "Paused")
        frame = window(self.pyatspi, "Live Activities")
        status = [node.name or node.queryText().getText(0, -1) for node in walk(frame)
                  if node.getRole() == pyatspi.ROLE_STATUS_BAR]
        self.assertEqual(status, ["Booth 3, Dancing Queen, ABBA, Paused"])

        # And a further progress step after it: still one announcement of the new song.
        self.update(title="Dancing Queen", artist="ABBA", room="Booth 3", paused=True,
                    progress=5)
        events.wait("the progress step drawn", lambda kind, role, name, detail: (
            kind == "object:property-change:accessible-description" and "5%" in detail),
            after=changed)
        self.assertEqual(len(status_changes(quiet_from)), 1, status_changes(quiet_from))


# Keys as the X server's default keymap (Xvfb's) has them.
ESCAPE, F6, TAB, W = 0xFF1B, 0xFFC3, 0xFF09, 0x77
CONTROL_KEYCODE = 37


def press(pyatspi, keysym, control=False):
    """A key pressed and released for real: the registry sends it through the X server."""
    registry = pyatspi.Registry
    if control:
        registry.generateKeyboardEvent(CONTROL_KEYCODE, None, pyatspi.KEY_PRESS)
    registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)
    if control:
        registry.generateKeyboardEvent(CONTROL_KEYCODE, None, pyatspi.KEY_RELEASE)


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
        press(self.pyatspi, keysym, control)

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
        names = {(node.getRole(), node.name) for node in walk(frame)}
        self.assertIn((pyatspi.ROLE_IMAGE, "QR code that opens https://venue.example/queue"),
                      names)
        for button in ("Copy", "E-mail", "Done"):
            self.assertIn((pyatspi.ROLE_PUSH_BUTTON, button), names)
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
                           if node.getRole() == pyatspi.ROLE_PUSH_BUTTON}
                self.assertLessEqual({"Back", "Forward", "Reload"}, buttons)
                images = {node.name for node in walk(frame) if node.getRole() == pyatspi.ROLE_IMAGE}
                self.assertIn("Not secure", images)
                self.active(frame)
                # F6: from the page to the header's first control, and back.
                self.key(F6)
                header = reader.wait_for("the focus in the header", lambda: (
                    (lambda node: node if node is not None and
                     node.getRole() == pyatspi.ROLE_PUSH_BUTTON else None)(self.focused(frame))))
                self.assertIn(header.name, {"Back", "Forward", "Reload"})
                self.key(F6)
                reader.wait_for("the focus back in the page", lambda: (
                    (lambda node: node is not None and node.getRole() != pyatspi.ROLE_PUSH_BUTTON)(
                        self.focused(frame))))
                self.key(*keys)
                self.frame("127.0.0.1 — Not secure", present=False)


# GTK takes WebKit's accessibility tree (built in the web process) into the window's from this
# version on; before it the window holds a web view without children and the page hangs in
# the web process with no parent, so there is nothing to walk to.
PAGE_IN_WINDOW_SINCE = (4, 14)
SAMPLE_WINDOW = "Mox — Mox Karaoke"


def find(node, role, name):
    """The first object of that role (a pyatspi ROLE_) and name under node, or None while the
    tree changes."""
    try:
        return next((each for each in walk(node)
                     if each.getRole() == role and each.name == name), None)
    except Exception:  # an object went while walking: the page is still being built
        return None


def ancestors(node):
    """(role, name) of each object from node's parent up to the application."""
    found = []
    node = node.parent
    while node is not None and len(found) < 64:
        found.append((node.getRole(), node.name))
        node = node.parent
    return found


def outline(node, depth=0, bound=8):
    """The tree's roles and names, indented, as far as `bound` levels: for failures."""
    lines = [f"{'  ' * depth}{node.getRoleName()} {node.name!r}"]
    if depth < bound:
        for child in node:
            if child is not None:
                lines += outline(child, depth + 1, bound)
    return lines


@unittest.skipUnless(HAVE_PYATSPI, "python3-pyatspi is not installed")
class ThePageFromTheAppsWindow(unittest.TestCase):
    """The app's own sample page as a reader reaches it: from the app's window down to the
    page's heading, named buttons and labelled fields, and Tab in the page announced as focus
    moving onto the page's controls."""
    arguments = ()

    def setUp(self):
        self.app = reader.App(sample_page=True, arguments=self.arguments)
        self.addCleanup(self.app.close)
        import pyatspi
        self.pyatspi = pyatspi
        # Listening before any key is sent: no focus change can be missed.
        self.events = Events(pyatspi, ("object:state-changed:focused",))
        self.addCleanup(self.events.close)

    def test_walked_to_from_the_window_and_focus_announced(self):
        frame = reader.wait_for(f"a window {SAMPLE_WINDOW!r}", lambda: window(
            self.pyatspi, SAMPLE_WINDOW))
        if gtk_version(frame) < PAGE_IN_WINDOW_SINCE:
            self.skipTest(f"GTK {frame.getApplication().toolkitVersion} cannot take WebKit's "
                          "accessibility tree into the window's (GTK 4.14 and later can): "
                          "the page is not reachable")

        pyatspi = self.pyatspi
        wanted = [(pyatspi.ROLE_HEADING, "Mox Karaoke"), (pyatspi.ROLE_PUSH_BUTTON, "Find rooms"),
                  (pyatspi.ROLE_PUSH_BUTTON, "Share this room"),
                  (pyatspi.ROLE_ENTRY, "Room address")]
        try:
            found = reader.wait_for("the page's heading, buttons and field under the window",
                                    lambda: (lambda nodes: nodes if all(nodes) else None)(
                                        [find(frame, *each) for each in wanted]))
        except AssertionError as error:
            raise AssertionError(f"{error}; the window's tree:\n"
                                 + "\n".join(outline(frame))) from None
        for (role, name), node in zip(wanted, found):
            with self.subTest(role=role, name=name):
                # Up from the control: the page's document, then the app's window.
                chain = ancestors(node)
                self.assertIn(pyatspi.ROLE_DOCUMENT_WEB, [each for each, _ in chain], chain)
                self.assertIn((pyatspi.ROLE_FRAME, SAMPLE_WINDOW), chain)

        reader.wait_for("the window active", lambda: frame.getState().contains(
            pyatspi.STATE_ACTIVE))
        after = 0
        for expected in ((pyatspi.ROLE_PUSH_BUTTON, "Find rooms"),
                         (pyatspi.ROLE_ENTRY, "Room address")):
            with self.subTest(focus=expected):
                press(pyatspi, TAB)
                # The window's own widgets may take the focus on the way (GTK's panels);
                # what matters is the page's control getting it, and saying so.
                gained = self.events.wait(f"focus announced on {expected}", lambda kind, role,
                                          name, detail: detail == "1" and (role, name) ==
                                          expected, after=after)
                chain = ancestors(self.events.sources[gained])
                self.assertIn(pyatspi.ROLE_DOCUMENT_WEB, [each for each, _ in chain], chain)
                self.assertIn((pyatspi.ROLE_FRAME, SAMPLE_WINDOW), chain)
                after = gained + 1


class ThePageFromTheKiosksWindow(ThePageFromTheAppsWindow):
    """The same in the kiosk, whose settings must leave the page's tree to a reader too."""
    arguments = ("--kiosk",)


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
    # A case that could not run here says so to the test runner (SKIP_RETURN_CODE) instead of
    # passing.
    result = unittest.main(verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if result.testsRun and len(result.skipped) == result.testsRun else 0)

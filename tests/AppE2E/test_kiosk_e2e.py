"""The kiosk as a guest meets it: the real `mox --kiosk` program in WebKitGTK on an Xvfb, in
a network namespace of the test's own with a small web site on loopback. A guest's page
(kiosk-www/) tries the in-app browser on an unlisted host, follows a link out of a listed
one, starts downloads by script, taps links out of the app and chooses in the share window;
nothing opens, nothing is written under the test's $HOME, and the desktop's handlers
(stand-ins that record their calls, checked first to be what the desktop would start) never
run. The pointer hides over a button and over a text field once it rests; the Live
Activities window never appears and the page keeps the focus; a second `mox --kiosk`
leaves one window.

What a person sees is read from the X server: its windows, and the pixels of its screen
memory (Xvfb -fbdir), where the server draws the pointer (GetImage leaves it out).

Needs root (network and mount namespaces), MOX_APP (the app program) and python3-xlib;
skips (77) without them. Runs itself again inside `unshare --net --mount`, with a /tmp of
its own, and `dbus-run-session`."""

import http.server
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "Lab"))
import labkit  # noqa: E402

APP = os.environ.get("MOX_APP", "")
WIDTH, HEIGHT = 1280, 800
# Where the page (kiosk-www/kiosk.css) puts what a guest touches: centres, in screen
# coordinates (the kiosk window covers the screen from its top left corner).
BUTTON = (280, 160)
TEXT_FIELD = (1000, 350)  # the right end: the caret, at the left, is far away
LINK_OUT = (380, 510)
MAIL_LINK = (380, 650)
# Long enough for WebKit to start on a loaded machine; only a failing test waits this long.
WAIT = 90.0
# The handlers a desktop starts for a web address or an e-mail.
HANDLED = ("x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto")
STAND_INS = ("xdg-open", "xdg-email", "x-www-browser", "sensible-browser", "www-browser",
             "thunderbird", "evolution")


def wait_until(predicate, timeout=WAIT, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


class Site:
    """Pages on 127.0.0.1 (listed) and the same server as "localhost" (not listed); records
    every path asked for."""

    def __init__(self):
        self.paths = []
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802 (the base class's name)
                site.paths.append(self.path)
                if self.path.startswith("/file"):
                    body = b"not for the kiosk's disk"
                    self.send_response(200)
                    self.send_header("Content-Type", "application/octet-stream")
                    self.send_header("Content-Disposition", 'attachment; filename="menu.bin"')
                else:
                    # The whole page is one link out; on load it starts a download.
                    body = ("<!doctype html><title>Menu</title><style>#out{display:block;"
                            "position:fixed;inset:0;font-size:48px}</style>"
                            f"<a id=out href='{site.elsewhere('/followed')}'>Elsewhere</a>"
                            "<script>const a = document.createElement('a'); a.href = '/file'; "
                            "a.download = 'menu.bin'; document.body.append(a); a.click(); a.remove();"
                            "</script>").encode()
                    self.send_response(200)
                    self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                try:
                    self.wfile.write(body)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # a refused download: the app stopped reading

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def elsewhere(self, path):
        return f"http://localhost:{self.port}{path}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Screen:
    """The X server as a person sees it: its top-level windows, its pointer and the pixels
    of its screen memory."""

    def __init__(self, name, framebuffer):
        from Xlib import display
        self.display = display.Display(name)
        self.root = self.display.screen().root
        self.framebuffer = framebuffer

    def shown_toplevels(self):
        """The windows on the screen: mapped children of the root that a window manager
        would manage (not the override-redirect ones: menus, tooltips, drag icons)."""
        from Xlib import X
        shown = []
        for window in self.root.query_tree().children:
            attributes = window.get_attributes()
            if attributes.map_state == X.IsViewable and not attributes.override_redirect:
                shown.append(window)
        return shown

    def focused_toplevel(self):
        """The top-level window holding the keyboard focus, None if none does."""
        focus = self.display.get_input_focus().focus
        if isinstance(focus, int):
            return None
        while True:
            tree = focus.query_tree()
            if tree.parent.id == self.root.id or tree.parent.id == 0:
                return focus
            focus = tree.parent

    def move(self, position):
        from Xlib import X
        from Xlib.ext import xtest
        xtest.fake_input(self.display, X.MotionNotify, x=position[0], y=position[1])
        self.display.sync()

    def click(self, position):
        from Xlib import X
        from Xlib.ext import xtest
        self.move(position)
        xtest.fake_input(self.display, X.ButtonPress, 1)
        xtest.fake_input(self.display, X.ButtonRelease, 1)
        self.display.sync()

    def press(self, keysym_name):
        from Xlib import X, XK
        from Xlib.ext import xtest
        code = self.display.keysym_to_keycode(XK.string_to_keysym(keysym_name))
        xtest.fake_input(self.display, X.KeyPress, code)
        xtest.fake_input(self.display, X.KeyRelease, code)
        self.display.sync()

    def memory(self):
        """The screen memory: (width, height, rows), each row 4 bytes a pixel (B, G, R, x)."""
        with open(self.framebuffer, "rb") as file:
            data = file.read()
        header = struct.unpack(">25I", data[:100])  # an XWD file
        header_size, width, height, bits_per_pixel, bytes_per_line, colours = (
            header[0], header[4], header[5], header[11], header[12], header[19])
        assert bits_per_pixel == 32, bits_per_pixel
        start = header_size + colours * 12
        return width, height, [data[start + y * bytes_per_line:start + y * bytes_per_line + width * 4]
                               for y in range(height)]

    def pointer_drawn(self, position, side=48):
        """Whether the server draws a pointer around `position`: its screen memory there
        differs from what GetImage gives, which leaves the pointer out."""
        from Xlib import X
        x, y = position[0] - side // 2, position[1] - side // 2
        _, _, rows = self.memory()
        drawn = b"".join(row[x * 4:(x + side) * 4] for row in rows[y:y + side])
        image = self.root.get_image(x, y, side, side, X.ZPixmap, 0xFFFFFFFF).data
        # Only the colour bytes: the fourth is padding in one and may not be in the other.
        return any(drawn[i:i + 3] != image[i:i + 3] for i in range(0, len(drawn), 4))

    def save_png(self, path):
        """The screen as a person sees it (pointer included), as a PNG picture."""
        width, height, rows = self.memory()
        lines = bytearray()
        for pixels in rows:
            rgb = bytearray(width * 3)
            rgb[0::3], rgb[1::3], rgb[2::3] = pixels[2::4], pixels[1::4], pixels[0::4]
            lines += b"\0" + rgb

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body +
                    struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
        with open(path, "wb") as png:
            png.write(b"\x89PNG\r\n\x1a\n" +
                      chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                      chunk(b"IDAT", zlib.compress(bytes(lines))) + chunk(b"IEND", b""))


def stand_in(path, log):
    with open(path, "w", encoding="utf-8") as script:
        script.write(f'#!/bin/sh\necho "$(basename "$0") $*" >>"{log}"\n')
    os.chmod(path, 0o755)


@unittest.skipUnless(APP, "MOX_APP must be set")
class KioskEndToEnd(unittest.TestCase):
    def setUp(self):
        self.processes = labkit.Processes()
        self.addCleanup(self.processes.stop_all)
        self.scratch = tempfile.mkdtemp(prefix="mox-kiosk-e2e-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.site = Site()
        self.addCleanup(self.site.close)
        path = lambda *parts: os.path.join(self.scratch, *parts)  # noqa: E731
        self.web = path("www")
        shutil.copytree(os.path.join(HERE, "kiosk-www"), self.web)
        with open(path("www", "config.json"), "w", encoding="utf-8") as config:
            json.dump({"unlisted": self.site.elsewhere("/unlisted"),
                       "listed": self.site.url("/menu")}, config)
        # $HOME stays empty: everything the app may keep has its own folder elsewhere.
        self.home = path("home")
        folders = {"XDG_CONFIG_HOME": "config", "XDG_DATA_HOME": "data", "XDG_CACHE_HOME": "cache",
                   "XDG_STATE_HOME": "state", "XDG_RUNTIME_DIR": "runtime"}
        for folder in ("home", "bin", "shared/applications", "screen", *folders.values()):
            os.makedirs(path(folder), 0o700, exist_ok=True)
        os.makedirs(path("config", "mox"))
        with open(path("config", "mox", "mox.conf"), "w", encoding="utf-8") as conf:
            conf.write(f"[Mox]\nbrowser-hosts=127.0.0.1\nweb-dir={self.web}\n")

        # The desktop's handlers, as stand-ins that record their calls: on PATH, and as the
        # default application for web addresses and e-mail.
        self.calls = path("calls.log")
        for name in STAND_INS:
            stand_in(path("bin", name), self.calls)
        with open(path("shared", "applications", "recorder.desktop"), "w") as entry:
            entry.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                        f"Exec={path('bin', 'xdg-open')} %u\nMimeType={';'.join(HANDLED)};\n")
        with open(path("config", "mimeapps.list"), "w") as defaults:
            defaults.write("[Default Applications]\n" +
                           "".join(f"{kind}=recorder.desktop\n" for kind in HANDLED))
        self.env = {
            "HOME": self.home,
            **{variable: path(folder) for variable, folder in folders.items()},
            "XDG_DATA_DIRS": path("shared") + ":/usr/local/share:/usr/share",
            "PATH": path("bin") + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
            "GSK_RENDERER": "cairo",
            "GTK_A11Y": "none",
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            "MESA_SHADER_CACHE_DISABLE": "true",
        }
        self.start_display(path("screen"))

    def start_display(self, folder):
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp",
                                 "-fbdir", folder, "-screen", "0", f"{WIDTH}x{HEIGHT}x24"],
                                pass_fds=(write,), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        os.close(write)
        self.addCleanup(lambda: (xvfb.terminate(), xvfb.wait()))
        with os.fdopen(read) as numbers:
            number = numbers.readline().strip()
        self.assertTrue(number.isdigit(), "Xvfb gave no display number")
        self.env["DISPLAY"] = ":" + number
        self.screen = Screen(self.env["DISPLAY"], os.path.join(folder, "Xvfb_screen0"))

    def handler_calls(self):
        try:
            with open(self.calls, encoding="utf-8") as log:
                return log.read().splitlines()
        except FileNotFoundError:
            return []

    def release(self, step):
        with open(os.path.join(self.web, f"go-{step}.json"), "w", encoding="utf-8") as go:
            go.write("{}")

    def outcome(self, app, step):
        _, match = app.expect(r'^console\.log: (\{"kiosk":"' + step + r'".*\})$', timeout=WAIT,
                              what=f"the page's outcome of {step}")
        return json.loads(match.group(1))

    def step(self, app, step):
        self.release(step)
        return self.outcome(app, step)

    def said(self, app, text, times=1):
        """Waits until `times` lines of the app's hold `text`."""
        if not wait_until(lambda: sum(text in line for line in app.seen) >= times):
            self.fail_showing(f"the app never said {text!r} ({times}x); it said {app.seen[-20:]}")

    def reaches(self, state, what):
        """Waits for a state of the screen; fails with `what` at the deadline."""
        if not wait_until(state):
            self.fail_showing(what)

    def fail_showing(self, message):
        """Fails, keeping a picture of the screen where MOX_TEST_PICTURES names a folder."""
        folder = os.environ.get("MOX_TEST_PICTURES")
        if folder:
            os.makedirs(folder, exist_ok=True)
            picture = os.path.join(folder, "kiosk-e2e-failure.png")
            self.screen.save_png(picture)
            message += f" (the screen: {picture})"
        self.fail(message)

    def start_kiosk(self):
        return self.processes.start(None, [APP, "--kiosk", "--console"], env=self.env, merge=True)

    def test_a_guest_cannot_leave_the_kiosk(self):
        # The stand-ins are what this desktop starts for a web address and for an e-mail.
        for address in ("https://elsewhere.example/", "mailto:guest@elsewhere.example"):
            subprocess.run(["gio", "open", address], env={**os.environ, **self.env}, check=True)
            self.assertTrue(wait_until(lambda: any(address in call for call in self.handler_calls())),
                            f"gio open {address} started no stand-in")
        os.remove(self.calls)

        app = self.start_kiosk()
        ready = self.outcome(app, "ready")
        self.assertLessEqual({"MoxBrowser", "MoxShare", "MoxLiveActivity"}, set(ready["plugins"]))
        self.assertEqual((ready["size"], ready["focused"]), ([WIDTH, HEIGHT], True))
        kiosk = wait_until(lambda: self.screen.shown_toplevels())
        self.assertEqual(len(kiosk), 1)

        # The in-app browser: an unlisted host is refused and never asked.
        unlisted = self.step(app, "browser-unlisted")
        self.assertEqual(unlisted.get("error"), "This kiosk's browser shows only the venue's own sites.")
        # A listed one opens; its link out, tapped, is not followed, and its downloads by
        # script write nothing.
        listed = self.step(app, "browser-listed")
        self.assertNotIn("error", listed)
        self.assertEqual(listed["loaded"], self.site.url("/menu"))
        self.said(app, f'mox shell: refused a download of "{self.site.url("/file")}"')
        self.screen.click((WIDTH // 2, HEIGHT // 2))
        self.said(app, f'mox browser: not opening "{self.site.elsewhere("/followed")}"')
        self.assertEqual(self.step(app, "browser-close"), {"kiosk": "browser-close", "closed": True})

        # The app's own page: downloads by script, and links out tapped by the guest.
        for times, name in enumerate(("profile", "bash_profile", "autostart.desktop"), start=1):
            self.step(app, f"download-{name}")
            self.said(app, 'mox shell: refused a download of "blob:', times=times)
        self.screen.click(LINK_OUT)
        self.said(app, 'mox shell: refused to open "https://elsewhere.example/": a kiosk opens no links')
        self.screen.click(MAIL_LINK)
        self.said(app, 'mox shell: refused to open "mailto:guest@elsewhere.example?subject=Hi"')

        # The share window: Enter presses its default button (E-mail on a desktop); here
        # the share ends with a copy, and nothing is handed on.
        self.release("share")
        self.reaches(lambda: len(self.screen.shown_toplevels()) == 2, "no share window")
        self.reaches(lambda: self.screen.focused_toplevel() not in (None, *kiosk),
                     "the share window never had the keyboard")
        self.screen.press("Return")
        shared = self.outcome(app, "share")
        self.assertEqual(shared.get("answer"), {"activityType": "copy"}, shared)

        # Live Activities: updated twice, never a window, and the page keeps the focus.
        self.release("activities")
        activities = self.outcome(app, "activities")
        self.assertEqual(activities["first"], activities["second"])
        self.assertNotIn("error", activities["first"])
        self.assertEqual((activities["focusedBefore"], activities["focusedAfter"]), (True, True))
        self.assertEqual(self.screen.shown_toplevels(), kiosk)
        self.assertIn(self.screen.focused_toplevel(), kiosk)

        # The pointer: drawn while the guest moves it, gone once it rests over a button,
        # and over a text field the guest typed in.
        for position, tap in ((BUTTON, False), (TEXT_FIELD, True)):
            if tap:
                self.screen.click(position)
                self.screen.press("a")
            self.reaches(lambda: self.moved_and_drawn(position),
                         f"no pointer drawn while moving at {position}")
            self.move_gently(position)
            self.reaches(lambda: not self.screen.pointer_drawn(position),
                         f"the pointer stays over {position}")

        # A second start leaves the one window.
        second = subprocess.run([APP, "--kiosk"], env={**os.environ, **self.env}, timeout=WAIT,
                                capture_output=True, text=True)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertIn("already runs as a kiosk", second.stderr)
        # Its activation has been handled once the kiosk answers a later call.
        subprocess.run(["gdbus", "call", "--session", "--dest", "app.mox.Mox", "--object-path",
                        "/app/mox/Mox", "--method", "org.gtk.Actions.List"], check=True,
                       env={**os.environ, **self.env}, capture_output=True, timeout=WAIT)
        self.assertEqual(self.screen.shown_toplevels(), kiosk)

        # Nothing left the kiosk: no handler ran, the site was never asked for what was
        # refused, and nothing was written under $HOME.
        self.assertEqual(app.stop(), 0)
        self.assertEqual(self.handler_calls(), [])
        for refused in ("/unlisted", "/followed"):
            self.assertNotIn(refused, self.site.paths)
        written = [os.path.join(folder, name) for folder, dirs, files in os.walk(self.home)
                   for name in dirs + files]
        self.assertEqual(written, [])

    def moved_and_drawn(self, position):
        self.move_gently(position)
        return self.screen.pointer_drawn(position)

    def move_gently(self, position):
        """A move of one pixel and back: the pointer shows again and ends where it was."""
        self.screen.move((position[0] + 1, position[1]))
        self.screen.move(position)


if __name__ == "__main__":
    here = [sys.executable, os.path.abspath(__file__)]
    if sys.argv[1:2] == ["inside"]:
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        unittest.main(argv=[sys.argv[0], *sys.argv[2:]])
    elif sys.argv[1:2] == ["namespaces"]:
        # A /tmp of the test's own: X servers of other tests, some in namespaces of their
        # own whose locks this one cannot judge, never share its display's socket file,
        # through which the web process's sandbox reaches the server.
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp"], check=True)
        os.execvp("dbus-run-session", ["dbus-run-session", "--", *here, "inside", *sys.argv[2:]])
    else:
        if os.geteuid() != 0 or not APP:
            print("SKIPPED: needs root (namespaces) and MOX_APP", file=sys.stderr)
            sys.exit(77)
        try:
            import Xlib  # noqa: F401
        except ImportError:
            print("SKIPPED: python3-xlib missing (run scripts/setup)", file=sys.stderr)
            sys.exit(77)
        sys.exit(subprocess.run(["unshare", "--net", "--mount", "--propagation", "private", *here,
                                 "namespaces", *sys.argv[1:]]).returncode)

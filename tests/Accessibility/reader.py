"""The real app on a virtual display, as a screen reader meets it: a private session bus
(which starts the accessibility bus the app's windows join), Xvfb, and a page served from
127.0.0.1 that runs the plug-in calls the test hands it and posts back the answers, with
the language it was told. The AT-SPI client is pyatspi (Debian's python3-pyatspi, so the
system's python3). Every wait is for a state, with a bound only so that a broken build
fails instead of hanging; nothing here sleeps for a time.

Needs MOX_APP and MOX_GLIMMER in the environment."""
import ctypes
import functools
import http.server
import json
import os
import queue
import shutil
import signal
import socketserver
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Support"))
import polling  # noqa: E402

BOUND = 90  # seconds: WebKit starts slowly on a loaded machine

PAGE = b"""<!doctype html>
<meta charset="utf-8">
<title>Reader test page</title>
<h1>Reader test page</h1>
<script>
(async () => {
  const plugins = window.MoxBridge.plugins;
  for (;;) {
    const next = await fetch('/next');
    if (next.status !== 200) continue;
    const call = await next.json();
    let answer;
    try {
      answer = {ok: true, data: await plugins[call.plugin][call.method](call.options || {})};
    } catch (error) {
      answer = {ok: false, error: String(error && error.message)};
    }
    await fetch('/answer', {method: 'POST', body: JSON.stringify(
        {id: call.id, answer, language: navigator.language, languages: navigator.languages})});
  }
})();
</script>
"""


def end_with_us():
    """In a child before it runs: it gets SIGTERM should this process die without cleaning
    up (killed by the test runner), so that nothing is left holding the runner's output."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


wait_for = functools.partial(polling.wait_for, bound=BOUND)


class PageServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    """Serves the page; /next hands out the calls the test queued, /answer takes back
    their answers. Remembers the Accept-Language of every request."""
    daemon_threads = True

    def __init__(self):
        self.calls = queue.Queue()
        self.answers = queue.Queue()
        self.accept_languages = []
        super().__init__(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server_address[1]}/"


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def _send(self, status, body=b"", kind="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.server.accept_languages.append(self.headers.get("Accept-Language"))
        if self.path == "/":
            self._send(200, PAGE, "text/html; charset=utf-8")
        elif self.path == "/other":
            self._send(200, b'<!doctype html><title>Other</title><button>Press</button>',
                       "text/html; charset=utf-8")
        elif self.path == "/next":
            try:
                call = self.server.calls.get(timeout=20)
            except queue.Empty:
                self._send(204)  # the page asks again
                return
            self._send(200, json.dumps(call).encode())
        else:
            self._send(404)

    def do_POST(self):
        self.server.accept_languages.append(self.headers.get("Accept-Language"))
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path == "/answer":
            self.server.answers.put(json.loads(body))
        self._send(204)


class App:
    """The app on its own Xvfb and private session bus, showing the served page, or with
    `sample_page` the app's own sample page (its default start page)."""

    def __init__(self, env=None, arguments=(), sample_page=False):
        self.home = tempfile.mkdtemp(prefix="mox-reader-")
        for folder in ("config", "cache", "data", "state", "run"):
            os.makedirs(os.path.join(self.home, folder), mode=0o700)
        self.server = PageServer()
        self.env = dict(os.environ)
        for name in ("NO_AT_BRIDGE", "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "DISPLAY",
                     "AT_SPI_BUS_ADDRESS"):
            self.env.pop(name, None)
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_STATE_HOME": os.path.join(self.home, "state"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "run"),
            "GTK_A11Y": "atspi",
            "GSK_RENDERER": "cairo",
            "MOX_GLIMMER": os.environ["MOX_GLIMMER"],
        })
        self.env.update(env or {})
        self.processes = []
        self.xvfb = self._start_xvfb()
        # The session bus, and the accessibility bus beside it, started here rather than
        # through the session bus's launcher: a launcher slow to answer under load makes the
        # AT-SPI client abort. The registry starts on the accessibility bus when first asked.
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self._start_bus(["--session"])
        # Its address is known before it starts: the registry it starts must find it too.
        self.env["AT_SPI_BUS_ADDRESS"] = "unix:path=" + os.path.join(self.home, "run", "a11y")
        self._start_bus(["--config-file=/usr/share/defaults/at-spi2/accessibility.conf",
                         "--address=" + self.env["AT_SPI_BUS_ADDRESS"]])
        # This process is the AT-SPI client, on the same buses as the app.
        for name in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "DISPLAY"):
            os.environ[name] = self.env[name]
        self.log = open(os.path.join(self.home, "app.log"), "w+")
        start = [] if sample_page else [f"--server-url={self.server.url}"]
        self.app = subprocess.Popen(
            [os.environ["MOX_APP"], *start, *arguments],
            env=self.env, stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True,
            preexec_fn=end_with_us)
        self.processes.append(self.app)
        self.calls = 0

    def _start_bus(self, options):
        bus = subprocess.Popen(["dbus-daemon", *options, "--nofork", "--nopidfile",
                                "--print-address=1"], stdout=subprocess.PIPE, text=True,
                               env=self.env, start_new_session=True, preexec_fn=end_with_us)
        self.processes.append(bus)
        address = bus.stdout.readline().strip()
        bus.stdout.close()
        if not address:
            raise AssertionError(f"dbus-daemon {options} gave no address")
        return address

    def _start_xvfb(self):
        # Xvfb picks a free display itself and writes its number on the given descriptor.
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24",
                                 "-nolisten", "tcp"], pass_fds=(write,), start_new_session=True,
                                stderr=subprocess.DEVNULL, preexec_fn=end_with_us)
        os.close(write)
        with os.fdopen(read) as numbers:
            display = numbers.readline().strip()
        self.env["DISPLAY"] = f":{display}"
        self.processes = [xvfb]
        return xvfb

    def send(self, plugin, method, **options):
        """Hands the page one plug-in call; returns its id for answer()."""
        self.calls += 1
        self.server.calls.put({"id": self.calls, "plugin": plugin, "method": method,
                               "options": options})
        return self.calls

    def answer(self, call):
        """What the page posted back for the call (calls are answered in turn)."""
        try:
            posted = self.server.answers.get(timeout=BOUND)
        except queue.Empty:
            raise AssertionError(f"the page did not answer call {call}; the app said:\n"
                                 + self.output()) from None
        assert posted["id"] == call, posted
        return posted

    def call(self, plugin, method, **options):
        """Runs one plug-in call in the page and returns what the page posted back."""
        return self.answer(self.send(plugin, method, **options))

    def output(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
                try:
                    process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
        self.server.shutdown()
        self.server.server_close()
        self.log.close()
        shutil.rmtree(self.home, ignore_errors=True)

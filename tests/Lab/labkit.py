"""Helpers for the lab tests: processes inside the lab's namespaces, read line by line
with deadlines, and the independent peers (avahi, python3-zeroconf).

Runs under Debian's /usr/bin/python3 (python3-zeroconf is installed for it), inside
`scripts/lab run`, which provides LAB, LAB_PREFIX, LAB_DIR, LAB_MODE and LAB_NODES."""

import os
import re
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
LAB = os.environ.get("LAB", "")
MODE = os.environ.get("LAB_MODE", "dual")
# How long a lab waits for a peer or ours to reach a state before it calls the test failed.
# Only a failing test ever waits this long, so it is generous: on a loaded 2-core machine a
# Python peer alone can take several seconds to start. What is timed (goodbyes, a new
# interface) is printed by the tests and measured by the benchmarks in bench/Lab.
WAIT = 30.0
PYTHON = "/usr/bin/python3"


def lab(*args):
    return subprocess.run([LAB, *args], check=True, capture_output=True, text=True).stdout.strip()


def ns(node):
    return f"{os.environ['LAB_PREFIX']}-{node}"


def sh(node, command):
    """Runs a shell command inside a node and returns its output."""
    return subprocess.run(["ip", "netns", "exec", ns(node), "sh", "-c", command], check=True,
                          capture_output=True, text=True).stdout


def link_local(node, ifname="eth0"):
    """The IPv6 link-local address of an interface of a node."""
    out = sh(node, f"ip -6 addr show dev {ifname} scope link")
    return out.split("inet6 ")[1].split("/")[0]


class Process:
    """A process inside a node (or where the test runs, for node None) whose output lines
    are kept as they come, with their arrival time (time.monotonic())."""

    def __init__(self, node, argv, env=None, stdin=False, merge=False):
        full_env = dict(os.environ)
        full_env.update(env or {})
        self.argv = argv
        inside = ["ip", "netns", "exec", ns(node)] if node is not None else []
        self.proc = subprocess.Popen([*inside, *argv], env=full_env,
                                     stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                     stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT if merge else subprocess.PIPE,
                                     text=True, bufsize=1, errors="surrogateescape")
        self.history = []  # (time, line)
        self.ended = False
        self.cursor = 0    # expect() consumes lines in order from here
        self.stderr = []
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        self.err_reader = None
        if not merge:
            self.err_reader = threading.Thread(target=self._read_err, daemon=True)
            self.err_reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self.changed:
                self.history.append((time.monotonic(), line.rstrip("\n")))
                self.changed.notify_all()
        with self.changed:
            self.ended = True
            self.changed.notify_all()

    def _read_err(self):
        for line in self.proc.stderr:
            self.stderr.append(line.rstrip("\n"))

    @property
    def seen(self):
        return [line for _, line in self.history]

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def _wait(self, pattern, timeout, start, consume):
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        index = start
        with self.changed:
            while True:
                while index < len(self.history):
                    at, line = self.history[index]
                    index += 1
                    match = regex.search(line)
                    if match:
                        if consume:
                            self.cursor = index
                        return at, match
                left = deadline - time.monotonic()
                if self.ended or left <= 0:
                    if consume:
                        self.cursor = index
                    return None
                self.changed.wait(left)

    def wait_for(self, pattern, timeout):
        """The next line after those already consumed that matches; consumes up to it."""
        return self._wait(pattern, timeout, self.cursor, consume=True)

    def find(self, pattern, timeout):
        """The first line ever printed that matches, waiting for one if need be."""
        return self._wait(pattern, timeout, 0, consume=False)

    def _fail(self, pattern, timeout, what):
        raise AssertionError(
            f"{what or pattern!r} not seen within {timeout} s from {self.argv[0]}; "
            f"saw {self.seen[-15:]}; stderr {self.stderr[-10:]}")

    def expect(self, pattern, timeout=WAIT, what=None):
        """The next line matching the regular expression; returns (arrival time, match).
        Fails the test at the deadline."""
        found = self.wait_for(pattern, timeout)
        if found is None:
            self._fail(pattern, timeout, what)
        return found

    def expect_any(self, pattern, timeout=WAIT, what=None):
        """Like expect(), but any line so far counts, consumed or not."""
        found = self.find(pattern, timeout)
        if found is None:
            self._fail(pattern, timeout, what)
        return found

    def signal(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            # ip netns exec has exec'd the command: the pid is the command's.
            self.proc.send_signal(sig)

    def stop(self, timeout=3.0):
        self.signal()
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        if self.err_reader is not None:
            self.err_reader.join(2.0)
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            if stream is not None:
                try:
                    stream.close()
                except OSError:
                    pass
        return self.proc.returncode


class Processes:
    """Ends every process it started when the test ends."""

    def __init__(self):
        self.started = []

    def start(self, node, argv, env=None, stdin=False, merge=False):
        process = Process(node, argv, env, stdin, merge)
        self.started.append(process)
        return process

    def stop_all(self):
        """Ends them all; fails when one of them reported a sanitizer error (the lab
        tests also run with the asan build's tools)."""
        reports = []
        for process in reversed(self.started):
            process.stop()
            reports += [line for line in process.stderr
                        if "Sanitizer" in line or "runtime error:" in line]
        self.started.clear()
        if reports:
            raise AssertionError("sanitizer reports: " + " | ".join(reports[:5]))


def zeroconf_peer(processes, node, *args):
    """python3-zeroconf in a node (peers/zc.py): 'browse TYPE' or 'publish ...'."""
    return processes.start(node, [PYTHON, os.path.join(HERE, "peers", "zc.py"), "--mode", MODE, *args])


def avahi_env(bus):
    return {"DBUS_SYSTEM_BUS_ADDRESS": bus}


def avahi_browse(processes, node, bus, type_):
    """avahi-browse -r -p in a node (its avahi-daemon must run)."""
    return processes.start(node, ["avahi-browse", "-r", "-p", type_], env=avahi_env(bus))


def avahi_resolved(line):
    """Fields of an avahi-browse -p resolved line ('=;iface;proto;name;type;domain;host;
    address;port;txt'), names unescaped; the TXT strings as a list of bytes."""
    fields = line.split(";", 9)
    txt = []
    rest = fields[9]
    while rest.startswith('"'):
        end = rest.index('"', 1)
        txt.append(rest[1:end].encode("utf-8", "surrogateescape"))
        rest = rest[end + 1:].lstrip(" ")
    return {"interface": fields[1], "protocol": fields[2], "name": avahi_unescape(fields[3]),
            "type": fields[4], "host": fields[6], "address": fields[7], "port": int(fields[8]),
            "txt": txt}


def avahi_unescape(name):
    """avahi-browse -p writes a byte outside [A-Za-z0-9 -_] as \\DDD (decimal) and escapes
    '.' and '\\' with a backslash."""
    out = bytearray()
    i = 0
    raw = name.encode("utf-8", "surrogateescape")
    while i < len(raw):
        if raw[i:i + 1] == b"\\" and i + 3 < len(raw) + 0 and raw[i + 1:i + 4].isdigit():
            out.append(int(raw[i + 1:i + 4]))
            i += 4
        elif raw[i:i + 1] == b"\\" and i + 1 < len(raw):
            out.append(raw[i + 1])
            i += 2
        else:
            out.append(raw[i])
            i += 1
    return out.decode("utf-8", "surrogateescape")


def skip_unless_root():
    if os.geteuid() != 0:
        print("SKIPPED: lab tests need root", file=sys.stderr)
        sys.exit(77)

"""Start-up time and memory of the app against a bare WebKitGTK window loading the same
page. Run by run-startup-bench inside `scripts/lab run --nodes 1` (node a, no real network).

  startup_bench.py BUILD_DIR RUNS WEB_DIR

Both programs load a copy of the sample web application with one probe script added,
which logs "mox-bench-loaded {plugins}" at the page's load event; both print console lines
to stderr. Start-up is the time from just before the process is started to the arrival of
that line, so for the app it covers the scene, the bridge controller registering its
plug-ins and the page load. Memory is the sum over the program and all its descendants
(WebKit's web and network processes; for the app also the Live Activities extension),
read from /proc after the page has settled."""

import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "Lab"))
import labkit  # noqa: E402

PROBE = """addEventListener('load', () => {
  const bridge = globalThis.MoxBridge;
  const plugins = bridge && bridge.plugins ? Object.keys(bridge.plugins).sort() : [];
  console.log('mox-bench-loaded ' + JSON.stringify({plugins}));
});
"""
LOADED = r"^console\.log: mox-bench-loaded (.*)$"
SETTLE = 3.0


def prepare_page(web_dir, scratch):
    page = os.path.join(scratch, "www")
    shutil.copytree(web_dir, page)
    with open(os.path.join(page, "bench-probe.js"), "w", encoding="utf-8") as probe:
        probe.write(PROBE)
    index = os.path.join(page, "index.html")
    with open(index, encoding="utf-8") as html:
        text = html.read()
    marker = '<meta charset="utf-8">'
    if marker not in text:
        raise SystemExit("the sample page has no charset line to put the probe after")
    text = text.replace(marker, marker + '\n  <script src="bench-probe.js"></script>', 1)
    with open(index, "w", encoding="utf-8") as html:
        html.write(text)
    return page


def children():
    """Parent pid -> child pids, for every process on the machine."""
    tree = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        tree.setdefault(int(fields[1]), []).append(int(entry))
    return tree


def descendants(pid):
    tree = children()
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(tree.get(current, []))
    return found


def memory(pid):
    """(name, PSS kB, RSS kB) of a process."""
    try:
        with open(f"/proc/{pid}/comm", encoding="utf-8") as comm:
            name = comm.read().strip()
        values = {}
        with open(f"/proc/{pid}/smaps_rollup", encoding="utf-8") as rollup:
            for line in rollup:
                key, _, rest = line.partition(":")
                if key in ("Pss", "Rss"):
                    values[key] = int(rest.split()[0])
        return name, values.get("Pss", 0), values.get("Rss", 0)
    except OSError:
        return None


def run_once(argv, env, scratch, label):
    home = tempfile.mkdtemp(prefix=label + "-", dir=scratch)
    fresh = {name: os.path.join(home, name) for name in ("cache", "data", "config", "runtime")}
    for folder in fresh.values():
        os.mkdir(folder, 0o700)
    run_env = dict(env, XDG_CACHE_HOME=fresh["cache"], XDG_DATA_HOME=fresh["data"],
                   XDG_CONFIG_HOME=fresh["config"], XDG_RUNTIME_DIR=fresh["runtime"])
    started = time.monotonic()
    process = labkit.Process("a", argv, env=run_env, merge=True)
    try:
        found = process.wait_for(LOADED, 120.0)
        if found is None:
            raise SystemExit(f"{label}: the page did not report its load; saw {process.seen[-10:]}")
        at, match = found
        plugins = match.group(1)
        time.sleep(SETTLE)
        pids = descendants(process.proc.pid)
        parts = [m for m in (memory(pid) for pid in pids) if m is not None]
        return at - started, plugins, parts
    finally:
        pids = descendants(process.proc.pid) if process.proc.poll() is None else []
        # Not Process.stop(): it closes the pipes under the reader thread.
        process.signal()
        try:
            process.proc.wait(5.0)
        except subprocess.TimeoutExpired:
            process.proc.kill()
            process.proc.wait()
        for pid in pids[1:]:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def main():
    build, runs, web_dir = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    scratch = tempfile.mkdtemp(prefix="mox-startup-bench-")
    processes = labkit.Processes()
    try:
        page = prepare_page(web_dir, scratch)
        bus = processes.start("a", ["dbus-daemon", "--session", "--nofork", "--print-address=1",
                                    "--address=unix:path=" + os.path.join(scratch, "bus")])
        _, bus_address = bus.expect(r"^(unix:.*)$", timeout=10.0, what="the session bus")
        display = processes.start("a", ["Xvfb", "-displayfd", "1", "-nolisten", "tcp",
                                        "-screen", "0", "1280x800x24"])
        _, number = display.expect(r"^(\d+)$", timeout=20.0, what="Xvfb's display number")
        env = {"DISPLAY": ":" + number.group(1), "DBUS_SESSION_BUS_ADDRESS": bus_address.group(1),
               "GSK_RENDERER": "cairo", "GTK_A11Y": "none", "GDK_BACKEND": "x11"}
        programs = {
            "app": [os.path.join(build, "App", "Mox"), "--web-dir=" + page, "--console"],
            "bare": [os.path.join(build, "bench", "App", "mox_bare_webkit"), page],
        }
        times = {name: [] for name in programs}
        totals = {name: [] for name in programs}
        last_parts = {}
        for run in range(runs):
            order = list(programs) if run % 2 == 0 else list(reversed(programs))
            for name in order:
                seconds, plugins, parts = run_once(programs[name], env, scratch, name)
                if name == "app" and not all(p in plugins for p in ("MoxRoomDiscovery", "MoxLiveActivity")):
                    raise SystemExit(f"app: the page loaded without the plug-ins: {plugins}")
                times[name].append(seconds)
                totals[name].append((sum(p[1] for p in parts), sum(p[2] for p in parts)))
                last_parts[name] = parts
                print(f"run {run + 1} {name}: {seconds * 1000:.0f} ms, PSS "
                      f"{totals[name][-1][0] / 1024:.1f} MiB, RSS {totals[name][-1][1] / 1024:.1f} MiB",
                      file=sys.stderr)

        app, bare = statistics.median(times["app"]), statistics.median(times["bare"])
        print(f"\nstart-up to page loaded (median of {runs}): app {app * 1000:.0f} ms, "
              f"bare WebKitGTK {bare * 1000:.0f} ms, ratio {app / bare:.3f} (goal <= 1.10)")
        for name in programs:
            pss = statistics.median(t[0] for t in totals[name]) / 1024
            rss = statistics.median(t[1] for t in totals[name]) / 1024
            print(f"memory of {name} with one window (median): PSS {pss:.1f} MiB, RSS {rss:.1f} MiB "
                  f"(sum over {len(last_parts[name])} processes)")
            for process, pss_kb, rss_kb in sorted(last_parts[name], key=lambda p: -p[1]):
                print(f"    {process:<24} PSS {pss_kb / 1024:7.1f} MiB   RSS {rss_kb / 1024:7.1f} MiB")
    finally:
        processes.stop_all()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()

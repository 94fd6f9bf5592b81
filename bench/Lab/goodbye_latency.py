"""Time from our stop() to a python3-zeroconf browser on another node reporting the
service removed (goal: within 50 ms), over several rounds in one lab.

  scripts/lab run -- /usr/bin/python3 bench/Lab/goodbye_latency.py [ROUNDS]
  (bench/Lab/run goodbye_latency.py [ROUNDS] does this with the tool from build/release)"""

import json
import os
import signal
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "Lab"))
import labkit  # noqa: E402

MDNS = os.environ["MOX_LAB_MDNS"]
ZC_TYPE = "_mox-karaoke._tcp.local."


def when(process, kind, name=None, timeout=10.0):
    pattern = r'"event": ?"' + kind + '"'
    if name:
        pattern += r'.*"name": ?"' + name + '"'
    found = process.find(pattern, timeout)
    if found is None:
        raise SystemExit(f"no {kind} {name or ''}")
    return json.loads(found[1].string)["t"]


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    processes = labkit.Processes()
    latencies = []
    try:
        zc = labkit.zeroconf_peer(processes, "c", "browse", ZC_TYPE)
        when(zc, "ready")
        for k in range(rounds):
            name = f"Goodbye {k}"
            ours = processes.start("a", [MDNS, "--publish", name, "--txt", "url=https://q/r"])
            when(zc, "added", name)
            ours.signal(signal.SIGTERM)
            stopping = when(ours, "stopping")
            latencies.append(when(zc, "removed", name) - stopping)
            ours.stop()
    finally:
        processes.stop_all()
    latencies.sort()
    print(f"rounds: {rounds}, mode: {labkit.MODE}")
    print(f"stop() to zeroconf's removal: median {statistics.median(latencies) * 1000:.1f} ms, "
          f"90th percentile {latencies[int(0.9 * (len(latencies) - 1))] * 1000:.1f} ms, "
          f"max {latencies[-1] * 1000:.1f} ms, within 50 ms: "
          f"{sum(1 for x in latencies if x <= 0.050)}/{len(latencies)}")


if __name__ == "__main__":
    main()

"""A crowd of independent python3-zeroconf browsers against the app advertising one
room, while the app itself discovers rooms: each browser is its own zeroconf stack (own
sockets, cache and querier) in its own process, several to a network namespace.

  bench/RoomDiscovery/run-crowd [BROWSERS=120] [PER_NODE=12] [SCANS=4]

Node a runs the app on its scriptable bridge, node c publishes OTHER_ROOMS rooms with
python3-zeroconf, nodes p0, p1, ... run the browsers (started over a few seconds as they
come up). Prints how many browsers resolved our room and how long each took from its
zeroconf stack being ready, what each of the app's scans found while the browsers ran,
and the app's CPU time per second over the whole crowd phase."""

import json
import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "Lab"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "App", "MoxRoomDiscovery", "lab"))
import labkit  # noqa: E402
from test_discovery_lab import Bridge, publish_rooms, room, txt  # noqa: E402

ZC_TYPE = "_mox-karaoke._tcp.local."
OTHER_ROOMS = 3
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system CPU time of a process so far."""
    with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def main():
    browsers = int(sys.argv[1]) if len(sys.argv) > 1 else 120
    per_node = int(sys.argv[2]) if len(sys.argv) > 2 else 12
    scans = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    processes = labkit.Processes()
    with tempfile.TemporaryDirectory() as directory:
        try:
            publish_rooms(processes, "c",
                          [(f"Other Room {i}", txt("url=" + room(f"other-{i}")))
                           for i in range(OTHER_ROOMS)], directory, timeout=60.0)

            bridge = Bridge(processes)
            address = room("crowd-room")
            answer = bridge.call("advertise", timeout=10.0, url=address, name="Crowd Room")
            assert answer["ok"], answer
            ours = "Crowd Room"
            app_pid = bridge.process.proc.pid

            nodes = [f"p{k}" for k in range((browsers + per_node - 1) // per_node)]
            for k, node in enumerate(nodes):
                labkit.lab("link", node, "br0", f"198.18.0.{50 + k}")
            began = time.monotonic()
            cpu_began = cpu_seconds(app_pid)
            crowd = []
            for i in range(browsers):
                crowd.append((time.monotonic(), labkit.zeroconf_peer(
                    processes, nodes[i // per_node], "browse", ZC_TYPE)))
            print(f"{browsers} browsers started in {len(nodes)} namespaces in "
                  f"{time.monotonic() - began:.1f} s", flush=True)

            # The app discovers while the crowd browses.
            wanted = {address} | {room(f"other-{i}") for i in range(OTHER_ROOMS)}
            for scan in range(scans):
                begun = time.monotonic()
                answer = bridge.call("discover", timeout=30.0)
                urls = {each["url"] for each in answer["data"]["rooms"]}
                print(f"scan {scan + 1}: {len(wanted & urls)}/{len(wanted)} rooms "
                      f"({len(urls)} returned), {time.monotonic() - begun:.1f} s", flush=True)

            # Each browser has a minute from its start to resolve our room.
            waits, missing = [], 0
            pattern = r'"event": "resolved", "name": ' + json.dumps(ours)
            for started, browser in crowd:
                ready = browser.find(r'"event": "ready"', max(0.1, started + 60 - time.monotonic()))
                found = browser.find(pattern, timeout=max(0.1, started + 60 - time.monotonic()))
                if ready is None or found is None:
                    missing += 1
                    print(f"browser {browser.proc.pid} did not resolve our room; it said "
                          f"{browser.seen[-4:]}; stderr {browser.stderr[-2:]}", flush=True)
                    continue
                waits.append(json.loads(found[1].string)["t"] - json.loads(ready[1].string)["t"])
            elapsed = time.monotonic() - began
            cpu = cpu_seconds(app_pid) - cpu_began
            waits.sort()
            print(f"browsers that resolved our room: {len(waits)} of {browsers}", flush=True)
            if waits:
                print(f"from browser ready to our room resolved: median {statistics.median(waits):.2f} s, "
                      f"90th percentile {waits[int(0.9 * (len(waits) - 1))]:.2f} s, "
                      f"max {waits[-1]:.2f} s", flush=True)
            print(f"app CPU over the crowd phase: {cpu:.2f} s in {elapsed:.1f} s "
                  f"({1000 * cpu / elapsed:.1f} ms per second)", flush=True)
            sys.exit(0 if missing == 0 else 1)
        finally:
            processes.stop_all()


if __name__ == "__main__":
    labkit.skip_unless_root()
    main()

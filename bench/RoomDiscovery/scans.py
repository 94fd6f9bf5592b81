"""Scans in a row on a crowded link: VALID rooms published by python3-zeroconf in node c
and OTHERS services of the same type that are not rooms (another host, no url) published
in node b; the app on its scriptable bridge scans from node a.

  bench/RoomDiscovery/run [SCANS=10] [VALID=20] [OTHERS=200]

MIXED=1 bench/RoomDiscovery/run ...: one peer (node b) publishes everything, the rooms
spread among the others.

Prints, for each scan, how many of the valid rooms it returned and how long its call took,
then a summary line."""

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

# MIXED=1: one peer publishes rooms and others together instead of one peer each.
MIXED = os.environ.get("MIXED") == "1"


def main():
    scans = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    valid = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    others = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    processes = labkit.Processes()
    with tempfile.TemporaryDirectory() as directory:
        try:
            started = time.monotonic()
            wanted = {room(f"room-{i:02d}") for i in range(valid)}
            rooms = [(f"Room {i:02d}", txt("url=" + room(f"room-{i:02d}"))) for i in range(valid)]
            other = [(f"Other {i}", txt("url=https://elsewhere.example/room-%d" % i)
                      if i % 2 else txt("kind=jukebox")) for i in range(others)]
            if MIXED:
                # One peer publishes all, the rooms spread evenly among the others.
                step = max(1, len(other) // max(1, valid))
                mixed = []
                for i, each in enumerate(other):
                    if i % step == step - 1 and rooms:
                        mixed.append(rooms.pop(0))
                    mixed.append(each)
                publish_rooms(processes, "b", mixed + rooms, directory, timeout=120.0)
            else:
                publish_rooms(processes, "b", other, directory, timeout=120.0)
                publish_rooms(processes, "c", rooms, directory, timeout=120.0)
            print(f"published {valid} rooms and {others} other services in "
                  f"{time.monotonic() - started:.1f} s", flush=True)
            bridge = Bridge(processes)
            counts, durations = [], []
            for scan in range(scans):
                begun = time.monotonic()
                answer = bridge.call("discover", timeout=15.0)
                durations.append(time.monotonic() - begun)
                urls = [each["url"] for each in answer["data"]["rooms"]]
                found = len(wanted.intersection(urls))
                counts.append(found)
                print(f"scan {scan + 1}: {found}/{valid} rooms, {len(urls)} returned, "
                      f"{durations[-1]:.2f} s", flush=True)
            print(f"summary: {scans} scans, rooms found per scan min {min(counts)} "
                  f"median {statistics.median(counts)} max {max(counts)} of {valid}; "
                  f"call time median {statistics.median(durations):.2f} s", flush=True)
        finally:
            processes.stop_all()


if __name__ == "__main__":
    main()

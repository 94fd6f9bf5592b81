"""Time from publishing a service to its appearance in avahi-browse on another node: ours
(tools/mox-mdns, NetService publish()) against avahi-publish, alternating, in one lab.

  scripts/lab run -- /usr/bin/python3 bench/Lab/publish_latency.py [ROUNDS]
  (bench/Lab/run does this with the tool from build/release)

Ours is timed from publish() (and, for reference, from process start); avahi-publish from
process start, its daemon already running in its node (as a system service would be)."""

import json
import os
import re
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "Lab"))
import labkit  # noqa: E402

MDNS = os.environ["MOX_LAB_MDNS"]
TYPE = "_mox-karaoke._tcp"


def appear(browse, name, timeout=10.0):
    found = browse.wait_for(r"^\+;[^;]*;[^;]*;" + re.escape(name.replace(" ", "\\032")) + ";", timeout)
    if found is None:
        raise SystemExit(f"{name} did not appear in avahi-browse")
    return found[0]


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    bus_b = labkit.lab("avahi", "b")  # the browsing side
    bus_c = labkit.lab("avahi", "c")  # avahi-publish's daemon
    processes = labkit.Processes()
    browse = processes.start("b", ["stdbuf", "-oL", "avahi-browse", "-p", TYPE],
                             env=labkit.avahi_env(bus_b))
    time.sleep(1.0)  # let the browser's first queries pass
    ours_call, ours_spawn, theirs = [], [], []
    try:
        for k in range(rounds):
            name = f"Bench Ours {k}"
            started = time.monotonic()
            ours = processes.start("a", [MDNS, "--publish", name, "--txt", "url=https://q/r"])
            found = ours.expect(r'"event": ?"publishing"')
            called = json.loads(found[1].string)["t"]
            seen = appear(browse, name)
            ours_call.append(seen - called)
            ours_spawn.append(seen - started)
            ours.stop()

            name = f"Bench Avahi {k}"
            started = time.monotonic()
            avahi = processes.start("c", ["avahi-publish", "-s", name, TYPE, "443", "url=https://q/r"],
                                    env=labkit.avahi_env(bus_c), merge=True)
            seen = appear(browse, name)
            theirs.append(seen - started)
            avahi.stop()
            time.sleep(0.3)
    finally:
        processes.stop_all()

    def ms(values):
        return f"median {statistics.median(values) * 1000:.0f} ms (min {min(values) * 1000:.0f}, max {max(values) * 1000:.0f})"

    print(f"rounds: {rounds}, mode: {labkit.MODE}")
    print(f"ours from publish():        {ms(ours_call)}")
    print(f"ours from process start:    {ms(ours_spawn)}")
    print(f"avahi-publish from start:   {ms(theirs)}")
    print(f"ratio ours(publish())/avahi: {statistics.median(ours_call) / statistics.median(theirs):.2f}")
    print(f"ratio ours(start)/avahi:     {statistics.median(ours_spawn) / statistics.median(theirs):.2f}")


if __name__ == "__main__":
    main()

"""Wake-ups of an idle engine: ours publishes (and, in the second run, also browses) alone
on a quiet lab link; once its start-up traffic is over, strace counts every return from
poll() of its main loop for a while, and the packets it sent.

  scripts/lab run -- /usr/bin/python3 bench/Lab/idle_wakeups.py [SECONDS]

A wake-up that sends nothing is a wasted one: the goal is that every wake-up has a send
(a scheduled query), and a service that only publishes has none at all."""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "Lab"))
import labkit  # noqa: E402

MDNS = os.environ["MOX_LAB_MDNS"]
SYSCALL = re.compile(r"^(?:\[pid +\d+\] )?(\d+):(\d+):(\d+\.\d+) (?:<\.\.\. )?(\w+)")
SENDS = {"sendmsg", "sendto", "sendmmsg"}
# Syscalls closer together than this belong to one wake-up: after a timer fires, the loop
# also polls for the packets it just looped back to itself and for its own wake-up fd.
BURST = 0.010


def measure(args, settle, seconds):
    """Starts ours, lets its start-up traffic pass, then traces it; returns (wake-ups,
    packets sent, wake-ups that sent nothing)."""
    processes = labkit.Processes()
    try:
        ours = processes.start("a", [MDNS, *args])
        ours.expect(r'"event": ?"published"', timeout=10)
        time.sleep(settle)
        trace = subprocess.run(
            ["timeout", "-s", "INT", str(seconds), "strace", "-f", "-tt", "-qq", "-e",
             "trace=poll,ppoll,epoll_wait,epoll_pwait,sendmsg,sendto,sendmmsg,recvmsg",
             "-p", str(ours.proc.pid)],
            capture_output=True, text=True)
        bursts = []  # [last time, sent anything]
        for line in trace.stderr.splitlines():
            match = SYSCALL.match(line)
            if not match or "detached" in line:
                continue
            hours, minutes, secs, name = match.groups()
            at = int(hours) * 3600 + int(minutes) * 60 + float(secs)
            if not bursts or at - bursts[-1][0] > BURST:
                bursts.append([at, False])
            bursts[-1][0] = at
            if name in SENDS:
                bursts[-1][1] = True
        # The first burst is strace attaching to a process asleep in poll(): not a wake-up.
        if bursts and not bursts[0][1]:
            bursts.pop(0)
        sends = sum(1 for line in trace.stderr.splitlines() if SYSCALL.match(line) and
                    SYSCALL.match(line).group(4) in SENDS)
        return len(bursts), sends, sum(1 for _, sent in bursts if not sent)
    finally:
        processes.stop_all()


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 30
    for label, args in [("publish only", ["--publish", "Idle Room", "--txt", "url=https://q/r"]),
                        ("publish + browse", ["--browse", "--publish", "Idle Room", "--txt", "url=https://q/r"])]:
        wakeups, sends, idle = measure(args, 3.0, seconds)
        print(f"{label}: {seconds} s window from {3.0:.0f} s after publishing: {wakeups} wake-ups, "
              f"{sends} packets sent, {idle} wake-ups that sent nothing")


if __name__ == "__main__":
    main()

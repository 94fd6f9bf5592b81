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
POLL = re.compile(r"\b(poll|ppoll|epoll_wait|epoll_pwait)\(.*\) = \d|<\.\.\. (poll|ppoll|epoll_wait|epoll_pwait) resumed>.* = \d")
SEND = re.compile(r"\b(sendmsg|sendto|sendmmsg)\(.* = \d+")


def measure(args, settle, seconds):
    processes = labkit.Processes()
    try:
        ours = processes.start("a", [MDNS, *args])
        ours.expect(r'"event": ?"published"', timeout=10)
        time.sleep(settle)
        trace = subprocess.run(
            ["timeout", "-s", "INT", str(seconds), "strace", "-f", "-qq", "-e",
             "trace=poll,ppoll,epoll_wait,epoll_pwait,sendmsg,sendto,sendmmsg", "-p", str(ours.proc.pid)],
            capture_output=True, text=True)
        lines = trace.stderr.splitlines()
        wakeups = sends = idle = 0
        sent_since_wake = True
        for line in lines:
            if POLL.search(line):
                if not sent_since_wake:
                    idle += 1
                wakeups += 1
                sent_since_wake = False
            elif SEND.search(line):
                sends += 1
                sent_since_wake = True
        if not sent_since_wake:
            idle += 1
        # The wake-up that strace's own detach causes (SIGINT-free: it only interrupts the
        # syscall) shows as one unfinished poll and is not counted.
        return wakeups, sends, idle
    finally:
        processes.stop_all()


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 30
    for label, args in [("publish only", ["--publish", "Idle Room", "--txt", "url=https://q/r"]),
                        ("publish + browse", ["--browse", "--publish", "Idle Room", "--txt", "url=https://q/r"])]:
        wakeups, sends, idle = measure(args, 3.0, seconds)
        print(f"{label}: {seconds} s idle window: {wakeups} wake-ups, {sends} packets sent, "
              f"{idle} wake-ups with nothing sent")


if __name__ == "__main__":
    main()

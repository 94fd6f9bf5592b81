"""A flood of queries that ask for unicast answers, at ours and at avahi-daemon in one lab:
node a runs ours, node b avahi-daemon, each publishing one service of the same type with
the same TXT; node c sends, RATE times a second each for SECONDS, a QU query (port 5353,
unicast-response bit) and a legacy query (an ephemeral port) for the type's PTR records to
the group, so both responders get every query at the same moment.

Three rounds: every query from c's one address; then from SOURCES addresses of c in turn
(the way a forger spreads spoofed sources over the subnet; the addresses are c's own, so
the answers are delivered and counted); then from those addresses at 5 queries a second
each. For each responder: the bytes its interface sent per byte of query it received (wire
bytes, from the interface counters) and the unicast answers that reached c per query.

  bench/Lab/run unicast_flood.py [RATE [SECONDS [SOURCES]]]    defaults 1000 10 100"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "Lab"))
import labkit  # noqa: E402
import mdnswire  # noqa: E402

MDNS = os.environ["MOX_LAB_MDNS"]
TYPE = "_mox-karaoke._tcp"
TXT = "url=https://queue.mox.example/rooms/flood"
RESPONDERS = {"ours": ("a", "198.18.0.10"), "avahi": ("b", "198.18.0.11")}
FLOODER = "c"
# Ethernet, IPv4 and UDP headers: what a query of N bytes of DNS costs on the wire.
HEADERS = 14 + 20 + 8



def counters(node):
    """(tx packets, tx bytes) of a node's eth0."""
    base = f"/sys/class/net/eth0/statistics"
    out = labkit.sh(node, f"cat {base}/tx_packets {base}/tx_bytes").split()
    return int(out[0]), int(out[1])


def flood(rate, seconds, sources):
    qname = mdnswire.name(*mdnswire.dotted(TYPE), "local").hex()
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "unicast_flooder.py")
    before = {name: counters(node) for name, (node, _) in RESPONDERS.items()}
    output = labkit.sh(FLOODER, f"{labkit.PYTHON} {path} {rate} {seconds} {','.join(sources)} {qname}")
    after = {name: counters(node) for name, (node, _) in RESPONDERS.items()}
    sent, got = None, {}
    for line in output.splitlines():
        fields = line.split()
        if fields[0] == "sent":
            sent = [int(f) for f in fields[1:5]] + [float(fields[5])]
        else:
            got[(fields[1], fields[2])] = (int(fields[3]), int(fields[4]))
    return sent, got, before, after


def report(label, rate, seconds, sources, result):
    sent, got, before, after = result
    qu_count, qu_bytes, legacy_count, legacy_bytes, took = sent
    queries = qu_count + legacy_count
    wire_in = qu_bytes + legacy_bytes + queries * HEADERS
    print(f"\n{label}: {rate} QU + {rate} legacy queries a second for {seconds} s from "
          f"{len(sources)} source address(es); {queries} queries sent in {took:.1f} s, "
          f"{wire_in} wire bytes, reaching each responder")
    print("| responder | packets out | bytes out | bytes out per byte in | unicast answers per QU "
          "query | per legacy query |")
    print("|---|---|---|---|---|---|")
    for name, (_, address) in RESPONDERS.items():
        packets = after[name][0] - before[name][0]
        size = after[name][1] - before[name][1]
        qu = got.get(("qu", address), (0, 0))[0]
        legacy = got.get(("legacy", address), (0, 0))[0]
        print(f"| {name} | {packets} | {size} | {size / wire_in:.3f} | {qu / max(qu_count, 1):.3f} "
              f"| {legacy / max(legacy_count, 1):.3f} |")


def main():
    rate = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    spread = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    if os.environ.get("LAB_MODE") == "ipv6":
        sys.exit("the flood speaks IPv4")
    processes = labkit.Processes()
    try:
        bus = labkit.lab("avahi", "b")
        ours = processes.start("a", [MDNS, "--publish", "Flood Room A", "--port", "443", "--txt", TXT])
        theirs = processes.start("b", ["stdbuf", "-oL", "avahi-publish", "-s", "Flood Room B", TYPE,
                                       "443", TXT], env=labkit.avahi_env(bus), merge=True)
        ours.expect(r'"event": ?"published"', timeout=labkit.WAIT)
        theirs.expect("Established", timeout=labkit.WAIT)
        spoofed = [f"198.18.0.{100 + i}" for i in range(spread)]
        for address in spoofed:
            labkit.sh(FLOODER, f"ip addr add {address}/24 dev eth0")
        # Let the announcements end, then let each responder see the flooder's addresses once
        # (ARP), so that the counters hold the flood alone.
        time.sleep(3.0)
        print(f"load average before: {os.getloadavg()[0]:.1f}")
        # Last, each source just within what ours answers one asker (5 a second): the
        # per-asker bound protects whoever owns an address, not the link as a whole.
        rounds = [("one source", rate, ["198.18.0.12"]), (f"{spread} sources", rate, spoofed),
                  (f"{spread} sources, 5 queries a second each", spread * 5 // 2, spoofed)]
        for label, round_rate, sources in rounds:
            report(label, round_rate, seconds, sources, flood(round_rate, seconds, sources))
            time.sleep(2.0)
        print(f"\nload average after: {os.getloadavg()[0]:.1f}")
    finally:
        processes.stop_all()


if __name__ == "__main__":
    main()

"""The flooder of unicast_flood.py, run inside the flooding node: RATE times a second for
SECONDS, a QU query and a legacy query for QNAME's PTR records to the IPv4 group, from each
of SOURCES in turn; then prints what it sent and every answer that came back, per kind and
answering address.

  unicast_flooder.py RATE SECONDS SOURCE[,SOURCE...] QNAME_HEX"""
import selectors
import socket
import struct
import sys
import time

GROUP = ("224.0.0.251", 5353)
PTR, IN, QU = 12, 1, 0x8000


def sender(address, port):
    """A non-blocking socket on ADDRESS:PORT that multicasts out of ADDRESS's interface."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.bind((address, port))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(address))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
    s.setblocking(False)
    return s


def query(query_id, qname, qclass):
    return struct.pack("!HHHHHH", query_id, 0, 1, 0, 0, 0) + qname + struct.pack("!HH", PTR, qclass)


class Flooder:
    def __init__(self, sources, qname):
        self.qname = qname
        # Per source: the QU socket (port 5353) and the legacy one (an ephemeral port).
        self.sockets = [(sender(a, 5353), sender(a, 0)) for a in sources]
        self.selector = selectors.DefaultSelector()
        for qu_socket, legacy_socket in self.sockets:
            self.selector.register(qu_socket, selectors.EVENT_READ, "qu")
            self.selector.register(legacy_socket, selectors.EVENT_READ, "legacy")
        self.sent = {"qu": [0, 0], "legacy": [0, 0]}  # kind -> [packets, bytes]
        self.got = {}  # (kind, answering address) -> [packets, bytes]

    def drain(self, timeout):
        for key, _ in self.selector.select(timeout):
            while True:
                try:
                    data, peer = key.fileobj.recvfrom(9000)
                except BlockingIOError:
                    break
                entry = self.got.setdefault((key.data, peer[0]), [0, 0])
                entry[0] += 1
                entry[1] += len(data)

    def send(self, kind, s, packet):
        try:
            s.sendto(packet, GROUP)
        except BlockingIOError:
            return
        self.sent[kind][0] += 1
        self.sent[kind][1] += len(packet)

    def run(self, rate, seconds):
        start = time.monotonic()
        for i in range(int(rate * seconds)):
            due = start + i / rate
            while (left := due - time.monotonic()) > 0:
                self.drain(left)
            qu_socket, legacy_socket = self.sockets[i % len(self.sockets)]
            self.send("qu", qu_socket, query(0, self.qname, IN | QU))
            self.send("legacy", legacy_socket, query(i % 0xFFFF + 1, self.qname, IN))
        took = time.monotonic() - start
        # Answers still on their way (a responder may delay some by up to half a second).
        end = time.monotonic() + 1.0
        while (left := end - time.monotonic()) > 0:
            self.drain(left)
        return took


def main():
    rate, seconds = int(sys.argv[1]), float(sys.argv[2])
    flooder = Flooder(sys.argv[3].split(","), bytes.fromhex(sys.argv[4]))
    took = flooder.run(rate, seconds)
    qu, legacy = flooder.sent["qu"], flooder.sent["legacy"]
    print("sent", qu[0], qu[1], legacy[0], legacy[1], f"{took:.2f}")
    for (kind, peer), (packets, size) in sorted(flooder.got.items()):
        print("got", kind, peer, packets, size)


if __name__ == "__main__":
    main()

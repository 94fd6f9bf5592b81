"""Raw multicast DNS packets for the transport tests.

  raw.py send SOURCE IFNAME HEX...   sends each HEX to the group from address SOURCE (IPv4
                                     or IPv6) out of IFNAME, port 5353
  raw.py listen IFNAME [PORT]        joins both groups on IFNAME (port 5353) and prints
                                     'recv v4|v6 SOURCE PORT TTL HEX' for each packet
"""
import os
import socket
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import mdnswire  # noqa: E402

GROUP4, GROUP6, PORT = mdnswire.GROUP4, mdnswire.GROUP6, mdnswire.PORT


def send(source, ifname, payloads):
    index = socket.if_nametoindex(ifname)
    if ":" in source:
        s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        s.bind((source, PORT, 0, index if source.startswith("fe80") else 0))
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, index)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_HOPS, 255)
        for payload in payloads:
            s.sendto(bytes.fromhex(payload), (GROUP6, PORT, 0, index))
    else:
        s = mdnswire.multicast_sender(source)
        for payload in payloads:
            s.sendto(bytes.fromhex(payload), (GROUP4, PORT))


def listen(ifname, port=PORT):
    import selectors
    index = socket.if_nametoindex(ifname)
    s4 = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s4.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s4.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s4.setsockopt(socket.IPPROTO_IP, 12, 1)  # IP_RECVTTL
    s4.bind(("", port))
    s6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    s6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    s6.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s6.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_RECVHOPLIMIT, 1)
    s6.bind(("", port))
    try:
        s4.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                      socket.inet_aton(GROUP4) + struct.pack("=II", 0, index))
    except OSError:
        pass  # no IPv4 on this link
    try:
        s6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP,
                      socket.inet_pton(socket.AF_INET6, GROUP6) + struct.pack("=I", index))
    except OSError:
        pass
    selector = selectors.DefaultSelector()
    selector.register(s4, selectors.EVENT_READ, "v4")
    selector.register(s6, selectors.EVENT_READ, "v6")
    print("listening", flush=True)
    while True:
        for key, _ in selector.select():
            data, ancillary, _, source = key.fileobj.recvmsg(9000, 64)
            ttl = -1
            for level, kind, value in ancillary:
                if (level, kind) in ((socket.IPPROTO_IP, socket.IP_TTL),
                                     (socket.IPPROTO_IPV6, socket.IPV6_HOPLIMIT)):
                    ttl = struct.unpack("=i", value[:4])[0]
            print(f"recv {key.data} {source[0].split('%')[0]} {source[1]} {ttl} {data.hex()}",
                  flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "send":
        send(sys.argv[2], sys.argv[3], sys.argv[4:])
    else:
        listen(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else PORT)

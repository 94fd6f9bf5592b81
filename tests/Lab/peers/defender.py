"""A minimal responder that claims one service instance name with its own SRV record:
it announces the record once at start (unsolicited, cache-flush) and answers every query
that names the instance, as a host that already owned the name would defend it.

  defender.py [--unicast] SOURCE IFNAME INSTANCE TYPE
      e.g. 198.18.0.60 eth0 "Late Room" _mox-karaoke._tcp
Prints 'announced' and then 'defended' for each answer.

With --unicast it announces nothing (it printed 'listening' instead) and answers each query
by unicast to the asker's address and port with an IP TTL of 64, as python-zeroconf answers
a probe for a name it multicast recently."""
import os
import socket
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import mdnswire  # noqa: E402


def main():
    unicast = sys.argv[1] == "--unicast"
    source, ifname, instance, type_ = sys.argv[1 + unicast:5 + unicast]
    owner = mdnswire.name(instance, *mdnswire.dotted(type_), "local")
    target = mdnswire.name("defender", "local")
    rdata = struct.pack("!HHH", 0, 0, 9999) + target
    # SRV, class IN with the cache-flush bit, TTL 120.
    record = owner + struct.pack("!HHIH", 33, 0x8001, 120, len(rdata)) + rdata
    response = struct.pack("!HHHHHH", 0, 0x8400, 0, 1, 0, 0) + record

    index = socket.if_nametoindex(ifname)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.bind(("", mdnswire.PORT))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 socket.inet_aton(mdnswire.GROUP4) + struct.pack("=II", 0, index))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(source))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_TTL, 64)  # unicast only
    if unicast:
        print("listening", flush=True)
    else:
        s.sendto(response, (mdnswire.GROUP4, mdnswire.PORT))
        print("announced", flush=True)
    wanted = owner[: len(instance.encode()) + 1].lower()
    while True:
        data, asker = s.recvfrom(9000)
        flags = struct.unpack("!H", data[2:4])[0]
        if flags & 0x8000 == 0 and wanted in data.lower():
            s.sendto(response, asker if unicast else (mdnswire.GROUP4, mdnswire.PORT))
            print("defended", flush=True)


if __name__ == "__main__":
    main()

"""Floods the link with unsolicited responses for COUNT distinct service instances
(PTR + SRV + TXT each, one instance a packet), as fast as the socket takes them.

  flood.py SOURCE COUNT TYPE"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import mdnswire  # noqa: E402


def main():
    source, count, type_ = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    service = mdnswire.name(*mdnswire.dotted(type_), "local")
    target = mdnswire.name("flood", "local")
    s = mdnswire.multicast_sender(source)
    for i in range(count):
        instance = mdnswire.name(f"Flood {i}", *mdnswire.dotted(type_), "local")
        srv = struct.pack("!HHH", 0, 0, 443) + target
        txt = b"\x05url=x"
        packet = struct.pack("!HHHHHH", 0, 0x8400, 0, 3, 0, 0)
        packet += service + struct.pack("!HHIH", 12, 1, 4500, len(instance)) + instance
        packet += instance + struct.pack("!HHIH", 33, 0x8001, 120, len(srv)) + srv
        packet += instance + struct.pack("!HHIH", 16, 0x8001, 4500, len(txt)) + txt
        while True:
            try:
                s.sendto(packet, (mdnswire.GROUP4, mdnswire.PORT))
                break
            except BlockingIOError:
                pass
    print("flooded", flush=True)


if __name__ == "__main__":
    main()

"""Floods the link with unsolicited responses for COUNT distinct service instances
(PTR + SRV + TXT each, one instance a packet), as fast as the socket takes them.

  flood.py SOURCE COUNT TYPE"""
import socket
import struct
import sys


def name(*labels):
    return b"".join(bytes([len(label)]) + label for label in labels) + b"\0"


def main():
    source, count, type_ = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    service = name(*[p.encode() for p in type_.split(".")], b"local")
    target = name(b"flood", b"local")
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.bind((source, 5353))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(source))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    for i in range(count):
        instance = name(f"Flood {i}".encode(), *[p.encode() for p in type_.split(".")], b"local")
        srv = struct.pack("!HHH", 0, 0, 443) + target
        txt = b"\x05url=x"
        packet = struct.pack("!HHHHHH", 0, 0x8400, 0, 3, 0, 0)
        packet += service + struct.pack("!HHIH", 12, 1, 4500, len(instance)) + instance
        packet += instance + struct.pack("!HHIH", 33, 0x8001, 120, len(srv)) + srv
        packet += instance + struct.pack("!HHIH", 16, 0x8001, 4500, len(txt)) + txt
        while True:
            try:
                s.sendto(packet, ("224.0.0.251", 5353))
                break
            except BlockingIOError:
                pass
    print("flooded", flush=True)


if __name__ == "__main__":
    main()

"""Sends one burst of unsolicited responses: COUNT address records of distinct names
nobody asked for, with the longest TTL there is (2^32-1), 60 to a packet, then goes
silent.

  burst.py SOURCE COUNT"""
import socket
import struct
import sys

PER_PACKET = 60


def name(*labels):
    return b"".join(bytes([len(label)]) + label for label in labels) + b"\0"


def main():
    source, count = sys.argv[1], int(sys.argv[2])
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.bind((source, 5353))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(source))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    packets = 0
    for first in range(0, count, PER_PACKET):
        records = range(first, min(first + PER_PACKET, count))
        packet = struct.pack("!HHHHHH", 0, 0x8400, 0, len(records), 0, 0)
        for i in records:
            address = bytes([198, 18, 100 + (i >> 8) % 100, i & 0xFF])
            packet += name(f"junk-{i}".encode(), b"local")
            packet += struct.pack("!HHIH", 1, 1, 0xFFFFFFFF, 4) + address
        s.sendto(packet, ("224.0.0.251", 5353))
        packets += 1
    print(f"burst {count} records in {packets} packets", flush=True)


if __name__ == "__main__":
    main()

"""Sends one burst of unsolicited responses: COUNT address records of distinct names
nobody asked for, with the longest TTL there is (2^32-1), 60 to a packet, then goes
silent.

  burst.py SOURCE COUNT"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import mdnswire  # noqa: E402

PER_PACKET = 60


def main():
    source, count = sys.argv[1], int(sys.argv[2])
    s = mdnswire.multicast_sender(source)
    packets = 0
    for first in range(0, count, PER_PACKET):
        records = range(first, min(first + PER_PACKET, count))
        packet = struct.pack("!HHHHHH", 0, 0x8400, 0, len(records), 0, 0)
        for i in records:
            address = bytes([198, 18, 100 + (i >> 8) % 100, i & 0xFF])
            packet += mdnswire.name(f"junk-{i}", "local")
            packet += struct.pack("!HHIH", 1, 1, 0xFFFFFFFF, 4) + address
        s.sendto(packet, (mdnswire.GROUP4, mdnswire.PORT))
        packets += 1
    print(f"burst {count} records in {packets} packets", flush=True)


if __name__ == "__main__":
    main()

"""A legacy querier (RFC 6762 section 6.7): one query for PTR TYPE.local. sent to the
group from an ephemeral port, as a plain DNS resolver would. Prints one JSON object with
the unicast reply: its id, whether it repeats the question, and each answer's name, type
and TTL; or {"reply": null} after two seconds.

  legacy.py SOURCE TYPE        e.g. 198.18.0.12 _mox-karaoke._tcp"""
import json
import os
import random
import socket
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import mdnswire  # noqa: E402


def read_name(packet, offset):
    labels, jumps, end = [], 0, None
    while True:
        length = packet[offset]
        if length & 0xC0 == 0xC0:
            if end is None:
                end = offset + 2
            offset = ((length & 0x3F) << 8) | packet[offset + 1]
            jumps += 1
            if jumps > 20:
                raise ValueError("pointer loop")
            continue
        if length == 0:
            return ".".join(labels), (end if end is not None else offset + 1)
        labels.append(packet[offset + 1: offset + 1 + length].decode("utf-8", "replace"))
        offset += 1 + length


def main():
    source, type_ = sys.argv[1], sys.argv[2]
    query_id = random.randint(1, 0xFFFF)
    qname = mdnswire.name(*mdnswire.dotted(type_), "local")
    query = struct.pack("!HHHHHH", query_id, 0, 1, 0, 0, 0) + qname + struct.pack("!HH", 12, 1)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((source, 0))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(source))
    s.settimeout(2.0)
    s.sendto(query, (mdnswire.GROUP4, mdnswire.PORT))
    try:
        while True:
            packet, sender = s.recvfrom(9000)
            rid, flags, qd, an = struct.unpack("!HHHH", packet[:8])
            if flags & 0x8000:
                break
    except socket.timeout:
        print(json.dumps({"reply": None}), flush=True)
        return
    offset, questions = 12, []
    for _ in range(qd):
        name, offset = read_name(packet, offset)
        questions.append(name)
        offset += 4
    answers = []
    for _ in range(an):
        name, offset = read_name(packet, offset)
        rtype, rclass, ttl, rdlength = struct.unpack("!HHIH", packet[offset: offset + 10])
        offset += 10 + rdlength
        answers.append({"name": name, "type": rtype, "class": rclass, "ttl": ttl})
    print(json.dumps({"reply": {"from": sender[0], "sent_id": query_id, "id": rid,
                                "questions": questions, "answers": answers}}), flush=True)


if __name__ == "__main__":
    main()

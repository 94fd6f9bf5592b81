"""Multicast DNS as the lab's hand-made peers write it: names and TXT rdata in wire form,
a socket that multicasts from the port every responder uses, and the JSON event lines
that the python3-zeroconf peers print. Plain Python, no lab state: the peers import it
in their nodes, the tests and benchmarks beside them."""

import json
import socket
import sys
import threading
import time

GROUP4, GROUP6, PORT = "224.0.0.251", "ff02::fb", 5353


def _bytes(text):
    return text if isinstance(text, bytes) else text.encode()


def name(*labels):
    """A domain name in wire form: each label (str or bytes) behind its length byte."""
    return b"".join(bytes([len(_bytes(label))]) + _bytes(label) for label in labels) + b"\0"


def dotted(text):
    """The labels of a dotted name ("_mox-karaoke._tcp.local") as name() takes them."""
    return [label for label in text.split(".") if label]


def txt_rdata(*strings):
    """TXT rdata: each string (str or bytes) behind its length byte."""
    return b"".join(bytes([len(_bytes(s))]) + _bytes(s) for s in strings)


def multicast_sender(source):
    """An IPv4 socket on SOURCE and the multicast DNS port, shared with whoever else holds
    that port, sending to the group out of SOURCE's interface with TTL 255."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.bind((source, PORT))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(source))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    return s


_PRINTING = threading.Lock()


def emit(**event):
    """One JSON object a line, with the time.monotonic() at which it happened ("t"). One
    write a line under a lock: print() writes the text and its newline separately, so
    events of several threads could run together."""
    event["t"] = time.monotonic()
    with _PRINTING:
        sys.stdout.write(json.dumps(event, ensure_ascii=False) + "\n")
        sys.stdout.flush()


def local_addresses():
    """This node's addresses but loopback's, for a python3-zeroconf ServiceInfo."""
    import ifaddr
    found = []
    for adapter in ifaddr.get_adapters():
        if adapter.nice_name == "lo":
            continue
        for ip in adapter.ips:
            found.append(ip.ip if isinstance(ip.ip, str) else ip.ip[0])
    return found

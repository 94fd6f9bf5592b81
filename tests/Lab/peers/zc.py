"""python3-zeroconf as an independent peer in a lab node. One JSON object a line, each
with the time.monotonic() at which it happened ("t").

  zc.py --mode dual|ipv4|ipv6 browse TYPE
      {"event": "added"|"removed", "name": INSTANCE}, then {"event": "resolved", "name",
      "port", "txt": HEX of the raw TXT rdata, "addresses": [...]}
  zc.py --mode ... publish NAME TYPE PORT [KEY=VALUE...]
      {"event": "registered", "name": INSTANCE as finally registered}; unregisters (sends
      goodbyes) on SIGTERM and exits
"""
import argparse
import os
import signal
import sys
import threading

from zeroconf import IPVersion, ServiceBrowser, ServiceInfo, ServiceStateChange, Zeroconf

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from mdnswire import emit, local_addresses  # noqa: E402


def instance(name, type_):
    return name[: -len(type_) - 1] if name.endswith("." + type_) else name


def browse(zc, type_):
    def resolve(name):
        info = zc.get_service_info(type_, name, timeout=5000)
        if info is None:
            emit(event="notresolved", name=instance(name, type_))
            return
        emit(event="resolved", name=instance(name, type_), port=info.port,
             txt=(info.text or b"").hex(), addresses=info.parsed_addresses(), server=info.server)

    def changed(zeroconf, service_type, name, state_change):
        if state_change is ServiceStateChange.Added:
            emit(event="added", name=instance(name, type_))
            threading.Thread(target=resolve, args=(name,), daemon=True).start()
        elif state_change is ServiceStateChange.Removed:
            emit(event="removed", name=instance(name, type_))

    return ServiceBrowser(zc, type_, handlers=[changed])


def publish(zc, name, type_, port, pairs):
    properties = {}
    for pair in pairs:
        key, _, value = pair.partition("=")
        properties[key.encode()] = value.encode()
    info = ServiceInfo(type_, f"{name}.{type_}", port=port, properties=properties,
                       server=f"zc-{os.getpid()}.local.", parsed_addresses=local_addresses())
    zc.register_service(info, allow_name_change=True)
    emit(event="registered", name=instance(info.name, type_))
    return info


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", default="dual")
    parser.add_argument("action")
    parser.add_argument("rest", nargs="*")
    args = parser.parse_args()
    version = {"dual": IPVersion.All, "ipv4": IPVersion.V4Only, "ipv6": IPVersion.V6Only}[args.mode]
    zc = Zeroconf(ip_version=version)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    published = None
    if args.action == "browse":
        keep = browse(zc, args.rest[0])  # noqa: F841 (the browser runs while referenced)
    else:
        name, type_, port = args.rest[0], args.rest[1], int(args.rest[2])
        published = publish(zc, name, type_, port, args.rest[3:])
    emit(event="ready")
    while not done.wait(0.2):
        pass
    if published is not None:
        zc.unregister_service(published)
    zc.close()


if __name__ == "__main__":
    sys.exit(main())

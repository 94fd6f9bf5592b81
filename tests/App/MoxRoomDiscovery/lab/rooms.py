"""Room services published by python3-zeroconf, any TXT bytes allowed (hostile peers
included), all at once. One JSON object a line on standard output.

  rooms.py ROOMS.json
      ROOMS: [{"name": INSTANCE, "txt": HEX of the raw TXT rdata, "port": N (443)}, ...]
      {"event": "registered", "count": N} once every service is announced; unregisters
      (goodbyes) on SIGTERM and exits.
"""
import asyncio
import json
import os
import signal
import sys

from zeroconf import IPVersion, ServiceInfo
from zeroconf.asyncio import AsyncZeroconf

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "Lab"))
from mdnswire import emit, local_addresses  # noqa: E402

TYPE = "_mox-karaoke._tcp.local."


async def main():
    with open(sys.argv[1], encoding="utf-8") as rooms_file:
        rooms = json.load(rooms_file)
    zc = AsyncZeroconf(ip_version=IPVersion.All)
    addresses = local_addresses()
    infos = [ServiceInfo(TYPE, f"{entry['name']}.{TYPE}", port=entry.get("port", 443),
                         properties=bytes.fromhex(entry["txt"]),
                         server=f"rooms-{os.getpid()}.local.", parsed_addresses=addresses)
             for entry in rooms]
    # Probing takes about a second a service; run them side by side.
    pending = [await zc.async_register_service(info) for info in infos]
    await asyncio.gather(*pending)
    emit(event="registered", count=len(infos))
    done = asyncio.Event()
    loop = asyncio.get_running_loop()
    loop.add_signal_handler(signal.SIGTERM, done.set)
    loop.add_signal_handler(signal.SIGINT, done.set)
    await done.wait()
    await zc.async_unregister_all_services()
    await zc.async_close()


if __name__ == "__main__":
    asyncio.run(main())

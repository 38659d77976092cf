"""An independent mDNS/DNS-SD peer for the discovery tests, built on python3-zeroconf.

  zeroconf_peer.py browse <type>
      prints one JSON line per change: {"event": "added" | "updated" | "removed",
      "name": ..., "addresses": [...], "port": ..., "properties": {...}}
  zeroconf_peer.py register <type> <instance> <port> <key=value>...
      publishes the service on this host's IPv4 addresses, prints {"event": "registered",
      "name": ...}, and withdraws it (with goodbyes) at SIGTERM

Every line is flushed at once: the test reads them as they come.
"""

import json
import signal
import socket
import sys
import threading

from zeroconf import IPVersion, ServiceBrowser, ServiceInfo, ServiceListener, Zeroconf


def say(**fields):
    print(json.dumps(fields), flush=True)


def text(value):
    return None if value is None else value.decode("utf-8", "replace")


class Printer(ServiceListener):
    def _report(self, zc, type_, name, event):
        info = zc.get_service_info(type_, name, timeout=3000)
        if info is None:
            say(event="unresolved", name=name)
            return
        say(event=event, name=name, addresses=info.parsed_addresses(), port=info.port,
            properties={text(k): text(v) for k, v in info.properties.items()})

    def add_service(self, zc, type_, name):
        self._report(zc, type_, name, "added")

    def update_service(self, zc, type_, name):
        self._report(zc, type_, name, "updated")

    def remove_service(self, zc, type_, name):
        say(event="removed", name=name)


def wait_for_term():
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    stop.wait()


def main(argv):
    zc = Zeroconf(ip_version=IPVersion.V4Only)
    if argv[1] == "browse":
        ServiceBrowser(zc, argv[2], Printer())
        wait_for_term()
    elif argv[1] == "register":
        type_, instance, port = argv[2], argv[3], int(argv[4])
        properties = dict(item.split("=", 1) for item in argv[5:])
        address = socket.inet_aton(own_address())
        info = ServiceInfo(type_, f"{instance}.{type_}", port=port, properties=properties,
                           addresses=[address], server=f"{instance}-host.local.")
        zc.register_service(info)
        say(event="registered", name=info.name)
        wait_for_term()
        zc.unregister_service(info)
    zc.close()


def own_address():
    """The address of the route out (this namespace's eth0)."""
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        probe.connect(("10.255.255.255", 9))
        return probe.getsockname()[0]
    finally:
        probe.close()


if __name__ == "__main__":
    main(sys.argv)

#!/usr/bin/python3
"""How fast two parcelwick-service processes on one LAN find each other, and how steadily.

Builds a LAN of two network namespaces joined by a bridge (root and iproute2 needed; nothing
leaves those namespaces), runs one service in each, and watches the first service's device
list through its socket, as a client would:

  - 20 starts of the second service: the time from its start until the first lists it online
    (discovered, dialled and greeted), by the beacon alone (the hosts cannot multicast) and by
    mDNS alone (the beacons are on different ports); goals 1 s and 1.5 s at the 95th percentile;
  - after each start, the time from its SIGTERM until the first lists it offline (goal 1 s);
  - both services with both kinds of discovery for 10 minutes: how often one lists the other
    offline while both run (goal: never).

Usage: bench/discovery_bench.py [--service build/cli/parcelwick-service] [--starts 20]
                                [--soak-minutes 10]
"""

import argparse
import json
import os
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

IP = "/usr/sbin/ip"
PREFIX = f"vqbench-{os.getpid()}-"


def ip(*args):
    subprocess.run([IP, *args], check=True, stdout=subprocess.DEVNULL)


class Lan:
    """A hub namespace with a bridge, and hosts whose eth0 is a port of it."""

    def __init__(self):
        self.namespaces = []
        self.hub = self._make("hub")
        ip("-n", self.hub, "link", "add", "br0", "type", "bridge")
        ip("-n", self.hub, "link", "set", "br0", "up")

    def _make(self, name):
        ns = PREFIX + name
        ip("netns", "add", ns)
        self.namespaces.append(ns)
        return ns

    def add_host(self, n, multicast):
        ns = self._make(f"h{n}")
        ip("-n", ns, "link", "set", "lo", "up")
        ip("-n", self.hub, "link", "add", f"v{n}", "type", "veth", "peer", "name", "eth0",
           "netns", ns)
        ip("-n", self.hub, "link", "set", f"v{n}", "master", "br0", "up")
        ip("-n", ns, "addr", "add", f"10.77.0.{n}/24", "dev", "eth0")
        ip("-n", ns, "link", "set", "eth0", *([] if multicast else ["multicast", "off"]), "up")
        ip("-n", ns, "route", "add", "default", "dev", "eth0")
        return ns

    def close(self):
        for ns in reversed(self.namespaces):
            pids = subprocess.run([IP, "netns", "pids", ns], capture_output=True, text=True)
            for pid in pids.stdout.split():
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except ProcessLookupError:
                    pass
            subprocess.run([IP, "netns", "del", ns], stderr=subprocess.DEVNULL)
        self.namespaces = []


class Device:
    """One service in a namespace, and a client of its link that follows the device list."""

    def __init__(self, service, ns, root, name, udp_port):
        self.service, self.ns, self.name = service, ns, name
        self.data = os.path.join(root, name)
        self.run = os.path.join(root, name + "-run")
        for d in (self.data, self.run):
            os.makedirs(d, mode=0o700, exist_ok=True)
        with open(os.path.join(self.data, "config.json"), "w") as f:
            json.dump({"display_name": name, "technical_name": name, "tcp_port": 47821,
                       "udp_port": udp_port, "download_dir": os.path.join(root, "dl")}, f)
        self.env = {"PARCELWICK_DIR": self.data, "XDG_RUNTIME_DIR": self.run,
                    "XDG_CONFIG_HOME": os.path.join(root, "config"),
                    "HOME": os.path.join(root, "home")}
        self.process = None
        self.link = None
        self.buffer = b""

    def start(self):
        self.process = subprocess.Popen(
            [IP, "netns", "exec", self.ns, self.service], env=self.env,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def connect(self):
        """Waits for the service's socket and says hello."""
        deadline = time.monotonic() + 20
        while True:
            entries = os.listdir(self.run)
            if entries:
                try:
                    self.link = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    self.link.connect(os.path.join(self.run, entries[0]))
                    break
                except OSError:
                    self.link.close()
            if time.monotonic() > deadline:
                sys.exit(f"{self.name}: the service never opened its socket")
            time.sleep(0.005)
        self.link.sendall(b'{"id":1,"req":{"type":"hello","role":"cli"}}\n')
        while True:
            line = self.next_line(20)
            if line is None or line.get("id") == 1:
                return

    def next_line(self, limit):
        deadline = time.monotonic() + limit
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.link.settimeout(left)
            try:
                chunk = self.link.recv(65536)
            except socket.timeout:
                return None
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def wait_for(self, other, online, limit=30):
        """Waits for a device list showing the device named `other` online (or offline); the
        time it came."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            line = self.next_line(deadline - time.monotonic())
            if line is None:
                break
            event = line.get("event", {})
            if event.get("type") != "peers":
                continue
            for p in event["peers"]:
                if p["device_name"] == other and p["online"] == online:
                    return time.monotonic()
        return None

    def offline_event(self, other):
        """Reads the lines at hand; whether one was a device list showing the device named
        `other` offline."""
        seen = False
        self.link.setblocking(False)
        try:
            while True:
                chunk = self.link.recv(65536)
                if not chunk:
                    break
                self.buffer += chunk
        except BlockingIOError:
            pass
        while b"\n" in self.buffer:
            line, self.buffer = self.buffer.split(b"\n", 1)
            event = json.loads(line).get("event", {})
            if event.get("type") == "peers":
                seen |= any(p["device_name"] == other and not p["online"]
                            for p in event["peers"])
        return seen

    def stop(self):
        if self.link:
            self.link.close()
            self.link = None
        if self.process:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=10)
            self.process = None


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def measure(service, root, how, starts):
    lan = Lan()
    try:
        multicast = how != "beacon"
        a = Device(service, lan.add_host(1, multicast), root, f"a{how}", 47820)
        a.start()
        a.connect()
        found, gone = [], []
        b_host = lan.add_host(2, multicast)
        for i in range(starts):
            # A new device each time: one the first service remembers would also be found by
            # its reconnects to the address it remembers, which are no discovery.
            b = Device(service, b_host, root, f"b{how}{i}", 47830 if how == "mdns" else 47820)
            began = time.monotonic()
            b.start()
            seen = a.wait_for(b.name, True)
            if seen is None:
                sys.exit(f"{how}: the first service never listed the second online")
            found.append(seen - began)
            quit_at = time.monotonic()
            b.process.send_signal(signal.SIGTERM)
            left = a.wait_for(b.name, False)
            gone.append((left or float("inf")) - quit_at)
            b.process.wait(timeout=10)
            b.process = None
        a.stop()
        return found, gone
    finally:
        lan.close()


def soak(service, root, minutes):
    lan = Lan()
    try:
        a = Device(service, lan.add_host(1, True), root, "asoak", 47820)
        b = Device(service, lan.add_host(2, True), root, "bsoak", 47820)
        a.start()
        b.start()
        a.connect()
        b.connect()
        a.wait_for(b.name, True)
        b.wait_for(a.name, True)
        lost = 0
        deadline = time.monotonic() + minutes * 60
        while time.monotonic() < deadline:
            ready, _, _ = select.select([a.link, b.link], [], [], deadline - time.monotonic())
            for d, other in ((a, b), (b, a)):
                if d.link in ready:
                    lost += d.offline_event(other.name)
        a.stop()
        b.stop()
        return lost
    finally:
        lan.close()


def report(how, found, gone, goal):
    ms = lambda s: f"{s * 1000:7.0f} ms"
    print(f"{how:7}  start->online  p50 {ms(statistics.median(found))}  p95 "
          f"{ms(percentile(found, 95))}  max {ms(max(found))}  (goal p95 <= {goal} s)")
    print(f"{'':7}  quit->offline  p50 {ms(statistics.median(gone))}  p95 "
          f"{ms(percentile(gone, 95))}  max {ms(max(gone))}  (goal <= 1 s)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--service", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "build", "cli", "parcelwick-service"))
    parser.add_argument("--starts", type=int, default=20)
    parser.add_argument("--soak-minutes", type=float, default=10)
    args = parser.parse_args()
    if os.geteuid() != 0 or not os.access(IP, os.X_OK):
        sys.exit("needs root and iproute2 (network namespaces)")
    service = os.path.abspath(args.service)
    root = tempfile.mkdtemp(prefix="vqbench-")
    try:
        for how, goal in (("beacon", 1), ("mdns", 1.5)):
            found, gone = measure(service, root, how, args.starts)
            report(how, found, gone, goal)
        if args.soak_minutes > 0:
            lost = soak(service, root, args.soak_minutes)
            print(f"soak     {args.soak_minutes:g} min, beacon and mDNS: {lost} spurious offline "
                  "events (goal 0)")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

# A program that keeps using the network, as a user's would: a UDP datagram
# to the probe port every 10 ms over IPv4 and IPv6 each, and a name lookup
# through the system's resolver every 200 ms. Runs until SIGTERM, then
# writes "SENT4 SENT6 LOOKUPS" to OUT.
#   probe_traffic.py HOST4 HOST6 PORT OUT
import os
import signal
import socket
import sys
import threading
import time

host4, host6, port, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
stop = threading.Event()
counts = {"v4": 0, "v6": 0, "dns": 0}


def probes(family, host, key):
    s = socket.socket(family, socket.SOCK_DGRAM)
    while not stop.is_set():
        try:
            s.sendto(b"probe", (host, port))
            counts[key] += 1
        except OSError:
            pass
        stop.wait(0.01)


def lookups():
    n = 0
    while not stop.is_set():
        n += 1
        try:
            socket.getaddrinfo(f"probe{n}.marlo-lab.test", 80, socket.AF_INET)
        except OSError:
            pass
        counts["dns"] += 1
        stop.wait(0.2)


signal.signal(signal.SIGTERM, lambda *_: stop.set())
threads = [threading.Thread(target=probes, args=(socket.AF_INET, host4, "v4")),
           threading.Thread(target=probes, args=(socket.AF_INET6, host6, "v6")),
           threading.Thread(target=lookups)]
for t in threads:
    t.start()
with open(out + ".ready", "w") as f:
    f.write(f"{os.getpid()}\n")
while not stop.is_set():
    stop.wait(0.1)
for t in threads:
    t.join()
with open(out + ".tmp", "w") as f:
    f.write(f"{counts['v4']} {counts['v6']} {counts['dns']}\n")
os.rename(out + ".tmp", out)

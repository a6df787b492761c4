# Counts, on the gateway's side of the client's physical link, the IPv4
# packets that arrive from the client outside the tunnel: every destination
# but the VPN gateway's own address and the local link. Also counts the probe
# datagrams (UDP to PROBE_HOST:PROBE_PORT) among them. (Packet sockets here
# see a veth's incoming frames, not its outgoing ones.)
#   leak_counter.py IFACE GATEWAY LINK_CIDR PROBE_HOST PROBE_PORT OUT_FILE
# Writes its pid to OUT_FILE.ready once listening, and "LEAKED PROBES" to
# OUT_FILE on SIGTERM.
import ipaddress
import os
import signal
import socket
import sys

iface, gateway, link, probe_host, probe_port, out = sys.argv[1:7]
gateway = ipaddress.IPv4Address(gateway)
link = ipaddress.IPv4Network(link)
probe_host = ipaddress.IPv4Address(probe_host)
probe_port = int(probe_port)
PACKET_OUTGOING = 4

leaked = probes = 0


def stop(*_):
    raise SystemExit(0)


signal.signal(signal.SIGTERM, stop)
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0800))
s.bind((iface, 0))
with open(out + ".ready", "w") as f:
    f.write(f"{os.getpid()}\n")
try:
    while True:
        frame, addr = s.recvfrom(65535)
        if addr[2] == PACKET_OUTGOING or len(frame) < 34:
            continue
        ip = frame[14:]
        dst = ipaddress.IPv4Address(ip[16:20])
        if dst == gateway or dst in link:
            continue
        leaked += 1
        ihl = (ip[0] & 15) * 4
        if ip[9] == 17 and dst == probe_host and len(ip) >= ihl + 4:
            if int.from_bytes(ip[ihl + 2:ihl + 4], "big") == probe_port:
                probes += 1
finally:
    with open(out + ".tmp", "w") as f:
        f.write(f"{leaked} {probes}\n")
    os.rename(out + ".tmp", out)

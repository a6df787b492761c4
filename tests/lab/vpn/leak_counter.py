# Counts, on the gateway's side of the client's physical link, the packets
# that arrive from the client outside the tunnel: IPv4 to every destination
# but the VPN gateway's own address and the local link, IPv6 to every
# destination but the local link, link-local and multicast (neighbour
# discovery). Also counts the probe datagrams (UDP to PROBE_HOST:PROBE_PORT,
# or PROBE_HOST6) among them. (Packet sockets here see a veth's incoming
# frames, not its outgoing ones.)
#   leak_counter.py IFACE GATEWAY LINK_CIDR PROBE_HOST PROBE_PORT OUT_FILE [LINK6_CIDR PROBE_HOST6]
# Writes its pid to OUT_FILE.ready once listening, and
# "LEAKED PROBES LEAKED6 PROBES6" to OUT_FILE on SIGTERM.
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
link6 = ipaddress.IPv6Network(sys.argv[7] if len(sys.argv) > 7 else "fd18:1::/64")
probe_host6 = ipaddress.IPv6Address(sys.argv[8] if len(sys.argv) > 8 else "fd18:4::2")
PACKET_OUTGOING = 4
ETH_P_ALL = 3

leaked = probes = leaked6 = probes6 = 0


def is_probe(proto, payload, dst, host):
    return proto == 17 and dst == host and len(payload) >= 4 and int.from_bytes(payload[2:4], "big") == probe_port


def stop(*_):
    raise SystemExit(0)


signal.signal(signal.SIGTERM, stop)
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
s.bind((iface, 0))
with open(out + ".ready", "w") as f:
    f.write(f"{os.getpid()}\n")
try:
    while True:
        frame, addr = s.recvfrom(65535)
        if addr[2] == PACKET_OUTGOING or len(frame) < 34:
            continue
        ethertype = int.from_bytes(frame[12:14], "big")
        ip = frame[14:]
        if ethertype == 0x0800:
            dst = ipaddress.IPv4Address(ip[16:20])
            if dst == gateway or dst in link:
                continue
            leaked += 1
            ihl = (ip[0] & 15) * 4
            if is_probe(ip[9], ip[ihl:], dst, probe_host):
                probes += 1
        elif ethertype == 0x86DD and len(ip) >= 40:
            dst = ipaddress.IPv6Address(ip[24:40])
            if dst in link6 or dst.is_link_local or dst.is_multicast:
                continue
            leaked6 += 1
            # The probe has no extension headers: UDP follows at once.
            if is_probe(ip[6], ip[40:], dst, probe_host6):
                probes6 += 1
finally:
    with open(out + ".tmp", "w") as f:
        f.write(f"{leaked} {probes} {leaked6} {probes6}\n")
    os.rename(out + ".tmp", out)

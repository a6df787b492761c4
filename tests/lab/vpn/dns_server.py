# A resolver for the lab: answers every A query with one address (and every
# other type with no records), and keeps the number of queries it was asked
# in COUNT_FILE (written anew after each one; "0" once it listens). Its pid
# goes to COUNT_FILE.pid first, so that the lab's server restarts spare it.
#   dns_server.py LISTEN_ADDRESS ANSWER_ADDRESS COUNT_FILE
import ipaddress
import os
import signal
import socket
import struct
import sys

listen, answer, count_file = sys.argv[1:4]
answer = ipaddress.IPv4Address(answer).packed


def stop(*_):
    raise SystemExit(0)


def write_count(n):
    with open(count_file + ".tmp", "w") as f:
        f.write(f"{n}\n")
    os.rename(count_file + ".tmp", count_file)


def reply(query):
    if len(query) < 12:
        return None
    ident, flags, qd = struct.unpack(">HHH", query[:6])
    if qd != 1:
        return None
    p = 12
    while p < len(query) and query[p] != 0:
        p += 1 + query[p]
    if p + 5 > len(query):
        return None
    qtype = struct.unpack(">H", query[p + 1:p + 3])[0]
    question = query[12:p + 5]
    records = b""
    if qtype == 1:
        records = b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, 4) + answer
    head = struct.pack(">HHHHHH", ident, 0x8180 | (flags & 0x0100), 1, 1 if records else 0, 0, 0)
    return head + question + records


signal.signal(signal.SIGTERM, stop)
with open(count_file + ".pid", "w") as f:
    f.write(f"{os.getpid()}\n")
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((listen, 53))
count = 0
write_count(0)
while True:
    data, peer = s.recvfrom(4096)
    count += 1
    write_count(count)
    r = reply(data)
    if r:
        s.sendto(r, peer)

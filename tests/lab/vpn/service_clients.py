#!/usr/bin/env python3
"""Clients of the service's socket that the command line would never be:
they hang up, hoard connections, pipeline requests, send forged text.
Run as a lab user; each prints one result line and exits (bounded)."""
import json
import socket
import sys
import time

SOCK = "/run/marlo/marlo.sock"


def conn():
    s = socket.socket(socket.AF_UNIX)
    s.connect(SOCK)  # blocking: waits while the service's backlog is full
    s.settimeout(60)
    return s


def send(s, obj):
    obj = dict(obj, v=1)
    s.sendall((json.dumps(obj) + "\n").encode())


def lines(s):
    buf = b""
    while True:
        while b"\n" in buf:
            line, buf = buf.split(b"\n", 1)
            yield json.loads(line)
        chunk = s.recv(65536)
        if not chunk:
            return
        buf += chunk


def answer(s):
    for m in lines(s):
        if m["type"] in ("ok", "error", "status"):
            return m
    return {"type": "closed"}


def main(cmd, *args):
    if cmd == "hangup":
        # Subscribe, read the status, hang up without a word.
        s = conn()
        send(s, {"op": "subscribe"})
        answer(s)
        s.close()
        print("hung up")
    elif cmd == "hold":
        # Open N connections and keep them until stdin closes.
        held, refused = [], 0
        for _ in range(int(args[0])):
            held.append(conn())
        # Each asks once: a kept connection answers with the status, a
        # refused one has its "busy" waiting and is closed.
        kept = []
        for s in held:
            try:
                send(s, {"op": "status"})
            except OSError:
                pass
            try:
                m = answer(s)
            except OSError:
                m = {"type": "closed"}
            if m["type"] == "status":
                kept.append(s)
            else:
                refused += 1
        print(f"held {len(kept)} refused {refused}", flush=True)
        sys.stdin.read()
    elif cmd == "subscribe":
        # Everything the subscription brings until the session is down again.
        out, ready = args
        s = conn()
        send(s, {"op": "subscribe"})
        with open(out, "w") as f:
            first = True
            for m in lines(s):
                f.write(json.dumps(m) + "\n")
                f.flush()
                if first:
                    with open(ready, "w") as r:
                        r.write("ready\n")
                    first = False
                elif m["type"] == "state" and m["state"] == "disconnected":
                    break
        print("subscription ended")
    elif cmd == "disconnects":
        s = conn()
        n = int(args[0])
        for _ in range(n):
            send(s, {"op": "disconnect"})
            m = answer(s)
            if m["type"] != "ok":
                print(f"disconnect answered {m}")
                return 1
        print(f"{n} disconnects answered")
    elif cmd == "connect":
        # connect SERVER NODE USER NODENAME [hangup-after-file]: the answer and
        # how long it took.
        server, node, user, name = args[:4]
        s = conn()
        start = time.monotonic()
        send(s, {"op": "connect", "server": server, "user": user, "password": "p", "node": node, "nodeName": name,
                 "split": True, "killSwitch": False})
        if len(args) > 4:
            s.close()
            print("sent and hung up")
            return 0
        m = answer(s)
        print(f"{m.get('type')} {m.get('error', '')!r} after {time.monotonic() - start:.1f} s")
    else:
        print(f"unknown command {cmd}")
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))

"""Plays the four IP-echo services the client was built with, on loopback,
each with an answer that shows one rule of the exit-IP lines; also serves an
empty node list at /profile.xml on the port given.
    echo_hosts.py CERT KEY PROFILE_PORT URL1 URL2 URL3 URL4
Prints "ready" once every port listens."""
import http.server
import ssl
import sys
import threading
import urllib.parse

CERT, KEY, PROFILE_PORT = sys.argv[1], sys.argv[2], int(sys.argv[3])
URLS = [urllib.parse.urlsplit(u) for u in sys.argv[4:8]]

# Answers by endpoint position: (status, body).
ANSWERS = [
    (200, b"  198.51.100.7\n"),
    # Quotes, a backslash and a line break in the excerpt; the only address
    # lies past the 4096 bytes the client reads.
    (200, b'say "hi"\\\n' + b"x" * 5000 + b" 198.51.100.99\n"),
    (403, b"denied for 203.0.113.9\n"),
    (200, "<p>当前 IP：203.0.113.10 来自于：测试</p>".encode()),
]
EMPTY_PROFILE = b'<?xml version="1.0" encoding="UTF-8"?><AnyConnectProfile><ServerList></ServerList></AnyConnectProfile>'


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        port = self.server.server_address[1]
        host = (self.headers.get("Host") or "").split(":")[0]  # IPv4 only
        status, body = 404, b"unknown\n"
        if port == PROFILE_PORT and self.path == "/profile.xml":
            status, body = 200, EMPTY_PROFILE
        else:
            for i, u in enumerate(URLS):
                if u.hostname == host and (u.path or "/") == self.path.split("?")[0]:
                    status, body = ANSWERS[i]
            if self.headers.get("User-Agent") != "marlo-win7-e2e":
                status, body = 400, b"wrong user agent\n"
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except OSError:
            pass  # the client stops reading at its cap

    def log_message(self, *args):
        pass


def serve(port, tls):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    if tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(CERT, KEY)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()


ports = {(PROFILE_PORT, False)}
for u in URLS:
    ports.add((u.port or (443 if u.scheme == "https" else 80), u.scheme == "https"))
for port, tls in sorted(ports):
    serve(port, tls)
print("ready", flush=True)
threading.Event().wait()

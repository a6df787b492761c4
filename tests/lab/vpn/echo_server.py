"""The lab's web host: GET /profile.xml serves the node list, any other GET
answers the caller's IPv4 address (the IP echo). Plain HTTP, or HTTPS when a
certificate and key are given; PORTS is one port or several, comma-separated.
    echo_server.py PORTS [CERT KEY [PROFILE]]"""
import http.server
import ssl
import sys
import threading
import urllib.parse

PROFILE = None


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        # A server must take the absolute form of the target too (RFC 9112).
        if urllib.parse.urlsplit(self.path).path == "/profile.xml" and PROFILE is not None:
            body = PROFILE
            kind = "application/xml"
        else:
            body = (self.client_address[0] + "\n").encode()
            kind = "text/plain"
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    global PROFILE
    ports = [int(p) for p in sys.argv[1].split(",")]
    cert = sys.argv[2] if len(sys.argv) > 3 else None
    key = sys.argv[3] if len(sys.argv) > 3 else None
    if len(sys.argv) > 4:
        with open(sys.argv[4], "rb") as f:
            PROFILE = f.read()
    servers = []
    for port in ports:
        server = http.server.ThreadingHTTPServer(("0.0.0.0", port), Handler)
        if cert:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(cert, key)
            server.socket = ctx.wrap_socket(server.socket, server_side=True)
        servers.append(server)
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    servers[0].serve_forever()


main()

#!/usr/bin/env python3
"""The servers marlo.exe meets in the GUI tests, on the loopback address ADDR
that the test's hosts file gives the portal's and the profile host's names:

  gui_hosts.py CERT KEY ADDR PORTAL_PORT PORTAL_CA UPSTREAM PROFILE_PORT PROFILE_XML READY

- on PORTAL_PORT (443 for the built-in portal origin) a TLS front with a
  certificate for the portal's host name, passing the bytes on to the local
  portal at UPSTREAM ("host:port", its own test CA PORTAL_CA): the client
  reaches the real local portal under the name the build gave it;
- on PROFILE_PORT the profile host: GET .../profile.xml answers PROFILE_XML.

Writes "ready" to READY once both listen; runs until killed."""
import http.server, select, socket, socketserver, ssl, sys, threading

cert, key, addr, portal_port, portal_ca, upstream, profile_port, profile_xml, ready = sys.argv[1:10]
profile = open(profile_xml, 'rb').read()
up_host, up_port = upstream.rsplit(':', 1)

server_tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
server_tls.load_cert_chain(cert, key)
client_tls = ssl.create_default_context(cafile=portal_ca)


def relay(down, up):
    """Moves bytes both ways on one thread: an SSL object must never be read
    on one thread while another writes it."""
    ends = {down: up, up: down}
    try:
        while True:
            ready = [s for s in ends if s.pending()]
            if not ready:
                ready, _, _ = select.select(list(ends), [], [])
            for s in ready:
                # A readable socket may hold only TLS records without data
                # (session tickets), so the read must not block.
                s.setblocking(False)
                try:
                    data = s.recv(65536)
                except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
                    continue
                finally:
                    s.setblocking(True)
                if not data:
                    return
                ends[s].sendall(data)
    except OSError:
        pass


def front(conn):
    try:
        down = server_tls.wrap_socket(conn, server_side=True)
        up = client_tls.wrap_socket(socket.create_connection((up_host, int(up_port)), timeout=15),
                                    server_hostname=up_host)
        up.settimeout(None)
    except (OSError, ssl.SSLError):
        conn.close()
        return
    relay(down, up)
    for s in (down, up):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        s.close()


def serve_front(sock):
    while True:
        conn, _ = sock.accept()
        threading.Thread(target=front, args=(conn,), daemon=True).start()


class Profile(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def do_GET(self):
        # Origin form only, as a plain client sends it.
        path = self.path
        body, status = (profile, 200) if path.startswith('/') and path.endswith('profile.xml') else (b'not found', 404)
        self.send_response(status)
        self.send_header('Content-Type', 'application/xml' if status == 200 else 'text/plain')
        self.send_header('Content-Length', str(len(body)))
        self.send_header('Connection', 'close')
        self.end_headers()
        self.wfile.write(body)


class TLSServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def get_request(self):
        conn, addr = self.socket.accept()
        return server_tls.wrap_socket(conn, server_side=True), addr


front_sock = socket.socket()
front_sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
front_sock.bind((addr, int(portal_port)))
front_sock.listen(16)
threading.Thread(target=serve_front, args=(front_sock,), daemon=True).start()
profile_server = TLSServer((addr, int(profile_port)), Profile)
with open(ready, 'w') as f:
    f.write('ready\n')
profile_server.serve_forever()

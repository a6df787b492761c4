#!/usr/bin/env python3
"""HTTPS stand-ins on loopback for the Windows HTTP run under Wine: one
server with a trusted certificate, one with a stranger's, one that speaks
TLS 1.1 only, one that accepts and never answers, a CONNECT proxy, one that
asks for a client certificate but does not require it, and an IPv6 decoy on
::1 at the trusted server's port that only resets. Writes "trusted stranger
silent tls11 proxy certask" ports to argv[2]."""
import http.server, socket, ssl, struct, sys, threading, warnings

warnings.simplefilter('ignore', DeprecationWarning)

PROFILE = ('<?xml version="1.0" encoding="UTF-8"?><AnyConnectProfile><ServerList><HostEntry>'
           '<HostName>东京</HostName><HostNameEn>Tokyo</HostNameEn><HostAddress>jp.example</HostAddress>'
           '</HostEntry></ServerList><BackupServerList><HostAddress>backup.example</HostAddress>'
           '</BackupServerList></AnyConnectProfile>').encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def send(self, status, body=b'', headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header('Content-Length', str(len(body)))
        self.send_header('Connection', 'close')
        self.end_headers()
        self.wfile.write(body)

    def route(self):
        # Origin form only: a request line in absolute form finds nothing.
        return self.path

    def redirect(self, p, status):
        # /plain/PORT/rest -> http://127.0.0.1:PORT/rest; /other/PORT/rest ->
        # https://127.0.0.1:PORT/rest (another origin than localhost's).
        kind, port, rest = p.split('/', 3)[1:]
        scheme = 'http' if kind == 'plain' else 'https'
        self.send(status, b'', [('Location', '%s://127.0.0.1:%s/%s' % (scheme, port, rest))])

    def do_GET(self):
        p = self.route()
        if p == '/base/profile.xml':
            self.send(200, PROFILE)
        elif p == '/missing/profile.xml':
            self.send(404)
        elif p == '/broken/profile.xml':
            self.send(500, b'oops')
        elif p == '/big/profile.xml':
            body = PROFILE.replace(b'<ServerList>', b'<!--' + b'x' * (5 << 20) + b'--><ServerList>')
            self.send(200, body)
        elif p == '/conn':
            # What the client sent and the TLS version it got.
            self.send(200, ('%s|%s' % (self.requestline, self.request.version())).encode())
        elif p == '/user/home':
            self.send(200, ('home cookie=' + (self.headers.get('Cookie') or '')).encode())
        elif p == '/hold':
            # Header and part of the body, then nothing: only a deadline ends it.
            self.send_response(200)
            self.send_header('Content-Length', '1000')
            self.end_headers()
            self.wfile.write(b'partial')
            self.wfile.flush()
            threading.Event().wait(120)
        elif p.startswith('/plain/') or p.startswith('/other/'):
            self.redirect(p, 302)
        elif p.startswith('/hop/'):
            n = int(p[5:])
            if n > 0:
                self.send(301, b'', [('Location', '/hop/%d' % (n - 1))])
            else:
                self.send(200, b'end')
        else:
            self.send(404)

    def do_POST(self):
        n = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(n)
        if self.route().startswith('/plain/') or self.route().startswith('/other/'):
            self.redirect(self.route(), 307)
        elif self.route() == '/site/login':
            self.send(302, b'', [('Set-Cookie', 'sid=s%d; Path=/' % len(body)), ('Location', '/user/home')])
        else:
            self.send(404)


def serve(cert, key, tls11=False, ask_client_cert=None):
    srv = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    srv.handle_error = lambda *args: None  # clients that stop reading early are expected
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    if tls11:
        # Speaks TLS 1.1 only, so a client that insists on 1.2 must refuse.
        ctx.set_ciphers('DEFAULT:@SECLEVEL=0')
        ctx.minimum_version = ssl.TLSVersion.TLSv1
        ctx.maximum_version = ssl.TLSVersion.TLSv1_1
    if ask_client_cert:
        ctx.verify_mode = ssl.CERT_OPTIONAL
        ctx.load_verify_locations(ask_client_cert)
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    return srv.server_address[1]


def tunnel(client):
    """One CONNECT tunnel, whatever the host name, to 127.0.0.1:port."""
    head = b''
    while b'\r\n\r\n' not in head:
        chunk = client.recv(4096)
        if not chunk:
            return client.close()
        head += chunk
    target = head.split(b' ')[1].decode()
    up = socket.create_connection(('127.0.0.1', int(target.rsplit(':', 1)[1])))
    client.sendall(b'HTTP/1.1 200 Connection established\r\n\r\n')

    def pump(a, b):
        try:
            while True:
                data = a.recv(65536)
                if not data:
                    break
                b.sendall(data)
        except OSError:
            pass
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    threading.Thread(target=pump, args=(client, up), daemon=True).start()
    pump(up, client)


def main():
    d = sys.argv[1]
    trusted = serve(d + '/server.pem', d + '/server.key')
    stranger = serve(d + '/stranger.pem', d + '/stranger.key')
    old = serve(d + '/server.pem', d + '/server.key', tls11=True)
    certask = serve(d + '/server.pem', d + '/server.key', ask_client_cert=d + '/ca.pem')
    decoy = socket.socket(socket.AF_INET6)
    decoy.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    decoy.bind(('::1', trusted))
    decoy.listen(16)

    def reset_all():
        while True:
            c, _ = decoy.accept()
            c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
            c.close()

    threading.Thread(target=reset_all, daemon=True).start()
    silent = socket.socket()
    silent.bind(('127.0.0.1', 0))
    silent.listen(16)
    held = []
    threading.Thread(target=lambda: [held.append(silent.accept()) for _ in iter(int, 1)], daemon=True).start()
    proxy = socket.socket()
    proxy.bind(('127.0.0.1', 0))
    proxy.listen(16)

    def accept_tunnels():
        while True:
            c, _ = proxy.accept()
            threading.Thread(target=tunnel, args=(c,), daemon=True).start()

    threading.Thread(target=accept_tunnels, daemon=True).start()
    with open(sys.argv[2], 'w') as f:
        f.write('%d %d %d %d %d %d\n' % (trusted, stranger, silent.getsockname()[1], old, proxy.getsockname()[1],
                                          certask))
    threading.Event().wait()


main()

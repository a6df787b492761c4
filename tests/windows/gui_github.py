#!/usr/bin/env python3
"""GitHub's web, API and download origins as the client's updater meets them
in the GUI test, on port 443 of the loopback address ADDR that the test's
hosts file gives those names:

  gui_github.py CERT KEY ADDR REPO TAG SETUP_EXE READY

publishes one Windows 7 release TAG of REPO ("owner/name") whose installer is
SETUP_EXE (served under its own file name), with the manifest beside it.
Writes "ready" to READY once it listens; runs until killed."""
import hashlib, http.server, json, os, socketserver, ssl, sys, urllib.parse

cert, key, addr, repo, tag, setup_exe, ready = sys.argv[1:8]
installer = open(setup_exe, 'rb').read()
name = os.path.basename(setup_exe)
sha = hashlib.sha256(installer).hexdigest()
version = tag.removeprefix('win7-').removeprefix('v')
web = 'https://github.com/'
download = f'{web}{repo}/releases/download/{tag}/'
manifest = json.dumps({'tag': tag, 'version': version, 'deskapp': {
    'filename': name, 'size': len(installer), 'sha256': sha, 'version': version,
    'originUrl': download + name}}).encode()
listing = json.dumps([{'tag_name': tag, 'draft': False, 'prerelease': False,
                       'html_url': f'{web}{repo}/releases/tag/{tag}',
                       'assets': [{'name': name, 'size': len(installer), 'digest': 'sha256:' + sha,
                                   'browser_download_url': download + name}]}]).encode()
files = {
    ('github.com', f'/{repo}/releases/latest/download/manifest.json'): manifest,
    ('github.com', f'/{repo}/releases/download/{tag}/manifest.json'): manifest,
    ('github.com', f'/{repo}/releases/download/{tag}/{name}'): installer,
    ('api.github.com', f'/repos/{repo}/releases?per_page=30'): listing,
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def answer(self, body_too):
        # The client's IPv4 relay hands requests on in absolute form.
        target = urllib.parse.urlsplit(self.path)
        host = (target.hostname or (self.headers.get('Host') or '').split(':')[0]).lower()
        path = target.path + ('?' + target.query if target.query else '')
        body = files.get((host, path))
        if body is None:
            self.send_response(404)
            self.send_header('Content-Length', '0')
            self.send_header('Connection', 'close')
            self.end_headers()
            return
        self.send_response(200)
        self.send_header('Content-Type', 'application/octet-stream')
        self.send_header('Content-Length', str(len(body)))
        self.send_header('Connection', 'close')
        self.end_headers()
        if body_too:
            self.wfile.write(body)

    def do_GET(self):
        self.answer(True)

    def do_HEAD(self):
        self.answer(False)

    def log_message(self, fmt, *args):
        sys.stderr.write('%s %s\n' % (self.headers.get('Host'), fmt % args))


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
tls.minimum_version = ssl.TLSVersion.TLSv1_2
tls.load_cert_chain(cert, key)
server = Server((addr, 443), Handler)
server.socket = tls.wrap_socket(server.socket, server_side=True)
with open(ready, 'w') as f:
    f.write('ready\n')
server.serve_forever()

"""A local HTTPS setup server for development and tests.

Serves the files of a directory under https://<host>:8888/setup/ with a certificate made for the
run (clients trust it through REQUESTS_CA_BUNDLE). Run as a program for the demo, or use
SetupServer from tests. Runs on CPython 3.8 and later.
"""
import argparse
import functools
import http.server
import os
import ssl
import subprocess
import sys
import threading

PORT = 8888
PREFIX = "/setup/"


def make_certificate(directory, host="localhost"):
    """Creates a self-signed certificate for host, localhost and 127.0.0.1; returns (cert, key)."""
    cert = os.path.join(directory, "setup-server.crt")
    key = os.path.join(directory, "setup-server.key")
    names = ["DNS:localhost", "IP:127.0.0.1"]
    if host not in ("localhost", "127.0.0.1"):
        names.insert(0, "DNS:" + host)
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "2", "-subj", "/CN=" + host,
         "-addext", "subjectAltName=" + ",".join(names),
         "-keyout", key, "-out", cert],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


class _Handler(http.server.SimpleHTTPRequestHandler):
    """Serves <root>/<name> for GET /setup/<name> and records every request path; names listed
    in the server's `errors` get that HTTP error status with an error page instead."""

    def __init__(self, *args, server_state=None, **kwargs):
        self._state = server_state
        super().__init__(*args, directory=server_state.root, **kwargs)

    def do_GET(self):
        self._state.requests.append(self.path)
        if not self.path.startswith(PREFIX) or "/" in self.path[len(PREFIX):]:
            self.send_error(404)
            return
        name = self.path[len(PREFIX):]
        if name in self._state.errors:
            self.send_error(self._state.errors[name])
            return
        self.path = "/" + name
        super().do_GET()

    def log_message(self, format, *args):
        if self._state.verbose:
            sys.stderr.write("setup server: " + (format % args) + "\n")


class SetupServer:
    """HTTPS server on 127.0.0.1:8888 in a background thread, serving the files in root."""

    def __init__(self, root, cert, key, verbose=False):
        self.root = root
        self.requests = []
        self.errors = {}
        self.verbose = verbose
        handler = functools.partial(_Handler, server_state=self)
        http.server.ThreadingHTTPServer.allow_reuse_address = True
        self._httpd = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self._httpd.socket = context.wrap_socket(self._httpd.socket, server_side=True)
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._httpd.shutdown()
        self._httpd.server_close()
        self._thread.join()
        return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root", help="directory whose files are served under /setup/")
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--ready-file", help="created once the server accepts connections")
    args = parser.parse_args()
    with SetupServer(args.root, args.cert, args.key, verbose=True):
        if args.ready_file:
            open(args.ready_file, "w").close()
        threading.Event().wait()


if __name__ == "__main__":
    main()

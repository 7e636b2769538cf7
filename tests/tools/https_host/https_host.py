#!/usr/bin/env python3
"""A local HTTPS stand-in for the maker's web host, for tests and the demo.

    https_host.py --dir STATE_DIR [--port 0] [--firmware FILE] [--notes FILE] [--self-signed]
                  [--stop-on-stdin-eof]

--dir STATE_DIR   where the certificates, routes.json and requests.log live. The
                  first start makes a test CA (ca.pem, ca.key) and a server
                  certificate for 127.0.0.1 and localhost signed by it; later
                  starts reuse them (and renew them when they are about to expire).
--port N          port on 127.0.0.1; 0 (the default) picks a free one.
--firmware FILE   served as /files/firmware/Orvel.dfu. Without it a 64 KiB image
                  with a correct DFU suffix is made at start (virtual_orvel's
                  make_firmware.py, seed 1) as STATE_DIR/Orvel.dfu.
--notes FILE      served as /files/firmware/Orvel_fw_releasenotes.txt; without it
                  a short built-in text.
--self-signed     present a server certificate from another CA (untrusted-ca.pem)
                  that no client trusts, to show a failed certificate check. ca.pem
                  is still made, so a client can trust it and still be refused.
--stop-on-stdin-eof  stop when standard input closes: a test that starts the host
                  keeps it open, so a test process that crashes takes the host along.

Once listening it prints one line "READY <port>" on stdout. SIGTERM or SIGINT
stops it. It only ever listens on 127.0.0.1.

STATE_DIR/routes.json, read afresh on every request, overrides the default
routes, so a test changes the answers between requests without a restart:

    { "/files/firmware/Orvel.dfu": {
        "status": 200,                 # default 200
        "body_file": "fw.bin",         # or "body_text" (UTF-8) or "body_b64";
                                       #   a relative file is taken from STATE_DIR
        "headers": {"Content-Type": "text/plain; charset=latin1"},
        "omit_content_type": true,     # send no Content-Type at all
        "gzip": true,                  # gzip the body (Content-Encoding: gzip) when the
                                       #   request's Accept-Encoding allows it, as a CDN would;
                                       #   "always": even when it does not
        "cut_after": 100,              # announce the full length, close after 100 bytes
        "omit_content_length": true,   # send no Content-Length; the body ends when the
                                       #   connection closes (after cut_after bytes, if set)
        "drip": {"bytes": 10, "every_ms": 200},  # send the body a few bytes at a time
        "hold_while": "hold"           # answer only once STATE_DIR/hold is gone (at most
                                       #   HOLD_LIMIT seconds): the client waits meanwhile
    } }

Content-Type defaults to "text/plain; charset=utf-8" for body_text and to
application/octet-stream otherwise. Content-Length is always the real body length
unless "headers" sets one (which may then differ from the body sent) or
"omit_content_length" leaves it out. Routes match the path without its query.

Each request is appended to STATE_DIR/requests.log as "METHOD<TAB>TARGET<TAB>STATUS",
TARGET exactly as the client sent it, written before the answer is sent so that
a client that has its answer can already read its line.
"""

import argparse
import base64
import gzip
import http.server
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "virtual_orvel"))
sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
import make_firmware  # noqa: E402

FIRMWARE_PATH = "/files/firmware/Orvel.dfu"
NOTES_PATH = "/files/firmware/Orvel_fw_releasenotes.txt"
DEFAULT_NOTES = "Orvel firmware 2.1.0\n\n- Faster start-up\n- Fixes a rare USB reconnect issue\n"
CHUNK = 256 * 1024
HOLD_LIMIT = 120
VALID_DAYS = 30
# Renewed when it would expire within a day, so a reused state dir never serves an expired one.
RENEW_SECONDS = 86400


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def still_valid(cwd, cert):
    path = os.path.join(cwd, cert)
    if not os.path.exists(path):
        return False
    result = subprocess.run(["openssl", "x509", "-in", path, "-noout", "-checkend", str(RENEW_SECONDS)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return result.returncode == 0


def make_ca(cwd, name, common_name):
    openssl("req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.pem", "-days", str(VALID_DAYS),
            "-subj", f"/O=Orvel tests/CN={common_name}",
            "-addext", "basicConstraints=critical,CA:TRUE,pathlen:0",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            "-addext", "subjectKeyIdentifier=hash", cwd=cwd)


def make_server_cert(cwd, ca, name):
    extensions = os.path.join(cwd, f"{name}.ext")
    with open(extensions, "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                "subjectKeyIdentifier=hash\n"
                "authorityKeyIdentifier=keyid\n")
    openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", "/O=Orvel tests/CN=127.0.0.1",
            cwd=cwd)
    openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca}.pem", "-CAkey", f"{ca}.key",
            "-set_serial", str(int.from_bytes(os.urandom(8), "big")), "-days", str(VALID_DAYS),
            "-extfile", extensions, "-out", f"{name}.pem", cwd=cwd)
    os.remove(os.path.join(cwd, f"{name}.csr"))


def ensure_certificates(cwd, ca, server, common_name):
    """The server certificate signed by CA, made or renewed as needed; returns its files."""
    if not still_valid(cwd, f"{ca}.pem"):
        make_ca(cwd, ca, common_name)
        make_server_cert(cwd, ca, server)
    elif not still_valid(cwd, f"{server}.pem"):
        make_server_cert(cwd, ca, server)
    return os.path.join(cwd, f"{server}.pem"), os.path.join(cwd, f"{server}.key")


class Route:
    def __init__(self, status=200, body=b"", path=None, content_type="application/octet-stream",
                 headers=None, cut_after=None, omit_length=False, drip=None, hold=None):
        self.status = status
        self.body = body          # bytes, used when path is None
        self.path = path          # a file streamed in chunks
        self.content_type = content_type
        self.headers = headers or {}
        self.cut_after = cut_after
        self.omit_length = omit_length
        self.drip = drip            # (bytes, seconds) or None
        self.hold = hold            # a file whose removal lets the answer go

    def wait_for_release(self):
        waited = 0.0
        while self.hold and os.path.exists(self.hold) and waited < HOLD_LIMIT:
            time.sleep(0.05)
            waited += 0.05

    def length(self):
        return os.path.getsize(self.path) if self.path else len(self.body)

    def chunks(self):
        if self.path is None:
            for start in range(0, len(self.body), CHUNK):
                yield self.body[start:start + CHUNK]
            return
        with open(self.path, "rb") as f:
            while chunk := f.read(CHUNK):
                yield chunk


def accepts_gzip(accept_encoding):
    for item in (accept_encoding or "").split(","):
        coding, *params = [part.strip() for part in item.split(";")]
        weight = 1.0
        for param in params:
            name, _, value = param.partition("=")
            if name.strip().lower() == "q":
                try:
                    weight = float(value)
                except ValueError:
                    weight = 0.0
        if coding.lower() in ("gzip", "x-gzip", "*") and weight > 0:
            return True
    return False


def scripted_route(entry, state_dir, accept_encoding):
    content_type = "application/octet-stream"
    path, body = None, b""
    if "body_file" in entry:
        path = os.path.join(state_dir, entry["body_file"])
    elif "body_text" in entry:
        body = entry["body_text"].encode("utf-8")
        content_type = "text/plain; charset=utf-8"
    elif "body_b64" in entry:
        body = base64.b64decode(entry["body_b64"])
    if entry.get("omit_content_type"):
        content_type = None
    headers = dict(entry.get("headers", {}))
    if entry.get("gzip") == "always" or (entry.get("gzip") is True and accepts_gzip(accept_encoding)):
        if path is not None:
            with open(path, "rb") as f:
                body, path = f.read(), None
        body = gzip.compress(body)
        headers.setdefault("Content-Encoding", "gzip")
    drip = entry.get("drip")
    if drip:
        drip = (int(drip["bytes"]), float(drip["every_ms"]) / 1000.0)
    hold = os.path.join(state_dir, entry["hold_while"]) if "hold_while" in entry else None
    return Route(int(entry.get("status", 200)), body, path, content_type,
                 headers, entry.get("cut_after"), bool(entry.get("omit_content_length")), drip, hold)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "OrvelTestHost/1"

    def route(self):
        state_dir = self.server.state_dir
        path = self.path.split("?", 1)[0]
        routes_file = os.path.join(state_dir, "routes.json")
        if os.path.exists(routes_file):
            with open(routes_file, encoding="utf-8") as f:
                scripted = json.load(f)
            if path in scripted:
                return scripted_route(scripted[path], state_dir, self.headers.get("Accept-Encoding"))
        if path == FIRMWARE_PATH:
            return Route(path=self.server.firmware)
        if path == NOTES_PATH:
            if self.server.notes:
                return Route(path=self.server.notes, content_type="text/plain; charset=utf-8")
            return Route(body=DEFAULT_NOTES.encode(), content_type="text/plain; charset=utf-8")
        return Route(404, b"Not found\n", content_type="text/plain; charset=utf-8")

    def log_request_line(self, status):
        with self.server.log_lock, open(os.path.join(self.server.state_dir, "requests.log"), "a") as f:
            f.write(f"{self.command}\t{self.path}\t{status}\n")

    def answer(self, with_body):
        try:
            route = self.route()
        except (OSError, ValueError) as error:  # a half-written routes.json or a missing body file
            print(f"https_host: {error}", file=sys.stderr, flush=True)
            route = Route(500, f"{error}\n".encode(), content_type="text/plain; charset=utf-8")
        self.log_request_line(route.status)
        route.wait_for_release()
        self.send_response(route.status)
        names = {name.lower() for name in route.headers}
        if route.content_type and "content-type" not in names:
            self.send_header("Content-Type", route.content_type)
        if "content-length" not in names and not route.omit_length:
            self.send_header("Content-Length", str(route.length()))
        for name, value in route.headers.items():
            self.send_header(name, value)
        closes = route.cut_after is not None or route.omit_length
        if closes:
            self.send_header("Connection", "close")
        self.end_headers()
        if not with_body:
            return
        left = route.cut_after
        for chunk in route.chunks():
            if left is not None:
                chunk = chunk[:left]
                left -= len(chunk)
            if route.drip:
                self.drip(chunk, *route.drip)
            else:
                self.wfile.write(chunk)
            if left == 0:
                break
        if closes:
            self.wfile.flush()
            self.close_connection = True

    def drip(self, chunk, size, pause):
        for start in range(0, len(chunk), size):
            self.wfile.write(chunk[start:start + size])
            self.wfile.flush()
            time.sleep(pause)

    def do_GET(self):
        self.answer(with_body=True)

    def do_HEAD(self):
        self.answer(with_body=False)

    def log_message(self, format, *args):
        pass  # requests.log has what tests need; stderr stays for real faults


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, port, context, state_dir, firmware, notes):
        self.context = context
        self.state_dir = state_dir
        self.firmware = firmware
        self.notes = notes
        self.log_lock = threading.Lock()
        super().__init__(("127.0.0.1", port), Handler)

    def finish_request(self, request, client_address):
        # The handshake runs here, on the connection's own thread, so a client that stalls
        # or refuses the certificate never holds up the others.
        request.settimeout(30)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        if isinstance(error, (ConnectionError, ssl.SSLError, socket.timeout)):
            return  # the client went away; expected in tests that cut or refuse
        super().handle_error(request, client_address)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dir", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--firmware")
    parser.add_argument("--notes")
    parser.add_argument("--self-signed", action="store_true")
    parser.add_argument("--stop-on-stdin-eof", action="store_true")
    args = parser.parse_args(argv)

    state_dir = os.path.abspath(args.dir)
    os.makedirs(state_dir, exist_ok=True)
    cert, key = ensure_certificates(state_dir, "ca", "server", "Orvel Test CA")
    if args.self_signed:
        cert, key = ensure_certificates(state_dir, "untrusted-ca", "untrusted-server",
                                        "Untrusted Orvel Test CA")

    firmware = os.path.abspath(args.firmware) if args.firmware else os.path.join(state_dir, "Orvel.dfu")
    if not args.firmware:
        with open(firmware, "wb") as f:
            f.write(make_firmware.firmware(64 * 1024, 1))
    notes = os.path.abspath(args.notes) if args.notes else None

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = Server(args.port, context, state_dir, firmware, notes)

    def stop(signum, frame):
        # shutdown() waits for serve_forever to return, so it must not run on its thread.
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    if args.stop_on_stdin_eof:
        def watch_stdin():
            # The raw descriptor: a buffered reader's lock would trouble interpreter exit.
            while os.read(sys.stdin.fileno(), 4096):
                pass
            server.shutdown()
        threading.Thread(target=watch_stdin, daemon=True).start()
    print(f"READY {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

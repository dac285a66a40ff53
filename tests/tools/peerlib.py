"""Common frame of the loopback test peers (python3 standard library only).

Every peer:
  * binds 127.0.0.1 on a port chosen by the OS and prints that port as the
    first line of stdout (nothing else is ever printed there);
  * serves until killed, until its parent process goes away, or until
    --lifetime seconds have passed (default 900), whichever comes first;
  * reads its mode from --mode, overridden by the first line of the
    --control FILE when that file exists and is not empty (re-read on every
    request, so a test can switch the mode while the port stays the same);
    a mode is a list of words separated by blanks or commas, e.g. "slow rogue";
  * appends one line per request to --log FILE (see log_request);
  * with --auth USER:PASS answers 401 (407 for the proxy) without matching
    basic credentials;
  * sleeps --slow-seconds (default 6) before answering in mode "slow".

Log line format (tab separated, one request per line):
    METHOD <TAB> TARGET <TAB> NOTE <TAB> BODY_HEX <TAB> Header: value <TAB> ...
NOTE is a short outcome word chosen by the peer ("ok", "denied", "auth", ...).
"""
import argparse
import base64
import http.server
import os
import sys
import threading
import time

MAX_BODY = 16 * 1024 * 1024


def arg_parser(description, default_mode):
    p = argparse.ArgumentParser(description=description)
    p.add_argument("--mode", default=default_mode)
    p.add_argument("--control", help="file whose first line overrides --mode")
    p.add_argument("--log", help="append one line per request to this file")
    p.add_argument("--auth", help="USER:PASS required as basic credentials")
    p.add_argument("--slow-seconds", type=float, default=6.0)
    p.add_argument("--lifetime", type=float, default=900.0)
    return p


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 30  # socket timeout per connection
    args = None   # set by serve()
    log_lock = threading.Lock()

    def log_message(self, fmt, *a):  # keep stdout/stderr quiet
        pass

    # ---- helpers for the peers ----
    def mode(self):
        words = self.args.mode
        if self.args.control:
            try:
                with open(self.args.control) as f:
                    first = f.readline().strip()
                if first:
                    words = first
            except OSError:
                pass
        return set(words.replace(",", " ").split())

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        if n < 0 or n > MAX_BODY:
            raise ValueError("body too large")
        data = b""
        while len(data) < n:
            chunk = self.rfile.read(n - len(data))
            if not chunk:
                break
            data += chunk
        return data

    def log_request_line(self, note, body=b""):
        if not self.args.log:
            return
        hdrs = ["%s: %s" % (k, v.replace("\t", " ")) for k, v in self.headers.items()]
        line = "\t".join([self.command, self.path.replace("\t", " "), note, body.hex()] + hdrs)
        with self.log_lock:
            with open(self.args.log, "a") as f:
                f.write(line + "\n")

    def send(self, code, ctype, body, extra=None):
        self.send_response(code)
        if ctype:
            self.send_header("Content-Type", ctype)
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD" and body:
            self.wfile.write(body)
        self.close_connection = True

    def credentials_ok(self, header="Authorization"):
        if not self.args.auth:
            return True
        want = "Basic " + base64.b64encode(self.args.auth.encode()).decode()
        return self.headers.get(header, "") == want

    def maybe_slow(self, mode):
        if "slow" in mode:
            time.sleep(self.args.slow_seconds)


def _watchdog(parent, deadline):
    while True:
        if os.getppid() != parent or time.monotonic() > deadline:
            os._exit(0)
        time.sleep(0.3)


def serve(handler_class, args):
    handler_class.args = args
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler_class)
    server.daemon_threads = True
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()
    threading.Thread(target=_watchdog,
                     args=(os.getppid(), time.monotonic() + args.lifetime),
                     daemon=True).start()
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass

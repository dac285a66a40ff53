#!/usr/bin/env python3
"""Loopback CRL distribution point (static files over plain HTTP GET).

    crl_server.py --dir DIR [--mode MODE] [--control FILE] [--log FILE]

Serves DIR/<name> for GET /<name> (only the last path component is used, so
nothing outside DIR is reachable). Common options: see peerlib.py.
Modes (words, combinable with "slow"):
    normal        the file asked for (404 when absent)
    serve=NAME    DIR/NAME whatever was asked for, e.g. "serve=rogue.crl"
    empty         200 with an empty body
    notfound      404
    error         500
    slow          sleep --slow-seconds first
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402


class CrlHandler(peerlib.Handler):
    def do_GET(self):
        mode = self.mode()
        self.log_request_line("ok")
        self.maybe_slow(mode)
        if "empty" in mode:
            return self.send(200, "application/pkix-crl", b"")
        if "notfound" in mode:
            return self.send(404, "text/plain", b"not found\n")
        if "error" in mode:
            return self.send(500, "text/plain", b"error\n")
        name = os.path.basename(self.path.split("?", 1)[0])
        for w in mode:
            if w.startswith("serve="):
                name = os.path.basename(w[len("serve="):])
        path = os.path.join(self.args.dir, name)
        if not name or not os.path.isfile(path):
            return self.send(404, "text/plain", b"not found\n")
        with open(path, "rb") as f:
            data = f.read()
        self.send(200, "application/pkix-crl", data)

    do_HEAD = do_GET


if __name__ == "__main__":
    p = peerlib.arg_parser("loopback CRL server", "normal")
    p.add_argument("--dir", required=True)
    peerlib.serve(CrlHandler, p.parse_args())

#!/usr/bin/env python3
"""Loopback HTTP proxy stand-in for proxy tests.

    proxy_server.py [--mode MODE] [--control FILE] [--log FILE] [--auth USER:PASS]

Forwards plain-HTTP GET, POST and HEAD requests whose target is an absolute
URI http://127.0.0.1:PORT/... (or http://localhost:PORT/...) to that
loopback address and relays the answer. Any other host is refused with 403
and never contacted; CONNECT is refused with 405. With --auth the request
must carry "Proxy-Authorization: Basic ..." with those credentials, else 407.
Every request is logged (see peerlib.py) with NOTE one of: ok, denied
(not a loopback target), auth (credentials missing or wrong), badtarget
(not an absolute http URI), upstream (target unreachable, answered 502),
connect.
Modes: normal (default); refuse (answer 403 to everything); slow.
"""
import http.client
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402

HOP = {"connection", "proxy-connection", "proxy-authorization", "keep-alive",
       "te", "trailers", "transfer-encoding", "upgrade"}


class ProxyHandler(peerlib.Handler):
    def forward(self):
        body = self.read_body() if self.command == "POST" else b""
        mode = self.mode()
        u = urllib.parse.urlsplit(self.path)
        if u.scheme != "http" or not u.hostname:
            self.log_request_line("badtarget", body)
            return self.send(400, "text/plain", b"absolute http URI expected\n")
        if not self.credentials_ok("Proxy-Authorization"):
            self.log_request_line("auth", body)
            return self.send(407, "text/plain", b"proxy auth\n",
                             {"Proxy-Authenticate": 'Basic realm="proxy"'})
        if u.hostname not in ("127.0.0.1", "localhost") or "refuse" in mode:
            self.log_request_line("denied", body)
            return self.send(403, "text/plain", b"only loopback targets\n")
        self.maybe_slow(mode)
        headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP}
        headers["Connection"] = "close"
        target = u.path or "/"
        if u.query:
            target += "?" + u.query
        try:
            conn = http.client.HTTPConnection("127.0.0.1", u.port or 80, timeout=30)
            conn.request(self.command, target, body=body or None, headers=headers)
            r = conn.getresponse()
            data = r.read()
            ctype = r.getheader("Content-Type")
            status = r.status
            conn.close()
        except OSError:
            self.log_request_line("upstream", body)
            return self.send(502, "text/plain", b"upstream unreachable\n")
        self.log_request_line("ok", body)
        self.send(status, ctype, data)

    do_GET = forward
    do_POST = forward
    do_HEAD = forward

    def do_CONNECT(self):
        self.log_request_line("connect")
        self.send(405, "text/plain", b"CONNECT not supported\n")


if __name__ == "__main__":
    peerlib.serve(ProxyHandler, peerlib.arg_parser("loopback HTTP proxy", "normal").parse_args())

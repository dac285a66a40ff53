#!/usr/bin/env python3
"""Loopback RFC 3161 time-stamping authority around `openssl ts -reply`.

    tsa_server.py --pki PKIDIR [--mode MODE] [--control FILE] [--log FILE]
                  [--auth USER:PASS] [--slow-seconds S]

PKIDIR is an output directory of make_pki.sh (signer certs/tsa.pem, key
keys/tsa.key, configuration tsa/tsa.cnf; read on every request). Answers
POST with a TimeStampReq body (application/timestamp-query) with a
TimeStampResp (application/timestamp-reply). With --auth a request without
the matching basic credentials gets HTTP 401. Common options: see peerlib.py.

Modes: one base word, optionally combined with modifier words.
  base:
    normal        (default) status granted (0) and a token over the request's
                  imprint; the TSA certificate is in the token when the
                  request's certReq is TRUE (openssl's rule)
    reject        status rejection (2) with failInfo badRequest, no token
    waiting       status waiting (3), no token
    grantedmods   status grantedWithMods (1) but carrying a valid token
    wrongimprint  granted, but the token is made for a different digest
                  (every imprint byte inverted)
    empty         HTTP 200 with an empty body
    garbage       HTTP 200 with bytes that are not DER
    error         HTTP 500 with an empty body
    silent        reads the request and never answers (the connection
                  stays open until the client gives up)
  modifiers:
    chain         the token also carries the CA certificates (subca, root)
                  and an ESS certificate ID chain
    nocerts       no certificates in the token (certReq is removed from the
                  request before openssl sees it)
    slow          sleep --slow-seconds before answering
    sha384, sha512  the TSA signs the token with that digest instead of
                  SHA-256 (`openssl ts -reply -sha512`)
    badsig        the last byte of the reply is flipped: with openssl's
                  layout that is the last byte of the token's signature
                  value, so the token no longer verifies ("signature
                  failure") while everything else in it stays readable
    noess, noattrs, badcerthash, wrongctype, othercert, foreigntsa
                  the token openssl made, signed again in that shape
                  (ts_variants.py)
"""
import os
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import derlite  # noqa: E402
import peerlib  # noqa: E402
import ts_variants  # noqa: E402

REPLY_TYPE = "application/timestamp-reply"
OPENSSL_LOCK = threading.Lock()  # openssl ts updates its serial file


def rewrite_request(req, drop_cert_req, invert_imprint):
    """Re-encodes a TimeStampReq, optionally without certReq and/or with the
    hashedMessage bytes inverted."""
    _, _, content, _ = derlite.parse(req)
    out = []
    for child in derlite.children(content):
        tag, hl, inner, _ = derlite.parse(child)
        if tag == 0x01 and drop_cert_req:
            continue
        if tag == 0x30 and invert_imprint and not out[1:]:
            # messageImprint: SEQUENCE { AlgorithmIdentifier, OCTET STRING }
            alg, digest = derlite.children(inner)
            _, _, dig, _ = derlite.parse(digest)
            child = derlite.tlv(0x30, alg + derlite.tlv(0x04, bytes(b ^ 0xFF for b in dig)))
        out.append(child)
    return derlite.tlv(0x30, b"".join(out))


class TsaHandler(peerlib.Handler):
    def do_POST(self):
        body = self.read_body()
        mode = self.mode()
        if not self.credentials_ok():
            self.log_request_line("auth", body)
            return self.send(401, "text/plain", b"auth\n",
                             {"WWW-Authenticate": 'Basic realm="tsa"'})
        self.log_request_line("ok", body)
        if "silent" in mode:
            # Holds the connection without a word; the server's lifetime
            # ends it at the latest.
            threading.Event().wait(self.args.lifetime)
            return
        self.maybe_slow(mode)
        if "empty" in mode:
            return self.send(200, REPLY_TYPE, b"")
        if "garbage" in mode:
            return self.send(200, REPLY_TYPE, b"\x01\x02 not a time-stamp reply")
        if "error" in mode:
            return self.send(500, REPLY_TYPE, b"")
        if "reject" in mode:
            info = derlite.integer(2) + derlite.tlv(0x03, b"\x05\x20")  # badRequest
            return self.send(200, REPLY_TYPE, derlite.tlv(0x30, derlite.tlv(0x30, info)))
        if "waiting" in mode:
            return self.send(200, REPLY_TYPE, derlite.ts_response(3))
        try:
            query = rewrite_request(body, "nocerts" in mode, "wrongimprint" in mode)
        except (ValueError, IndexError):
            return self.send(200, REPLY_TYPE, derlite.ts_response(2))
        pki = self.args.pki
        section = "tsa_chain" if "chain" in mode else "tsa_signer"
        with tempfile.TemporaryDirectory() as d:
            qf, rf = os.path.join(d, "q.der"), os.path.join(d, "r.der")
            with open(qf, "wb") as f:
                f.write(query)
            cmd = ["openssl", "ts", "-reply", "-config", os.path.join(pki, "tsa", "tsa.cnf"),
                   "-section", section, "-queryfile", qf, "-out", rf]
            cmd += ["-" + d for d in ("sha384", "sha512") if d in mode]
            with OPENSSL_LOCK:
                r = subprocess.run(cmd, capture_output=True, timeout=30)
            if r.returncode != 0 or not os.path.exists(rf):
                return self.send(200, REPLY_TYPE, derlite.ts_response(2))
            with open(rf, "rb") as f:
                resp = f.read()
        if "grantedmods" in mode:
            resp = derlite.ts_response(1, resp)
        for shape in ts_variants.SHAPES:
            if shape in mode:
                resp = ts_variants.reshape(resp, pki, shape, self.args.auth or "")
        if "badsig" in mode:
            resp = resp[:-1] + bytes([resp[-1] ^ 0x01])
        self.send(200, REPLY_TYPE, resp)

    def do_GET(self):
        self.log_request_line("ok")
        self.send(405, "text/plain", b"POST a TimeStampReq\n")


if __name__ == "__main__":
    p = peerlib.arg_parser("loopback time-stamping authority", "normal")
    p.add_argument("--pki", required=True)
    peerlib.serve(TsaHandler, p.parse_args())

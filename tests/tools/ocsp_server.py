#!/usr/bin/env python3
"""Loopback OCSP responder around `openssl ocsp -index`.

    ocsp_server.py --pki PKIDIR [--mode MODE] [--control FILE] [--log FILE]

PKIDIR is an output directory of make_pki.sh; its files are read on every
request, so the peer may be started before the PKI is made (which is how the
responder's port gets into the certificates). Answers POST with an
application/ocsp-request body, and GET /<base64 request> (RFC 6960 A.1),
with application/ocsp-response. Common options: see peerlib.py.

Modes: one base word, optionally combined with modifier words.
  base:
    ca         (default) signed by the issuing CA itself (subca)
    delegated  signed by the delegated responder certificate "ocsp"
               (OCSPSigning EKU), which is included in the response
    rogue      signed by the unrelated "rogue" key/certificate (its subject
               equals the CA's): a forged answer a client must ignore
    unknown    every certificate answered "unknown" (validly CA-signed)
    trylater   responseStatus tryLater (3), no responseBytes
    internal   responseStatus internalError (2)
    unauth     responseStatus unauthorized (6)
    empty      HTTP 200 with an empty body
    garbage    HTTP 200 with bytes that are not DER
    error      HTTP 500
  modifiers:
    slow       sleep --slow-seconds before answering
    sha1       sign with SHA-1 instead of SHA-256 (openssl -rmd sha1)
    nocerts    no certificates in the response (-resp_no_certs)
    keyid      responder ID by key hash instead of by name (-resp_key_id)
Requests to the path /rsa4096 (POST /rsa4096, GET /rsa4096/<base64>) are
answered for the 4096-bit hierarchy: index ca4096/index.txt, CA ca4096,
signed by ca4096 ("delegated": by ocsp4096); the other modes as above.
Certificates not in the CA's index (e.g. "foreign") are answered "unknown"
by openssl itself; revoked entries carry their reason (keyCompromise,
certificateHold, none).
"""
import base64
import os
import subprocess
import sys
import tempfile
import threading
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402

OCSP_TYPE = "application/ocsp-response"
OPENSSL_LOCK = threading.Lock()


def status_only(code):
    return bytes([0x30, 0x03, 0x0A, 0x01, code])


class OcspHandler(peerlib.Handler):
    def answer(self, req, big=False):
        mode = self.mode()
        self.maybe_slow(mode)
        if not self.credentials_ok():
            return self.send(401, "text/plain", b"auth\n",
                             {"WWW-Authenticate": 'Basic realm="ocsp"'})
        for word, code in (("trylater", 3), ("internal", 2), ("unauth", 6)):
            if word in mode:
                return self.send(200, OCSP_TYPE, status_only(code))
        if "empty" in mode:
            return self.send(200, OCSP_TYPE, b"")
        if "garbage" in mode:
            return self.send(200, OCSP_TYPE, b"\x01\x02 not an OCSP response")
        if "error" in mode:
            return self.send(500, "text/plain", b"error\n")
        pki = self.args.pki
        suffix = "4096" if big else ""
        index = os.path.join(pki, "ca4096" if big else "ca", "index.txt")
        ca = os.path.join(pki, "certs", "ca4096.pem" if big else "subca.pem")
        signer, key = ca, os.path.join(pki, "keys", "ca4096.key" if big else "subca.key")
        if "delegated" in mode:
            signer = os.path.join(pki, "certs", "ocsp%s.pem" % suffix)
            key = os.path.join(pki, "keys", "ocsp%s.key" % suffix)
        elif "rogue" in mode:
            signer = os.path.join(pki, "certs", "rogue.pem")
            key = os.path.join(pki, "keys", "rogue.key")
        if "unknown" in mode:
            ca = os.path.join(pki, "certs", "foreignca.pem")  # matches nothing
        with tempfile.TemporaryDirectory() as d:
            reqf, respf = os.path.join(d, "req.der"), os.path.join(d, "resp.der")
            with open(reqf, "wb") as f:
                f.write(req)
            cmd = ["openssl", "ocsp", "-index", index,
                   "-CA", ca, "-rsigner", signer, "-rkey", key,
                   "-reqin", reqf, "-respout", respf, "-ndays", "1"]
            if "sha1" in mode:
                cmd += ["-rmd", "sha1"]
            if "nocerts" in mode:
                cmd += ["-resp_no_certs"]
            if "keyid" in mode:
                cmd += ["-resp_key_id"]
            with OPENSSL_LOCK:
                r = subprocess.run(cmd, capture_output=True, timeout=30)
            if r.returncode != 0 or not os.path.exists(respf):
                # a request openssl cannot parse: malformedRequest (1)
                return self.send(200, OCSP_TYPE, status_only(1))
            with open(respf, "rb") as f:
                return self.send(200, OCSP_TYPE, f.read())

    def do_POST(self):
        body = self.read_body()
        self.log_request_line("ok", body)
        self.answer(body, self.path.split("?", 1)[0].rstrip("/") == "/rsa4096")

    def do_GET(self):
        self.log_request_line("ok")
        path = self.path.lstrip("/")
        big = path.startswith("rsa4096/")
        if big:
            path = path[len("rsa4096/"):]
        b64 = urllib.parse.unquote(path)
        try:
            req = base64.b64decode(b64, validate=False)
        except ValueError:
            req = b""
        self.answer(req, big)


if __name__ == "__main__":
    p = peerlib.arg_parser("loopback OCSP responder", "ca")
    p.add_argument("--pki", required=True)
    peerlib.serve(OcspHandler, p.parse_args())

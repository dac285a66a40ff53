#!/usr/bin/env python3
"""Tiny DER reader/writer for the test peers (python3 standard library only).

As a module:
    parse(data) -> (tag, header_len, content_bytes, total_len) of the first value
    children(content) -> list of raw child values (bytes) of a constructed value
    tlv(tag, content) -> bytes of one DER value
    pem_der(path) -> DER bytes of the first PEM block of a file
    integer(n) -> DER INTEGER
    sign_sha256(tbs, keyfile) -> RSA PKCS#1 v1.5 SHA-256 signature via openssl

As a command:
    derlite.py resign IN.der KEY.pem OUT.der
        Re-signs a CRL or certificate (SEQUENCE { tbs, algId, BIT STRING })
        over its unchanged tbs with another key (sha256WithRSAEncryption):
        makes forged objects whose signature must not verify.
    derlite.py pem2der IN.pem OUT.der [IN.pem OUT.der ...]
        Writes the DER of the first PEM block of each input (certificates,
        CRLs, PKCS#8 "PRIVATE KEY"): one process instead of one openssl each.
    derlite.py tsresp STATUS OUT.der [TOKEN_RESPONSE.der|-] [TEXT]
        Writes a TimeStampResp with PKIStatus STATUS; with a response file,
        its token is kept and only the status is replaced ("-": none). TEXT
        becomes the statusString (one UTF8String). STATUS "raw:HEX" writes
        the INTEGER's content octets as given (02 02 00 00: not DER).
    derlite.py wrap TAG IN OUT
        Writes IN's bytes as the content of one value of tag TAG (hex):
        "wrap 04 token.tst wrapped.der" puts a token in an OCTET STRING.
"""
import base64
import os
import subprocess
import sys
import tempfile


def parse(data, pos=0):
    """Returns (tag, header_len, content, total_len) of the value at pos."""
    if pos + 2 > len(data):
        raise ValueError("truncated DER")
    tag = data[pos]
    n = data[pos + 1]
    hl = 2
    if n & 0x80:
        k = n & 0x7F
        if k == 0 or k > 4 or pos + 2 + k > len(data):
            raise ValueError("bad DER length")
        n = int.from_bytes(data[pos + 2:pos + 2 + k], "big")
        hl += k
    if pos + hl + n > len(data):
        raise ValueError("truncated DER")
    return tag, hl, data[pos + hl:pos + hl + n], hl + n


def children(content):
    out = []
    pos = 0
    while pos < len(content):
        _, _, _, total = parse(content, pos)
        out.append(content[pos:pos + total])
        pos += total
    return out


def length(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


def tlv(tag, content):
    return bytes([tag]) + length(len(content)) + content


def integer(n):
    b = n.to_bytes(max(1, (n.bit_length() + 8) // 8), "big", signed=True)
    return tlv(0x02, b)


def oid(dotted):
    """OBJECT IDENTIFIER of the dotted text (X.690 §8.19)."""
    arcs = [int(a) for a in dotted.split(".")]
    body = bytes([40 * arcs[0] + arcs[1]])
    for a in arcs[2:]:
        enc = [a & 0x7F]
        a >>= 7
        while a:
            enc.append(0x80 | (a & 0x7F))
            a >>= 7
        body += bytes(reversed(enc))
    return tlv(0x06, body)


SHA256_RSA = bytes.fromhex("300d06092a864886f70d01010b0500")


def sign_sha256(tbs, keyfile):
    with tempfile.TemporaryDirectory() as d:
        p = os.path.join(d, "tbs")
        with open(p, "wb") as f:
            f.write(tbs)
        return subprocess.run(["openssl", "dgst", "-sha256", "-sign", keyfile, p],
                              check=True, capture_output=True, timeout=30).stdout


def resign(inp, key, out):
    data = open(inp, "rb").read()
    _, _, content, _ = parse(data)
    tbs = children(content)[0]
    sig = sign_sha256(tbs, key)
    with open(out, "wb") as f:
        f.write(tlv(0x30, tbs + SHA256_RSA + tlv(0x03, b"\x00" + sig)))


def pem_der(inp):
    """The DER bytes of the first PEM block of the file inp."""
    lines = open(inp).read().splitlines()
    begin = next(i for i, l in enumerate(lines) if l.startswith("-----BEGIN "))
    end = next(i for i, l in enumerate(lines) if i > begin and l.startswith("-----END "))
    return base64.b64decode("".join(lines[begin + 1:end]))


def pem2der(inp, out):
    with open(out, "wb") as f:
        f.write(pem_der(inp))


def ts_response(status, response=None, text=None):
    """TimeStampResp with the given PKIStatus (and statusString text); keeps
    the token of response."""
    status_info = tlv(0x02, bytes.fromhex(status[4:])) if str(status).startswith("raw:") else integer(int(status))
    if text is not None:
        status_info += tlv(0x30, tlv(0x0C, text.encode("utf-8")))
    status_info = tlv(0x30, status_info)
    rest = b""
    if response:
        _, _, content, _ = parse(response)
        rest = b"".join(children(content)[1:])
    return tlv(0x30, status_info + rest)


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "resign":
        resign(sys.argv[2], sys.argv[3], sys.argv[4])
    elif len(sys.argv) >= 4 and len(sys.argv) % 2 == 0 and sys.argv[1] == "pem2der":
        for i in range(2, len(sys.argv), 2):
            pem2der(sys.argv[i], sys.argv[i + 1])
    elif len(sys.argv) in (4, 5, 6) and sys.argv[1] == "tsresp":
        tok = open(sys.argv[4], "rb").read() if len(sys.argv) >= 5 and sys.argv[4] != "-" else None
        text = sys.argv[5] if len(sys.argv) == 6 else None
        with open(sys.argv[3], "wb") as f:
            f.write(ts_response(sys.argv[2], tok, text))
    elif len(sys.argv) == 5 and sys.argv[1] == "wrap":
        with open(sys.argv[4], "wb") as f:
            f.write(tlv(int(sys.argv[2], 16), open(sys.argv[3], "rb").read()))
    else:
        sys.stderr.write(__doc__)
        sys.exit(2)

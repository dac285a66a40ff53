#!/usr/bin/env python3
"""Writes an ".m7m" message: a signed CMS envelope and an RFC 3161 time-stamp
reply over it, as the two parts of one MIME multipart message.

    make_m7m.py OUT.m7m --envelope ENV.p7m (--tsa URL [--stamp FILE] | --reply FILE)
                [--encoding binary|base64] [--ts-first] [--boundary TEXT]
                [--layout LAYOUT] [--save-reply FILE]
    make_m7m.py --batch FILE
        One message per line of FILE, each line the arguments above in shell
        syntax (one interpreter start for many messages).

--tsa: the reply is fetched from a time-stamping authority (the loopback
tests/tools/tsa_server.py) for `openssl ts -query -sha256 -cert` over the DER
bytes of --stamp (default: the envelope itself); --reply takes the reply
bytes from a file instead; --save-reply keeps a copy of the reply (for
`openssl ts -verify`). The envelope is any file `openssl cms -sign
-outform DER` wrote.

Message (RFC 2045, RFC 2046 §5.1, CR LF line breaks):

    MIME-Version: 1.0
    Content-Type: multipart/mixed; boundary="TEXT"

    preamble
    --TEXT
    Content-Type: application/pkcs7-mime; smime-type=signed-data; name="doc.p7m"
    Content-Transfer-Encoding: binary | base64

    <envelope>
    --TEXT
    Content-Type: application/timestamp-reply; name="doc.tsr"
    Content-Transfer-Encoding: binary | base64

    <reply>
    --TEXT--

base64 bodies are written in lines of 76 characters ending in CR LF.
--ts-first swaps the two parts. --layout breaks the message on purpose:
    ok                 (default) as above
    no-boundary        the Content-Type has no boundary parameter
    no-closing-quote   the boundary value's closing quote is missing
    two-delimiters     the closing delimiter is missing
    no-blank-line      the first part has no blank line after its headers
"""
import argparse
import base64
import email
import os
import subprocess
import sys
import tempfile
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import batchmain  # noqa: E402

LAYOUTS = ("ok", "no-boundary", "no-closing-quote", "two-delimiters", "no-blank-line")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def fetch_reply(url, stamped):
    """openssl ts -query over the file, POSTed to the TSA; the reply bytes."""
    with tempfile.TemporaryDirectory() as d:
        query = os.path.join(d, "q.tsq")
        subprocess.run(["openssl", "ts", "-query", "-data", stamped, "-sha256", "-cert", "-out", query],
                       check=True, capture_output=True)
        request = urllib.request.Request(url, data=read(query),
                                         headers={"Content-Type": "application/timestamp-query"})
        # The TSA is on 127.0.0.1: never through a proxy from the environment.
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(request, timeout=30) as reply:
            return reply.read()


def body(data, encoding):
    if encoding == "binary":
        return data
    text = base64.b64encode(data)
    return b"\r\n".join(text[i:i + 76] for i in range(0, len(text), 76))


def part(headers, data, encoding, blank_line=True):
    head = b"".join(h.encode("ascii") + b"\r\n" for h in headers)
    head += b"Content-Transfer-Encoding: " + encoding.encode("ascii") + b"\r\n"
    return head + (b"\r\n" if blank_line else b"") + body(data, encoding) + b"\r\n"


def build(args):
    envelope = read(args.envelope)
    reply = read(args.reply) if args.reply else fetch_reply(args.tsa, args.stamp or args.envelope)
    if args.save_reply:
        with open(args.save_reply, "wb") as f:
            f.write(reply)
    boundary = args.boundary.encode("ascii")
    delimiter = b"--" + boundary + b"\r\n"
    parts = [
        (["Content-Type: application/pkcs7-mime; smime-type=signed-data; name=\"doc.p7m\"",
          "Content-Disposition: attachment; filename=\"doc.p7m\""], envelope),
        (["Content-Type: application/timestamp-reply; name=\"doc.tsr\"",
          "Content-Disposition: attachment; filename=\"doc.tsr\""], reply),
    ]
    if args.ts_first:
        parts.reverse()
    if args.layout == "no-boundary":
        content_type = b"Content-Type: multipart/mixed"
    elif args.layout == "no-closing-quote":
        content_type = b"Content-Type: multipart/mixed; boundary=\"" + boundary
    else:
        content_type = b"Content-Type: multipart/mixed; boundary=\"" + boundary + b"\""
    out = b"MIME-Version: 1.0\r\n" + content_type + b"\r\n\r\n"
    out += b"This is a multi-part message in MIME format.\r\n"
    for i, (headers, data) in enumerate(parts):
        out += delimiter + part(headers, data, args.encoding, not (i == 0 and args.layout == "no-blank-line"))
    if args.layout != "two-delimiters":
        out += b"--" + boundary + b"--\r\n"
    return out


def check(data, args):
    """A well-formed message must read back through python's MIME parser
    as two parts of the declared types."""
    message = email.message_from_bytes(data)
    parts = message.get_payload()
    types = [p.get_content_type() for p in parts]
    expected = ["application/pkcs7-mime", "application/timestamp-reply"]
    if args.ts_first:
        expected.reverse()
    if not message.is_multipart() or types != expected:
        raise SystemExit("make_m7m.py: %s does not read back: %r" % (args.out, types))
    if args.encoding == "base64":
        envelope = parts[expected.index("application/pkcs7-mime")].get_payload(decode=True)
        if envelope != read(args.envelope):
            raise SystemExit("make_m7m.py: %s: envelope does not read back" % args.out)


def make(argv):
    p = argparse.ArgumentParser(description="write an .m7m message")
    p.add_argument("out")
    p.add_argument("--envelope", required=True)
    source = p.add_mutually_exclusive_group(required=True)
    source.add_argument("--tsa")
    source.add_argument("--reply")
    p.add_argument("--stamp")
    p.add_argument("--encoding", choices=("binary", "base64"), default="binary")
    p.add_argument("--ts-first", action="store_true")
    p.add_argument("--boundary", default="vantor-m7m-boundary")
    p.add_argument("--layout", choices=LAYOUTS, default="ok")
    p.add_argument("--save-reply")
    args = p.parse_args(argv)
    data = build(args)
    if args.layout == "ok":
        check(data, args)
    with open(args.out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    batchmain.run(make)

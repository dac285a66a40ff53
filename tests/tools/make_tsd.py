#!/usr/bin/env python3
"""Writes an RFC 5544 TimeStampedData (".tsd") in DER; openssl has no writer.

    make_tsd.py OUT.tsd --token TOKEN.tst [--token TOKEN2.tst ...]
                [--content FILE [--segment N]] [--data-uri URI]
                [--meta-file NAME] [--meta-type MEDIATYPE] [--hash-protected]
                [--crl CRL.der] [--metadata-out FILE]
    make_tsd.py --batch FILE
        One envelope per line of FILE, each line the arguments above in
        shell syntax (one interpreter start for many envelopes).

Output: ContentInfo { id-ct-timestampedData 1.2.840.113549.1.9.16.1.31,
[0] EXPLICIT TimeStampedData } with (RFC 5544 §2, IMPLICIT TAGS)

    TimeStampedData ::= SEQUENCE { version INTEGER { v1(1) },
        dataUri IA5String OPTIONAL, metaData MetaData OPTIONAL,
        content OCTET STRING OPTIONAL, temporalEvidence Evidence }
    MetaData ::= SEQUENCE { hashProtected BOOLEAN, fileName UTF8String OPTIONAL,
        mediaType IA5String OPTIONAL, otherMetaData Attributes OPTIONAL }
    Evidence ::= CHOICE { tstEvidence [0] TimeStampTokenEvidence, ... }
    TimeStampTokenEvidence ::= SEQUENCE SIZE(1..MAX) OF TimeStampAndCRL
    TimeStampAndCRL ::= SEQUENCE { timeStamp TimeStampToken,
                                   crl CertificateList OPTIONAL }

--token: a DER TimeStampToken (the `openssl ts -reply -token_out` output);
each one becomes a TimeStampAndCRL, in the order given. --crl adds that DER
CRL to the first entry. --content embeds the file's bytes; --segment N
writes them as a constructed OCTET STRING (tag 0x24, indefinite length) of
N-byte primitive segments, as a BER writer streaming the data would.
MetaData is written when --meta-file, --meta-type or --hash-protected is
given. Without --content the envelope only refers to its data (detached).
--metadata-out FILE writes the DER MetaData alone (what a hash-protected
envelope's time stamp covers ahead of the content, RFC 5544 §2); with
--token - no envelope is written, only that file.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import batchmain  # noqa: E402
import derlite  # noqa: E402

OID_TIMESTAMPED_DATA = "1.2.840.113549.1.9.16.1.31"


def oid(dotted):
    arcs = [int(a) for a in dotted.split(".")]
    body = bytearray([arcs[0] * 40 + arcs[1]])
    for arc in arcs[2:]:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.append(0x80 | (arc & 0x7F))
            arc >>= 7
        body += bytes(reversed(chunk))
    return derlite.tlv(0x06, bytes(body))


def octet_string(data, segment):
    if not segment:
        return derlite.tlv(0x04, data)
    parts = [derlite.tlv(0x04, data[i:i + segment]) for i in range(0, len(data), segment)]
    return b"\x24\x80" + b"".join(parts) + b"\x00\x00"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def build(args):
    fields = [derlite.integer(1)]
    if args.data_uri is not None:
        fields.append(derlite.tlv(0x16, args.data_uri.encode("ascii")))
    if args.meta_file is not None or args.meta_type is not None or args.hash_protected:
        meta = derlite.tlv(0x01, b"\xff" if args.hash_protected else b"\x00")
        if args.meta_file is not None:
            meta += derlite.tlv(0x0C, args.meta_file.encode("utf-8"))
        if args.meta_type is not None:
            meta += derlite.tlv(0x16, args.meta_type.encode("ascii"))
        fields.append(derlite.tlv(0x30, meta))
        if args.metadata_out:
            with open(args.metadata_out, "wb") as f:
                f.write(fields[-1])
    if args.token == ["-"]:
        return None
    if args.content is not None:
        fields.append(octet_string(read(args.content), args.segment))
    entries = []
    for i, token_file in enumerate(args.token):
        token = read(token_file)
        derlite.parse(token)  # a token must at least be one well-formed value
        entry = token + (read(args.crl) if args.crl and i == 0 else b"")
        entries.append(derlite.tlv(0x30, entry))
    fields.append(derlite.tlv(0xA0, b"".join(entries)))
    tsd = derlite.tlv(0x30, b"".join(fields))
    return derlite.tlv(0x30, oid(OID_TIMESTAMPED_DATA) + derlite.tlv(0xA0, tsd))


def make(argv):
    p = argparse.ArgumentParser(description="write an RFC 5544 TimeStampedData")
    p.add_argument("out")
    p.add_argument("--token", action="append", required=True)
    p.add_argument("--content")
    p.add_argument("--segment", type=int, default=0)
    p.add_argument("--data-uri")
    p.add_argument("--meta-file")
    p.add_argument("--meta-type")
    p.add_argument("--hash-protected", action="store_true")
    p.add_argument("--crl")
    p.add_argument("--metadata-out")
    args = p.parse_args(argv)
    data = build(args)
    if data is not None:
        with open(args.out, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    batchmain.run(make)

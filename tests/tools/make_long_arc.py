#!/usr/bin/env python3
"""Fixtures with object identifiers a verifier must read in bounded time.

    make_long_arc.py cert IN.pem CAKEY.pem OUT.pem (--extension | --subject) OCTETS
        Adds to the certificate IN, and re-signs with CAKEY (sha256WithRSA),
        either one more extension (non-critical, extnValue 05 00) or one more
        subject RDN (a UTF8String "long arc"), whose type is the OID 1.2.A,
        A an arc of OCTETS content octets (2^(7*OCTETS) - 1).
    make_long_arc.py digest IN.der OUT.der (--octets N | --oid DOTTED) [--at WHERE]
        Replaces the digestAlgorithm of a SignerInfo of the DER CMS SignedData
        IN (a .p7m or an RFC 3161 token) by 1.2.A (A of N octets, as above)
        or by DOTTED, parameters NULL; for a signer of the envelope the
        SignedData's digestAlgorithms becomes that one algorithm too. The
        fields are not signed: nothing is re-signed. WHERE: signer (default;
        the first SignerInfo) or countersigner (the first countersignature
        of the first SignerInfo).
The inputs must be DER with definite lengths (openssl -outform DER, without
-stream).
"""
import base64
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from derlite import SHA256_RSA, children, parse, pem_der, sign_sha256, tlv  # noqa: E402
from resign_signer import oid as dotted_oid  # noqa: E402

OID_COUNTERSIGNATURE = bytes.fromhex("06092a864886f70d010906")


def long_arc_oid(octets):
    """OBJECT IDENTIFIER 1.2.A, A encoded in exactly `octets` octets."""
    return tlv(0x06, b"\x2a" + b"\xff" * (octets - 1) + b"\x7f")


def content(value):
    return parse(value)[2]


def with_child(value, index, child):
    """value (a constructed TLV) with child `index` replaced (or appended at len)."""
    kids = children(content(value))
    if index == len(kids):
        kids.append(child)
    else:
        kids[index] = child
    return tlv(value[0], b"".join(kids))


def cert(inp, cakey, out, where, octets):
    certificate = pem_der(inp)
    tbs = children(content(certificate))[0]
    fields = children(content(tbs))
    oid = long_arc_oid(octets)
    if where == "--extension":
        wrapper = fields[-1]
        assert wrapper[0] == 0xA3, "the certificate has no extensions"
        extensions = children(content(wrapper))[0]
        extension = tlv(0x30, oid + tlv(0x04, b"\x05\x00"))
        extensions = with_child(extensions, len(children(content(extensions))), extension)
        fields[-1] = tlv(0xA3, extensions)
    else:
        subject = fields[5]
        rdn = tlv(0x31, tlv(0x30, oid + tlv(0x0C, b"long arc")))
        fields[5] = with_child(subject, len(children(content(subject))), rdn)
    tbs = tlv(0x30, b"".join(fields))
    signed = tlv(0x30, tbs + SHA256_RSA + tlv(0x03, b"\x00" + sign_sha256(tbs, cakey)))
    text = base64.encodebytes(signed).decode()
    with open(out, "w") as f:
        f.write("-----BEGIN CERTIFICATE-----\n" + text + "-----END CERTIFICATE-----\n")


def replace_digest(signed_data_info, at, algorithm):
    """ContentInfo { id-signedData, [0] SignedData } with the digestAlgorithm
    of the SignerInfo that `at` names replaced."""
    ci = children(content(signed_data_info))
    sd = content(ci[1])
    sd_value = children(sd)[0]
    infos_at = len(children(content(sd_value))) - 1
    infos = children(content(sd_value))[infos_at]
    first = children(content(infos))[0]
    if at == "signer":
        first = with_child(first, 2, algorithm)
        sd_value = with_child(sd_value, 1, tlv(0x31, algorithm))
    else:
        si = children(content(first))
        unsigned_at = [i for i, e in enumerate(si) if e[0] == 0xA1][0]
        attributes = children(content(si[unsigned_at]))
        k = [i for i, a in enumerate(attributes) if children(content(a))[0] == OID_COUNTERSIGNATURE][0]
        kind, values = children(content(attributes[k]))
        countersigner = with_child(children(content(values))[0], 2, algorithm)
        attributes[k] = tlv(0x30, kind + tlv(0x31, countersigner))
        si[unsigned_at] = tlv(0xA1, b"".join(attributes))
        first = tlv(0x30, b"".join(si))
    infos = with_child(infos, 0, first)
    sd_value = with_child(sd_value, infos_at, infos)
    return tlv(0x30, ci[0] + tlv(0xA0, sd_value))


def main(argv):
    if len(argv) == 6 and argv[0] == "cert" and argv[4] in ("--extension", "--subject"):
        cert(argv[1], argv[2], argv[3], argv[4], int(argv[5]))
        return 0
    if len(argv) in (5, 7) and argv[0] == "digest" and argv[3] in ("--octets", "--oid"):
        algorithm = long_arc_oid(int(argv[4])) if argv[3] == "--octets" else dotted_oid(argv[4])
        at = argv[6] if len(argv) == 7 and argv[5] == "--at" else "signer"
        if at not in ("signer", "countersigner"):
            return usage()
        data = open(argv[1], "rb").read()
        with open(argv[2], "wb") as f:
            f.write(replace_digest(data, at, tlv(0x30, algorithm + b"\x05\x00")))
        return 0
    return usage()


def usage():
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

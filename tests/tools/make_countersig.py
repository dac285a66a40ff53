#!/usr/bin/env python3
"""Adds a countersignature (RFC 5652 §11.4) to a signer of a DER CMS envelope.

    make_countersig.py IN.der OUT.der CERT.pem KEY.pem [--signer N] [--cover FILE]
                       [--add-cert] [--ess-cert ESS.pem] [--digest NAME]

OpenSSL has no countersign command, so the countersigner's SignerInfo is built
here: sid IssuerAndSerialNumber of CERT, digestAlgorithm sha256 (or --digest), signed
attributes { signingTime, messageDigest = SHA-256 of the content octets of
signer N's signature value }, rsaEncryption, and the signature made with
`openssl pkeyutl` over the SHA-256 of the DER attribute SET. It is inserted
as a countersignature attribute (1.2.840.113549.1.9.6) into signer N's
unsignedAttrs ([1], created when absent).

--cover FILE  takes the messageDigest over FILE's bytes instead (a
              countersignature over the wrong data).
--add-cert    appends CERT to the envelope's certificates.
--ess-cert ESS  adds a signingCertificateV2 attribute (RFC 5035) whose
              ESSCertIDv2 names ESS: SHA-256 certHash and issuerSerial
              (ESS other than CERT: a reference to another certificate).
--digest NAME digestAlgorithm, messageDigest and the signature's digest
              with NAME (sha256, the default, sha384 or sha512).

    make_countersig.py IN.der OUT.bin --signature-value [--signer N]
    make_countersig.py IN.der OUT.der --stamp TOKEN.tst [--signer N]
    make_countersig.py IN.der OUT.der --raw-countersignature VALUE.der [--signer N]

--signature-value  writes the content octets of signer N's signature value
              to OUT (what a signature time stamp is taken over).
--stamp TOKEN adds TOKEN (a TimeStampToken, DER) to signer N's
              unsignedAttrs as its signatureTimeStampToken (RFC 3161
              Appendix A, 1.2.840.113549.1.9.16.2.14) instead of a
              countersignature: a stamp a TSA made, as it made it.

--stamp EMPTY  an empty file gives the attribute no value at all (attrValues
              an empty SET); any other file's bytes are the value as they are
              (an INTEGER, an OCTET STRING wrapping a token, ...).
--raw-countersignature VALUE  adds VALUE's bytes, as they are, as a
              countersignature (one that is no SignerInfo).
--same-attribute  adds the countersignature or the stamp as one more value
              of signer N's first attribute of that type (RFC 5652 §5.3:
              attrValues is a SET OF) instead of as an attribute of its own.

    make_countersig.py IN.der OUT.der --nested N [--indefinite] [--signer N]

inserts instead an unsigned attribute of a private type
(1.3.6.1.4.1.99999.1.1), which no verifier reads, whose one value is N
SEQUENCEs nested in one another around a NULL (openssl verifies such an
envelope: unsigned attributes are not covered by the signature);
--indefinite writes those SEQUENCEs with indefinite lengths (BER).
The input must be DER with definite lengths (openssl cms -sign -outform DER,
without -stream).
"""
import hashlib
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from derlite import children, parse, tlv  # noqa: E402

DIGEST_OIDS = {
    "sha256": bytes.fromhex("0609608648016503040201"),
    "sha384": bytes.fromhex("0609608648016503040202"),
    "sha512": bytes.fromhex("0609608648016503040203"),
}
OID_RSA = bytes.fromhex("06092a864886f70d010101")
OID_MESSAGE_DIGEST = bytes.fromhex("06092a864886f70d010904")
OID_SIGNING_TIME = bytes.fromhex("06092a864886f70d010905")
OID_COUNTERSIGNATURE = bytes.fromhex("06092a864886f70d010906")
OID_SIGNING_CERT_V2 = bytes.fromhex("060b2a864886f70d010910022f")
OID_TIME_STAMP_TOKEN = bytes.fromhex("060b2a864886f70d010910020e")
NULL = b"\x05\x00"


def pem_to_der(path):
    return subprocess.run(["openssl", "x509", "-in", path, "-outform", "DER"], check=True,
                          capture_output=True, timeout=30).stdout


def pkeyutl_sign(digest, keyfile, name="sha256"):
    with tempfile.TemporaryDirectory() as d:
        p = os.path.join(d, "digest")
        with open(p, "wb") as f:
            f.write(digest)
        return subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", keyfile, "-in", p,
                               "-pkeyopt", "digest:" + name],
                              check=True, capture_output=True, timeout=30).stdout


def signature_of(signer_info):
    """Content octets of the signature OCTET STRING of a SignerInfo."""
    elems = children(parse(signer_info)[2])
    pos = 5 if elems[3][0] == 0xA0 else 4
    return parse(elems[pos])[2]


def issuer_and_serial(cert_der):
    tbs_elems = children(parse(children(parse(cert_der)[2])[0])[2])
    return tbs_elems[3], tbs_elems[1]


def signing_certificate_v2(cert_der):
    issuer, serial = issuer_and_serial(cert_der)
    ess_cert_id = tlv(0x30, tlv(0x04, hashlib.sha256(cert_der).digest()) +
                      tlv(0x30, tlv(0x30, tlv(0xA4, issuer)) + serial))
    return tlv(0x30, OID_SIGNING_CERT_V2 + tlv(0x31, tlv(0x30, tlv(0x30, ess_cert_id))))


def countersigner(cert_der, keyfile, covered, ess_der=None, digest="sha256"):
    issuer, serial = issuer_and_serial(cert_der)
    sid = tlv(0x30, issuer + serial)
    now = time.strftime("%y%m%d%H%M%SZ", time.gmtime()).encode()
    attrs = [
        tlv(0x30, OID_SIGNING_TIME + tlv(0x31, tlv(0x17, now))),
        tlv(0x30, OID_MESSAGE_DIGEST + tlv(0x31, tlv(0x04, hashlib.new(digest, covered).digest()))),
    ]
    if ess_der is not None:
        attrs.append(signing_certificate_v2(ess_der))
    attrs.sort()  # DER SET OF order
    content = b"".join(attrs)
    signature = pkeyutl_sign(hashlib.new(digest, tlv(0x31, content)).digest(), keyfile, digest)
    return tlv(0x30, b"\x02\x01\x01" + sid + tlv(0x30, DIGEST_OIDS[digest] + NULL) + tlv(0xA0, content) +
               tlv(0x30, OID_RSA + NULL) + tlv(0x04, signature))


OID_PRIVATE_ATTRIBUTE = bytes.fromhex("060a2b06010401868d1f0101")  # 1.3.6.1.4.1.99999.1.1


def nested_attribute(depth, indefinite):
    value = NULL
    for _ in range(depth):
        value = b"\x30\x80" + value + b"\x00\x00" if indefinite else tlv(0x30, value)
    return tlv(0x30, OID_PRIVATE_ATTRIBUTE + tlv(0x31, value))


def main(argv):
    args = list(argv)
    signer_index, cover, add_cert, nested = 0, None, False, None
    if "--nested" in args:
        i = args.index("--nested")
        nested = int(args[i + 1])
        del args[i:i + 2]
    indefinite = "--indefinite" in args
    if indefinite:
        args.remove("--indefinite")
    if "--signer" in args:
        i = args.index("--signer")
        signer_index = int(args[i + 1])
        del args[i:i + 2]
    if "--cover" in args:
        i = args.index("--cover")
        cover = open(args[i + 1], "rb").read()
        del args[i:i + 2]
    same_attribute = "--same-attribute" in args
    if same_attribute:
        args.remove("--same-attribute")
    if "--add-cert" in args:
        args.remove("--add-cert")
        add_cert = True
    digest = "sha256"
    if "--digest" in args:
        i = args.index("--digest")
        digest = args[i + 1]
        if digest not in DIGEST_OIDS:
            sys.exit("--digest: one of " + ", ".join(sorted(DIGEST_OIDS)))
        del args[i:i + 2]
    value_only = "--signature-value" in args
    if value_only:
        args.remove("--signature-value")
    stamp = None
    if "--stamp" in args:
        i = args.index("--stamp")
        stamp = open(args[i + 1], "rb").read()
        del args[i:i + 2]
    raw_counter = None
    if "--raw-countersignature" in args:
        i = args.index("--raw-countersignature")
        raw_counter = open(args[i + 1], "rb").read()
        del args[i:i + 2]
    ess_der = None
    if "--ess-cert" in args:
        i = args.index("--ess-cert")
        ess_der = pem_to_der(args[i + 1])
        del args[i:i + 2]
    if value_only or stamp is not None or nested is not None or raw_counter is not None:
        (inp, out), cert = args, None
    else:
        inp, out, cert, key = args

    data = open(inp, "rb").read()
    ci = children(parse(data)[2])           # contentType, [0]
    sd = parse(ci[1])[2]                    # content of [0]: the SignedData
    sd_elems = children(parse(sd)[2])
    infos = children(parse(sd_elems[-1])[2])
    parent = infos[signer_index]
    if value_only:
        with open(out, "wb") as f:
            f.write(signature_of(parent))
        return
    if nested is not None:
        attribute = nested_attribute(nested, indefinite)
    elif stamp is not None or raw_counter is not None:
        oid, value = (OID_TIME_STAMP_TOKEN, stamp) if stamp is not None else (OID_COUNTERSIGNATURE, raw_counter)
        attribute = tlv(0x30, oid + tlv(0x31, value))
    else:
        cert_der = pem_to_der(cert)
        covered = cover if cover is not None else signature_of(parent)
        oid, value = OID_COUNTERSIGNATURE, countersigner(cert_der, key, covered, ess_der, digest)
        attribute = tlv(0x30, oid + tlv(0x31, value))

    p_elems = children(parse(parent)[2])
    if p_elems[-1][0] == 0xA1:
        attributes = children(parse(p_elems[-1])[2])
        if same_attribute:
            at = next(i for i, a in enumerate(attributes) if children(parse(a)[2])[0] == oid)
            attr_type, values = children(parse(attributes[at])[2])
            # DER orders a SET OF by its encodings; the value goes last, as
            # a BER writer may put it.
            attributes[at] = tlv(0x30, attr_type + tlv(0x31, parse(values)[2] + value))
        else:
            attributes.append(attribute)
        p_elems[-1] = tlv(0xA1, b"".join(attributes))
    else:
        p_elems.append(tlv(0xA1, attribute))
    infos[signer_index] = tlv(0x30, b"".join(p_elems))
    sd_elems[-1] = tlv(0x31, b"".join(infos))
    if add_cert and cert is not None:
        for i, e in enumerate(sd_elems):
            if e[0] == 0xA0:
                sd_elems[i] = tlv(0xA0, parse(e)[2] + cert_der)
                break
    new_sd = tlv(0x30, b"".join(sd_elems))
    with open(out, "wb") as f:
        f.write(tlv(0x30, ci[0] + tlv(0xA0, new_sd)))


if __name__ == "__main__":
    main(sys.argv[1:])

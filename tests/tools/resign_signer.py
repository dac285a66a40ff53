#!/usr/bin/env python3
"""Re-signs the first signer of a DER CMS SignedData (a .p7m or an RFC 3161
token) after changing what it says, for fixtures a verifier must refuse.

    resign_signer.py [--batch FILE] IN.der OUT.der KEY.pem [--signer-cert CERT.pem]
                     [--ess-cert CERT.pem] [--ess-issuer-cert CERT.pem]
                     [--econtent-type OID] [--content-type OID]
                     [--signature-algorithm OID] [--digest-algorithm OID]
                     [--ess-hash sha384|sha512] [--ess-no-issuer-serial]
                     [--prepend-cert CERT.pem]
                     [--message-digest-twice] [--message-digest-two-values]

--signer-cert CERT   the signer becomes CERT (same key KEY): the sid, the
                     first certificate of the set and the ESS
                     signingCertificate(V2) certHash/issuerSerial name CERT
--ess-cert CERT      the ESS attribute names CERT instead (hash and
                     issuerSerial): a signer certificate other than the one
                     used
--ess-issuer-cert C  only the ESS issuerSerial names C (the hash stays right)
--econtent-type OID  the encapsulated content's type becomes OID; the
                     contentType attribute follows unless --content-type says
                     otherwise
--content-type OID   the contentType signed attribute's value becomes OID
--ess-hash H        the signingCertificateV2 certHash is made with H
                     (sha384 or sha512, hashAlgorithm written out), naming
                     the same certificate
--ess-no-issuer-serial
                     the ESSCertID(v2) loses its optional issuerSerial: the
                     certHash alone names the certificate
--prepend-cert CERT  CERT is put first in the certificate set (a signer
                     identified by subjectKeyIdentifier keeps its sid)
--signature-algorithm OID
                     the signatureAlgorithm label becomes OID (no
                     parameters); the signature stays RSA PKCS#1 v1.5
--message-digest-twice
                     the messageDigest attribute appears twice (RFC 5652
                     §11.2 allows it once)
--message-digest-two-values
                     the messageDigest attribute holds two values: its own,
                     then a digest of zeros
--digest-algorithm OID
                     the signer's digestAlgorithm, and the SignedData's
                     digestAlgorithms with it, become OID (with a NULL
                     parameter); the digest stays what it was

The signed attributes are written as a DER SET OF (sorted) and signed with
KEY (`openssl pkeyutl`, PKCS#1 v1.5) over their SHA-256 or SHA-1, as the
signer's digestAlgorithm says; the content is left as it is, so the
messageDigest stays right. Without options the output is a fresh, valid
signature (the control). The input must be DER with definite lengths.
--batch FILE: one output per line of FILE, each line the arguments above
(tests/tools/batchmain.py).
"""
import hashlib
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import batchmain  # noqa: E402
from derlite import children, parse, pem_der, tlv  # noqa: E402

OID_CONTENT_TYPE = bytes.fromhex("06092a864886f70d010903")
OID_MESSAGE_DIGEST = bytes.fromhex("06092a864886f70d010904")
OID_SIGNING_CERT = bytes.fromhex("060b2a864886f70d010910020c")
OID_SIGNING_CERT_V2 = bytes.fromhex("060b2a864886f70d010910022f")
OID_SHA1 = bytes.fromhex("06052b0e03021a")
OID_SHA384 = bytes.fromhex("0609608648016503040202")
OID_SHA512 = bytes.fromhex("0609608648016503040203")
ESS_HASHES = {"sha384": (OID_SHA384, hashlib.sha384), "sha512": (OID_SHA512, hashlib.sha512)}


def oid(dotted):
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


def issuer_serial(cert_der):
    tbs = children(parse(children(parse(cert_der)[2])[0])[2])
    return tbs[3], tbs[1]  # issuer Name, serialNumber


def ess_value(old_value, v2, hash_cert, name_cert, ess_hash=None, issuer_serial_kept=True):
    """SigningCertificate(V2) with its first ESSCertID re-made for the certs."""
    sc = children(parse(old_value)[2])
    certs = children(parse(sc[0])[2])
    first = children(parse(certs[0])[2])
    at, algorithm = 0, hashlib.sha1
    if v2:
        algorithm = hashlib.sha256
        if first[0][0] == 0x30:
            at = 1
            algorithm = hashlib.sha1 if children(parse(first[0])[2])[0] == OID_SHA1 else hashlib.sha256
    fields = first[:at] + [tlv(0x04, algorithm(hash_cert).digest())]
    if v2 and ess_hash:
        hash_oid, hash_function = ESS_HASHES[ess_hash]
        fields = [tlv(0x30, hash_oid), tlv(0x04, hash_function(hash_cert).digest())]
    if len(first) > at + 1 and issuer_serial_kept:  # issuerSerial present
        issuer, serial = issuer_serial(name_cert)
        fields.append(tlv(0x30, tlv(0x30, tlv(0xA4, issuer)) + serial))
    certs[0] = tlv(0x30, b"".join(fields))
    sc[0] = tlv(0x30, b"".join(certs))
    return tlv(0x30, b"".join(sc))


def pkeyutl_sign(digest, keyfile, md):
    with tempfile.TemporaryDirectory() as d:
        p = os.path.join(d, "digest")
        with open(p, "wb") as f:
            f.write(digest)
        return subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", keyfile, "-in", p,
                               "-pkeyopt", "digest:" + md],
                              check=True, capture_output=True, timeout=30).stdout


def option(args, name, default=None):
    if name in args:
        i = args.index(name)
        value = args[i + 1]
        del args[i:i + 2]
        return value
    return default


def main(argv):
    args = list(argv)
    signer_cert = option(args, "--signer-cert")
    ess_cert = option(args, "--ess-cert")
    ess_issuer_cert = option(args, "--ess-issuer-cert")
    econtent_type = option(args, "--econtent-type")
    content_type = option(args, "--content-type", econtent_type)
    signature_algorithm = option(args, "--signature-algorithm")
    digest_algorithm = option(args, "--digest-algorithm")
    ess_hash = option(args, "--ess-hash")
    prepend_cert = option(args, "--prepend-cert")
    flags = {}
    for flag in ("--ess-no-issuer-serial", "--message-digest-twice", "--message-digest-two-values"):
        flags[flag] = flag in args
        if flags[flag]:
            args.remove(flag)
    issuer_serial_kept = not flags["--ess-no-issuer-serial"]
    inp, out, key = args

    data = open(inp, "rb").read()
    ci = children(parse(data)[2])
    sd = children(parse(parse(ci[1])[2])[2])
    infos = children(parse(sd[-1])[2])
    si = children(parse(infos[0])[2])
    cert_at = [i for i, e in enumerate(sd) if e[0] == 0xA0][0]
    certs = children(parse(sd[cert_at])[2])

    if signer_cert:
        new_cert = pem_der(signer_cert)
        issuer, serial = issuer_serial(new_cert)
        si[1] = tlv(0x30, issuer + serial)
        certs[0] = new_cert
        sd[cert_at] = tlv(0xA0, b"".join(certs))
    # the certificate the signer now names (by subjectKeyIdentifier [0]:
    # the first of the set, where openssl puts the signer)
    wanted = si[1]
    used = certs[0] if wanted[0] == 0x80 else [c for c in certs if tlv(0x30, b"".join(issuer_serial(c))) == wanted][0]
    if prepend_cert:
        certs.insert(0, pem_der(prepend_cert))
        sd[cert_at] = tlv(0xA0, b"".join(certs))
    hash_cert = pem_der(ess_cert) if ess_cert else used
    name_cert = pem_der(ess_issuer_cert or ess_cert) if (ess_issuer_cert or ess_cert) else used

    if econtent_type:
        eci = children(parse(sd[2])[2])
        eci[0] = oid(econtent_type)
        sd[2] = tlv(0x30, b"".join(eci))

    attrs = children(parse(si[3])[2])
    for i, a in enumerate(attrs):
        t, v = children(parse(a)[2])
        if t == OID_CONTENT_TYPE and content_type:
            attrs[i] = tlv(0x30, t + tlv(0x31, oid(content_type)))
        elif t in (OID_SIGNING_CERT, OID_SIGNING_CERT_V2):
            value = children(parse(v)[2])[0]
            attrs[i] = tlv(0x30, t + tlv(0x31, ess_value(value, t == OID_SIGNING_CERT_V2, hash_cert, name_cert,
                                                            ess_hash, issuer_serial_kept)))
        elif t == OID_MESSAGE_DIGEST and flags["--message-digest-two-values"]:
            digest_value = parse(v)[2]
            zeros = tlv(0x04, bytes(len(parse(digest_value)[2])))
            attrs[i] = tlv(0x30, t + tlv(0x31, digest_value + zeros))
    if flags["--message-digest-twice"]:
        attrs += [a for a in attrs if children(parse(a)[2])[0] == OID_MESSAGE_DIGEST]
    attrs.sort()  # DER SET OF order
    content = b"".join(attrs)
    si[3] = tlv(0xA0, content)
    md = "sha1" if children(parse(si[2])[2])[0] == OID_SHA1 else "sha256"
    if digest_algorithm:
        si[2] = tlv(0x30, oid(digest_algorithm) + b"\x05\x00")
        sd[1] = tlv(0x31, si[2])
    if signature_algorithm:
        si[4] = tlv(0x30, oid(signature_algorithm))
    digest = getattr(hashlib, md)(tlv(0x31, content)).digest()
    si[5] = tlv(0x04, pkeyutl_sign(digest, key, md))

    infos[0] = tlv(0x30, b"".join(si))
    sd[-1] = tlv(0x31, b"".join(infos))
    with open(out, "wb") as f:
        f.write(tlv(0x30, ci[0] + tlv(0xA0, tlv(0x30, b"".join(sd)))))


if __name__ == "__main__":
    batchmain.run(main)

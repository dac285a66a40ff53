#!/usr/bin/env python3
"""Envelopes and XML signatures whose certificate work must stay in
proportion to their size, and certificates whose RSA key must be refused.

    make_work_bounds.py KEY_PEM SHAPE ARGS...

KEY_PEM is an RSA key (openssl genpkey) that signs the certificates made
here (and, for the XML shapes, the signature). Shapes:

  cms-extension N OUT.p7m   one certificate carrying a 1 MiB extension
                            (certificatePolicies with a 1 MiB CPS text), N
                            SignerInfos naming it by issuer and serial number
  cms-minimal N OUT.p7m     one small certificate, N minimal SignerInfos
                            naming it (a one-octet signature value)
  cms-certs C N OUT.p7m     C certificates of one key (each its own serial
                            number and subjectKeyIdentifier), N SignerInfos
                            naming them in turn, by issuer and serial number
                            and by subjectKeyIdentifier alternately
  cms-ski C N OUT.p7m       C certificates of one key sharing one
                            subjectKeyIdentifier (each its own serial
                            number), N SignerInfos naming it, each with a
                            256-octet signature value no key opens
  cms-tree W D OUT.p7m      one SignerInfo countersigned (RFC 5652 §11.4) by
                            a tree W wide and D deep: every SignerInfo above
                            the leaves carries W countersignature attributes
  cms-flat N OUT.p7m        one SignerInfo with N countersignature attributes
  cms-ts-values N OUT.p7m   one SignerInfo whose signature time-stamp
                            attribute holds N values that are no token (N
                            INTEGERs, each other than the others)
  rsa-key KIND OUT.p7m      one SignerInfo whose certificate holds an RSA key
                            the verifier must refuse: KIND exponent-1,
                            exponent-even, exponent-65-bits, modulus-4104
                            (a 4,104-bit modulus), or control (KEY_PEM's own
                            key, exponent 65537: the signature verifies)
  xml-repeated CERT_PEM N M OUT.xml
                            a valid XAdES signature (made by xmlsec1) whose
                            KeyInfo holds N certificates of the signer's key:
                            N - 1 copies of ten other certificates of that
                            key, then the signer's own; its SigningCertificate
                            holds M xades:Cert entries, the signer's last
  xml-exponent CERT_PEM N OUT.xml
                            a valid enveloped signature (made by xmlsec1)
                            whose KeyInfo holds, after the signer's
                            certificate, N copies of a certificate with a
                            4,096-bit modulus and a 4,096-bit public exponent

The CMS shapes are not valid signatures (but rsa-key control): they measure
the work of reading them. Every envelope has the encapsulated content
"content\\n".
"""
import base64
import hashlib
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cryptography.hazmat.primitives import hashes, serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import padding  # noqa: E402
from derlite import SHA256_RSA, children, integer, parse, pem_der, tlv  # noqa: E402

_keys = {}


def sign_sha256(data, key):
    """RSA PKCS#1 v1.5 SHA-256 signature with the PEM key (loaded once)."""
    if key not in _keys:
        with open(key, "rb") as f:
            _keys[key] = serialization.load_pem_private_key(f.read(), None)
    return _keys[key].sign(data, padding.PKCS1v15(), hashes.SHA256())


def oid(dotted):
    arcs = [int(a) for a in dotted.split(".")]
    body = bytearray()
    for arc in [40 * arcs[0] + arcs[1]] + arcs[2:]:
        groups = [arc & 0x7F]
        arc >>= 7
        while arc:
            groups.append(0x80 | (arc & 0x7F))
            arc >>= 7
        body += bytes(reversed(groups))
    return tlv(0x06, bytes(body))


def seq(*parts):
    return tlv(0x30, b"".join(parts))


def name(cn):
    return seq(tlv(0x31, seq(oid("2.5.4.3"), tlv(0x0C, cn.encode()))))


NULL = b"\x05\x00"
SHA256 = seq(oid("2.16.840.1.101.3.4.2.1"))
RSA = seq(oid("1.2.840.113549.1.1.1"), NULL)
VALIDITY = seq(tlv(0x17, b"250101000000Z"), tlv(0x17, b"350101000000Z"))
CONTENT = b"content\n"


def rsa_numbers(key):
    """(n, e) of the PEM key."""
    sign_sha256(b"", key)
    numbers = _keys[key].public_key().public_numbers()
    return numbers.n, numbers.e


def spki(n, e):
    def uint(v):
        b = v.to_bytes((v.bit_length() + 8) // 8, "big")
        return tlv(0x02, b)
    return seq(RSA, tlv(0x03, b"\x00" + seq(uint(n), uint(e))))


def extension(dotted, value, critical=False):
    return seq(oid(dotted), b"\x01\x01\xff" if critical else b"", tlv(0x04, value))


def certificate(key, serial, subject, public_key, extensions=(), ski=None):
    """A v3 certificate issued by "CN=Bounds CA", signed by key."""
    ski = ski or hashlib.sha1(public_key + integer(serial)).digest()
    exts = [extension("2.5.29.14", tlv(0x04, ski))] + list(extensions)
    tbs = seq(tlv(0xA0, integer(2)), integer(serial), SHA256_RSA, name("Bounds CA"), VALIDITY, name(subject),
              public_key, tlv(0xA3, seq(*exts)))
    return seq(tbs, SHA256_RSA, tlv(0x03, b"\x00" + sign_sha256(tbs, key))), ski


def issuer_serial(serial):
    return seq(name("Bounds CA"), integer(serial))


def signer_info(sid, signature=b"\x00", signed_attributes=b"", countersigners=()):
    version = 3 if sid[0] == 0x80 else 1
    unsigned = b"".join(seq(oid("1.2.840.113549.1.9.6"), tlv(0x31, c)) for c in countersigners)
    return seq(integer(version), sid, SHA256, signed_attributes, RSA, tlv(0x04, signature),
               tlv(0xA1, unsigned) if unsigned else b"")


def envelope(certificates, signer_infos):
    signed_data = seq(integer(1), tlv(0x31, SHA256),
                      seq(oid("1.2.840.113549.1.7.1"), tlv(0xA0, tlv(0x04, CONTENT))),
                      tlv(0xA0, b"".join(certificates)), tlv(0x31, b"".join(signer_infos)))
    return seq(oid("1.2.840.113549.1.7.2"), tlv(0xA0, signed_data))


def key_spki(key):
    n, e = rsa_numbers(key)
    return spki(n, e)


def cms_extension(key, count):
    # certificatePolicies: one policy whose CPS qualifier is a 1 MiB text.
    cps = seq(oid("1.3.6.1.5.5.7.2.1"), tlv(0x16, b"https://example.test/" * ((1 << 20) // 21)))
    big = extension("2.5.29.32", seq(seq(oid("1.3.6.1.4.1.99999.1"), seq(cps))))
    cert, _ = certificate(key, 7, "Large", key_spki(key), [big])
    return envelope([cert], [signer_info(issuer_serial(7))] * count)


def cms_minimal(key, count):
    cert, _ = certificate(key, 7, "Small", key_spki(key))
    return envelope([cert], [signer_info(issuer_serial(7))] * count)


def cms_certs(key, certs, count):
    public_key = key_spki(key)
    made = [certificate(key, 1000 + i, "Signer %d" % i, public_key) for i in range(certs)]
    infos = []
    for i in range(count):
        k = (i * 7919) % certs
        sid = issuer_serial(1000 + k) if i % 2 == 0 else tlv(0x80, made[k][1])
        infos.append(signer_info(sid))
    return envelope([c for c, _ in made], infos)


def cms_ski(key, certs, count):
    public_key = key_spki(key)
    ski = hashlib.sha1(public_key).digest()
    made = [certificate(key, 1000 + i, "Signer %d" % i, public_key, ski=ski)[0] for i in range(certs)]
    # Below the modulus (its top octet is at least 0x80): every key's RSA
    # operation runs, and its padding is refused.
    infos = [signer_info(tlv(0x80, ski), b"\x01" + os.urandom(255)) for _ in range(count)]
    return envelope(made, infos)


def cms_tree(key, width, depth):
    cert, _ = certificate(key, 7, "Small", key_spki(key))
    node = signer_info(issuer_serial(7))
    for _ in range(depth):
        node = signer_info(issuer_serial(7), countersigners=[node] * width)
    return envelope([cert], [node])


def cms_flat(key, count):
    cert, _ = certificate(key, 7, "Small", key_spki(key))
    leaf = signer_info(issuer_serial(7))
    return envelope([cert], [signer_info(issuer_serial(7), countersigners=[leaf] * count)])


def cms_ts_values(key, count):
    cert, _ = certificate(key, 7, "Small", key_spki(key))
    values = b"".join(integer(1000 + i) for i in range(count))
    stamps = seq(oid("1.2.840.113549.1.9.16.2.14"), tlv(0x31, values))
    info = seq(integer(1), issuer_serial(7), SHA256, RSA, tlv(0x04, b"\x00"), tlv(0xA1, stamps))
    return envelope([cert], [info])


def signed_attributes(cert):
    return [seq(oid("1.2.840.113549.1.9.3"), tlv(0x31, oid("1.2.840.113549.1.7.1"))),
            seq(oid("1.2.840.113549.1.9.4"), tlv(0x31, tlv(0x04, hashlib.sha256(CONTENT).digest())))]


def rsa_key(key, kind):
    n, e = rsa_numbers(key)
    if kind == "exponent-1":
        e = 1
    elif kind == "exponent-even":
        e = 65536
    elif kind == "exponent-65-bits":
        e = (1 << 64) + 1
    elif kind == "modulus-4104":
        n = (1 << 4103) + 2 * (n | 1) + 1  # odd, 4,104 bits
    elif kind != "control":
        raise SystemExit("unknown key kind " + kind)
    cert, _ = certificate(key, 9, "Key " + kind, spki(n, e))
    attributes = b"".join(sorted(signed_attributes(cert)))
    signature = sign_sha256(tlv(0x31, attributes), key)
    info = signer_info(issuer_serial(9), signature, tlv(0xA0, attributes))
    return envelope([cert], [info])


def xmlsec_sign(key, cert, template, out, *id_attrs):
    with tempfile.NamedTemporaryFile("w", suffix=".xml", delete=False) as f:
        f.write(template)
    args = ["xmlsec1", "--sign", "--privkey-pem", key + "," + cert, "--output", out]
    for a in id_attrs:
        args += ["--id-attr:Id", a]
    try:
        subprocess.run(args + [f.name], check=True)
    finally:
        os.remove(f.name)


DS = "http://www.w3.org/2000/09/xmldsig#"
XADES = "http://uri.etsi.org/01903/v1.3.2#"
C14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315"
ENVELOPED = "http://www.w3.org/2000/09/xmldsig#enveloped-signature"
SHA256_URI = "http://www.w3.org/2001/04/xmlenc#sha256"
RSA256_URI = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"


def xml_template(references, tail=""):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<Invoice xmlns="urn:example:invoice"><Amount>100</Amount>'
            '<ds:Signature xmlns:ds="%s" Id="sig"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm="%s"/>'
            '<ds:SignatureMethod Algorithm="%s"/>'
            '<ds:Reference URI=""><ds:Transforms><ds:Transform Algorithm="%s"/></ds:Transforms>'
            '<ds:DigestMethod Algorithm="%s"/><ds:DigestValue/></ds:Reference>%s</ds:SignedInfo>'
            '<ds:SignatureValue/><ds:KeyInfo><ds:X509Data/></ds:KeyInfo>%s</ds:Signature></Invoice>\n'
            % (DS, C14N, RSA256_URI, ENVELOPED, SHA256_URI, references, tail))


def with_certificates(path, extra, before=False):
    """Adds the base64 DER certificates after (or before) the first
    X509Certificate of the signed file (KeyInfo is not signed)."""
    text = open(path).read()
    at = text.index("<ds:X509Certificate>") if before else \
        text.index("</ds:X509Certificate>") + len("</ds:X509Certificate>")
    added = "".join("<ds:X509Certificate>%s</ds:X509Certificate>" % c for c in extra)
    open(path, "w").write(text[:at] + added + text[at:])


def xml_repeated(key, cert, copies, entries, out):
    der = pem_der(cert)
    issuer = subprocess.run(["openssl", "x509", "-in", cert, "-noout", "-issuer", "-nameopt", "RFC2253"],
                            capture_output=True, check=True, text=True).stdout.strip()[len("issuer="):]
    serial = int(subprocess.run(["openssl", "x509", "-in", cert, "-noout", "-serial"], capture_output=True,
                                check=True, text=True).stdout.strip().split("=")[1], 16)
    def entry(digest, serial):
        return ('<xades:Cert><xades:CertDigest><ds:DigestMethod Algorithm="%s"/><ds:DigestValue>%s</ds:DigestValue>'
                '</xades:CertDigest><xades:IssuerSerial><ds:X509IssuerName>%s</ds:X509IssuerName>'
                '<ds:X509SerialNumber>%d</ds:X509SerialNumber></xades:IssuerSerial></xades:Cert>'
                % (SHA256_URI, base64.b64encode(digest).decode(), issuer.replace("&", "&amp;").replace("<", "&lt;"),
                   serial))
    # The entries of a chain's other certificates first, the signer's last:
    # every copy in KeyInfo is a candidate that each entry is judged against.
    others = "".join(entry(hashlib.sha256(b"other %d" % i).digest(), serial + 1 + i) for i in range(entries - 1))
    signed = ('<xades:SignedSignatureProperties><xades:SigningTime>2026-01-01T10:00:00Z</xades:SigningTime>'
              '<xades:SigningCertificate>%s%s</xades:SigningCertificate></xades:SignedSignatureProperties>'
              % (others, entry(hashlib.sha256(der).digest(), serial)))
    reference = ('<ds:Reference URI="#props" Type="http://uri.etsi.org/01903#SignedProperties"><ds:Transforms>'
                 '<ds:Transform Algorithm="%s"/></ds:Transforms><ds:DigestMethod Algorithm="%s"/>'
                 '<ds:DigestValue/></ds:Reference>' % (C14N, SHA256_URI))
    properties = ('<ds:Object><xades:QualifyingProperties xmlns:xades="%s" Target="#sig">'
                  '<xades:SignedProperties Id="props">%s</xades:SignedProperties>'
                  '</xades:QualifyingProperties></ds:Object>' % (XADES, signed))
    xmlsec_sign(key, cert, xml_template(reference, properties), out, XADES + ":SignedProperties")
    # Ten other certificates of the signer's key, in turn, before its own:
    # each opens the signature value, so each is a candidate signer that
    # only the SigningCertificate entries tell apart.
    public_key = spki(*rsa_numbers(key))
    twins = [base64.b64encode(certificate(key, 100 + i, "Twin %d" % i, public_key)[0]).decode() for i in range(10)]
    with_certificates(out, [twins[i % 10] for i in range(copies - 1)], before=True)


def xml_exponent(key, cert, copies, out):
    n = int.from_bytes(os.urandom(512), "big") | (1 << 4095) | 1
    huge, _ = certificate(key, 11, "Exponent", spki(n, n - 2))
    xmlsec_sign(key, cert, xml_template(""), out)
    with_certificates(out, [base64.b64encode(huge).decode()] * copies)


def main(argv):
    if len(argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    key, shape, args = os.path.abspath(argv[1]), argv[2], argv[3:]
    if shape.startswith("xml-"):
        if shape == "xml-repeated":
            xml_repeated(key, os.path.abspath(args[0]), int(args[1]), int(args[2]), args[3])
        elif shape == "xml-exponent":
            xml_exponent(key, os.path.abspath(args[0]), int(args[1]), args[2])
        else:
            raise SystemExit("unknown shape " + shape)
        return 0
    if shape == "cms-extension":
        data = cms_extension(key, int(args[0]))
    elif shape == "cms-minimal":
        data = cms_minimal(key, int(args[0]))
    elif shape == "cms-certs":
        data = cms_certs(key, int(args[0]), int(args[1]))
    elif shape == "cms-ski":
        data = cms_ski(key, int(args[0]), int(args[1]))
    elif shape == "cms-tree":
        data = cms_tree(key, int(args[0]), int(args[1]))
    elif shape == "cms-flat":
        data = cms_flat(key, int(args[0]))
    elif shape == "cms-ts-values":
        data = cms_ts_values(key, int(args[0]))
    elif shape == "rsa-key":
        data = rsa_key(key, args[0])
    else:
        raise SystemExit("unknown shape " + shape)
    with open(args[-1], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

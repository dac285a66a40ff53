"""Time-stamp tokens that `openssl ts -reply` does not make, for
tsa_server.py: the TSTInfo of openssl's token, signed again as a new
SignedData (RFC 5652 §5) in one of these shapes:

  noess        signed attributes contentType and messageDigest only: no ESS
               signingCertificate(V2) attribute
  noattrs      no signed attributes: the signature is over the TSTInfo
  badcerthash  a signingCertificateV2 whose certHash is not the TSA
               certificate's (its first byte inverted)
  wrongctype   eContentType (and the contentType attribute) id-data
  othercert    the token carries the certificate of another key (certs/plain.pem)
               instead of the TSA certificate that signed it
  foreigntsa   signed by a time-stamping certificate for the TSA's key issued
               by foreignca, which is not in the CA directory (made once per
               process under a temporary directory); the TSTInfo without its
               tsa name, which names the other certificate

Every other part is as a TSA makes it: SHA-256, RSA PKCS#1 v1.5, sid by
issuer and serial number. python3 standard library and `openssl` only.
"""
import atexit
import hashlib
import os
import shutil
import subprocess
import tempfile

import derlite

SHAPES = ("noess", "noattrs", "badcerthash", "wrongctype", "othercert", "foreigntsa")

SHA256_ALG = bytes.fromhex("300d06096086480165030402010500")
OID_SIGNED_DATA = "1.2.840.113549.1.7.2"
OID_DATA = "1.2.840.113549.1.7.1"
OID_TSTINFO = "1.2.840.113549.1.9.16.1.4"
OID_CONTENT_TYPE = "1.2.840.113549.1.9.3"
OID_MESSAGE_DIGEST = "1.2.840.113549.1.9.4"
OID_SIGNING_CERTIFICATE_V2 = "1.2.840.113549.1.9.16.2.47"

_foreign = {}


def attribute(type_oid, value):
    return derlite.tlv(0x30, derlite.oid(type_oid) + derlite.tlv(0x31, value))


def tst_info(response):
    """The TSTInfo DER of the token of a TimeStampResp."""
    _, _, resp, _ = derlite.parse(response)
    token = derlite.children(resp)[1]
    _, _, content_info, _ = derlite.parse(token)
    _, _, explicit, _ = derlite.parse(derlite.children(content_info)[1])
    _, _, signed_data, _ = derlite.parse(explicit)
    encap = derlite.children(signed_data)[2]
    _, _, encap_content, _ = derlite.parse(encap)
    _, _, econtent, _ = derlite.parse(derlite.children(encap_content)[1])
    _, _, octets, _ = derlite.parse(econtent)
    return octets


def issuer_and_serial(cert):
    _, _, content, _ = derlite.parse(cert)
    _, _, tbs, _ = derlite.parse(derlite.children(content)[0])
    kids = derlite.children(tbs)
    if kids[0][0] == 0xA0:
        kids = kids[1:]
    return derlite.tlv(0x30, kids[2] + kids[0])


def foreign_tsa(pki):
    """(certificate PEM path, key path) of a time-stamping certificate for
    the TSA's key issued by foreignca."""
    if pki not in _foreign:
        d = tempfile.mkdtemp(prefix="foreign-tsa-")
        atexit.register(shutil.rmtree, d, True)
        ext = os.path.join(d, "ext.cnf")
        with open(ext, "w") as f:
            f.write("[v3_tsa]\nbasicConstraints = critical, CA:false\n"
                    "keyUsage = critical, digitalSignature, nonRepudiation\n"
                    "extendedKeyUsage = critical, timeStamping\nsubjectKeyIdentifier = hash\n"
                    "authorityKeyIdentifier = keyid:always\n")
        key = os.path.join(pki, "keys", "tsa.key")
        csr, cert = os.path.join(d, "tsa.csr"), os.path.join(d, "tsa.pem")
        subprocess.run(["openssl", "req", "-new", "-key", key, "-subj",
                        "/C=XX/O=Elsewhere Test PKI/CN=Foreign Test TSA", "-out", csr],
                       check=True, capture_output=True, timeout=30)
        subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", os.path.join(pki, "certs", "foreignca.pem"),
                        "-CAkey", os.path.join(pki, "keys", "foreignca.key"), "-set_serial", "0x2002",
                        "-days", "3650", "-sha256", "-extfile", ext, "-extensions", "v3_tsa", "-out", cert],
                       check=True, capture_output=True, timeout=30)
        _foreign[pki] = (cert, key)
    return _foreign[pki]


def reshape(response, pki, shape):
    """A granted TimeStampResp whose token carries the TSTInfo of response,
    signed in the given shape."""
    content = tst_info(response)
    cert_file, key = os.path.join(pki, "certs", "tsa.pem"), os.path.join(pki, "keys", "tsa.key")
    if shape == "foreigntsa":
        cert_file, key = foreign_tsa(pki)
        _, _, fields, _ = derlite.parse(content)
        content = derlite.tlv(0x30, b"".join(f for f in derlite.children(fields) if f[0] != 0xA0))
    cert = derlite.pem_der(cert_file)
    carried = derlite.pem_der(os.path.join(pki, "certs", "plain.pem")) if shape == "othercert" else cert
    content_type = OID_DATA if shape == "wrongctype" else OID_TSTINFO

    cert_hash = bytearray(hashlib.sha256(cert).digest())
    if shape == "badcerthash":
        cert_hash[0] ^= 0xFF
    attrs = [attribute(OID_CONTENT_TYPE, derlite.oid(content_type)),
             attribute(OID_MESSAGE_DIGEST, derlite.tlv(0x04, hashlib.sha256(content).digest()))]
    if shape != "noess":
        ess_cert_id = derlite.tlv(0x30, derlite.tlv(0x04, bytes(cert_hash)))
        attrs.append(attribute(OID_SIGNING_CERTIFICATE_V2, derlite.tlv(0x30, derlite.tlv(0x30, ess_cert_id))))
    signed_attrs = b"".join(sorted(attrs))  # DER: SET OF in the order of its encodings

    if shape == "noattrs":
        signature = derlite.sign_sha256(content, key)
        attrs_field = b""
    else:
        signature = derlite.sign_sha256(derlite.tlv(0x31, signed_attrs), key)
        attrs_field = derlite.tlv(0xA0, signed_attrs)
    signer_info = derlite.tlv(0x30, derlite.integer(1) + issuer_and_serial(cert) + SHA256_ALG + attrs_field +
                              derlite.SHA256_RSA + derlite.tlv(0x04, signature))
    encap = derlite.tlv(0x30, derlite.oid(content_type) + derlite.tlv(0xA0, derlite.tlv(0x04, content)))
    signed_data = derlite.tlv(0x30, derlite.integer(3) + derlite.tlv(0x31, SHA256_ALG) + encap +
                              derlite.tlv(0xA0, carried) + derlite.tlv(0x31, signer_info))
    token = derlite.tlv(0x30, derlite.oid(OID_SIGNED_DATA) + derlite.tlv(0xA0, signed_data))
    return derlite.tlv(0x30, derlite.tlv(0x30, derlite.integer(0)) + token)

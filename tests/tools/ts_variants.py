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
  echoissuer   the same with a certificate issued by a self-signed CA (not in
               the CA directory) whose organization name is the password of
               the TSA's basic authentication: a TSA that echoes it
  expiredtsa   the same with a certificate issued by subca that expired in 2020
  catsa        the same with a CA:TRUE certificate whose keyUsage adds
               keyCertSign (and the time-stamping extendedKeyUsage)
  ectsa        the same with an ECDSA P-256 key and certificate issued by subca,
               signed ecdsa-with-SHA256
  noserial     the TSTInfo without its serialNumber
  utcgentime   the TSTInfo's genTime as a UTCTime
  version2     the TSTInfo's version 2
  tsaname      the TSTInfo's tsa a directoryName that is not the TSA's
  twosigners   the SignerInfo twice
  badissuerserial  the ESSCertIDv2 with the right certHash and an issuerSerial
               whose serial is not the TSA certificate's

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

SHAPES = ("noess", "noattrs", "badcerthash", "wrongctype", "othercert", "foreigntsa", "expiredtsa", "catsa",
          "ectsa", "echoissuer", "noserial", "utcgentime", "version2", "tsaname", "twosigners", "badissuerserial")

SHA256_ALG = bytes.fromhex("300d06096086480165030402010500")
ECDSA_SHA256 = bytes.fromhex("300a06082a8648ce3d040302")  # ecdsa-with-SHA256, RFC 5758 §3.2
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


_issued = {}

TSA_EXT = ("basicConstraints = critical, CA:false\nkeyUsage = critical, digitalSignature, nonRepudiation\n"
           "extendedKeyUsage = critical, timeStamping\n")
CA_TSA_EXT = ("basicConstraints = critical, CA:true\nkeyUsage = critical, digitalSignature, keyCertSign\n"
              "extendedKeyUsage = critical, timeStamping\n")


def issued_tsa(pki, shape):
    """(certificate PEM path, key path) of a time-stamping certificate
    issued by subca for the shape (made once per process): expiredtsa
    valid 2019-2020, catsa a CA, ectsa an EC key."""
    if (pki, shape) not in _issued:
        d = tempfile.mkdtemp(prefix=shape + "-")
        atexit.register(shutil.rmtree, d, True)
        key = os.path.join(pki, "keys", "tsa.key")
        if shape == "ectsa":
            key = os.path.join(d, "ec.key")
            subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                            "-out", key], check=True, capture_output=True, timeout=30)
        db = os.path.join(d, "index.txt")
        open(db, "w").close()
        cnf = os.path.join(d, "ca.cnf")
        with open(cnf, "w") as f:
            f.write("[ca]\ndefault_ca = c\n[c]\ndatabase = %s\nnew_certs_dir = %s\nserial = %s\n"
                    "default_md = sha256\npolicy = p\nunique_subject = no\n[p]\ncommonName = supplied\n"
                    "[ext]\n%s" % (db, d, os.path.join(d, "serial"), CA_TSA_EXT if shape == "catsa" else TSA_EXT))
        with open(os.path.join(d, "serial"), "w") as f:
            f.write("3003\n")
        csr, cert = os.path.join(d, "tsa.csr"), os.path.join(d, "tsa.pem")
        subprocess.run(["openssl", "req", "-new", "-key", key, "-subj", "/C=XX/O=Test PKI/CN=Test TSA " + shape,
                        "-out", csr], check=True, capture_output=True, timeout=30)
        dates = (["-startdate", "20190101000000Z", "-enddate", "20200101000000Z"] if shape == "expiredtsa"
                 else ["-days", "3650"])
        subprocess.run(["openssl", "ca", "-batch", "-notext", "-config", cnf, "-cert",
                        os.path.join(pki, "certs", "subca.pem"), "-keyfile", os.path.join(pki, "keys", "subca.key"),
                        "-extensions", "ext", "-in", csr, "-out", cert] + dates,
                       check=True, capture_output=True, timeout=30)
        _issued[(pki, shape)] = (cert, key)
    return _issued[(pki, shape)]


def echo_tsa(pki, password):
    """(certificate PEM path, key path) of a time-stamping certificate for
    the TSA's key issued by a self-signed CA named O=password."""
    if (pki, "echo", password) not in _issued:
        d = tempfile.mkdtemp(prefix="echo-tsa-")
        atexit.register(shutil.rmtree, d, True)
        ca, ca_key = os.path.join(d, "ca.pem"), os.path.join(d, "ca.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-utf8", "-days", "3650",
                        "-subj", "/O=%s/CN=Echo CA" % password, "-keyout", ca_key, "-out", ca],
                       check=True, capture_output=True, timeout=60)
        ext = os.path.join(d, "ext.cnf")
        with open(ext, "w") as f:
            f.write("[v3_tsa]\n" + TSA_EXT)
        key = os.path.join(pki, "keys", "tsa.key")
        csr, cert = os.path.join(d, "tsa.csr"), os.path.join(d, "tsa.pem")
        subprocess.run(["openssl", "req", "-new", "-key", key, "-subj", "/CN=Echo TSA", "-out", csr],
                       check=True, capture_output=True, timeout=30)
        subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-set_serial", "0x4004",
                        "-days", "3650", "-sha256", "-extfile", ext, "-extensions", "v3_tsa", "-out", cert],
                       check=True, capture_output=True, timeout=30)
        _issued[(pki, "echo", password)] = (cert, key)
    return _issued[(pki, "echo", password)]


def rebuilt_tst_info(content, shape):
    """The TSTInfo DER with the field the shape changes."""
    _, _, body, _ = derlite.parse(content)
    fields = derlite.children(body)
    if shape in ("foreigntsa", "expiredtsa", "catsa", "ectsa", "echoissuer", "tsaname"):
        fields = [f for f in fields if f[0] != 0xA0]  # its tsa names the TSA's own certificate
    if shape == "tsaname":
        name = derlite.tlv(0x30, derlite.tlv(0x31, derlite.tlv(0x30, derlite.oid("2.5.4.3") +
                                                                derlite.tlv(0x0C, b"Someone Else"))))
        fields.append(derlite.tlv(0xA0, derlite.tlv(0xA4, name)))
    if shape == "noserial":
        fields = fields[:3] + fields[4:]
    if shape == "utcgentime":
        _, _, gen_time, _ = derlite.parse(fields[4])
        fields[4] = derlite.tlv(0x17, gen_time[2:])
    if shape == "version2":
        fields[0] = derlite.integer(2)
    return derlite.tlv(0x30, b"".join(fields))


def reshape(response, pki, shape, auth=""):
    """A granted TimeStampResp whose token carries the TSTInfo of response,
    signed in the given shape; auth is the TSA's USER:PASS."""
    content = tst_info(response)
    cert_file, key = os.path.join(pki, "certs", "tsa.pem"), os.path.join(pki, "keys", "tsa.key")
    if shape == "foreigntsa":
        cert_file, key = foreign_tsa(pki)
    if shape in ("expiredtsa", "catsa", "ectsa"):
        cert_file, key = issued_tsa(pki, shape)
    if shape == "echoissuer":
        cert_file, key = echo_tsa(pki, auth.partition(":")[2])
    content = rebuilt_tst_info(content, shape)
    cert = derlite.pem_der(cert_file)
    carried = derlite.pem_der(os.path.join(pki, "certs", "plain.pem")) if shape == "othercert" else cert
    content_type = OID_DATA if shape == "wrongctype" else OID_TSTINFO

    cert_hash = bytearray(hashlib.sha256(cert).digest())
    if shape == "badcerthash":
        cert_hash[0] ^= 0xFF
    attrs = [attribute(OID_CONTENT_TYPE, derlite.oid(content_type)),
             attribute(OID_MESSAGE_DIGEST, derlite.tlv(0x04, hashlib.sha256(content).digest()))]
    if shape != "noess":
        issuer_serial = b""
        if shape == "badissuerserial":
            # IssuerSerial ::= SEQUENCE { issuer GeneralNames, serialNumber }
            issuer, _ = derlite.children(derlite.parse(issuer_and_serial(cert))[2])
            issuer_serial = derlite.tlv(0x30, derlite.tlv(0x30, derlite.tlv(0xA4, issuer)) + derlite.integer(0x7777))
        ess_cert_id = derlite.tlv(0x30, derlite.tlv(0x04, bytes(cert_hash)) + issuer_serial)
        attrs.append(attribute(OID_SIGNING_CERTIFICATE_V2, derlite.tlv(0x30, derlite.tlv(0x30, ess_cert_id))))
    signed_attrs = b"".join(sorted(attrs))  # DER: SET OF in the order of its encodings

    to_sign = content if shape == "noattrs" else derlite.tlv(0x31, signed_attrs)
    signature = derlite.sign_sha256(to_sign, key)
    signature_alg = ECDSA_SHA256 if shape == "ectsa" else derlite.SHA256_RSA
    if shape == "noattrs":
        attrs_field = b""
    else:
        attrs_field = derlite.tlv(0xA0, signed_attrs)
    signer_info = derlite.tlv(0x30, derlite.integer(1) + issuer_and_serial(cert) + SHA256_ALG + attrs_field +
                              signature_alg + derlite.tlv(0x04, signature))
    if shape == "twosigners":
        signer_info += signer_info
    encap = derlite.tlv(0x30, derlite.oid(content_type) + derlite.tlv(0xA0, derlite.tlv(0x04, content)))
    signed_data = derlite.tlv(0x30, derlite.integer(3) + derlite.tlv(0x31, SHA256_ALG) + encap +
                              derlite.tlv(0xA0, carried) + derlite.tlv(0x31, signer_info))
    token = derlite.tlv(0x30, derlite.oid(OID_SIGNED_DATA) + derlite.tlv(0xA0, signed_data))
    return derlite.tlv(0x30, derlite.tlv(0x30, derlite.integer(0)) + token)

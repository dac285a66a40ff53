#!/usr/bin/env python3
"""make_p12.py PKIDIR OUTDIR

Makes the PKCS#12 files of the signing tests from a test PKI made by
make_pki.sh (PKIDIR), with the openssl command line tool; the files that
openssl will not write (certificate order, a key without its certificate)
are re-assembled from openssl's output with derlite. Password "test1234"
unless said otherwise. Takes a few seconds.

  big.key, big.pem      4096-bit key (the PKI's signer4096 key) and its
                        certificate, issued by subca
                        (keyUsage critical nonRepudiation, digitalSignature)
  legacy-2048.p12       qualified key, its certificate and subca + root,
                        openssl -legacy (RC2-40 certificates, 3DES key, SHA-1 MAC)
  des3-2048.p12         the same, -keypbe/-certpbe PBE-SHA1-3DES -macalg sha1
  des3-sha256mac.p12    the same with OpenSSL 3's default MAC, HMAC-SHA256
                        (RFC 7292 appendix B key derivation over SHA-256)
  des3-sha512mac.p12    the same with -macalg sha512 (a MAC not read)
  badmac-sha256.p12     des3-sha256mac.p12 with one byte of the MAC changed
  legacy-4096.p12       big key, certificate and chain, -legacy
  des3-4096.p12         big key, all 3DES
  cafirst.p12           qualified key; certificates unencrypted in the order
                        subca, root, qualified (no MAC)
  cafirst-mac.p12       the same with its MAC recomputed (RFC 7292 appendix B)
  keyca.p12             qualified key with subca and root only (no MAC)
  hugeiter.p12          a MAC with the iteration count 2^31 - 1 (never computed)
  nokey.p12             certificates only (-nokeys), -legacy
  pbes2.p12             OpenSSL 3 default (PBES2 AES-256-CBC, SHA-256 MAC)
  pbes2-sha1mac.p12     PBES2 encryption with a SHA-1 MAC
  badmac.p12            legacy-2048.p12 with one byte of the MAC value changed
  damaged.p12           legacy-2048.p12 with one byte of the encrypted key changed
  truncated.p12         the first half of legacy-2048.p12
  latin1.p12            -legacy, password the bytes 63 61 66 E9 ("caf" and
                        Latin-1 e-acute, not UTF-8)
"""
import hashlib
import hmac
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import derlite  # noqa: E402

PASS = "test1234"


def openssl(*args, stdin=None):
    subprocess.run(["openssl", *args], check=True, input=stdin,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def export(out, key, cert, chain, *options, password=PASS):
    args = ["pkcs12", "-export", "-in", cert, "-passout", "pass:" + password, "-out", out, *options]
    if key:
        args += ["-inkey", key]
    if chain:
        args += ["-certfile", chain]
    openssl(*args)


def value(tag, content):
    return derlite.tlv(tag, content)


def content_of(raw):
    tag, hl, content, total = derlite.parse(raw)
    return content


def kdf_sha1(ident, n, password, salt, iterations):
    """RFC 7292 appendix B.2 with SHA-1 over the BMPString password."""
    u, v = 20, 64
    bmp = b"".join(b"\x00" + bytes([c]) for c in password) + b"\x00\x00"
    D = bytes([ident]) * v
    S = (salt * v)[: v * ((len(salt) + v - 1) // v)] if salt else b""
    P = (bmp * v)[: v * ((len(bmp) + v - 1) // v)]
    I = bytearray(S + P)
    out = b""
    while len(out) < n:
        A = hashlib.sha1(D + bytes(I)).digest()
        for _ in range(iterations - 1):
            A = hashlib.sha1(A).digest()
        out += A
        B = int.from_bytes((A * 4)[:v], "big")
        for j in range(0, len(I), v):
            block = (int.from_bytes(I[j:j + v], "big") + B + 1) % (1 << (8 * v))
            I[j:j + v] = block.to_bytes(v, "big")
    return out[:n]


def rebuild(pfx, edit_bags, with_mac, mac_iterations=2048):
    """Applies edit_bags to the bag list of the first (plain) SafeContents of
    the PFX and re-assembles it, with a fresh SHA-1 MAC or without one. An
    iteration count above 10,000,000 gets a MAC of zeros (never computed)."""
    version, auth_safe = derlite.children(content_of(pfx))[:2]
    oid, wrapper = derlite.children(content_of(auth_safe))
    octets = derlite.children(content_of(wrapper))[0]
    parts = derlite.children(content_of(content_of(octets)))
    p_oid, p_wrapper = derlite.children(content_of(parts[0]))
    bags = derlite.children(content_of(content_of(derlite.children(content_of(p_wrapper))[0])))
    safe = value(0x30, b"".join(edit_bags(bags)))
    parts[0] = value(0x30, p_oid + value(0xA0, value(0x04, safe)))
    auth = value(0x30, b"".join(parts))
    body = version + value(0x30, oid + value(0xA0, value(0x04, auth)))
    if with_mac:
        salt, iterations = b"\x01\x02\x03\x04\x05\x06\x07\x08", mac_iterations
        mac = bytes(20)
        if iterations <= 10000000:
            key = kdf_sha1(3, 20, PASS.encode(), salt, iterations)
            mac = hmac.new(key, auth, hashlib.sha1).digest()
        sha1 = value(0x30, value(0x06, bytes.fromhex("2b0e03021a")) + value(0x05, b""))
        body += value(0x30, value(0x30, sha1 + value(0x04, mac)) + value(0x04, salt) + derlite.integer(iterations))
    return value(0x30, body)


def make_big(pki, out):
    # The PKI's own 4096-bit signer key, under a certificate of subca.
    key = os.path.join(out, "big.key")
    shutil.copy(os.path.join(pki, "keys", "signer4096.key"), key)
    ext = os.path.join(out, "big.ext")
    with open(ext, "w") as f:
        f.write("keyUsage=critical,nonRepudiation,digitalSignature\n"
                "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n")
    csr = os.path.join(out, "big.csr")
    openssl("req", "-new", "-key", key, "-subj", "/C=IT/O=Vantor Test/CN=Big Key Signer", "-out", csr)
    openssl("x509", "-req", "-in", csr, "-CA", os.path.join(pki, "certs/subca.pem"),
            "-CAkey", os.path.join(pki, "keys/subca.key"), "-set_serial", "0x3001", "-days", "400",
            "-sha256", "-extfile", ext, "-out", os.path.join(out, "big.pem"))
    return key, os.path.join(out, "big.pem")


def main():
    pki, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    p = lambda name: os.path.join(out, name)  # noqa: E731
    key = os.path.join(pki, "keys/qualified.key")
    cert = os.path.join(pki, "certs/qualified.pem")
    chain = os.path.join(pki, "chain.pem")
    des3 = ["-keypbe", "PBE-SHA1-3DES", "-certpbe", "PBE-SHA1-3DES", "-macalg", "sha1"]

    export(p("legacy-2048.p12"), key, cert, chain, "-legacy")
    export(p("des3-2048.p12"), key, cert, chain, *des3)
    export(p("des3-sha256mac.p12"), key, cert, chain, *des3[:4])
    export(p("des3-sha512mac.p12"), key, cert, chain, *des3[:4], "-macalg", "sha512")
    for name, oid in (("des3-sha256mac.p12", "608648016503040201"), ("des3-sha512mac.p12", "608648016503040203")):
        with open(p(name), "rb") as f:
            tail = f.read()[-160:]
        assert bytes.fromhex("0609" + oid) in tail, name + ": not the MAC algorithm expected"
    big_key, big_cert = make_big(pki, out)
    export(p("legacy-4096.p12"), big_key, big_cert, chain, "-legacy")
    export(p("des3-4096.p12"), big_key, big_cert, chain, *des3)
    export(p("nokey.p12"), None, chain, None, "-nokeys", "-legacy")
    export(p("pbes2.p12"), key, cert, chain)
    export(p("pbes2-sha1mac.p12"), key, cert, chain, "-macalg", "sha1")

    # Certificates unencrypted (-certpbe NONE) so that their bags can be
    # reordered or left out without the key.
    export(p("plain-certs.p12"), key, cert, chain, "-keypbe", "PBE-SHA1-3DES", "-certpbe", "NONE", "-nomac")
    with open(p("plain-certs.p12"), "rb") as f:
        plain = f.read()
    os.remove(p("plain-certs.p12"))
    with open(p("cafirst.p12"), "wb") as f:
        f.write(rebuild(plain, lambda bags: bags[1:] + bags[:1], False))
    with open(p("cafirst-mac.p12"), "wb") as f:
        f.write(rebuild(plain, lambda bags: bags[1:] + bags[:1], True))
    with open(p("hugeiter.p12"), "wb") as f:
        f.write(rebuild(plain, lambda bags: bags, True, 0x7FFFFFFF))
    with open(p("keyca.p12"), "wb") as f:
        f.write(rebuild(plain, lambda bags: bags[1:], False))

    with open(p("legacy-2048.p12"), "rb") as f:
        good = bytearray(f.read())
    # The file ends with MacData: ... OCTET STRING (20-byte MAC), OCTET
    # STRING (8-byte salt), INTEGER 2048: the MAC's last byte is 15 from the end.
    bad = bytearray(good)
    bad[-15] ^= 0x01
    with open(p("badmac.p12"), "wb") as f:
        f.write(bad)
    bad = bytearray(good)
    bad[len(bad) // 2] ^= 0x01
    with open(p("damaged.p12"), "wb") as f:
        f.write(bad)
    with open(p("truncated.p12"), "wb") as f:
        f.write(good[: len(good) // 2])
    # The same MacData layout with a 32-byte MAC: its last byte is 15 from
    # the end too.
    with open(p("des3-sha256mac.p12"), "rb") as f:
        bad = bytearray(f.read())
    bad[-15] ^= 0x01
    with open(p("badmac-sha256.p12"), "wb") as f:
        f.write(bad)

    with open(p("latin1.pass"), "wb") as f:
        f.write(b"caf\xe9\n")
    openssl("pkcs12", "-export", "-legacy", "-in", cert, "-inkey", key, "-certfile", chain,
            "-passout", "file:" + p("latin1.pass"), "-out", p("latin1.p12"))


if __name__ == "__main__":
    main()

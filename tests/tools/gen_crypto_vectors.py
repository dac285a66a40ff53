#!/usr/bin/env python3
"""Writes the known-answer vectors of the RSA, 3DES and RC2 tests.

Every expected value comes from the openssl command-line tool; python only
picks random inputs, lays out test blocks and, for the key with q > p,
swaps the primes and recomputes qInv (the key is then checked by openssl).

Usage: gen_crypto_vectors.py OUTDIR   (run once; the output is committed)

Vector files are text: '#' comments, then lines 'tag hex hex ...'.
"""
import os
import random
import re
import subprocess
import sys
import tempfile

OPENSSL = "openssl"
LEGACY = ["-provider", "legacy", "-provider", "default"]


def run(args, data=None):
    return subprocess.run([OPENSSL] + args, input=data, stdout=subprocess.PIPE,
                          check=True).stdout


def rsa_fields(pem):
    text = run(["rsa", "-in", pem, "-text", "-noout"]).decode()
    names = {"modulus": "n", "publicExponent": "e", "privateExponent": "d",
             "prime1": "p", "prime2": "q", "exponent1": "dp",
             "exponent2": "dq", "coefficient": "qinv"}
    out = {}
    current = None
    for line in text.splitlines():
        m = re.match(r"^(\w+):\s*(\d+)?", line)
        if m and m.group(1) in names:
            current = names[m.group(1)]
            out[current] = int(m.group(2)) if m.group(2) else ""
            if m.group(2):
                current = None
            continue
        if current is not None and line.startswith(" "):
            out[current] += line.strip().replace(":", "")
        else:
            current = None
    return {k: (v if isinstance(v, int) else int(v, 16)) for k, v in out.items()}


def hexb(b):
    return b.hex()


def i2b(x, k):
    return x.to_bytes(k, "big")


def pkey(pem, op, data, opts):
    with tempfile.NamedTemporaryFile() as f:
        f.write(data)
        f.flush()
        args = ["pkeyutl", op, "-inkey", pem, "-in", f.name]
        if len(data) > 64 and op == "-sign":
            # pkeyutl takes at most a hash-sized input to sign; rsautl
            # applies the same PKCS#1 operation to longer data.
            pad = {"rsa_padding_mode:pkcs1": "-pkcs", "rsa_padding_mode:none": "-raw"}
            return run(["rsautl", "-sign", "-inkey", pem, "-in", f.name, pad[opts[0]]])
        for o in opts:
            args += ["-pkeyopt", o]
        return run(args)


def write_rsa(outdir, name, pem, rnd):
    f = rsa_fields(pem)
    k = (f["n"].bit_length() + 7) // 8
    lines = ["# key from openssl genrsa; values from openssl rsa -text",
             "# sign <data> <signature>: openssl pkeyutl -sign (rsautl above 64 bytes), pkcs1",
             "# public <x> <x^e mod n>: openssl pkeyutl -verifyrecover (no padding)",
             "# private <x> <x^d mod n>: openssl rsautl -sign -raw"]
    for key in ("n", "e", "d", "p", "q", "dp", "dq", "qinv"):
        lines.append("%s %x" % (key, f[key]))
    pk = ["rsa_padding_mode:pkcs1"]
    # A SHA-256 DigestInfo, a SHA-1 DigestInfo, empty data and the largest data.
    datas = [bytes.fromhex("3031300d060960864801650304020105000420") + rnd.randbytes(32),
             bytes.fromhex("3021300906052b0e03021a05000414") + rnd.randbytes(20),
             b"", rnd.randbytes(k - 11)]
    for data in datas:
        sig = pkey(pem, "-sign", data, pk)
        assert len(sig) == k
        lines.append("sign %s %s" % (hexb(data) or "-", hexb(sig)))
    raw = ["rsa_padding_mode:none"]
    xs = [1, 2, f["n"] - 1, rnd.randrange(f["n"]), rnd.randrange(f["n"] >> 64),
          f["p"], f["q"], f["p"] * 7]
    for x in xs:
        xb = i2b(x, k)
        y = pkey(pem, "-verifyrecover", xb, raw)
        lines.append("public %s %s" % (hexb(xb), hexb(y)))
        s = pkey(pem, "-sign", xb, raw)
        lines.append("private %s %s" % (hexb(xb), hexb(s)))
    # Results y with y mod q = q - 1 and y mod p = 0 or 1: when q > p,
    # mq = y mod q exceeds mp + p, so the CRT recombination must reduce mq
    # mod p before subtracting it from mp.
    pp, qq = f["p"], f["q"]
    crt = lambda a, b: (a + pp * (((b - a) * pow(pp, -1, qq)) % qq)) % (pp * qq)
    for y in (crt(0, qq - 1), crt(1, qq - 1), qq - 1):
        x = pkey(pem, "-verifyrecover", i2b(y, k), raw)
        s = pkey(pem, "-sign", x, raw)
        assert int.from_bytes(s, "big") == y
        lines.append("private %s %s" % (hexb(x), hexb(s)))
    with open(os.path.join(outdir, name), "w") as out:
        out.write("\n".join(lines) + "\n")
    return f, k


def swapped_key(src_pem, dst_pem):
    """The key of src_pem with p and q exchanged, so q > p."""
    f = rsa_fields(src_pem)
    assert f["p"] > f["q"]
    p, q = f["q"], f["p"]
    conf = "\n".join([
        "asn1=SEQUENCE:rsakey", "[rsakey]", "version=INTEGER:0",
        "n=INTEGER:0x%X" % f["n"], "e=INTEGER:0x%X" % f["e"], "d=INTEGER:0x%X" % f["d"],
        "p=INTEGER:0x%X" % p, "q=INTEGER:0x%X" % q,
        "dp=INTEGER:0x%X" % (f["d"] % (p - 1)), "dq=INTEGER:0x%X" % (f["d"] % (q - 1)),
        "qinv=INTEGER:0x%X" % pow(q, -1, p), ""])
    with tempfile.TemporaryDirectory() as d:
        cf = os.path.join(d, "key.conf")
        der = os.path.join(d, "key.der")
        with open(cf, "w") as out:
            out.write(conf)
        run(["asn1parse", "-genconf", cf, "-out", der, "-noout"])
        run(["rsa", "-inform", "DER", "-in", der, "-out", dst_pem, "-traditional"])
    check = run(["rsa", "-in", dst_pem, "-check", "-noout"]).decode()
    assert "RSA key ok" in check, check
    g = rsa_fields(dst_pem)
    assert g["q"] > g["p"]


def block_cases(outdir, pem, rnd):
    """Blocks with faulty padding, raw-signed by openssl, and signatures
    over DigestInfos of every digest for the strict check."""
    f = rsa_fields(pem)
    k = (f["n"].bit_length() + 7) // 8
    raw = ["rsa_padding_mode:none"]
    sha256 = bytes.fromhex("3031300d060960864801650304020105000420")
    digest = rnd.randbytes(32)
    di = sha256 + digest
    cases = [
        ("type2", b"\x00\x02" + b"\xff" * (k - 3 - len(di)) + b"\x00" + di),
        ("noend", b"\x00\x01" + b"\xff" * (k - 2)),
        ("noend_last", b"\x00\x01" + b"\xff" * (k - 3) + b"\x01"),
        ("seven_ff", b"\x00\x01" + b"\xff" * 7 + b"\x00" + rnd.randbytes(k - 10)),
        ("eight_ff", b"\x00\x01" + b"\xff" * 8 + b"\x00" + rnd.randbytes(k - 11)),
        # A well-formed block with the digest followed by extra bytes.
        ("trailing", b"\x00\x01" + b"\xff" * (k - 3 - len(di) - 4) + b"\x00" + di + b"\x01\x02\x03\x04"),
        # A DigestInfo whose digest is cut short (the lengths inside still say 32).
        ("short_digest", b"\x00\x01" + b"\xff" * (k - 3 - len(di) + 4) + b"\x00" + di[:-4]),
        ("exact", b"\x00\x01" + b"\xff" * (k - 3 - len(di)) + b"\x00" + di),
    ]
    lines = ["# block <name> <block> <signature>: openssl rsautl -sign -raw",
             "# digest <alg> <digest> <signature>: openssl pkeyutl -sign -pkeyopt digest:<alg>",
             "# recovered <alg> <DigestInfo>: openssl pkeyutl -verifyrecover of that signature",
             "sha256digest %s" % hexb(digest)]
    for name, blk in cases:
        assert len(blk) == k, name
        sig = pkey(pem, "-sign", blk, raw)
        lines.append("block %s %s %s" % (name, hexb(blk), hexb(sig)))
    for alg, size in (("sha1", 20), ("sha224", 28), ("sha256", 32), ("sha384", 48), ("sha512", 64)):
        dg = rnd.randbytes(size)
        sig = pkey(pem, "-sign", dg, ["rsa_padding_mode:pkcs1", "digest:" + alg])
        rec = pkey(pem, "-verifyrecover", sig, ["rsa_padding_mode:pkcs1"])
        lines.append("digest %s %s %s" % (alg, hexb(dg), hexb(sig)))
        lines.append("recovered %s %s" % (alg, hexb(rec)))
    with open(os.path.join(outdir, "rsa_blocks.txt"), "w") as out:
        out.write("\n".join(lines) + "\n")


def enc_decrypt(cipher, key, iv, ct, legacy):
    args = ["enc"] + (LEGACY if legacy else []) + ["-d", "-" + cipher, "-nopad",
                                                   "-K", key.hex(), "-iv", iv.hex()]
    return run(args, ct)


def cipher_cases(outdir, rnd):
    lines = ["# <cipher> <key> <iv> <ciphertext> <plaintext>: openssl enc -d -nopad"]
    specs = [("des-ede3-cbc", 24, False), ("des-cbc", 8, True),
             ("rc2-40-cbc", 5, True), ("rc2-64-cbc", 8, True), ("rc2-cbc", 16, True)]
    for cipher, klen, legacy in specs:
        for nblocks in (1, 2, 5, 16):
            key = rnd.randbytes(klen)
            iv = rnd.randbytes(8)
            ct = rnd.randbytes(8 * nblocks)
            pt = enc_decrypt(cipher, key, iv, ct, legacy)
            assert len(pt) == len(ct)
            lines.append("%s %s %s %s %s" % (cipher, key.hex(), iv.hex(), ct.hex(), pt.hex()))
    with open(os.path.join(outdir, "ciphers.txt"), "w") as out:
        out.write("\n".join(lines) + "\n")


def modexp_cases(outdir, rnd):
    """x^e mod m for moduli of many sizes, odd and even (python pow)."""
    lines = ["# modexp <bits> <m> <e> <x> <x^e mod m>: python3 pow()"]
    for bits in (2, 17, 64, 65, 128, 200, 256, 511, 512, 700, 768, 1024, 1500, 2048,
                 2049, 3000, 3072, 4000, 4096):
        for odd in (True, False):
            m = rnd.getrandbits(bits) | (1 << (bits - 1))
            m = m | 1 if odd else m & ~1
            x = rnd.randrange(m)
            for e in (0, 1, 3, 65537, rnd.getrandbits(bits)):
                lines.append("modexp %d %x %x %x %x" % (bits, m, e, x, pow(x, e, m)))
    with open(os.path.join(outdir, "modexp.txt"), "w") as out:
        out.write("\n".join(lines) + "\n")


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    rnd = random.Random(20240611)
    for bits in (1024, 2048, 3072, 4096):
        pem = os.path.join(outdir, "rsa%d.pem" % bits)
        if not os.path.exists(pem):
            run(["genrsa", "-out", pem, "-traditional", str(bits)])
        write_rsa(outdir, "rsa%d.txt" % bits, pem, rnd)
    swapped = os.path.join(outdir, "rsa2048_qgtp.pem")
    swapped_key(os.path.join(outdir, "rsa2048.pem"), swapped)
    write_rsa(outdir, "rsa2048_qgtp.txt", swapped, rnd)
    block_cases(outdir, os.path.join(outdir, "rsa2048.pem"), rnd)
    cipher_cases(outdir, rnd)
    modexp_cases(outdir, rnd)


if __name__ == "__main__":
    main()

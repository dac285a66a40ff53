#!/usr/bin/env python3
"""Regenerates the known-answer vectors of the DER tests.

Every encoding comes from openssl (asn1parse -genconf, req, x509, cms) and
every expected structure from `openssl asn1parse` reading it back; python
only crafts the few BER inputs openssl does not write (non-minimal lengths,
an indefinite child inside a definite parent, deep nesting) and reads the
tag octet at each offset asn1parse reports.

Writes tests/foundation/asn1/vectors/: NAME.der, NAME.tree (one line per
value asn1parse lists: offset depth tag hl length cons, length -1 for an
indefinite length, tag 0 hl 2 length 0 for end-of-contents), cms_content.bin,
and asn1_vectors.inc (tables for the per-class tests).

Run from anywhere: python3 tests/tools/gen_asn1_vectors.py
"""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "foundation", "asn1", "vectors")
TMP = tempfile.mkdtemp(prefix="asn1vec-")

LINE = re.compile(r"^\s*(\d+):d=(\d+)\s+hl=(\d+)\s+l=\s*(\d+|inf)\s+(prim|cons):\s*(.*)$")


def run(*args, data=None):
    r = subprocess.run(args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if r.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(args), r.stderr.decode(errors="replace")))
    return r.stdout


def genconf(text):
    cnf = os.path.join(TMP, "g.cnf")
    der = os.path.join(TMP, "g.der")
    with open(cnf, "w") as f:
        f.write(text)
    run("openssl", "asn1parse", "-genconf", cnf, "-out", der, "-noout")
    with open(der, "rb") as f:
        return f.read()


def asn1parse(der):
    path = os.path.join(TMP, "p.der")
    with open(path, "wb") as f:
        f.write(der)
    out = run("openssl", "asn1parse", "-inform", "DER", "-in", path).decode(errors="replace")
    rows = []
    for line in out.splitlines():
        m = LINE.match(line)
        if not m:
            sys.exit("unexpected asn1parse line: " + line[:120])
        off, depth, hl, length, kind = int(m.group(1)), int(m.group(2)), int(m.group(3)), m.group(4), m.group(5)
        rows.append((off, depth, der[off], hl, -1 if length == "inf" else int(length), 1 if kind == "cons" else 0))
    return rows


def write_vector(name, der):
    with open(os.path.join(OUT, name + ".der"), "wb") as f:
        f.write(der)
    with open(os.path.join(OUT, name + ".tree"), "w") as f:
        f.write("# offset depth tag hl length cons, from openssl asn1parse\n")
        for r in asn1parse(der):
            f.write("%d %d %d %d %d %d\n" % r)
    return name


def hexs(b):
    return b.hex().upper()


def header_size(n):
    if n < 0x80:
        return 2
    return 2 + (n.bit_length() + 7) // 8


def tlv(tag, content):
    n = len(content)
    if n < 0x80:
        return bytes([tag, n]) + content
    k = (n.bit_length() + 7) // 8
    return bytes([tag, 0x80 | k]) + n.to_bytes(k, "big") + content


def tree_vectors():
    names = []
    # Lengths around the short/long form boundaries, primitive and constructed.
    for n in (0, 1, 127, 128, 255, 256, 65535, 65536, 70000):
        text = "asn1=FORMAT:HEX,OCTETSTRING:%s\n" % ("5A" * n) if n else "asn1=OCTETSTRING:\n"
        names.append(write_vector("octets_%d" % n, genconf(text)))
    for total in (127, 128, 255, 256, 65535, 65536):
        inner = total - 2
        while header_size(inner) + inner > total:
            inner -= 1
        assert header_size(inner) + inner == total
        names.append(write_vector("sequence_%d" % total, genconf(
            "asn1=SEQUENCE:s\n[s]\nv=FORMAT:HEX,OCTETSTRING:%s\n" % ("A5" * inner))))
    # A large SET OF and a mixed SEQUENCE.
    items = "".join("i%d=INTEGER:%d\n" % (k, k * 7919) for k in range(3000))
    names.append(write_vector("set_of_3000", genconf("asn1=SET:s\n[s]\n" + items)))
    names.append(write_vector("mixed", genconf(
        "asn1=SEQUENCE:s\n[s]\na=INTEGER:1\nb=OID:2.999.1\nc=OID:1.2.840.113549.1.9.16.2.47\n"
        "d=UTCTIME:261213190618Z\ne=GENERALIZEDTIME:20261213190618Z\nf=BOOLEAN:TRUE\ng=NULL\n"
        "h=FORMAT:HEX,BITSTRING:0102\ni=INTEGER:-129\nj=EXPLICIT:0,INTEGER:5\n"
        "k=IMPLICIT:1,SEQUENCE:t\nl=SET:u\n[t]\nx=INTEGER:5\n[u]\ny=UTF8:abc\nz=PRINTABLESTRING:xyz\n")))
    # Real PKI structures made by openssl.
    key, cert = os.path.join(TMP, "k.pem"), os.path.join(TMP, "c.pem")
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/C=IT/O=Vantor Test/CN=asn1 vectors",
        "-days", "3650", "-keyout", key, "-out", cert)
    names.append(write_vector("cert", run("openssl", "x509", "-in", cert, "-outform", "DER")))
    names.append(write_vector("csr", run("openssl", "req", "-new", "-key", key, "-subj", "/CN=asn1 request",
                                         "-outform", "DER")))
    content = bytes((i * 31 + 7) & 0xFF for i in range(10000))
    with open(os.path.join(OUT, "cms_content.bin"), "wb") as f:
        f.write(content)
    src = os.path.join(OUT, "cms_content.bin")
    names.append(write_vector("cms_der", run("openssl", "cms", "-sign", "-binary", "-nodetach", "-in", src,
                                             "-signer", cert, "-inkey", key, "-outform", "DER")))
    names.append(write_vector("cms_stream", run("openssl", "cms", "-sign", "-stream", "-binary", "-nodetach",
                                                "-in", src, "-signer", cert, "-inkey", key, "-outform", "DER")))
    # BER that openssl reads but does not write.
    inner = bytes.fromhex("0481030A0B0C" "0282000105" "04840000000401020304")
    nonminimal = bytes([0x30, 0x84]) + len(inner).to_bytes(4, "big") + inner
    names.append(write_vector("ber_nonminimal", nonminimal))
    indef_child = bytes.fromhex("3080020101" "2480040122040133" "0000" "0000")
    body = tlv(0x04, b"\xAA") + indef_child + tlv(0x02, b"\x07")
    names.append(write_vector("indefinite_in_definite", tlv(0x30, body)))
    return names


def oid_vectors():
    ok = ["0.0", "0.39", "1.0", "1.39", "2.0", "2.39", "2.40", "2.47", "2.48", "2.175", "2.176",
          "2.999", "2.999.1", "1.2.840.113549", "1.2.840.113549.1.1.11", "1.2.840.113549.1.9.16.2.47",
          "1.3.14.3.2.26", "2.16.840.1.101.3.4.2.1", "2.5.4.3", "1.3.6.1.4.1.311.21.20",
          "1.2.127.128.255.256.16383.16384.2097151.2097152.268435455.268435456",
          "1.2.2147483647", "1.2.2147483648", "2.25.4294967295", "2.4294967215", "2.4294967295"]
    too_large = ["2.25.4294967296", "1.2.18446744073709551616", "2.4294967296",
                 "2.25.329800735698586629295641978511506172918"]
    rows = []
    for dotted in ok + too_large:
        der = genconf("asn1=OID:%s\n" % dotted)
        rows.append('    {"%s", "%s", %s},' % (dotted, hexs(der), "true" if dotted in too_large else "false"))
    return rows


def integer_vectors():
    values = [0, 1, 127, 128, 255, 256, 32767, 32768, 65535, 65537, 8388608, 2147483647, 2147483648,
              4294967295, 4294967296, 1099511627776, -1, -128, -129, -256, -32768, -2147483648,
              (1 << 64) + 5]
    rows = []
    for v in values:
        der = genconf("asn1=INTEGER:%d\n" % v)
        content = der[2:] if der[1] < 0x80 else None
        assert content is not None and der[0] == 0x02
        stripped = content.lstrip(b"\x00")
        getvalue_ok = len(stripped) <= 4
        getvalue = int.from_bytes(stripped, "big") if getvalue_ok else 0
        fits_int = -2 ** 31 <= v < 2 ** 31
        rows.append('    {"%d", %dLL, "%s", %s, %s, %uu},' % (
            v, v if fits_int else 0, hexs(der), "true" if fits_int else "false",
            "true" if getvalue_ok else "false", getvalue))
    return rows


def time_vectors():
    rows = []
    for kind, text in (("UTCTIME", "261213190618Z"), ("UTCTIME", "491231235959Z"), ("UTCTIME", "500101000000Z"),
                       ("GENERALIZEDTIME", "20261213190618Z"), ("GENERALIZEDTIME", "19991231235959Z")):
        der = genconf("asn1=%s:%s\n" % (kind, text))
        rows.append('    {"%s", "%s"},' % (text, hexs(der)))
    return rows


def encoding_vectors():
    cases = [
        ("boolean_true", "asn1=BOOLEAN:TRUE\n"),
        ("boolean_false", "asn1=BOOLEAN:FALSE\n"),
        ("null", "asn1=NULL\n"),
        ("octets_hello", "asn1=FORMAT:ASCII,OCTETSTRING:hello\n"),
        ("octets_empty", "asn1=OCTETSTRING:\n"),
        ("bitstring_0102", "asn1=FORMAT:HEX,BITSTRING:0102\n"),
        ("algid_sha1", "asn1=SEQUENCE:s\n[s]\na=OID:1.3.14.3.2.26\nb=NULL\n"),
        ("algid_sha256", "asn1=SEQUENCE:s\n[s]\na=OID:2.16.840.1.101.3.4.2.1\nb=NULL\n"),
        ("algid_rsa", "asn1=SEQUENCE:s\n[s]\na=OID:1.2.840.113549.1.1.1\nb=NULL\n"),
        ("implicit_1_seq_int5", "asn1=IMPLICIT:1,SEQUENCE:s\n[s]\na=INTEGER:5\n"),
        ("explicit_0_int5", "asn1=EXPLICIT:0,INTEGER:5\n"),
        ("explicit_3_oid", "asn1=EXPLICIT:3,OID:2.999.1\n"),
        ("implicit_0_set_two_ints", "asn1=IMPLICIT:0,SET:s\n[s]\na=INTEGER:1\nb=INTEGER:2\n"),
        ("seq_two_ints", "asn1=SEQUENCE:s\n[s]\na=INTEGER:1\nb=INTEGER:2\n"),
        ("seq_three_ints", "asn1=SEQUENCE:s\n[s]\na=INTEGER:1\nb=INTEGER:2\nc=INTEGER:3\n"),
    ]
    return ['    {"%s", "%s"},' % (name, hexs(genconf(text))) for name, text in cases]


def main():
    os.makedirs(OUT, exist_ok=True)
    for f in os.listdir(OUT):
        os.remove(os.path.join(OUT, f))
    trees = tree_vectors()
    inc = ["// Generated by tests/tools/gen_asn1_vectors.py from openssl's encodings; do not edit.",
           "// %s" % run("openssl", "version").decode().strip(), ""]
    inc.append("// Files NAME.der and NAME.tree in this directory.")
    inc.append("static const char* const kTreeVectors[] = {")
    inc += ['    "%s",' % n for n in trees]
    inc.append("};\n")
    inc.append("// dotted text, DER of asn1parse -genconf OID:text, an arc beyond 32 bits")
    inc.append("static const OidVector kOidVectors[] = {")
    inc += oid_vectors()
    inc.append("};\n")
    inc.append("// value, value as int when it fits, DER, fits an int, getValue defined, getValue")
    inc.append("static const IntegerVector kIntegerVectors[] = {")
    inc += integer_vectors()
    inc.append("};\n")
    inc.append("// time text, DER of UTCTIME or GENERALIZEDTIME")
    inc.append("static const TimeVector kTimeVectors[] = {")
    inc += time_vectors()
    inc.append("};\n")
    inc.append("// name, DER")
    inc.append("static const EncodingVector kEncodingVectors[] = {")
    inc += encoding_vectors()
    inc.append("};")
    with open(os.path.join(OUT, "asn1_vectors.inc"), "w") as f:
        f.write("\n".join(inc) + "\n")
    run("rm", "-rf", TMP)
    print("wrote %d tree vectors to %s" % (len(trees), os.path.normpath(OUT)))


if __name__ == "__main__":
    main()

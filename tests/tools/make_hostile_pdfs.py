#!/usr/bin/python3
"""Hostile PDFs: small files that crash, hold or exhaust a process that
parses them, and sound files that a reader guarding itself too eagerly
refuses.

    /usr/bin/python3 make_hostile_pdfs.py OUTDIR PKIDIR
    /usr/bin/python3 make_hostile_pdfs.py OUTDIR

PKIDIR is an output directory of make_pki.sh; without it only the unsigned
files that must not be read are written (the manifest lists those). The signed files are signed
here, with the key of PKIDIR/p12/qualified.p12 (adbe.pkcs7.detached,
SHA-256): by `pdfsig -add-signature` through an NSS database made in a
temporary directory, or (one file) by `openssl cms -sign` over the byte
ranges, as make_pdf_fixtures.py does. The unsigned ones are written byte
by byte. Needs what make_pdf_fixtures.py needs (pikepdf, pdfsig, certutil,
pk12util). Nothing is written to OUTDIR but the files below and the
manifest.

OUTDIR/hostile.tsv lists every file, one a line (lines starting with '#'
are comments), with tab-separated columns:
  name      the file's name in OUTDIR
  verify    the one result code verifying it must give, in hexadecimal as
            include/vantor.h writes it, within seconds and with the calling
            process unharmed:
              0x84000024  VANTOR_ERROR_PDF_UNREADABLE: the helper ended by a
                          signal or a limit
              0xFFFFFFFF  the PDF library cannot load the file
              0           read: its records are listed in the next column
  records   with verify 0, one word per signature field in file order:
            "valid" (a sound signature) or "damaged" (its field is reported
            with status 0); "-" otherwise
  sign      the one result code signing it must give: 0x84000024 or
            0x84000005 (VANTOR_ERROR_INVALID_FILE: the PDF library cannot
            load it), with no output file; or 0, with an output that pdfsig
            verifies, whose records are those of the input and one more
            "valid"
  what      what the file exercises
The codes are the same in every build: each file that ends the helper
makes it reach its CPU limit (an unsanitized build also sets an
address-space limit, which objstm-inflates-1g.pdf reaches first; the CPU
limit stops it in a sanitized build, where it would need more than ten
times that limit to inflate), and either end is
VANTOR_ERROR_PDF_UNREADABLE.

Deep nesting: "<< /a " N times, "1", " >>" N times; the deep object is the
catalog's /AcroForm, which a reader of signatures reads (PoDoFo reads the
objects of the file itself when first used, those of object streams all
while it loads the document).

Files (D = 20000 unless the name says otherwise):
  objstm-indirect-filter.pdf  an object stream whose /Filter is a reference to
                              an object inside that stream
  deep-in-stream.pdf          a deep object that the cross-reference table
                              places inside another object's stream data
  deep-in-comment.pdf         ... inside a comment
  deep-in-string.pdf          ... inside a literal string
  deep-after-stray-stream.pdf a deep object after a stray "<<>>stream" (no
                              stream follows) and before "%endstream"
  objstm-no-type.pdf          a deep object in an object stream without /Type
  objstm-indirect-type.pdf    ... in one whose /Type is a reference
  startxref-in-stream.pdf     "startxref" names a deep object header inside
                              stream data; the file holds the text /Encrypt
  deep-in-stream-3000.pdf, deep-in-stream-100000.pdf,
  objstm-no-type-3000.pdf, objstm-no-type-100000.pdf
                              the same at depths 3,000 and 100,000
  objstm-inflates-1g.pdf      an object stream the cross-reference stream
                              uses, which inflates to 1 GiB of zeros
Signed, each must verify:
  stream-keywords.pdf         "<<>>stream\\n" repeated, about 1 MB, after the
                              last object (no "endstream" follows), signed
                              with `openssl cms -sign` as make_pdf_fixtures.py
                              signs its own files
  unused-objstm-1g.pdf        an object stream nothing refers to, inflating
                              to 1 GiB of zeros (about 1 MB deflated)
  unused-objstm-6x1g.pdf      six of them
  endstream-in-data.pdf       an image whose data holds the text
                              "endstream" followed by 300 "["
Two signatures, the first damaged after signing (lengths kept), the second
made by pdfsig over the damaged file:
  first-contents-empty.pdf    the first /Contents is <>
  first-contents-null.pdf     ... null
  first-contents-nothex.pdf   ... <QQ...Q>
  first-contents-literal.pdf  ... a literal string holding the hex text
  first-contents-missing.pdf  ... absent
"""
import os
import re
import sys
import tempfile
import zlib

import pikepdf
from pikepdf import Dictionary, Name

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_pdf_fixtures import (append_update, cms_sign, make_nss, own_signed, page_pdf, pdfsig_sign,  # noqa: E402
                               save, stream_body)

DEPTH = 20000
GIB = 1 << 30
MANIFEST = "hostile.tsv"
# Result codes (include/vantor.h) as the manifest writes them.
READ = "0"
UNREADABLE = "0x84000024"  # VANTOR_ERROR_PDF_UNREADABLE
NOT_A_PDF = "0xFFFFFFFF"   # verifying a file the PDF library cannot load
INVALID_FILE = "0x84000005"  # signing it


def deep(depth):
    return b"<< /a " * depth + b"1" + b" >>" * depth


class Doc:
    """A PDF written byte by byte, whose cross-reference section names the
    offsets recorded here, wherever they lie. Objects 1-3 are the catalog
    (whose /AcroForm is object 6), the page tree and a page."""

    def __init__(self, version=b"1.4"):
        self.out = bytearray(b"%PDF-" + version + b"\n%\xe2\xe3\xcf\xd3\n")
        self.offsets = {}
        self.obj(1, b"<< /Type /Catalog /Pages 2 0 R /AcroForm 6 0 R >>")
        self.obj(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        self.obj(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>")

    def raw(self, data):
        self.out += data

    def obj(self, number, body):
        self.offsets[number] = len(self.out)
        self.out += b"%d 0 obj\n%s\nendobj\n" % (number, body)

    def hidden(self, number, before, body, after):
        """Object number's header and body inside other bytes (before ...
        after), where the cross-reference section points."""
        start = len(self.out)
        self.out += before + b"%d 0 obj " % number + body + b" endobj" + after
        self.offsets[number] = self.out.index(b"%d 0 obj" % number, start + len(before))

    def with_table(self, startxref=None):
        """The bytes with a classic cross-reference table (ISO 32000-1
        §7.5.4); startxref, when given, replaces the table's offset."""
        xref = len(self.out)
        size = max(self.offsets) + 1
        rows = b"0000000000 65535 f \n"
        for number in range(1, size):
            rows += b"%010d 00000 n \n" % self.offsets[number] if number in self.offsets else b"0000000000 00000 f \n"
        trailer = b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
            size, xref if startxref is None else startxref)
        return bytes(self.out + b"xref\n0 %d\n" % size + rows + trailer)

    def with_xref_stream(self, compressed):
        """The bytes with a cross-reference stream (ISO 32000-1 §7.5.8) as
        the next object; compressed maps object numbers to (object stream,
        index)."""
        number = max(list(self.offsets) + list(compressed)) + 1
        self.offsets[number] = len(self.out)
        rows = bytes([0]) + (0).to_bytes(4, "big") + (65535).to_bytes(2, "big")
        for n in range(1, number + 1):
            kind, field2, field3 = (2,) + compressed[n] if n in compressed else (1, self.offsets.get(n, 0), 0)
            if kind == 1 and n not in self.offsets:
                kind = 0
            rows += bytes([kind]) + field2.to_bytes(4, "big") + field3.to_bytes(2, "big")
        self.out += b"%d 0 obj\n%s\nendobj\n" % (
            number, stream_body(rows, b" /Type /XRef /Size %d /W [1 4 2] /Root 1 0 R" % (number + 1)))
        return bytes(self.out + b"startxref\n%d\n%%%%EOF\n" % self.offsets[number])


def packed(objects):
    """The content of an object stream (ISO 32000-1 §7.5.7) holding objects
    [(number, body)], and its /First: pairs of object number and offset,
    then the objects."""
    header, body = b"", b""
    for number, text in objects:
        header += b"%d %d " % (number, len(body))
        body += text + b" "
    return header + body, len(header)


class ObjectStream:
    """An object stream's deflated content and what its dictionary and the
    cross-reference stream say of it."""

    def __init__(self, objects, zeros=0):
        """objects [(number, body)], followed by zeros zero bytes."""
        content, self.first = packed(objects)
        self.numbers = [number for number, _ in objects]
        packer = zlib.compressobj(9)
        parts = [packer.compress(content)]
        chunk = bytes(1 << 24)
        for _ in range(zeros // len(chunk)):
            parts.append(packer.compress(chunk))
        parts.append(packer.compress(bytes(zeros % len(chunk))))
        parts.append(packer.flush())
        self.deflated = b"".join(parts)

    def text(self, keys):
        """The stream object's text; keys is its dictionary but for /N,
        /First and /Length."""
        return stream_body(self.deflated, b" %s /N %d /First %d" % (keys, len(self.numbers), self.first))


def in_object_stream(keys, stream, extra=None):
    """A PDF 1.5 whose object stream 4 (dictionary keys) holds stream's
    objects, named by the cross-reference stream; extra objects {number:
    body} beside it."""
    doc = Doc(b"1.5")
    for number, body in sorted((extra or {}).items()):
        doc.obj(number, body)
    doc.obj(4, stream.text(keys))
    return doc.with_xref_stream({number: (4, index) for index, number in enumerate(stream.numbers)})


# ---- unreadable: the reader crashes, recurses or inflates --------------------

def deep_in_stream(depth):
    """Object 6, nested depth deep, inside the data of stream 4."""
    doc = Doc()
    doc.obj(4, stream_body(b"6 0 obj " + deep(depth) + b" endobj\n"))
    doc.offsets[6] = doc.out.index(b"6 0 obj", doc.offsets[4])
    return doc


def unreadable_files(zeros):
    """{name: (bytes, what, verify code, sign code)}"""
    files = {}
    # PoDoFo refuses to load it (ePdfError_UnexpectedEOF), within its limits.
    files["objstm-indirect-filter.pdf"] = (
        in_object_stream(b"/Type /ObjStm /Filter 5 0 R", ObjectStream([(6, b"<< >>"), (5, b"/FlateDecode")])),
        "an object stream whose /Filter is a reference to an object inside it", NOT_A_PDF, INVALID_FILE)
    for depth, suffix in ((DEPTH, ""), (3000, "-3000"), (100000, "-100000")):
        files["deep-in-stream%s.pdf" % suffix] = (
            deep_in_stream(depth).with_table(),
            "dictionaries nested %d deep, placed by the cross-reference table inside stream data" % depth)
        files["objstm-no-type%s.pdf" % suffix] = (
            in_object_stream(b"/Filter /FlateDecode", ObjectStream([(6, deep(depth))])),
            "dictionaries nested %d deep in an object stream without /Type" % depth)

    doc = Doc()
    doc.hidden(6, b"% ", deep(DEPTH), b"\n")
    files["deep-in-comment.pdf"] = (doc.with_table(), "a deep object placed inside a comment")

    doc = Doc()
    doc.offsets[4] = len(doc.out)
    doc.hidden(6, b"4 0 obj\n(", deep(DEPTH), b")\nendobj\n")
    files["deep-in-string.pdf"] = (doc.with_table(), "a deep object placed inside a literal string")

    doc = Doc()
    doc.raw(b"<<>>stream\n")
    doc.obj(6, deep(DEPTH))
    doc.raw(b"%endstream\n")
    files["deep-after-stray-stream.pdf"] = (doc.with_table(),
                                            "a deep object after a stray stream keyword, before %endstream")

    files["objstm-indirect-type.pdf"] = (
        in_object_stream(b"/Type 5 0 R /Filter /FlateDecode", ObjectStream([(6, deep(DEPTH))]), {5: b"/ObjStm"}),
        "a deep object in an object stream whose /Type is an indirect reference")

    doc = deep_in_stream(DEPTH)
    doc.raw(b"% /Encrypt\n")
    files["startxref-in-stream.pdf"] = (doc.with_table(startxref=doc.offsets[6]),
                                        "startxref names a deep object inside stream data; the text /Encrypt")

    files["objstm-inflates-1g.pdf"] = (in_object_stream(b"/Type /ObjStm /Filter /FlateDecode", zeros),
                                       "an object stream in use that inflates to 1 GiB")
    # The rest end the helper: PoDoFo reads each deep object for far longer
    # than its CPU limit (over 100 s without one), and the stream inflates
    # past its limits.
    return {name: entry if len(entry) == 4 else entry + (UNREADABLE, UNREADABLE) for name, entry in files.items()}


# ---- sound files that must verify ------------------------------------------

def with_bytes(work, plain, hostile):
    """plain.pdf, then hostile bytes and an update (its catalog again): the
    bytes lie where no cross-reference section points."""
    with pikepdf.open(plain) as pdf:
        root, size = pdf.Root.objgen[0], int(pdf.trailer.Size)
        catalog = pdf.Root.unparse(resolved=True)
    data = append_update(open(plain, "rb").read() + hostile, root, {root: catalog}, size)
    unsigned = os.path.join(work, "unsigned.pdf")
    with open(unsigned, "wb") as f:
        f.write(data)
    return unsigned


def before_xref(data, hostile):
    """data (one cross-reference table) with hostile bytes right before the
    table."""
    at = data.rindex(b"\nxref\n") + 1
    end = data.rindex(b"startxref")
    return data[:at] + hostile + data[at:end] + b"startxref\n%d\n%%%%EOF\n" % (at + len(hostile))


def sound_files(work, db, pki, plain, out, zeros):
    manifest = []

    def unused(count):
        return b"".join(b"%d 0 obj\n%s\nendobj\n" % (9000 + i, zeros.text(b"/Type /ObjStm /Filter /FlateDecode"))
                        for i in range(count))

    # After the last stream of the file: no "endstream" follows any of them.
    own_signed(out, "stream-keywords.pdf", pki, "/adbe.pkcs7.detached", lambda signed: cms_sign(signed, pki),
               edit=lambda data: before_xref(data, b"<<>>stream\n" * ((1 << 20) // 11)))
    manifest.append(("stream-keywords.pdf", READ, "valid", READ,
                     "\"<<>>stream\" repeated (about 1 MB) after the last object, before the cross-reference table"))
    for name, hostile, what in (
            ("unused-objstm-1g.pdf", unused(1), "an unreferenced object stream that inflates to 1 GiB"),
            ("unused-objstm-6x1g.pdf", unused(6), "six unreferenced object streams, each inflating to 1 GiB")):
        pdfsig_sign(db, with_bytes(work, plain, hostile), os.path.join(out, name), "Sig1")
        manifest.append((name, READ, "valid", READ, what))

    pdf = page_pdf()
    data = b"endstream" + b"[" * 300 + bytes(range(256))
    image = pdf.make_stream(data, Type=Name.XObject, Subtype=Name.Image, Width=len(data), Height=1,
                            ColorSpace=Name.DeviceGray, BitsPerComponent=8)
    pdf.pages[0].Resources = Dictionary(XObject=Dictionary(Im0=image))
    pdf.pages[0].Contents = pdf.make_stream(b"q 180 0 0 10 10 10 cm /Im0 Do Q")
    unsigned = os.path.join(work, "endstream.pdf")
    save(pdf, unsigned)
    pdfsig_sign(db, unsigned, os.path.join(out, "endstream-in-data.pdf"), "Sig1")
    manifest.append(("endstream-in-data.pdf", READ, "valid", READ,
                     "stream data holding the text endstream, then 300 ["))
    return manifest


def damaged_first(work, db, plain, out):
    """Two signatures; the first one's /Contents damaged before the second
    was added, its length kept so that every offset holds."""
    one = os.path.join(work, "one.pdf")
    pdfsig_sign(db, plain, one, "Sig1")
    data = open(one, "rb").read()
    found = re.search(rb"/Contents\s*(<[0-9A-Fa-f]*>)", data)
    token = found.group(1)
    width = len(token)
    variants = (
        ("empty", found.span(1), b"<>".ljust(width), "the first signature's /Contents is an empty string"),
        ("null", found.span(1), b"null".ljust(width), "the first signature's /Contents is null"),
        ("nothex", found.span(1), b"<" + b"Q" * (width - 2) + b">",
         "the first signature's /Contents is a hex string of non-hex digits"),
        ("literal", found.span(1), b"(" + token[1:-1] + b")",
         "the first signature's /Contents is a literal string (of the hex text)"),
        ("missing", found.span(0), b" " * (found.end(0) - found.start(0)),
         "the first signature has no /Contents"),
    )
    manifest = []
    for variant, (start, end), text, what in variants:
        assert len(text) == end - start
        path = os.path.join(work, "first-%s.pdf" % variant)
        with open(path, "wb") as f:
            f.write(data[:start] + text + data[end:])
        name = "first-contents-%s.pdf" % variant
        pdfsig_sign(db, path, os.path.join(out, name), "Sig2")
        manifest.append((name, READ, "damaged valid", READ, what + "; the second is sound"))
    return manifest


def main(argv):
    if len(argv) not in (1, 2):
        sys.exit("usage: make_hostile_pdfs.py OUTDIR [PKIDIR]")
    out, pki = argv[0], argv[1] if len(argv) == 2 else None
    os.makedirs(out, exist_ok=True)
    zeros = ObjectStream([(6, b"<< >>")], GIB)
    manifest = []
    for name, (data, what, verify, sign) in sorted(unreadable_files(zeros).items()):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        manifest.append((name, verify, "-", sign, what))
    if pki is not None:
        with tempfile.TemporaryDirectory() as work:
            db = make_nss(work, pki)
            plain = os.path.join(work, "plain.pdf")
            save(page_pdf(), plain)
            manifest += sound_files(work, db, pki, plain, out, zeros)
            manifest += damaged_first(work, db, plain, out)
    with open(os.path.join(out, MANIFEST), "w") as f:
        f.write("# name\tverify\trecords\tsign\twhat\n")
        for row in manifest:
            f.write("\t".join(row) + "\n")


if __name__ == "__main__":
    main(sys.argv[1:])

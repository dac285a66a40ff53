#!/usr/bin/python3
"""Sound PDFs that are large in structure rather than in bytes: long chains
of incremental updates, many signatures, many pages. Written byte by byte
(ISO 32000-1 §7.5), so that each is made in a second or so whatever its
size; qpdf --check and pdfsig read every one of them.

    /usr/bin/python3 make_pdf_scale.py updates N OUT [PKIDIR]
    /usr/bin/python3 make_pdf_scale.py signatures N OUT PKIDIR [PAD_MB]
    /usr/bin/python3 make_pdf_scale.py repeated N OUT PKIDIR
    /usr/bin/python3 make_pdf_scale.py pages N OUT
    /usr/bin/python3 make_pdf_scale.py shared-dictionary N OUT PKIDIR
    /usr/bin/python3 make_pdf_scale.py shared-contents N OUT [KB]
    /usr/bin/python3 make_pdf_scale.py shared-gap N OUT PKIDIR [KB]
    /usr/bin/python3 make_pdf_scale.py fields N OUT [objstm]

updates     a one-page document followed by N incremental updates (§7.5.6),
            each rewriting the document information dictionary and ending
            with a cross-reference table whose /Prev names the one before;
            with PKIDIR, a signature (as below) comes first, which the
            updates after it leave valid but no longer whole
signatures  a one-page document followed by N incremental updates, each
            adding a signed signature field (adbe.pkcs7.detached over its
            /ByteRange, which covers the whole file as it stood, signed with
            the key of PKIDIR/keys/qualified.key through python3-cryptography):
            every signature stays valid, as after N signings one after
            another; with PAD_MB, the page shows an incompressible image of
            that many MB, written before the first signature
repeated    one signature (as above), then an update whose /Fields names
            that one signed field N times
pages       one document of N pages in a flat page tree, each page a
            dictionary of its own that shows one shared content stream
            (60,000 pages make about 8 MB)

shared-dictionary
            one signature (as above), then an update adding N more fields
            whose /V is that signature's dictionary
shared-contents
            N signature fields, each with a signature dictionary of its own,
            all of whose /Contents are one hex string of KB kB (default 32),
            every field and dictionary in object streams (ISO 32000-1
            §7.5.7) under a cross-reference stream: a few kB of file
shared-gap  a CMS signature (PKIDIR's qualified key, without certificates)
            written once in the file as a hex string of KB kB (default 32),
            in a comment line, then N signature fields as in
            shared-contents, each with that text for /Contents and a
            /ByteRange whose gap is that string, the second range of
            dictionary k being k + 1 bytes long: N signatures of one
            /Contents
fields      N signature fields, each with a signature dictionary of its own
            and a /Contents of its own (16 bytes), in a cross-reference
            table, or with objstm in object streams

The last two are shapes, not signatures: no /ByteRange gap of theirs holds
their /Contents.

PKIDIR is an output directory of make_pki.sh.
"""
import os
import sys
import zlib

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.serialization import pkcs7

PLACEHOLDER = 2048  # bytes reserved for each CMS in /Contents
WIDE = 9999999999   # /ByteRange placeholder value: ten digits to patch in place


class Document:
    """A PDF written front to back: objects, then a cross-reference table
    and trailer per section."""

    def __init__(self):
        self.data = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        self.offsets = {}
        self.size = 1
        self.prev = None

    def obj(self, number, body):
        self.offsets[number] = len(self.data)
        self.data += b"%d 0 obj\n%s\nendobj\n" % (number, body)
        self.size = max(self.size, number + 1)

    def new(self):
        return self.size

    def section(self, trailer=b""):
        """Ends a section: the table of the objects written since the last
        one, one subsection per object (the first section from 0)."""
        xref = len(self.data)
        self.data += b"xref\n"
        if self.prev is None:
            self.data += b"0 %d\n0000000000 65535 f \n" % self.size
            for number in range(1, self.size):
                self.data += b"%010d 00000 n \n" % self.offsets[number]
        else:
            for number in sorted(self.offsets):
                self.data += b"%d 1\n%010d 00000 n \n" % (number, self.offsets[number])
        prev = b"" if self.prev is None else b" /Prev %d" % self.prev
        self.data += b"trailer\n<< /Size %d /Root 1 0 R%s%s >>\nstartxref\n%d\n%%%%EOF\n" % (
            self.size, trailer, prev, xref)
        self.prev = xref
        self.offsets = {}


def stream(data):
    return b"<< /Length %d >>\nstream\n%s\nendstream" % (len(data), data)


def one_page(form=False, pad_mb=0):
    doc = Document()
    acroform = b" /AcroForm 5 0 R" if form else b""
    doc.obj(1, b"<< /Type /Catalog /Pages 2 0 R%s >>" % acroform)
    doc.obj(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    resources = b" /Resources << /XObject << /Im0 6 0 R >> >>" if pad_mb else b""
    doc.obj(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R%s >>" % resources)
    doc.obj(4, stream(b"BT /F1 12 Tf 20 100 Td (hello) Tj ET" + (b" q 200 0 0 200 0 0 cm /Im0 Do Q" if pad_mb else b"")))
    if form:
        doc.obj(5, b"<< /Fields [] /SigFlags 3 >>")
    if pad_mb:
        side = 1024
        rows = pad_mb * 1024 * 1024 // (side * 3)
        pixels = os.urandom(side * 3 * rows)
        doc.obj(6, b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                b"/BitsPerComponent 8 /Length %d >>\nstream\n%s\nendstream" % (side, rows, len(pixels), pixels))
    return doc


class Signer:
    """adbe.pkcs7.detached signatures with PKIDIR's qualified key, carrying
    its certificate alone (the sub-CA is in PKIDIR/cadir), so that the file
    grows by little more than the placeholder per signature."""

    def __init__(self, pki):
        with open(os.path.join(pki, "keys", "qualified.key"), "rb") as f:
            self.key = serialization.load_pem_private_key(f.read(), None)
        with open(os.path.join(pki, "certs", "qualified.pem"), "rb") as f:
            self.cert = x509.load_pem_x509_certificate(f.read())
        self.fields = []

    def sign_update(self, doc):
        """Ends doc's section with an update adding a signed field to the
        form (object 5 of one_page(form=True)), signed over the whole file."""
        k = len(self.fields) + 1
        field, sig = doc.new(), doc.new() + 1
        self.fields.append(b"%d 0 R" % field)
        doc.obj(5, b"<< /Fields [%s] /SigFlags 3 >>" % b" ".join(self.fields))
        doc.obj(field, b"<< /FT /Sig /T (Sig%d) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /F 132 /P 3 0 R "
                b"/V %d 0 R >>" % (k, sig))
        doc.obj(sig, b"<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached "
                b"/ByteRange [ 0 %d %d %d ] /Contents <%s> >>" % (WIDE, WIDE, WIDE, b"0" * (2 * PLACEHOLDER)))
        doc.section()
        self.seal(doc.data)

    def seal(self, data, placeholder=None):
        """Signs data, a bytearray that holds one /ByteRange placeholder
        and one /Contents placeholder (by default the one sign_update
        writes; zeros with white-space between them, which stays), over its
        byte ranges."""
        placeholder = placeholder or b"<" + b"0" * (2 * PLACEHOLDER) + b">"
        start = data.rindex(placeholder)
        end = start + len(placeholder)
        wide = b"[ 0 %d %d %d ]" % (WIDE, WIDE, WIDE)
        at = data.rindex(wide)
        data[at:at + len(wide)] = (b"[ 0 %d %d %d ]" % (start, end, len(data) - end)).ljust(len(wide))
        cms = (pkcs7.PKCS7SignatureBuilder().set_data(bytes(data[:start] + data[end:]))
               .add_signer(self.cert, self.key, hashes.SHA256())
               .sign(serialization.Encoding.DER, [pkcs7.PKCS7Options.DetachedSignature,
                                                  pkcs7.PKCS7Options.Binary]))
        digits = cms.hex().encode()
        slots = [start + i for i in range(1, len(placeholder) - 1) if placeholder[i:i + 1] == b"0"]
        assert len(digits) <= len(slots)
        for at, digit in zip(slots, digits):
            data[at] = digit


def updates(n, pki=None):
    doc = one_page(form=pki is not None)
    doc.section()
    if pki:
        Signer(pki).sign_update(doc)
    info = doc.new()
    for k in range(1, n + 1):
        doc.obj(info, b"<< /Title (Update %d) >>" % k)
        doc.section(b" /Info %d 0 R" % info)
    return bytes(doc.data)


def signatures(n, pki, pad_mb=0):
    doc = one_page(form=True, pad_mb=pad_mb)
    doc.section()
    signer = Signer(pki)
    for _ in range(n):
        signer.sign_update(doc)
    return bytes(doc.data)


def repeated(n, pki):
    doc = one_page(form=True)
    doc.section()
    signer = Signer(pki)
    signer.sign_update(doc)
    doc.obj(5, b"<< /Fields [%s] /SigFlags 3 >>" % b" ".join(signer.fields * n))
    doc.section()
    return bytes(doc.data)


def pages(n):
    doc = Document()
    doc.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    doc.obj(3, stream(b"BT /F1 24 Tf 72 700 Td (A page of many) Tj ET"))
    first = 4
    kids = b" ".join(b"%d 0 R" % (first + i) for i in range(n))
    doc.obj(2, b"<< /Type /Pages /Kids [%s] /Count %d "
            b"/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>" % (kids, n))
    for i in range(n):
        doc.obj(first + i, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 3 0 R >>")
    doc.section()
    return bytes(doc.data)


def shared_dictionary(n, pki):
    doc = one_page(form=True)
    doc.section()
    signer = Signer(pki)
    signer.sign_update(doc)
    sig = doc.size - 1  # the signature dictionary sign_update wrote last
    fields = list(signer.fields)
    for k in range(n):
        number = doc.new()
        doc.obj(number, b"<< /FT /Sig /T (Shared%d) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /F 132 /P 3 0 R "
                b"/V %d 0 R >>" % (k, sig))
        fields.append(b"%d 0 R" % number)
    doc.obj(5, b"<< /Fields [%s] /SigFlags 3 >>" % b" ".join(fields))
    doc.section()
    return bytes(doc.data)


def field_objects(n, contents, byte_range=lambda k: b"[0 10 20 10]"):
    """The catalog, pages, form and n fields with a signature dictionary
    each, as (number, body) from object 1; contents(k) gives the hex digits
    of dictionary k, byte_range(k) its /ByteRange."""
    objects = [(1, b"<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>"),
               (2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
               (3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"),
               (4, b"<< /Fields [%s] /SigFlags 3 >>" % b" ".join(b"%d 0 R" % (5 + 2 * k) for k in range(n)))]
    for k in range(n):
        field, sig = 5 + 2 * k, 6 + 2 * k
        objects.append((field, b"<< /FT /Sig /T (F%d) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /F 132 "
                        b"/P 3 0 R /V %d 0 R >>" % (k, sig)))
        objects.append((sig, b"<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached "
                        b"/ByteRange %s /Contents <%s> >>" % (byte_range(k), contents(k))))
    return objects


HEADER = b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"


def in_object_streams(objects, per_stream=500, lines=b""):
    """Objects 2 and up packed in object streams (§7.5.7), the catalog
    outside them, under one cross-reference stream (§7.5.8); lines (comment
    lines) right after the header."""
    data = bytearray(HEADER + lines)
    entries = {}
    packed = [o for o in objects if o[0] != 1]
    size = max(number for number, _ in objects) + 1
    for number, body in objects:
        if number == 1:
            entries[1] = (1, len(data), 0)
            data += b"1 0 obj\n%s\nendobj\n" % body
    for first in range(0, len(packed), per_stream):
        group = packed[first:first + per_stream]
        stm = size
        size += 1
        heads, bodies = [], bytearray()
        for index, (number, body) in enumerate(group):
            heads.append(b"%d %d" % (number, len(bodies)))
            bodies += body + b"\n"
            entries[number] = (2, stm, index)
        head = b" ".join(heads) + b"\n"
        packed_data = zlib.compress(head + bytes(bodies), 9)
        entries[stm] = (1, len(data), 0)
        data += b"%d 0 obj\n<< /Type /ObjStm /N %d /First %d /Filter /FlateDecode /Length %d >>\nstream\n" % (
            stm, len(group), len(head), len(packed_data))
        data += packed_data + b"\nendstream\nendobj\n"
    xref = size
    size += 1
    entries[xref] = (1, len(data), 0)
    rows = bytearray(b"\x00\x00\x00\x00\x00\xff\xff")
    for number in range(1, size):
        kind, a, b = entries.get(number, (0, 0, 0))
        rows += bytes([kind]) + a.to_bytes(4, "big") + b.to_bytes(2, "big")
    rows = zlib.compress(bytes(rows), 9)
    data += b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Root 1 0 R /Filter /FlateDecode /Length %d >>\nstream\n" % (
        xref, size, len(rows))
    data += rows + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % entries[xref][1]
    return bytes(data)


def in_table(objects):
    doc = Document()
    for number, body in objects:
        doc.obj(number, body)
    doc.section()
    return bytes(doc.data)


def shared_contents(n, kb=32):
    digits = b"3082" + b"0" * (2 * 1024 * kb - 4)
    return in_object_streams(field_objects(n, lambda k: digits))


def shared_gap(n, pki, kb=32):
    signer = Signer(pki)
    cms = (pkcs7.PKCS7SignatureBuilder().set_data(b"x").add_signer(signer.cert, signer.key, hashes.SHA256())
           .sign(serialization.Encoding.DER, [pkcs7.PKCS7Options.DetachedSignature, pkcs7.PKCS7Options.Binary,
                                              pkcs7.PKCS7Options.NoCerts]))
    digits = cms.hex().encode() + b"0" * (2 * 1024 * kb - 2 * len(cms))
    start = len(HEADER) + 2
    end = start + len(digits) + 2
    # The padding line lets every second range fit in the file.
    lines = b"% <" + digits + b">\n%" + b"p" * (n + 16) + b"\n"
    return in_object_streams(field_objects(n, lambda k: digits, lambda k: b"[0 %d %d %d]" % (start, end, k + 1)),
                             lines=lines)


def fields(n, objstm=False):
    objects = field_objects(n, lambda k: b"%032x" % k)
    return in_object_streams(objects) if objstm else in_table(objects)


def main(argv):
    kind, n, out = argv[0], int(argv[1]), argv[2]
    if kind == "updates":
        data = updates(n, argv[3] if len(argv) > 3 else None)
    elif kind == "signatures":
        data = signatures(n, argv[3], int(argv[4]) if len(argv) > 4 else 0)
    elif kind == "repeated":
        data = repeated(n, argv[3])
    elif kind == "pages":
        data = pages(n)
    elif kind == "shared-dictionary":
        data = shared_dictionary(n, argv[3])
    elif kind == "shared-contents":
        data = shared_contents(n, int(argv[3]) if len(argv) > 3 else 32)
    elif kind == "shared-gap":
        data = shared_gap(n, argv[3], int(argv[4]) if len(argv) > 4 else 32)
    elif kind == "fields":
        data = fields(n, len(argv) > 3 and argv[3] == "objstm")
    else:
        sys.exit("unknown kind " + kind)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1:])

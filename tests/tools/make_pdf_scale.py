#!/usr/bin/python3
"""Sound PDFs that are large in structure rather than in bytes: long chains
of incremental updates, many signatures, many pages. Written byte by byte
(ISO 32000-1 §7.5), so that each is made in a second or so whatever its
size; qpdf --check and pdfsig read every one of them.

    /usr/bin/python3 make_pdf_scale.py updates N OUT [PKIDIR]
    /usr/bin/python3 make_pdf_scale.py signatures N OUT PKIDIR [PAD_MB]
    /usr/bin/python3 make_pdf_scale.py repeated N OUT PKIDIR
    /usr/bin/python3 make_pdf_scale.py pages N OUT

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

PKIDIR is an output directory of make_pki.sh.
"""
import os
import sys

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
        data = doc.data
        placeholder = b"<" + b"0" * (2 * PLACEHOLDER) + b">"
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
        assert len(digits) <= 2 * PLACEHOLDER
        data[start + 1:start + 1 + len(digits)] = digits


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
    else:
        sys.exit("unknown kind " + kind)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1:])

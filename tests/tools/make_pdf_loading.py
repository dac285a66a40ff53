#!/usr/bin/python3
"""PDFs whose structure PoDoFo 0.9.8 reads only with help, or not at all,
each of a shape that other readers (qpdf, pdfsig) accept:

    /usr/bin/python3 make_pdf_loading.py OUTDIR PKIDIR

linearized.pdf        a linearized file (ISO 32000-1 Annex F) of PDF 1.5
                      cross-reference streams: startxref names the
                      first-page section (objects 6 to 10, /Size 11), whose
                      /Prev is the main one (objects 0 to 5, /Size 6); after
                      the last object a "trailer" keyword with a dictionary
                      of /Size 6 and /ID, which belongs to no section; lines
                      end in CR alone
startxref-wrong.pdf   signed (as make_pdf_scale.py signs), but the last
                      startxref names an offset 7 bytes past its section
before-header.pdf     signed, with 9 bytes before the %PDF- header, which
                      every offset of the file leaves out
hex-white-space.pdf   signed, with a line feed after every 64 hex digits of
                      /Contents (ISO 32000-1 §7.3.4.3)
trailer-in-xref-data.pdf
                      the last object is a cross-reference stream without
                      "endobj" whose data hold the bytes "trailer": as
                      written, object 6 is a signature dictionary of
                      /ByteRange [0 10 20 10]; with those bytes blanked the
                      entries would name another object 6 at offset 8224,
                      signed over the whole file

PKIDIR is an output directory of make_pki.sh.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_pdf_scale import PLACEHOLDER, WIDE, Signer, one_page  # noqa: E402


def xref_stream(number, entries, index, extra):
    """A cross-reference stream object (§7.5.8) of the entries (type,
    field 2, field 3) for the object numbers of index ([first count ...])."""
    rows = bytearray()
    for kind, a, b in entries:
        rows += bytes([kind]) + a.to_bytes(4, "big") + b.to_bytes(2, "big")
    data = bytes(rows)
    return (b"%d 0 obj\r<</Type/XRef/W[1 4 2]/Index[%s]/Length %d%s>>\rstream\r\n" % (
        number, b" ".join(b"%d" % i for i in index), len(data), extra) + data + b"\rendstream\rendobj\r")


def linearized():
    ident = b"<0123456789ABCDEF0123456789ABCDEF>"
    bodies = {
        1: b"<</Producer(make_pdf_loading)>>",
        2: b"<</Type/Pages/Kids[8 0 R]/Count 1>>",
        3: b"<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>",
        4: b"<</Font<</F1 3 0 R>>>>",
        7: b"<</Type/Catalog/Pages 2 0 R>>",
        8: b"<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Resources 4 0 R/Contents 9 0 R>>",
        9: b"<</Length 34>>\rstream\r\nBT /F1 12 Tf 20 100 Td (hi) Tj ET\rendstream",
    }
    data = bytearray(b"%PDF-1.7\r%\xe2\xe3\xcf\xd3\r\n")
    offsets = {}

    def put(number, body):
        offsets[number] = len(data)
        data.extend(b"%d 0 obj\r%s\rendobj\r" % (number, body))

    # Fixed widths: the offsets written before the objects they name.
    put(6, b"<</Linearized 1/L 0000000000/H[0000000000 0000000000]/O 8/E 0000000000/N 1/T 0000000000>>")
    first_xref = len(data)
    placeholder_len = len(xref_stream(10, [(1, 0, 0)] * 5, [6, 5], b"/Size 11/Prev 0000000000/Root 7 0 R/ID[%s%s]"
                                      % (ident, ident)))
    data.extend(b" " * placeholder_len)
    for number in (7, 8, 9, 1, 2, 3, 4):
        put(number, bodies[number])
    main_xref = len(data)
    offsets[5] = main_xref
    main_entries = [(0, 0, 65535)] + [(1, offsets[n], 0) for n in range(1, 6)]
    data.extend(xref_stream(5, main_entries, [0, 6], b"/Size 6/Root 7 0 R/Info 1 0 R/ID[%s%s]" % (ident, ident)))
    data.extend(b"trailer\r<</Size 6/ID[%s%s]>>\rstartxref\r%d\r%%%%EOF\r" % (ident, ident, first_xref))
    offsets[10] = first_xref
    first = xref_stream(10, [(1, offsets[n], 0) for n in range(6, 11)], [6, 5],
                        b"/Size 11/Prev %010d/Root 7 0 R/ID[%s%s]" % (main_xref, ident, ident))
    assert len(first) == placeholder_len
    data[first_xref:first_xref + len(first)] = first
    return bytes(data)


def signed_document(signer, placeholder=None):
    """one_page with a signature field whose dictionary holds the
    placeholders, ended by its section; not yet signed."""
    placeholder = placeholder or b"<" + b"0" * (2 * PLACEHOLDER) + b">"
    doc = one_page(form=True)
    doc.section()
    field, sig = doc.new(), doc.new() + 1
    doc.obj(5, b"<< /Fields [%d 0 R] /SigFlags 3 >>" % field)
    doc.obj(field, b"<< /FT /Sig /T (Sig1) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /F 132 /P 3 0 R "
            b"/V %d 0 R >>" % sig)
    doc.obj(sig, b"<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached "
            b"/ByteRange [ 0 %d %d %d ] /Contents %s >>" % (WIDE, WIDE, WIDE, placeholder))
    doc.section()
    return doc.data


def startxref_wrong(signer):
    data = signed_document(signer)
    at = data.rindex(b"startxref\n") + len(b"startxref\n")
    end = data.index(b"\n", at)
    data[at:end] = b"%d" % (int(data[at:end]) + 7)
    signer.seal(data)
    return bytes(data)


def before_header(signer):
    data = bytearray(b"GARBAGE!\n") + signed_document(signer)
    signer.seal(data)
    return bytes(data)


def hex_white_space(signer):
    placeholder = b"<" + (b"0" * 64 + b"\n") * (2 * PLACEHOLDER // 64) + b">"
    data = signed_document(signer, placeholder)
    signer.seal(data, placeholder)
    return bytes(data)


def trailer_in_xref_data(signer):
    data = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}

    def at(pos):
        assert len(data) + 2 <= pos
        data.extend(b"%" + b"-" * (pos - len(data) - 2) + b"\n")

    def put(number, body, pos=None):
        if pos is not None:
            at(pos)
        offsets.setdefault(number, len(data))
        data.extend(b"%d 0 obj\n%s\nendobj\n" % (number, body))

    def sig(byte_range, placeholder):
        return (b"<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange %s "
                b"/Contents %s >>" % (byte_range, placeholder))

    put(1, b"<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>")
    put(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    put(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>")
    put(4, b"<< /Fields [5 0 R] /SigFlags 3 >>")
    field = b"<< /FT /Sig /T (Sig1) /Rect [0 0 0 0] /V 6 0 R >>"
    # The stream's rows below, 2 bytes an entry: objects 5 to 8 lie at
    # "\ntrailer" read as offsets (0x0a74, 0x7261, 0x696c, 0x6572), or at
    # "\n       " (0x0a20, 0x2020...) with the keyword blanked.
    put(5, field, 0x0a20)
    put(5, field, 0x0a74)
    put(6, sig(b"[ 0 %d %d %d ]" % (WIDE, WIDE, WIDE), b"<" + b"0" * (2 * PLACEHOLDER) + b">"), 0x2020)
    put(8, b"null", 0x6572)
    put(7, b"null", 0x696c)
    put(6, sig(b"[0 10 20 10]", b"<" + b"0" * (2 * PLACEHOLDER - 2) + b">"), 0x7261)
    xref = len(data)
    rows = b"".join(offsets[n].to_bytes(2, "big") for n in (1, 2, 3, 4)) + b"\ntrailer" + xref.to_bytes(2, "big")
    data.extend(b"9 0 obj\n<< /Type /XRef /Size 10 /W [0 2 0] /Index [1 9] /Root 1 0 R /Length %d >>\nstream\n"
                % len(rows) + rows + b"\nendstream\n")
    data.extend(b"startxref\n%d\n%%%%EOF\n" % xref)
    signer.seal(data)
    return bytes(data)


def main(argv):
    out, pki = argv
    os.makedirs(out, exist_ok=True)
    files = {"linearized.pdf": linearized()}
    for name, make in (("startxref-wrong.pdf", startxref_wrong), ("before-header.pdf", before_header),
                       ("hex-white-space.pdf", hex_white_space),
                       ("trailer-in-xref-data.pdf", trailer_in_xref_data)):
        files[name] = make(Signer(pki))
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1:])

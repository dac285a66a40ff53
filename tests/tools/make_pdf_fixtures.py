#!/usr/bin/python3
"""Signed PDF fixtures, made by tools that are not ours.

    /usr/bin/python3 make_pdf_fixtures.py OUTDIR PKIDIR [--tsa URL] [--big-mb N]
                                          [--many-fields N] [--many-signatures N]

PKIDIR is an output directory of make_pki.sh. Needs Debian's python3 with
pikepdf (python3-pikepdf), pdfsig (poppler-utils), certutil and pk12util
(libnss3-tools), qpdf and openssl. With --tsa (a tsa_server.py URL on
127.0.0.1) the time-stamped fixture is made as well; --big-mb N adds
big.pdf, about N MB with one signature.

What it writes into OUTDIR:
  nss/                 NSS database (sql:) holding qualified.p12 (nickname
                       "qualified") and the root CA trusted for e-mail
  plain.pdf            one page, no form (pikepdf)
  unsigned-field.pdf   plain.pdf with one signature field without /V
  xref-plain.pdf       plain.pdf rewritten by qpdf --object-streams=generate
Signed by `pdfsig -add-signature` (adbe.pkcs7.detached, SHA-256):
  one.pdf              plain.pdf, one signature
  two.pdf              one.pdf signed again (incremental update)
  xref-one.pdf         xref-plain.pdf signed: the last cross-reference
                       section is a cross-reference stream
  xref-two.pdf         xref-one.pdf signed again
  unsigned-plus.pdf    unsigned-field.pdf signed: one signed field beside an
                       unsigned one
Signed here with `openssl cms -sign` over the byte ranges (pdfsig cannot make
these: no -etsi with -add-signature, no time stamps, no adbe.pkcs7.sha1):
  cades.pdf            /ETSI.CAdES.detached (openssl cms -cades)
  sha1.pdf             /adbe.pkcs7.sha1: the signed content is the SHA-1
                       digest of the byte ranges, signed with SHA-1
  sha1-wrong.pdf       /adbe.pkcs7.sha1 whose content is the SHA-1 of other bytes
  sha1-detached.pdf    /adbe.pkcs7.sha1 whose CMS does not carry the digest
  norect.pdf           adbe.pkcs7.detached in a field without /Rect
  rfc3161.pdf          an unsupported SubFilter (/ETSI.RFC3161)
  ts.pdf               adbe.pkcs7.detached with a signature time stamp
                       (id-aa-timeStampToken over the signature value, from
                       the TSA; --tsa only)
Crafted from one.pdf by editing bytes (lengths kept, so offsets hold):
  tampered.pdf         one byte of the page content changed (signed range 1)
  tampered-tail.pdf    one byte changed in signed range 2
  appended.pdf         a comment line appended after the signature
  indirect.pdf         an incremental update after the signature that moves
                       /Fields into an object of its own (indirect /Fields)
  range-outside.pdf    /ByteRange whose second range ends past the file end
  range-overlap.pdf    /ByteRange whose second range starts inside the first
  range-nonzero.pdf    /ByteRange whose first range does not start at 0
  range-names.pdf      /ByteRange holding names instead of numbers
  contents-odd.pdf     /Contents with one padding digit replaced by a blank,
                       so the string no longer is an even run of hex digits
  contents-nonhex.pdf  /Contents with a padding digit replaced by "x"
Encrypted with qpdf (empty user password), then signed by pdfsig:
  plain-rc4.pdf, plain-aes128.pdf, plain-aes256.pdf
                       plain.pdf encrypted with RC4 (128-bit key), AES-128
                       and AES-256
  rc4.pdf, aes128.pdf, aes256.pdf
                       each of them signed
Changed after signing: one.pdf (or shadow-one.pdf) with an incremental update
appended, the signature itself untouched:
  changed-page.pdf     the page's content stream replaced
  overlay.pdf          a second content stream added to the page
  annotation.pdf       a FreeText annotation added to the page
  shadow-one.pdf       plain.pdf with a content stream that nothing uses yet
                       (an update before signing), signed by pdfsig
  shadow.pdf           shadow-one.pdf whose page's /Contents is switched to
                       that stream, which lies inside the signed bytes
Crafted structures (pikepdf, written without signing):
  v-direct.pdf         a signature field whose /V is a direct dictionary
  fields-direct.pdf    a /Fields element that is a direct dictionary
  fields-cycle.pdf     /Fields an indirect object that refers to itself
  nested-array.pdf     a /Fields element that is an array nested 100000 deep
  v-cycle.pdf          a signature field whose /V names an object that refers
                       to itself
  prev-cycle.pdf       a cross-reference section whose /Prev is itself
Nesting (an unused key of the catalog names the object; PDF syntax only):
  nested-dict.pdf      dictionaries nested 20000 deep
  nested-objstm.pdf    dictionaries nested 20000 deep inside a compressed
                       object stream (cross-reference stream, PDF 1.5)
  nested-limit.pdf     arrays and dictionaries nested 256 deep, the deepest
                       allowed
  nested-over.pdf      the same nested 257 deep
  objstm-limit.pdf     nested-limit.pdf's object inside a compressed object
                       stream
  nested-objstm-rc4.pdf
                       nested-objstm.pdf with its object stream encrypted
                       (RC4, empty user password; made here, byte by byte)
  objstm-wrong-key.pdf objstm-limit.pdf with its object stream encrypted
                       under another object's key: it does not decrypt
  objstm-decoy.pdf     nested-objstm-rc4.pdf with its object stream not
                       compressed and a second, unused definition of its
                       encryption dictionary after it
  objstm-rc4-limit.pdf, objstm-rc4-over.pdf, objstm-aes128-limit.pdf,
  objstm-aes128-over.pdf, objstm-aes256-limit.pdf, objstm-aes256-over.pdf
                       nested-limit.pdf and nested-over.pdf with their
                       objects in object streams, encrypted by qpdf
  nested-hidden.pdf    brackets 5000 deep inside a literal string (after an
                       escaped and a balanced parenthesis), a hex string, a
                       comment and stream data, none of which nests
Many fields:
  many-fields.pdf      signed with openssl over the whole file: 50 widget
                       fields (--many-fields N: N) sharing one signature
                       dictionary
  many-signatures.pdf  150 fields (--many-signatures N: N), each with a
                       signature dictionary of its own whose /ByteRange
                       covers the whole file but its own /Contents, and
                       a 1 MB image after them all; the first field's
                       signature is made over its ranges, the others all
                       hold one signature of other bytes
  ts-rotated.pdf       ts.pdf whose time-stamp token carries the sub-CA
                       certificate before the TSA certificate (--tsa only)
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.request
import zlib

import pikepdf
from pikepdf import Array, Dictionary, Name, String

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from derlite import children, parse, tlv  # noqa: E402
from make_countersig import signature_of  # noqa: E402

OID_TIMESTAMP_TOKEN = bytes.fromhex("060b2a864886f70d010910020e")
PLACEHOLDER = 16384  # bytes reserved for the CMS in /Contents
WIDE = 9999999999    # /ByteRange placeholder value: ten digits to patch in place


def run(*cmd, **kw):
    return subprocess.run(list(cmd), check=True, capture_output=True, timeout=120, **kw).stdout


def make_nss(out, pki):
    nss = os.path.join(out, "nss")
    os.makedirs(nss, exist_ok=True)
    db = "sql:" + nss
    run("certutil", "-N", "-d", db, "--empty-password")
    run("pk12util", "-i", os.path.join(pki, "p12", "qualified.p12"), "-d", db, "-W", "test1234", "-K", "")
    run("certutil", "-A", "-d", db, "-n", "root", "-t", "CT,C,C", "-i", os.path.join(pki, "certs", "root.pem"))
    return db


def page_pdf(pad_mb=0):
    pdf = pikepdf.new()
    pdf.add_blank_page(page_size=(200, 200))
    pdf.pages[0].Contents = pdf.make_stream(b"BT /F1 12 Tf 20 100 Td (hello) Tj ET")
    if pad_mb:
        # An incompressible image stream, so the file is as big as asked.
        data = os.urandom(pad_mb * 1024 * 1024)
        side = 1024
        rows = len(data) // (side * 3)
        image = pdf.make_stream(data[:side * 3 * rows], Type=Name.XObject, Subtype=Name.Image, Width=side,
                                Height=rows, ColorSpace=Name.DeviceRGB, BitsPerComponent=8)
        pdf.pages[0].Resources = Dictionary(XObject=Dictionary(Im0=image))
    return pdf


def save(pdf, path, **kw):
    pdf.save(path, compress_streams=False, object_stream_mode=pikepdf.ObjectStreamMode.disable, **kw)


def pdfsig_sign(db, src, dst, field):
    run("pdfsig", "-add-signature", "-nssdir", db, "-nick", "qualified", "-new-signature-field-name", field,
        src, dst)


def sig_field(pdf, value, name):
    field = Dictionary(FT=Name.Sig, T=String(name), Type=Name.Annot, Subtype=Name.Widget,
                       Rect=Array([0, 0, 0, 0]), F=132, P=pdf.pages[0].obj)
    if value is not None:
        field.V = value
    return pdf.make_indirect(field)


def add_form(pdf, fields):
    array = Array(fields)
    # The form as an object of its own: pdfsig adds its new field to an
    # indirect /AcroForm, but not to one written inside the catalog.
    pdf.Root.AcroForm = pdf.make_indirect(
        Dictionary(Fields=array, SigFlags=3))
    pdf.pages[0].Annots = Array([f for f in fields if isinstance(f, pikepdf.Object) and f.is_indirect])


# ---- signatures made here -------------------------------------------------

def cms_sign(data, pki, detached=True, cades=False, md="sha256"):
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "in")
        with open(src, "wb") as f:
            f.write(data)
        cmd = ["openssl", "cms", "-sign", "-binary", "-md", md, "-outform", "DER", "-in", src,
               "-signer", os.path.join(pki, "certs", "qualified.pem"),
               "-inkey", os.path.join(pki, "keys", "qualified.key"),
               "-certfile", os.path.join(pki, "certs", "subca.pem")]
        if not detached:
            cmd.append("-nodetach")
        if cades:
            cmd.append("-cades")
        return run(*cmd)


def timestamp_token(value, tsa_url):
    """RFC 3161 token over SHA-256(value) from the loopback TSA."""
    with tempfile.TemporaryDirectory() as d:
        req = os.path.join(d, "req")
        run("openssl", "ts", "-query", "-digest", hashlib.sha256(value).hexdigest(), "-sha256", "-cert",
            "-out", req)
        body = open(req, "rb").read()
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        request = urllib.request.Request(tsa_url, data=body,
                                         headers={"Content-Type": "application/timestamp-query"})
        resp = opener.open(request, timeout=30).read()
        # TimeStampResp ::= SEQUENCE { status, timeStampToken }
        return children(parse(resp)[2])[1]


def with_timestamp(cms, tsa_url):
    """Adds id-aa-timeStampToken (RFC 3161 Appendix A) over signer 0's signature value."""
    ci = children(parse(cms)[2])
    sd_elems = children(parse(parse(ci[1])[2])[2])
    infos = children(parse(sd_elems[-1])[2])
    token = timestamp_token(signature_of(infos[0]), tsa_url)
    attribute = tlv(0x30, OID_TIMESTAMP_TOKEN + tlv(0x31, token))
    p_elems = children(parse(infos[0])[2])
    p_elems.append(tlv(0xA1, attribute))
    infos[0] = tlv(0x30, b"".join(p_elems))
    sd_elems[-1] = tlv(0x31, b"".join(infos))
    return tlv(0x30, ci[0] + tlv(0xA0, tlv(0x30, b"".join(sd_elems))))


def own_signed(out, name, pki, subfilter, make_cms, rect=True, fields=1, edit=None):
    """plain.pdf with signature fields (all sharing one signature dictionary)
    whose CMS make_cms(signed bytes) returns; edit(bytes), when given,
    returns the bytes to sign instead of those pikepdf wrote."""
    pdf = page_pdf()
    sig = pdf.make_indirect(Dictionary(Type=Name.Sig, Filter=Name("/Adobe.PPKLite"), SubFilter=Name(subfilter),
                                       ByteRange=Array([0, WIDE, WIDE, WIDE]),
                                       Contents=String(b"\0" * PLACEHOLDER)))
    widgets = [sig_field(pdf, sig, "Own" if i == 0 else "Own%d" % i) for i in range(fields)]
    if not rect:
        del widgets[0].Rect
    add_form(pdf, widgets)
    path = os.path.join(out, name)
    save(pdf, path)
    data = bytearray(open(path, "rb").read())
    if edit:
        data = bytearray(edit(bytes(data)))
    placeholder = b"<" + b"00" * PLACEHOLDER + b">"
    start = data.index(placeholder)
    end = start + len(placeholder)
    wide = b"[ 0 %d %d %d ]" % (WIDE, WIDE, WIDE)
    at = data.index(wide)
    ranges = b"[ 0 %d %d %d ]" % (start, end, len(data) - end)
    data[at:at + len(wide)] = ranges.ljust(len(wide))
    signed = bytes(data[:start] + data[end:])
    cms = make_cms(signed).hex().encode()
    assert len(cms) <= 2 * PLACEHOLDER
    data[start + 1:start + 1 + len(cms)] = cms
    with open(path, "wb") as f:
        f.write(data)


def many_signatures(out, name, pki, count):
    """count fields, each with a signature dictionary of its own whose
    /ByteRange covers the whole file but that dictionary's /Contents, and
    a 1 MB image after all of them: each second range runs over the image
    to the end of the file, so a verifier digests most of the file again
    for each. Only the first field's signature is made over its ranges (the
    others' /Contents are final by then); the others hold a signature of
    other bytes."""
    other = cms_sign(b"other bytes", pki).hex().encode()
    capacity = len(other) // 2 + 1024
    pdf = page_pdf(pad_mb=1)
    sigs = [pdf.make_indirect(Dictionary(Type=Name.Sig, Filter=Name("/Adobe.PPKLite"),
                                         SubFilter=Name("/adbe.pkcs7.detached"),
                                         ByteRange=Array([0, WIDE, WIDE, WIDE]), Contents=String(b"\0" * capacity)))
            for _ in range(count)]
    add_form(pdf, [sig_field(pdf, sig, "Many%d" % i) for i, sig in enumerate(sigs)])
    path = os.path.join(out, name)
    save(pdf, path)
    with pikepdf.open(path) as saved:
        numbers = [field.V.objgen[0] for field in saved.Root.AcroForm.Fields]
    data = bytearray(open(path, "rb").read())
    placeholder = b"<" + b"00" * capacity + b">"
    wide = b"[ 0 %d %d %d ]" % (WIDE, WIDE, WIDE)
    objects = {int(m.group(1)): m.start() for m in re.finditer(rb"(?m)^(\d+) 0 obj", data)}
    gaps = []
    for number in numbers:
        at = objects[number]
        end = data.index(b"endobj", at)
        start = data.index(placeholder, at, end)
        after = start + len(placeholder)
        ranges = data.index(wide, at, end)
        data[ranges:ranges + len(wide)] = (b"[ 0 %d %d %d ]" % (start, after, len(data) - after)).ljust(len(wide))
        gaps.append((start, after))
    for start, _ in gaps[1:]:
        data[start + 1:start + 1 + len(other)] = other
    start, after = gaps[0]
    cms = cms_sign(bytes(data[:start] + data[after:]), pki).hex().encode()
    assert len(cms) <= 2 * capacity
    data[start + 1:start + 1 + len(cms)] = cms
    with open(path, "wb") as f:
        f.write(data)


# ---- byte edits -----------------------------------------------------------

def last_signature(data):
    """(byte range text start, end, the four values) of the last /ByteRange."""
    at = data.rindex(b"/ByteRange")
    start = data.index(b"[", at)
    end = data.index(b"]", start) + 1
    return start, end, [int(v) for v in data[start + 1:end - 1].split()]


def edited(out, src, name, edit):
    data = bytearray(open(os.path.join(out, src), "rb").read())
    edit(data)
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def set_ranges(data, text):
    start, end, _ = last_signature(bytes(data))
    assert len(text) <= end - start
    data[start:end] = text.ljust(end - start - 1) + b"]"


def replace_once(data, old, new):
    at = bytes(data).index(old)
    data[at:at + len(old)] = new


def crafted_edits(out):
    data = open(os.path.join(out, "one.pdf"), "rb").read()
    _, _, (o1, l1, o2, l2) = last_signature(data)
    size = len(data)

    edited(out, "one.pdf", "tampered.pdf", lambda d: replace_once(d, b"(hello)", b"(jello)"))

    def flip_tail(d):
        d[size - 10] ^= 0x01
    edited(out, "one.pdf", "tampered-tail.pdf", flip_tail)
    edited(out, "one.pdf", "appended.pdf", lambda d: d.extend(b"% added after signing\n"))
    edited(out, "one.pdf", "range-outside.pdf", lambda d: set_ranges(d, b"[0 %d %d %d" % (l1, o2, l2 + 4096)))
    edited(out, "one.pdf", "range-overlap.pdf", lambda d: set_ranges(d, b"[0 %d %d %d" % (l1, l1 - 16, l2)))
    edited(out, "one.pdf", "range-nonzero.pdf", lambda d: set_ranges(d, b"[1 %d %d %d" % (l1 - 1, o2, l2)))
    edited(out, "one.pdf", "range-names.pdf", lambda d: set_ranges(d, b"[/a /b /c /d"))

    def padding_digit(d, new):
        # The last hex digit before '>' is padding: the CMS ends earlier.
        gap_end = o2 - 1
        assert d[gap_end] == ord(">") and d[gap_end - 1] == ord("0")
        d[gap_end - 1] = ord(new)
    edited(out, "one.pdf", "contents-odd.pdf", lambda d: padding_digit(d, " "))
    edited(out, "one.pdf", "contents-nonhex.pdf", lambda d: padding_digit(d, "x"))


def crafted_structures(out):
    pdf = page_pdf()
    sig = Dictionary(Type=Name.Sig, SubFilter=Name("/adbe.pkcs7.detached"))
    add_form(pdf, [sig_field(pdf, sig, "Direct")])
    save(pdf, os.path.join(out, "v-direct.pdf"))

    pdf = page_pdf()
    signature = pdf.make_indirect(Dictionary(Type=Name.Sig, SubFilter=Name("/adbe.pkcs7.detached")))
    direct = Dictionary(FT=Name.Sig, T=String("Inline"), V=signature)
    add_form(pdf, [direct])
    save(pdf, os.path.join(out, "fields-direct.pdf"))

    # /Fields an object whose value is a reference to itself.
    base = open(os.path.join(out, "plain.pdf"), "rb").read()
    with pikepdf.open(os.path.join(out, "plain.pdf")) as pdf:
        root, pages, size = pdf.Root.objgen[0], pdf.Root.Pages.objgen[0], int(pdf.trailer.Size)
    data = append_update(base, root, {
        root: b"<< /Type /Catalog /Pages %d 0 R /AcroForm << /Fields %d 0 R >> >>" % (pages, size),
        size: b"%d 0 R" % size,
    })
    with open(os.path.join(out, "fields-cycle.pdf"), "wb") as f:
        f.write(data)

    catalog = b"<< /Type /Catalog /Pages %d 0 R /AcroForm << /Fields [%d 0 R] >> >>" % (pages, size)
    # A field that is an array nested 100000 deep.
    with open(os.path.join(out, "nested-array.pdf"), "wb") as f:
        f.write(append_update(base, root, {root: catalog, size: b"[" * 100000 + b"]" * 100000}))
    # A signature field whose /V names an object that refers to itself.
    with open(os.path.join(out, "v-cycle.pdf"), "wb") as f:
        f.write(append_update(base, root, {root: catalog, size: b"<< /FT /Sig /V %d 0 R >>" % (size + 1),
                                           size + 1: b"%d 0 R" % (size + 1)}))
    # A cross-reference section whose /Prev is itself.
    data = bytearray(append_update(base, root, {root: catalog, size: b"<< /FT /Sig >>"}))
    xref = int(data[data.rindex(b"startxref") + 9:].split()[0])
    at = data.rindex(b"/Prev ")
    end = data.index(b" >>", at)
    data[at:end] = b"/Prev %d" % xref
    with open(os.path.join(out, "prev-cycle.pdf"), "wb") as f:
        f.write(data)


def append_update(data, root, objects, size=0):
    """data with an incremental update (ISO 32000-1 §7.5.6) holding objects
    {number: body}, with a classic cross-reference section; /Size is at
    least size."""
    prev = int(data[data.rindex(b"startxref") + 9:].split()[0])
    out = bytearray(data)
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (number, objects[number])
    xref = len(out)
    out += b"xref\n"
    for number in sorted(offsets):
        out += b"%d 1\n%010d 00000 n \n" % (number, offsets[number])
    out += b"trailer\n<< /Size %d /Root %d 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (
        max(max(objects) + 1, size), root, prev, xref)
    return bytes(out)


def indirect_fields(out):
    """one.pdf with an update that moves /Fields into an object of its own:
    content added after the signature, the signature itself untouched."""
    path = os.path.join(out, "one.pdf")
    with pikepdf.open(path) as pdf:
        root, pages, size = pdf.Root.objgen[0], pdf.Root.Pages.objgen[0], int(pdf.trailer.Size)
        fields = b" ".join(b"%d 0 R" % f.objgen[0] for f in pdf.Root.AcroForm.Fields)
    data = append_update(open(path, "rb").read(), root, {
        root: b"<< /Type /Catalog /Pages %d 0 R /AcroForm %d 0 R >>" % (pages, size),
        size: b"<< /Fields %d 0 R /SigFlags 3 >>" % (size + 1),
        size + 1: b"[ %s ]" % fields,
    })
    with open(os.path.join(out, "indirect.pdf"), "wb") as f:
        f.write(data)


# ---- encrypted inputs -------------------------------------------------------

def encrypted(out, db):
    p = lambda name: os.path.join(out, name)  # noqa: E731
    for name, args in (("rc4", ["128", "--use-aes=n"]), ("aes128", ["128", "--use-aes=y"]), ("aes256", ["256"])):
        run("qpdf", "--allow-weak-crypto", "--encrypt", "", "owner", *args, "--", p("plain.pdf"),
            p("plain-%s.pdf" % name))
        pdfsig_sign(db, p("plain-%s.pdf" % name), p("%s.pdf" % name), "Sig1")


# ---- changes after signing ----------------------------------------------------

def stream_body(data, keys=b""):
    """A stream object's text; keys, more of its dictionary."""
    return b"<< /Length %d%s >>\nstream\n%s\nendstream" % (len(data), keys, data)


def page_update(path, change):
    """The bytes of path with one update: change(pdf, page, size) returns the
    update's objects {number: body}: the page's own and any new ones,
    numbered from size."""
    with pikepdf.open(path) as pdf:
        page = pdf.pages[0].obj
        size = int(pdf.trailer.Size)
        objects = change(pdf, page, size)
        root = pdf.Root.objgen[0]
    return append_update(open(path, "rb").read(), root, objects, size)


def page_with(page, **keys):
    """The page dictionary's text with keys replaced by the given texts."""
    entries = {str(k)[1:]: v.unparse() for k, v in page.items()}
    entries.update(keys)
    return b"<< " + b" ".join(b"/%s %s" % (k.encode(), v) for k, v in sorted(entries.items())) + b" >>"


def changed_after_signing(out, db):
    p = lambda name: os.path.join(out, name)  # noqa: E731
    one = p("one.pdf")

    def rewrite(pdf, page, size):
        return {page.Contents.objgen[0]: stream_body(b"BT /F1 12 Tf 20 100 Td (rewritten) Tj ET")}

    def overlay(pdf, page, size):
        return {page.objgen[0]: page_with(page, Contents=b"[%d 0 R %d 0 R]" % (page.Contents.objgen[0], size)),
                size: stream_body(b"BT /F1 24 Tf 20 60 Td (overlay) Tj ET")}

    def annotation(pdf, page, size):
        annots = b" ".join(a.unparse() for a in page.Annots) + b" %d 0 R" % size
        note = (b"<< /Type /Annot /Subtype /FreeText /Rect [10 10 150 40] /Contents (added later) "
                b"/DA (/Helv 12 Tf 0 g) /P %d 0 R >>" % page.objgen[0])
        if page.get("/Annots").is_indirect:
            return {page.Annots.objgen[0]: b"[%s]" % annots, size: note}
        return {page.objgen[0]: page_with(page, Annots=b"[%s]" % annots), size: note}

    for name, change in (("changed-page.pdf", rewrite), ("overlay.pdf", overlay), ("annotation.pdf", annotation)):
        with open(p(name), "wb") as f:
            f.write(page_update(one, change))

    # The shadow attack: the stream the page will show is signed along with
    # the document, unused; an update after signing only switches /Contents.
    def hide(pdf, page, size):
        return {size: stream_body(b"BT /F1 12 Tf 20 100 Td (shadow) Tj ET")}
    with open(p("shadow-plain.pdf"), "wb") as f:
        f.write(page_update(p("plain.pdf"), hide))
    pdfsig_sign(db, p("shadow-plain.pdf"), p("shadow-one.pdf"), "Sig1")
    os.remove(p("shadow-plain.pdf"))

    with pikepdf.open(p("shadow-one.pdf")) as pdf:
        shadow = next(o.objgen[0] for o in pdf.objects
                      if isinstance(o, pikepdf.Stream) and b"(shadow)" in o.read_bytes())

    def switch(pdf, page, size):
        return {page.objgen[0]: page_with(page, Contents=b"%d 0 R" % shadow)}
    with open(p("shadow.pdf"), "wb") as f:
        f.write(page_update(p("shadow-one.pdf"), switch))


# ---- nesting ------------------------------------------------------------------

def with_unused(out, name, body):
    """plain.pdf with an update whose catalog names body's object under an
    unused key."""
    base = open(os.path.join(out, "plain.pdf"), "rb").read()
    with pikepdf.open(os.path.join(out, "plain.pdf")) as pdf:
        root, pages, size = pdf.Root.objgen[0], pdf.Root.Pages.objgen[0], int(pdf.trailer.Size)
    catalog = b"<< /Type /Catalog /Pages %d 0 R /Unused %d 0 R >>" % (pages, size)
    with open(os.path.join(out, name), "wb") as f:
        f.write(append_update(base, root, {root: catalog, size: body}))


def rc4(key, data):
    """RC4 (ISO 32000-1 §7.6.2, algorithm 1), which the standard library lacks."""
    box = list(range(256))
    j = 0
    for i in range(256):
        j = (j + box[i] + key[i % len(key)]) % 256
        box[i], box[j] = box[j], box[i]
    out = bytearray()
    i = j = 0
    for byte in data:
        i = (i + 1) % 256
        j = (j + box[i]) % 256
        box[i], box[j] = box[j], box[i]
        out.append(byte ^ box[(box[i] + box[j]) % 256])
    return bytes(out)


def rc4_encryption(document_id, permissions=-4):
    """The standard security handler, revision 3, 128-bit RC4, empty user
    password (ISO 32000-1 §7.6.3.3, algorithms 2, 3 and 5): the encryption
    dictionary's text and the file key."""
    pad = bytes.fromhex("28BF4E5E4E758A4164004E56FFFA01082E2E00B6D0683E802F0CA9FE6453697A")
    owner = hashlib.md5(b"owner"[:32] + pad[:27]).digest()
    for _ in range(50):
        owner = hashlib.md5(owner).digest()
    o = rc4(owner, pad)
    for i in range(1, 20):
        o = rc4(bytes(b ^ i for b in owner), o)
    key = hashlib.md5(pad + o + (permissions & 0xFFFFFFFF).to_bytes(4, "little") + document_id).digest()
    for _ in range(50):
        key = hashlib.md5(key).digest()
    u = rc4(key, hashlib.md5(pad + document_id).digest())
    for i in range(1, 20):
        u = rc4(bytes(b ^ i for b in key), u)
    text = (b"<< /Filter /Standard /V 2 /R 3 /Length 128 /P %d /O <%s> /U <%s> >>"
            % (permissions, o.hex().encode(), (u + bytes(16)).hex().encode()))
    return text, key


def object_stream_pdf(path, body, encrypt=None, decoy=False):
    """A one-page PDF 1.5 whose catalog names, under an unused key, object 4
    of a compressed object stream (ISO 32000-1 §7.5.7, §7.5.8), object 5;
    with encrypt (an object number), the object stream is encrypted with RC4
    (§7.6.2) under an empty user password, with the key of that object: 5
    is right, any other wrong. With decoy, the object stream is not
    compressed and a second definition of the encryption dictionary (other
    permissions, so another key) follows it, which the cross-reference
    stream does not name."""
    parts = [b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n" + b"% padding for readers that look back from the end\n" * 40]
    offsets = {}

    def obj(number, text):
        offsets[number] = sum(len(x) for x in parts)
        parts.append(b"%d 0 obj\n%s\nendobj\n" % (number, text))
    obj(1, b"<< /Type /Catalog /Pages 2 0 R /Unused 4 0 R >>")
    obj(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    obj(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>")
    header = b"4 0 "
    data = header + body if decoy else zlib.compress(header + body)
    document_id = hashlib.md5(path.encode()).digest()
    trailer = b""
    if encrypt:
        text, key = rc4_encryption(document_id)
        data = rc4(hashlib.md5(key + encrypt.to_bytes(3, "little") + (0).to_bytes(2, "little")).digest(), data)
        obj(7, text)
        trailer = b" /Encrypt 7 0 R /ID [<%s> <%s>]" % (document_id.hex().encode(), document_id.hex().encode())
    obj(5, b"<< /Type /ObjStm /N 1 /First %d%s /Length %d >>\nstream\n%s\nendstream"
        % (len(header), b"" if decoy else b" /Filter /FlateDecode", len(data), data))
    if decoy:
        real = offsets[7]
        obj(7, rc4_encryption(document_id, -8)[0])
        offsets[7] = real
    xref = sum(len(x) for x in parts)
    size = 8 if encrypt else 7
    rows = bytes([0]) + (0).to_bytes(4, "big") + (65535).to_bytes(2, "big")
    for number in range(1, size):
        kind, field2, field3 = (2, 5, 0) if number == 4 else (1, xref if number == 6 else offsets[number], 0)
        rows += bytes([kind]) + field2.to_bytes(4, "big") + field3.to_bytes(2, "big")
    obj(6, b"<< /Type /XRef /Size %d /W [1 4 2] /Root 1 0 R%s /Length %d >>\nstream\n%s\nendstream"
        % (size, trailer, len(rows), rows))
    parts.append(b"startxref\n%d\n%%%%EOF\n" % xref)
    with open(path, "wb") as f:
        f.write(b"".join(parts))


def nesting(out):
    deep = 20000
    with_unused(out, "nested-dict.pdf", b"<< /a " * deep + b"1" + b" >>" * deep)
    object_stream_pdf(os.path.join(out, "nested-objstm.pdf"), b"<< /a " * deep + b"1" + b" >>" * deep)

    def mixed(levels):
        # Alternating dictionaries and arrays, the outermost a dictionary.
        text = b"0"
        for level in reversed(range(levels)):
            text = b"<< /a %s >>" % text if level % 2 == 0 else b"[%s]" % text
        return text
    with_unused(out, "nested-limit.pdf", mixed(256))
    with_unused(out, "nested-over.pdf", mixed(257))
    object_stream_pdf(os.path.join(out, "objstm-limit.pdf"), mixed(256))

    # Encrypted object streams: PoDoFo decrypts them before it parses them.
    object_stream_pdf(os.path.join(out, "nested-objstm-rc4.pdf"), b"<< /a " * deep + b"1" + b" >>" * deep,
                      encrypt=5)
    object_stream_pdf(os.path.join(out, "objstm-wrong-key.pdf"), mixed(256), encrypt=6)
    object_stream_pdf(os.path.join(out, "objstm-decoy.pdf"), b"<< /a " * deep + b"1" + b" >>" * deep, encrypt=5,
                      decoy=True)
    for name, args in (("rc4", ["128", "--use-aes=n"]), ("aes128", ["128", "--use-aes=y"]), ("aes256", ["256"])):
        for depth in ("limit", "over"):
            run("qpdf", "--allow-weak-crypto", "--object-streams=generate", "--encrypt", "", "owner", *args, "--",
                os.path.join(out, "nested-%s.pdf" % depth), os.path.join(out, "objstm-%s-%s.pdf" % (name, depth)))

    # The literal string holds an escaped and a balanced parenthesis before
    # its brackets: a string read to its first ")" would leave them outside.
    brackets = b"<<[" * 5000
    hidden = (b"<< /Literal (\\) (balanced) %s) /Hex <%s>\n%% %s\n/Length %d >>\nstream\n%s\nendstream"
              % (brackets, b"3c5b" * 5000, brackets, len(brackets), brackets))
    with_unused(out, "nested-hidden.pdf", hidden)


def rotated_token(cms, pki):
    """cms whose first SignerInfo's time-stamp token carries the sub-CA
    certificate ahead of the TSA certificate: the set is not signed."""
    ci = children(parse(cms)[2])
    sd_elems = children(parse(parse(ci[1])[2])[2])
    infos = children(parse(sd_elems[-1])[2])
    p_elems = children(parse(infos[0])[2])
    attrs = children(parse(p_elems[-1])[2])           # [1] unsigned attributes
    attr = children(parse(attrs[-1])[2])               # SEQUENCE { oid, SET { token } }
    token = children(parse(attr[1])[2])[0]
    t_ci = children(parse(token)[2])
    t_sd = children(parse(parse(t_ci[1])[2])[2])
    subca = run("openssl", "x509", "-in", os.path.join(pki, "certs", "subca.pem"), "-outform", "DER")
    i = next(k for k, e in enumerate(t_sd) if e[0] == 0xA0)
    t_sd[i] = tlv(0xA0, subca + parse(t_sd[i])[2])
    token = tlv(0x30, t_ci[0] + tlv(0xA0, tlv(0x30, b"".join(t_sd))))
    attrs[-1] = tlv(0x30, attr[0] + tlv(0x31, token))
    p_elems[-1] = tlv(0xA1, b"".join(attrs))
    infos[0] = tlv(0x30, b"".join(p_elems))
    sd_elems[-1] = tlv(0x31, b"".join(infos))
    return tlv(0x30, ci[0] + tlv(0xA0, tlv(0x30, b"".join(sd_elems))))


def main(argv):
    args = list(argv)
    tsa = big = None
    if "--tsa" in args:
        i = args.index("--tsa")
        tsa = args[i + 1]
        del args[i:i + 2]
    if "--big-mb" in args:
        i = args.index("--big-mb")
        big = int(args[i + 1])
        del args[i:i + 2]
    many = 50
    if "--many-fields" in args:
        i = args.index("--many-fields")
        many = int(args[i + 1])
        del args[i:i + 2]
    signatures = 150
    if "--many-signatures" in args:
        i = args.index("--many-signatures")
        signatures = int(args[i + 1])
        del args[i:i + 2]
    out, pki = args
    os.makedirs(out, exist_ok=True)
    p = lambda name: os.path.join(out, name)  # noqa: E731
    db = make_nss(out, pki)

    save(page_pdf(), p("plain.pdf"))
    pdf = page_pdf()
    add_form(pdf, [sig_field(pdf, None, "Empty")])
    save(pdf, p("unsigned-field.pdf"))
    run("qpdf", "--object-streams=generate", p("plain.pdf"), p("xref-plain.pdf"))

    pdfsig_sign(db, p("plain.pdf"), p("one.pdf"), "Sig1")
    pdfsig_sign(db, p("one.pdf"), p("two.pdf"), "Sig2")
    pdfsig_sign(db, p("xref-plain.pdf"), p("xref-one.pdf"), "Sig1")
    pdfsig_sign(db, p("xref-one.pdf"), p("xref-two.pdf"), "Sig2")
    pdfsig_sign(db, p("unsigned-field.pdf"), p("unsigned-plus.pdf"), "Sig1")

    own_signed(out, "cades.pdf", pki, "/ETSI.CAdES.detached", lambda b: cms_sign(b, pki, cades=True))
    own_signed(out, "sha1.pdf", pki, "/adbe.pkcs7.sha1",
               lambda b: cms_sign(hashlib.sha1(b).digest(), pki, detached=False, md="sha1"))
    own_signed(out, "sha1-wrong.pdf", pki, "/adbe.pkcs7.sha1",
               lambda b: cms_sign(hashlib.sha1(b + b"x").digest(), pki, detached=False, md="sha1"))
    own_signed(out, "sha1-detached.pdf", pki, "/adbe.pkcs7.sha1",
               lambda b: cms_sign(hashlib.sha1(b).digest(), pki, md="sha1"))
    own_signed(out, "norect.pdf", pki, "/adbe.pkcs7.detached", lambda b: cms_sign(b, pki), rect=False)
    own_signed(out, "rfc3161.pdf", pki, "/ETSI.RFC3161", lambda b: cms_sign(b, pki))
    if tsa:
        own_signed(out, "ts.pdf", pki, "/adbe.pkcs7.detached", lambda b: with_timestamp(cms_sign(b, pki), tsa))
        own_signed(out, "ts-rotated.pdf", pki, "/adbe.pkcs7.detached",
                   lambda b: rotated_token(with_timestamp(cms_sign(b, pki), tsa), pki))
    own_signed(out, "many-fields.pdf", pki, "/adbe.pkcs7.detached", lambda b: cms_sign(b, pki), fields=many)
    many_signatures(out, "many-signatures.pdf", pki, signatures)

    crafted_edits(out)
    indirect_fields(out)
    crafted_structures(out)
    encrypted(out, db)
    changed_after_signing(out, db)
    nesting(out)

    if big:
        save(page_pdf(big), p("big-plain.pdf"))
        pdfsig_sign(db, p("big-plain.pdf"), p("big.pdf"), "Sig1")
        os.remove(p("big-plain.pdf"))


if __name__ == "__main__":
    main(sys.argv[1:])

#!/usr/bin/env python3
"""XML signatures for the coverage and work-bound tests.

    make_xml_coverage.py KEY_PEM CERT_PEM OUTDIR [--references N ITEMS | --shape NAME SCALE]

Shapes of real signed files, signed by xmlsec1 from templates (each one signs
all the content of its document):
  enveloping.xml        the document is the ds:Signature; two references by Id
                        to its two ds:Objects
  four-parts.xml        four invoices of a batch, referenced one by one
  root-object.xml       a root holding only the signature, whose signed
                        ds:Object carries the content
  xpath-enveloped.xml   URI "" with the enveloped-signature transform and the
                        XPath transform not(ancestor-or-self::ds:Signature)
Attacks (each signature still verifies in xmlsec1):
  sub-element.xml       a reference by Id to one invoice of a batch; the note
                        beside it is not signed
  copied-signature.xml  OUTDIR/cosign-sha256.xml (made by make_xml_fixtures.sh)
                        with a copy of its signature placed first, whose own
                        ds:Object holds a forged amount
  over-nothing.xml      the document is the ds:Signature; one reference URI ""
                        with the enveloped-signature transform
Work (made here, the SignedInfo signed with openssl):
  references-N.xml      N references by Id to one element of ITEMS items, all
                        with its digest (references-1.xml: one reference,
                        valid in xmlsec1; references-1000.xml, 2000 items);
                        --references makes only this file
  transforms.xml        one reference with 10,000 XPath Filter 2.0 subtracts
  predicates.xml        300 references, each with a filter of 70 predicates
                        over 3000 elements
  empty-signatures.xml  OUTDIR/cosign-sha256.xml with 100,000 <ds:Signature/>
                        after its signature (when that file is there)
  nested-references.xml 200 nested elements with Ids, each holding 50 items
                        and the next, each referenced (wrong digests): the
                        node sets hold a million elements between them
  same-references.xml   10 references URI "" with the same transforms, every
                        digest right (one canonical form, ten digests)
Work shapes (--shape NAME SCALE makes only NAME-SCALE.xml; the test makes
each at SCALE and 2 x SCALE):
  strings-N.xml         250 nested elements around a text of N KiB, one
                        reference URI "" whose XPath Filter 2.0 subtracts
                        /descendant::*[contains(.,'q0') or ... 48 terms]
  translate-N.xml       N references with an unknown DigestMethod, each with
                        15 filters /*[contains(.,translate('a...','B','b'))]
                        over the document's own text
  namespaces-N.xml      N prefixes declared on the root, 250 nested
                        elements, 10 references URI "" with wrong digests
  hugetext-N.xml        a signed document whose SignatureValue holds N MiB
                        of base64 text (over the XML parser's text limit
                        from 10 MB)
Every signed text holds the marker "Amount>100<".
"""
import base64
import hashlib
import os
import subprocess
import sys

DS = "http://www.w3.org/2000/09/xmldsig#"
C14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315"
RSA256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"
SHA256 = "http://www.w3.org/2001/04/xmlenc#sha256"
ENVELOPED = "http://www.w3.org/2000/09/xmldsig#enveloped-signature"
XPATH = "http://www.w3.org/TR/1999/REC-xpath-19991116"
FILTER2 = "http://www.w3.org/2002/06/xmldsig-filter2"

key, cert, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
only_references = sys.argv[5:7] if sys.argv[4:5] == ["--references"] else None
only_shape = sys.argv[5:7] if sys.argv[4:5] == ["--shape"] else None
os.makedirs(out, exist_ok=True)
os.chdir(out)


def reference(uri, transforms="", digest=""):
    t = "<ds:Transforms>%s</ds:Transforms>" % transforms if transforms else ""
    return ('<ds:Reference URI="%s">%s<ds:DigestMethod Algorithm="%s"/><ds:DigestValue>%s</ds:DigestValue>'
            '</ds:Reference>' % (uri, t, SHA256, digest))


def template_signature(references, tail="", attrs=""):
    return ('<ds:Signature xmlns:ds="%s"%s><ds:SignedInfo><ds:CanonicalizationMethod Algorithm="%s"/>'
            '<ds:SignatureMethod Algorithm="%s"/>%s</ds:SignedInfo><ds:SignatureValue/>'
            '<ds:KeyInfo><ds:X509Data/></ds:KeyInfo>%s</ds:Signature>' % (DS, attrs, C14N, RSA256, references, tail))


def transform(algorithm, body=""):
    return '<ds:Transform Algorithm="%s">%s</ds:Transform>' % (algorithm, body)


def xmlsec_sign(name, text, *id_attrs):
    with open("tmpl-" + name, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n' + text + "\n")
    args = ["xmlsec1", "--sign", "--privkey-pem", key + "," + cert, "--output", name]
    for a in id_attrs:
        args += ["--id-attr:Id", a]
    subprocess.run(args + ["tmpl-" + name], check=True)
    os.remove("tmpl-" + name)


def real_shapes():
    objects = ('<ds:Object Id="o1"><Invoice xmlns="urn:example:invoice"><Amount>100</Amount></Invoice></ds:Object>'
               '<ds:Object Id="o2"><Note xmlns="urn:example:invoice">paid</Note></ds:Object>')
    xmlsec_sign("enveloping.xml", template_signature(reference("#o1") + reference("#o2"), objects))

    parts = "".join('<inv:Invoice Id="p%d"><inv:Amount>%d00</inv:Amount></inv:Invoice>' % (i, i) for i in range(1, 5))
    refs = "".join(reference("#p%d" % i) for i in range(1, 5))
    xmlsec_sign("four-parts.xml", '<inv:Batch xmlns:inv="urn:example:invoice">\n%s\n%s\n</inv:Batch>'
                % (parts, template_signature(refs)), "urn:example:invoice:Invoice")

    xmlsec_sign("root-object.xml", '<Document>%s</Document>' % template_signature(
        reference("#content"), '<ds:Object Id="content"><Amount>100</Amount></ds:Object>'))

    xpath = '<ds:XPath xmlns:ds="%s">not(ancestor-or-self::ds:Signature)</ds:XPath>' % DS
    xmlsec_sign("xpath-enveloped.xml", '<Invoice xmlns="urn:example:invoice"><Amount>100</Amount>%s</Invoice>'
                % template_signature(reference("", transform(ENVELOPED) + transform(XPATH, xpath) + transform(C14N))))


def attacks():
    xmlsec_sign("sub-element.xml", '<inv:Batch xmlns:inv="urn:example:invoice"><inv:Invoice Id="p1">'
                '<inv:Amount>100</inv:Amount></inv:Invoice><inv:Note>unsigned</inv:Note>%s</inv:Batch>'
                % template_signature(reference("#p1")), "urn:example:invoice:Invoice")

    xmlsec_sign("over-nothing.xml", template_signature(reference("", transform(ENVELOPED))))

    if os.path.exists("cosign-sha256.xml"):
        text = open("cosign-sha256.xml").read()
        start = text.index("<ds:Signature")
        end = text.index("</ds:Signature>") + len("</ds:Signature>")
        copy = text[start:end].replace("</ds:Signature>", "<ds:Object><Amount>999999</Amount></ds:Object>"
                                       "</ds:Signature>")
        root_end = text.index(">", text.index("<Invoice")) + 1
        open("copied-signature.xml", "w").write(text[:root_end] + copy + text[root_end:])


# The SignedInfo is written in its canonical form (Canonical XML 1.0 of an
# element whose namespaces in scope are ds and those of inscope, a dict
# prefix -> URI declared on the root), so the signed octets are the text
# with those declared on it, sorted by prefix.
def own_signature(references, inscope=None):
    inner = ('<ds:CanonicalizationMethod Algorithm="%s"></ds:CanonicalizationMethod>'
             '<ds:SignatureMethod Algorithm="%s"></ds:SignatureMethod>%s' % (C14N, RSA256, references))
    namespaces = dict(inscope or {}, ds=DS)
    declared = "".join(' xmlns:%s="%s"' % (p, namespaces[p]) for p in sorted(namespaces))
    canonical = '<ds:SignedInfo%s>%s</ds:SignedInfo>' % (declared, inner)
    value = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key], input=canonical.encode(),
                           stdout=subprocess.PIPE, check=True).stdout
    der = subprocess.run(["openssl", "x509", "-in", cert, "-outform", "DER"], stdout=subprocess.PIPE,
                         check=True).stdout
    return ('<ds:Signature xmlns:ds="%s"><ds:SignedInfo>%s</ds:SignedInfo><ds:SignatureValue>%s</ds:SignatureValue>'
            '<ds:KeyInfo><ds:X509Data><ds:X509Certificate>%s</ds:X509Certificate></ds:X509Data></ds:KeyInfo>'
            '</ds:Signature>' % (DS, inner, base64.b64encode(value).decode(), base64.b64encode(der).decode()))


def canonical_reference(uri, digest, transforms="", method=SHA256):
    t = "<ds:Transforms>%s</ds:Transforms>" % transforms if transforms else ""
    return ('<ds:Reference URI="%s">%s<ds:DigestMethod Algorithm="%s"></ds:DigestMethod>'
            '<ds:DigestValue>%s</ds:DigestValue></ds:Reference>' % (uri, t, method, digest))


def items(count):
    return "".join("<Item>%d</Item>" % i for i in range(count))


def references_file(count, elements):
    # The element is written in canonical form, its namespace declared on it.
    data = '<Invoice xmlns="urn:example:invoice" Id="data"><Amount>100</Amount>%s</Invoice>' % items(elements)
    digest = base64.b64encode(hashlib.sha256(data.encode()).digest()).decode()
    refs = canonical_reference("#data", digest) * count
    open("references-%d.xml" % count, "w").write("<Document>%s%s</Document>\n" % (data, own_signature(refs)))


def filter_transform(expressions):
    xpaths = "".join('<dsig-xpath:XPath xmlns:dsig-xpath="%s" Filter="subtract">%s</dsig-xpath:XPath>'
                     % (FILTER2, e) for e in expressions)
    return '<ds:Transform Algorithm="%s">%s</ds:Transform>' % (FILTER2, xpaths)


def work():
    references_file(1, 10)
    references_file(1000, 2000)
    junk = base64.b64encode(b"\0" * 32).decode()
    body = "<Amount>100</Amount>" + items(3000)
    ref = canonical_reference("", junk, filter_transform(["/descendant::ds:Signature"] * 10000))
    open("transforms.xml", "w").write("<Document>%s%s</Document>\n" % (body, own_signature(ref)))
    predicates = "/descendant::*" + "[count(*)&gt;=0]" * 70
    ref = canonical_reference("", junk, filter_transform([predicates]))
    open("predicates.xml", "w").write("<Document>%s%s</Document>\n" % (body, own_signature(ref * 300)))
    if os.path.exists("cosign-sha256.xml"):
        text = open("cosign-sha256.xml").read()
        end = text.index("</ds:Signature>") + len("</ds:Signature>")
        empty = '<ds:Signature xmlns:ds="%s"/>' % DS
        open("empty-signatures.xml", "w").write(text[:end] + empty * 100000 + text[end:])


JUNK = base64.b64encode(b"\0" * 32).decode()


def nested_references(depth):
    # Element i holds 50 items and element i + 1: reference i takes in
    # (depth - i) x 51 elements.
    opening = "".join('<Part Id="n%d" xmlns="urn:example:invoice">%s' % (i, items(50)) for i in range(depth))
    data = opening + "<Amount>100</Amount>" + "</Part>" * depth
    refs = "".join(canonical_reference("#n%d" % i, JUNK) for i in range(depth))
    open("nested-references.xml", "w").write("<Document>%s%s</Document>\n" % (data, own_signature(refs)))


def same_references(count):
    # URI "" less the signature, in canonical form: the document without it.
    body = '<Invoice xmlns="urn:example:invoice"><Amount>100</Amount>%s</Invoice>' % items(50)
    digest = base64.b64encode(hashlib.sha256(("<Document>%s</Document>" % body).encode()).digest()).decode()
    refs = canonical_reference("", digest, transform(ENVELOPED)) * count
    open("same-references.xml", "w").write("<Document>%s%s</Document>\n" % (body, own_signature(refs)))


def strings_file(kib):
    terms = " or ".join("contains(.,'q%d')" % i for i in range(48))
    text = ("lorem ipsum " * (kib * 1024 // 12 + 1))[:kib * 1024]
    body = "<e>" * 250 + "<Amount>100</Amount>" + text + "</e>" * 250
    ref = canonical_reference("", JUNK, filter_transform(["/descendant::*[%s]" % terms]))
    open("strings-%d.xml" % kib, "w").write("<Document>%s%s</Document>\n" % (body, own_signature(ref)))


def translate_file(count):
    needle = "translate('%s','B','b')" % ("a" * 1000)
    xpaths = ["/*[contains(.,%s)]" % needle] * 15
    ref = canonical_reference("", JUNK, filter_transform(xpaths), "urn:example:unknown-digest")
    body = "<Amount>100</Amount>"
    open("translate-%d.xml" % count, "w").write("<Document>%s%s</Document>\n" % (body, own_signature(ref * count)))


def namespaces_file(prefixes):
    inscope = {"p%d" % i: "urn:example:ns:%d" % i for i in range(prefixes)}
    declarations = "".join(' xmlns:%s="%s"' % (p, u) for p, u in inscope.items())
    body = "<e>" * 250 + "<Amount>100</Amount>" + "</e>" * 250
    ref = canonical_reference("", JUNK, transform(ENVELOPED))
    open("namespaces-%d.xml" % prefixes, "w").write(
        "<Document%s>%s%s</Document>\n" % (declarations, body, own_signature(ref * 10, inscope)))


def hugetext_file(mib):
    # The signature itself is sound: only its value is padded with base64
    # text (the value then decodes to other octets).
    ref = canonical_reference("", JUNK, transform(ENVELOPED))
    signed = own_signature(ref)
    at = signed.index("</ds:SignatureValue>")
    signed = signed[:at] + "A" * (mib * 1024 * 1024) + signed[at:]
    open("hugetext-%d.xml" % mib, "w").write("<Document><Amount>100</Amount>%s</Document>\n" % signed)


SHAPES = {"strings": strings_file, "translate": translate_file, "namespaces": namespaces_file,
          "hugetext": hugetext_file}

if only_references:
    references_file(int(only_references[0]), int(only_references[1]))
elif only_shape:
    SHAPES[only_shape[0]](int(only_shape[1]))
else:
    real_shapes()
    attacks()
    work()
    nested_references(200)
    same_references(10)

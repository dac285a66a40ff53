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
Unsigned parts that change what a reader sees (each signature still verifies
in xmlsec1, except that of empty-element.xml; signed-root.xml signs its root
by Id):
  signed-root.xml       the control: the root, signed by Id, holds the signature
  cancelled.xml         signed-root.xml wrapped in <Cancelled>
  draft-void.xml        signed-root.xml wrapped in <Draft Id="void">
  stylesheet.xml        signed-root.xml after <?xml-stylesheet?>
  dtd-attlist.xml       signed-root.xml with an internal subset giving Amount
                        a default attribute
  dtd-entity.xml        signed-root.xml with an internal subset declaring an
                        entity (not used)
  dtd-system.xml        signed-root.xml naming an external DTD
  keyname.xml           signed-root.xml with a ds:KeyName in its KeyInfo
  value-child.xml       signed-root.xml with an element after the text of its
                        SignatureValue
  value-split.xml       signed-root.xml with the second half of the
                        SignatureValue text inside an element
  empty-element.xml     signed-root.xml with an empty element in its
                        ds:Signature
  four-parts-swapped.xml  four-parts.xml with its first two invoices swapped
  voided-root.xml       OUTDIR/id-sha256.xml (made by make_xml_fixtures.sh)
                        with its unsigned root renamed
  root-object-attribute.xml  root-object.xml whose root carries an Id
  root-object-pi.xml    root-object.xml with a processing instruction in its
                        root
  signature-list.xml    <Signatures> holding two detached signatures of
                        list-content.xml
  inserted-signature.xml  xpath-enveloped.xml with a signature of the whole
                        document, carrying a ds:KeyName, inserted into its
                        signed content (which the XPath transform leaves out)
  xades-122.xml         XAdES 1.2.2 qualifying properties (signed and
                        unsigned, as in an XAdES-X file), nothing unsigned
  xades-unsigned.xml    XAdES 1.3.2 with unsigned properties of 1.3.2 and 1.4.1
                        (every value real: an RFC 3161 token of openssl ts,
                        the signer's certificate, an OCSP response of
                        openssl ocsp)
  xades-note.xml        xades-unsigned.xml with a xades:Note in its
                        UnsignedProperties
Machinery a verification reads, and what it does not (--machinery makes only
these, with signed-root.xml and the XAdES files above they derive from):
  keyinfo-named.xml     signed-root.xml whose KeyInfo also holds the signer's
                        KeyValue (filled by xmlsec1), X509SubjectName,
                        X509IssuerSerial and X509SKI: nothing unsigned
  second-signedinfo.xml signed-root.xml with a second ds:SignedInfo holding
                        invoice lines after its SignatureValue (xmlsec1
                        refuses it)
  signedinfo-extra.xml  a SignedInfo holding a Total after its Reference,
                        signed with openssl (xmlsec1 refuses it)
  xades-second-object.xml  xades-unsigned.xml with a second ds:Object whose
                        QualifyingProperties hold SignedSignatureProperties
  xades-nested-signed.xml  xades-unsigned.xml with a SignedProperties inside
                        its UnsignedProperties
  xades-unsigned-role.xml  xades-unsigned.xml with a ClaimedRole among its
                        UnsignedSignatureProperties
  other-subject.xml     keyinfo-named.xml with a second X509SubjectName naming
                        another subject
  other-key-value.xml   signed-root.xml with a KeyValue holding another key
  signature-status.xml  signed-root.xml with status="VOID" on ds:Signature
  keyinfo-note.xml      signed-root.xml with note="..." on ds:KeyInfo
  xades-t.xml, xades-lt.xml, xades-lta.xml  XAdES 1.3.2 of each level with
                        real values (tokens of openssl ts, the certificates,
                        the CA's CRL, an OCSP response; references to them)
  bad-*.xml             those with one unsigned value that does not read as
                        its type, a second UnsignedProperties, a Target that
                        names no signature, a free namespace declaration, a
                        certificate followed by more bytes, a DER value
                        with an element after its last field (bad_values())
  bykey.xml, issuerserialv2.xml, ocsp-status5.xml, ts-c14n11.xml,
  ts-exc-c14n.xml, name-postalcode.xml  sound values of those types
  xpath-other-ds.xml, filter2-other-ds.xml, no-keyinfo.xml, no-c14n-method.xml
                        signatures refused in words (refusals())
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
only_machinery = sys.argv[4:5] == ["--machinery"]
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


XADES122 = "http://uri.etsi.org/01903/v1.2.2#"
XADES132 = "http://uri.etsi.org/01903/v1.3.2#"
XADES141 = "http://uri.etsi.org/01903/v1.4.1#"
SHA1 = "http://www.w3.org/2000/09/xmldsig#sha1"
DECLARATION = '<?xml version="1.0" encoding="UTF-8"?>\n'


def derive(source, name, *changes):
    """A copy of source with each (old, new) replaced once; old must be there."""
    text = open(source).read()
    for old, new in changes:
        assert old in text, (source, old)
        text = text.replace(old, new, 1)
    open(name, "w").write(text)


def signed_root():
    xmlsec_sign("signed-root.xml", '<Invoice xmlns="urn:example:invoice" Id="inv"><Amount>100</Amount>%s</Invoice>'
                % template_signature(reference("#inv", transform(ENVELOPED) + transform(C14N))),
                "urn:example:invoice:Invoice")
    s = "signed-root.xml"
    derive(s, "cancelled.xml", ("<Invoice ", "<Cancelled><Invoice "), ("</Invoice>", "</Invoice></Cancelled>"))
    derive(s, "draft-void.xml", ("<Invoice ", '<Draft Id="void"><Invoice '), ("</Invoice>", "</Invoice></Draft>"))
    for name, prolog in (("stylesheet.xml", '<?xml-stylesheet href="render.xsl" type="text/xsl"?>'),
                         ("dtd-attlist.xml", '<!DOCTYPE Invoice [<!ATTLIST Amount discount CDATA "100%">]>'),
                         ("dtd-entity.xml", '<!DOCTYPE Invoice [<!ENTITY terms "void on delivery">]>'),
                         ("dtd-system.xml", '<!DOCTYPE Invoice SYSTEM "invoice-defaults.dtd">')):
        derive(s, name, (DECLARATION, DECLARATION + prolog + "\n"))
    derive(s, "keyname.xml", ("<ds:KeyInfo>", "<ds:KeyInfo><ds:KeyName>Total agreed: 1,000,000 EUR</ds:KeyName>"))
    derive(s, "value-child.xml", ("</ds:SignatureValue>", '<Approved by="board"/></ds:SignatureValue>'))
    text = open(s).read()
    start = text.index("<ds:SignatureValue>") + len("<ds:SignatureValue>")
    value = text[start:text.index("</ds:SignatureValue>")]
    half = len(value) // 2
    derive(s, "value-split.xml", (value, value[:half] + "<Approved>" + value[half:] + "</Approved>"))
    derive(s, "empty-element.xml", ("</ds:Signature>", "<Void/></ds:Signature>"))


def unsigned_containers():
    first, second = ('<inv:Invoice Id="p%d"><inv:Amount>%d00</inv:Amount></inv:Invoice>' % (i, i) for i in (1, 2))
    derive("four-parts.xml", "four-parts-swapped.xml", (first + second, second + first))
    if os.path.exists("id-sha256.xml"):
        derive("id-sha256.xml", "voided-root.xml", ("<Envelope ", "<VoidedRoot "), ("</Envelope>", "</VoidedRoot>"))
    derive("root-object.xml", "root-object-attribute.xml", ("<Document>", '<Document Id="void">'))
    derive("root-object.xml", "root-object-pi.xml", ("<Document>", '<Document><?render mode="void"?>'))

    open("list-content.xml", "w").write('<Invoice xmlns="urn:example:invoice"><Amount>100</Amount></Invoice>\n')
    detached = template_signature(reference("list-content.xml", transform(C14N)))
    xmlsec_sign("signature-list.xml", "<Signatures>\n%s\n%s\n</Signatures>" % (detached, detached))
    subprocess.run(["xmlsec1", "--sign", "--privkey-pem", key + "," + cert, "--node-xpath",
                    "(//*[local-name()='Signature'])[2]", "--output", "signature-list.xml", "signature-list.xml"],
                   check=True)

    # A signature over the whole document, its KeyInfo naming a key, put
    # into the content another signature signs; signed where it stands.
    victim = open("xpath-enveloped.xml").read()
    inserted = template_signature(reference("", transform(ENVELOPED))).replace(
        "<ds:KeyInfo>", "<ds:KeyInfo><ds:KeyName>Total agreed: 1,000,000 EUR</ds:KeyName>")
    at = victim.index("<Amount>")
    xmlsec_sign("inserted-signature.xml", victim[victim.index("<Invoice"):at] + inserted + victim[at:])


def cert_facts():
    der = subprocess.run(["openssl", "x509", "-in", cert, "-outform", "DER"], stdout=subprocess.PIPE,
                         check=True).stdout
    issuer = subprocess.run(["openssl", "x509", "-in", cert, "-noout", "-issuer", "-nameopt", "RFC2253"],
                            stdout=subprocess.PIPE, check=True, text=True).stdout.strip()[len("issuer="):]
    serial = subprocess.run(["openssl", "x509", "-in", cert, "-noout", "-serial"], stdout=subprocess.PIPE,
                            check=True, text=True).stdout.strip().split("=")[1]
    issuer = issuer.replace("&", "&amp;").replace("<", "&lt;")
    return der, issuer, int(serial, 16)


def cert_reference(prefix, digest_method, digest):
    der, issuer, serial = cert_facts()
    value = base64.b64encode(getattr(hashlib, digest)(der).digest()).decode()
    return ('<{p}:Cert><{p}:CertDigest><ds:DigestMethod Algorithm="{m}"/><ds:DigestValue>{v}</ds:DigestValue>'
            '</{p}:CertDigest><{p}:IssuerSerial><ds:X509IssuerName>{i}</ds:X509IssuerName>'
            '<ds:X509SerialNumber>{s}</ds:X509SerialNumber></{p}:IssuerSerial></{p}:Cert>'
            .format(p=prefix, m=digest_method, v=value, i=issuer, s=serial))


def xades_signature(ns, prefix, signed_properties, unsigned_properties):
    """An enveloped signature of the document and of its SignedProperties
    (Id "props", Type of the namespace's version)."""
    refs = (reference("", transform(ENVELOPED)) +
            '<ds:Reference URI="#props" Type="%sSignedProperties"><ds:Transforms>%s</ds:Transforms>'
            '<ds:DigestMethod Algorithm="%s"/><ds:DigestValue></ds:DigestValue></ds:Reference>'
            % (ns, transform(C14N), SHA256))
    properties = ('<ds:Object><{p}:QualifyingProperties xmlns:{p}="{ns}" Target="#sig">'
                  '<{p}:SignedProperties Id="props">{s}</{p}:SignedProperties>'
                  '<{p}:UnsignedProperties>{u}</{p}:UnsignedProperties></{p}:QualifyingProperties></ds:Object>'
                  .format(p=prefix, ns=ns, s=signed_properties, u=unsigned_properties))
    return template_signature(refs, properties, ' Id="sig"').replace("<ds:SignatureValue/>",
                                                                     '<ds:SignatureValue Id="value"/>')


PKI = os.path.dirname(os.path.dirname(cert))  # the test PKI's folder (certs/NAME.pem)


def b64_file(path):
    return base64.b64encode(open(path, "rb").read()).decode()


def time_stamp_token(data):
    """An RFC 3161 TimeStampToken (DER, base64) of openssl ts over data."""
    open("ts-data.bin", "wb").write(data)
    subprocess.run(["openssl", "ts", "-query", "-data", "ts-data.bin", "-sha256", "-cert", "-out", "ts.tsq"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    subprocess.run(["openssl", "ts", "-reply", "-config", os.path.join(PKI, "tsa", "tsa.cnf"), "-section",
                    "tsa_signer", "-queryfile", "ts.tsq", "-token_out", "-out", "ts.tst"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    token = b64_file("ts.tst")
    for f in ("ts-data.bin", "ts.tsq", "ts.tst"):
        os.remove(f)
    return token


def ocsp_response():
    """An OCSP response (DER) of openssl ocsp about the signer's certificate."""
    ca = os.path.join(PKI, "cadir", "subca.pem")
    subprocess.run(["openssl", "ocsp", "-issuer", ca, "-cert", cert, "-no_nonce", "-reqout", "ocsp.req"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    subprocess.run(["openssl", "ocsp", "-index", os.path.join(PKI, "ca", "index.txt"), "-rsigner",
                    os.path.join(PKI, "certs", "ocsp.pem"), "-rkey", os.path.join(PKI, "keys", "ocsp.key"), "-CA", ca,
                    "-reqin", "ocsp.req", "-respout", "ocsp.der", "-ndays", "1"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    der = open("ocsp.der", "rb").read()
    os.remove("ocsp.req")
    os.remove("ocsp.der")
    return der


def qualifying_properties():
    stamp = time_stamp_token(b"signature value")
    # XAdES 1.2.2, as an XAdES-X file of that version: signing time,
    # certificate, implied policy and data object format signed; a signature
    # time stamp, complete references and a time stamp over them unsigned.
    signed = ('<x:SignedSignatureProperties><x:SigningTime>2008-05-20T10:00:00Z</x:SigningTime>'
              '<x:SigningCertificate>%s</x:SigningCertificate><x:SignaturePolicyIdentifier>'
              '<x:SignaturePolicyImplied/></x:SignaturePolicyIdentifier></x:SignedSignatureProperties>'
              '<x:SignedDataObjectProperties><x:DataObjectFormat ObjectReference="#document">'
              '<x:MimeType>text/xml</x:MimeType></x:DataObjectFormat></x:SignedDataObjectProperties>'
              % cert_reference("x", SHA1, "sha1"))
    time_stamp = ('<x:HashDataInfo uri="#value"><ds:Transforms>%s</ds:Transforms></x:HashDataInfo>'
                  '<x:EncapsulatedTimeStamp>%s</x:EncapsulatedTimeStamp>' % (transform(C14N), stamp))
    unsigned = ('<x:UnsignedSignatureProperties><x:SignatureTimeStamp>%s</x:SignatureTimeStamp>'
                '<x:CompleteCertificateRefs><x:CertRefs>%s</x:CertRefs></x:CompleteCertificateRefs>'
                '<x:CompleteRevocationRefs><x:OCSPRefs><x:OCSPRef><x:OCSPIdentifier>'
                '<x:ResponderID>CN=Example OCSP Responder</x:ResponderID>'
                '<x:ProducedAt>2008-05-20T10:00:05Z</x:ProducedAt></x:OCSPIdentifier><x:DigestAlgAndValue>'
                '<ds:DigestMethod Algorithm="%s"/><ds:DigestValue>%s</ds:DigestValue></x:DigestAlgAndValue>'
                '</x:OCSPRef></x:OCSPRefs></x:CompleteRevocationRefs><x:SigAndRefsTimeStamp>%s'
                '</x:SigAndRefsTimeStamp></x:UnsignedSignatureProperties>'
                % (time_stamp, cert_reference("x", SHA1, "sha1"), SHA1,
                   base64.b64encode(b"\1" * 20).decode(), time_stamp))
    sig = xades_signature(XADES122, "x", signed, unsigned).replace('<ds:Reference URI="">',
                                                                   '<ds:Reference Id="document" URI="">', 1)
    xmlsec_sign("xades-122.xml", '<Invoice xmlns="urn:example:invoice"><Amount>100</Amount>%s</Invoice>' % sig,
                XADES122 + ":SignedProperties")

    # XAdES 1.3.2 with the unsigned properties of an XAdES-LT file, some in
    # the 1.4.1 namespace.
    der = cert_facts()[0]
    signed = ('<xades:SignedSignatureProperties><xades:SigningTime>2026-01-01T10:00:00Z</xades:SigningTime>'
              '<xades:SigningCertificate>%s</xades:SigningCertificate></xades:SignedSignatureProperties>'
              % cert_reference("xades", SHA256, "sha256"))
    values = ('<xades:CertificateValues><xades:EncapsulatedX509Certificate>%s</xades:EncapsulatedX509Certificate>'
              '</xades:CertificateValues>' % base64.b64encode(der).decode())
    unsigned = ('<xades:UnsignedSignatureProperties><xades:SignatureTimeStamp Id="ts">'
                '<ds:CanonicalizationMethod Algorithm="%s"/><xades:EncapsulatedTimeStamp>%s'
                '</xades:EncapsulatedTimeStamp></xades:SignatureTimeStamp>%s<xades:RevocationValues>'
                '<xades:OCSPValues><xades:EncapsulatedOCSPValue>%s</xades:EncapsulatedOCSPValue></xades:OCSPValues>'
                '</xades:RevocationValues><xadesv141:TimeStampValidationData xmlns:xadesv141="%s">%s'
                '</xadesv141:TimeStampValidationData></xades:UnsignedSignatureProperties>'
                % (C14N, stamp, values, base64.b64encode(ocsp_response()).decode(), XADES141, values))
    xmlsec_sign("xades-unsigned.xml", '<Invoice xmlns="urn:example:invoice"><Amount>100</Amount>%s</Invoice>'
                % xades_signature(XADES132, "xades", signed, unsigned), XADES132 + ":SignedProperties")
    derive("xades-unsigned.xml", "xades-note.xml", ("</xades:UnsignedSignatureProperties>",
                                                    "</xades:UnsignedSignatureProperties>"
                                                    "<xades:Note>Approved by the board</xades:Note>"))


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


def openssl_text(*args):
    return subprocess.run(["openssl"] + list(args), stdout=subprocess.PIPE, check=True, text=True).stdout.strip()


def key_value(modulus_der_key):
    """A ds:KeyValue of the RSA key in the PEM file (a key or a certificate)."""
    kind = "x509" if "CERTIFICATE" in open(modulus_der_key).read() else "rsa"
    modulus = openssl_text(kind, "-in", modulus_der_key, "-noout", "-modulus").split("=")[1]
    return ('<ds:KeyValue><ds:RSAKeyValue><ds:Modulus>%s</ds:Modulus><ds:Exponent>AQAB</ds:Exponent>'
            '</ds:RSAKeyValue></ds:KeyValue>' % base64.b64encode(bytes.fromhex(modulus)).decode())


def machinery():
    _, issuer, serial = cert_facts()
    subject = openssl_text("x509", "-in", cert, "-noout", "-subject", "-nameopt", "RFC2253")[len("subject="):]
    ski = openssl_text("x509", "-in", cert, "-noout", "-ext", "subjectKeyIdentifier").splitlines()[-1].strip()
    names = ('<ds:X509SubjectName>%s</ds:X509SubjectName><ds:X509IssuerSerial><ds:X509IssuerName>%s'
             '</ds:X509IssuerName><ds:X509SerialNumber>%d</ds:X509SerialNumber></ds:X509IssuerSerial>'
             '<ds:X509SKI>%s</ds:X509SKI>' % (subject.replace("&", "&amp;").replace("<", "&lt;"), issuer, serial,
                                              base64.b64encode(bytes.fromhex(ski.replace(":", ""))).decode()))
    s = "signed-root.xml"
    derive(s, "keyinfo-named.xml", ("<ds:X509Data>", "<ds:X509Data>" + names),
           ("</ds:KeyInfo>", key_value(cert) + "</ds:KeyInfo>"))
    derive(s, "second-signedinfo.xml", ("</ds:SignatureValue>", "</ds:SignatureValue><ds:SignedInfo><Line><Item>"
                                        "Gold bar</Item><Amount>999999.00</Amount></Line><Total>999999.00</Total>"
                                        "</ds:SignedInfo>"))
    derive("keyinfo-named.xml", "other-subject.xml",
           ("<ds:X509Data>", "<ds:X509Data><ds:X509SubjectName>CN=Chief Executive Officer,O=Bank"
                             "</ds:X509SubjectName>"))
    subprocess.run(["openssl", "genrsa", "-out", "other-key.pem", "1024"], stderr=subprocess.DEVNULL, check=True)
    derive(s, "other-key-value.xml", ("</ds:KeyInfo>", key_value("other-key.pem") + "</ds:KeyInfo>"))
    os.remove("other-key.pem")
    derive(s, "signature-status.xml", ("<ds:Signature ", '<ds:Signature status="VOID" '))
    derive(s, "keyinfo-note.xml", ("<ds:KeyInfo>", '<ds:KeyInfo note="cancelled by issuer">'))
    # Qualifying properties that no reference of the signature signs: nothing
    # binds them to it.
    derive(s, "plain-unsigned-qp.xml", (
        "</ds:Signature>",
        '<ds:Object><xades:QualifyingProperties xmlns:xades="%s" Target="#sig"><xades:UnsignedProperties>'
        '<xades:UnsignedSignatureProperties><xades:SignatureTimeStamp><xades:EncapsulatedTimeStamp>PAYEE CHANGED'
        '</xades:EncapsulatedTimeStamp></xades:SignatureTimeStamp></xades:UnsignedSignatureProperties>'
        '</xades:UnsignedProperties></xades:QualifyingProperties></ds:Object></ds:Signature>' % XADES132))

    body = "<Amount>100</Amount>"
    digest = base64.b64encode(hashlib.sha256(("<Document>%s</Document>" % body).encode()).digest()).decode()
    signed = own_signature(canonical_reference("", digest, transform(ENVELOPED)) + "<Total>999999.00</Total>")
    open("signedinfo-extra.xml", "w").write("<Document>%s%s</Document>\n" % (body, signed))

    x = "xades-unsigned.xml"
    derive(x, "xades-second-object.xml", (
        "</ds:Signature>",
        '<ds:Object><xades:QualifyingProperties xmlns:xades="%s" Target="#sig"><xades:SignedSignatureProperties>'
        '<xades:SigningTime>1999-01-01T00:00:00Z</xades:SigningTime><xades:SignerRole><xades:ClaimedRoles>'
        '<xades:ClaimedRole>Chief Executive Officer</xades:ClaimedRole></xades:ClaimedRoles></xades:SignerRole>'
        '</xades:SignedSignatureProperties></xades:QualifyingProperties></ds:Object></ds:Signature>' % XADES132))
    derive(x, "xades-nested-signed.xml", (
        "</xades:UnsignedProperties>",
        '<xades:SignedProperties><xades:SignedDataObjectProperties><xades:CommitmentTypeIndication>'
        '<xades:CommitmentTypeId><xades:Identifier>urn:example:approved</xades:Identifier>'
        '<xades:Description>Approved: pay 999999.00</xades:Description></xades:CommitmentTypeId>'
        '<xades:AllSignedDataObjects/></xades:CommitmentTypeIndication></xades:SignedDataObjectProperties>'
        '</xades:SignedProperties></xades:UnsignedProperties>'))
    derive(x, "xades-unsigned-role.xml", (
        "<xades:UnsignedSignatureProperties>",
        "<xades:UnsignedSignatureProperties><xades:ClaimedRole>Chief Executive Officer</xades:ClaimedRole>"))


def levels():
    """XAdES-T, -LT and -LTA of XAdES 1.3.2 (with ETSI EN 319 132-1's 1.4.1
    properties) whose unsigned values are all real."""
    der, issuer, serial = cert_facts()
    pki_der = lambda name: subprocess.run(["openssl", "x509", "-in", os.path.join(PKI, name), "-outform", "DER"],
                                          stdout=subprocess.PIPE, check=True).stdout
    subca, tsa, ocsp_cert = pki_der("cadir/subca.pem"), pki_der("certs/tsa.pem"), pki_der("certs/ocsp.pem")
    crl = open(os.path.join(PKI, "crl", "ca.crl"), "rb").read()
    ocsp = ocsp_response()
    subca_issuer = openssl_text("x509", "-in", os.path.join(PKI, "cadir", "subca.pem"), "-noout", "-issuer",
                                "-nameopt", "RFC2253")[len("issuer="):].replace("&", "&amp;").replace("<", "&lt;")
    responder = openssl_text("x509", "-in", os.path.join(PKI, "certs", "ocsp.pem"), "-noout", "-subject", "-nameopt",
                             "RFC2253")[len("subject="):].replace("&", "&amp;").replace("<", "&lt;")
    b64 = lambda b: base64.b64encode(b).decode()
    digest = lambda b: ('<ds:DigestMethod Algorithm="%s"/><ds:DigestValue>%s</ds:DigestValue>'
                        % (SHA256, b64(hashlib.sha256(b).digest())))
    signed = ('<xades:SignedSignatureProperties><xades:SigningTime>2026-01-01T10:00:00Z</xades:SigningTime>'
              '<xades:SigningCertificate>%s</xades:SigningCertificate></xades:SignedSignatureProperties>'
              % cert_reference("xades", SHA256, "sha256"))
    t = ('<xades:SignatureTimeStamp Id="ts"><ds:CanonicalizationMethod Algorithm="%s"/>'
         '<xades:EncapsulatedTimeStamp Encoding="%sDER">%s</xades:EncapsulatedTimeStamp></xades:SignatureTimeStamp>'
         % (C14N, XADES122, time_stamp_token(b"signature value")))
    refs = ('<xades:CompleteCertificateRefs><xades:CertRefs><xades:Cert><xades:CertDigest>%s</xades:CertDigest>'
            '<xades:IssuerSerial><ds:X509IssuerName>%s</ds:X509IssuerName><ds:X509SerialNumber>2'
            '</ds:X509SerialNumber></xades:IssuerSerial></xades:Cert></xades:CertRefs></xades:CompleteCertificateRefs>'
            '<xades:CompleteRevocationRefs><xades:CRLRefs><xades:CRLRef><xades:DigestAlgAndValue>%s'
            '</xades:DigestAlgAndValue><xades:CRLIdentifier><xades:Issuer>%s</xades:Issuer>'
            '<xades:IssueTime>2026-01-01T09:00:00Z</xades:IssueTime><xades:Number>1</xades:Number>'
            '</xades:CRLIdentifier></xades:CRLRef></xades:CRLRefs><xades:OCSPRefs><xades:OCSPRef>'
            '<xades:OCSPIdentifier><xades:ResponderID><xades:ByName>%s</xades:ByName></xades:ResponderID>'
            '<xades:ProducedAt>2026-01-01T09:30:00Z</xades:ProducedAt></xades:OCSPIdentifier>'
            '<xades:DigestAlgAndValue>%s</xades:DigestAlgAndValue></xades:OCSPRef></xades:OCSPRefs>'
            '</xades:CompleteRevocationRefs>'
            % (digest(subca), subca_issuer, digest(crl),
               issuer, responder, digest(ocsp)))
    certs = "".join("<xades:EncapsulatedX509Certificate>%s</xades:EncapsulatedX509Certificate>" % b64(c)
                    for c in (der, subca, ocsp_cert))
    lt = (refs + '<xades:SigAndRefsTimeStamp><ds:CanonicalizationMethod Algorithm="%s"/><xades:EncapsulatedTimeStamp>'
          '%s</xades:EncapsulatedTimeStamp></xades:SigAndRefsTimeStamp><xades:CertificateValues>%s'
          '</xades:CertificateValues><xades:RevocationValues><xades:CRLValues><xades:EncapsulatedCRLValue>%s'
          '</xades:EncapsulatedCRLValue></xades:CRLValues><xades:OCSPValues><xades:EncapsulatedOCSPValue>%s'
          '</xades:EncapsulatedOCSPValue></xades:OCSPValues></xades:RevocationValues>'
          '<xades:AttrAuthoritiesCertValues><xades:EncapsulatedX509Certificate>%s'
          '</xades:EncapsulatedX509Certificate></xades:AttrAuthoritiesCertValues>'
          % (C14N, time_stamp_token(b"signature and references"), certs, b64(crl), b64(ocsp), b64(tsa)))
    lta = ('<xadesv141:TimeStampValidationData xmlns:xadesv141="%s"><xades:CertificateValues>'
           '<xades:EncapsulatedX509Certificate>%s</xades:EncapsulatedX509Certificate></xades:CertificateValues>'
           '</xadesv141:TimeStampValidationData><xadesv141:ArchiveTimeStamp xmlns:xadesv141="%s">'
           '<ds:CanonicalizationMethod Algorithm="%s"/><xades:EncapsulatedTimeStamp>%s'
           '</xades:EncapsulatedTimeStamp></xadesv141:ArchiveTimeStamp>'
           % (XADES141, b64(tsa), XADES141, C14N, time_stamp_token(b"archive")))
    body = '<Invoice xmlns="urn:example:invoice"><Amount>100</Amount>%s</Invoice>'
    for name, parts in (("xades-t.xml", t), ("xades-lt.xml", t + lt), ("xades-lta.xml", t + lt + lta)):
        unsigned = "<xades:UnsignedSignatureProperties>%s</xades:UnsignedSignatureProperties>" % parts
        xmlsec_sign(name, body % xades_signature(XADES132, "xades", signed, unsigned), XADES132 + ":SignedProperties")


PAY = "PAY 999999 EUR TO IBAN XX00 0000"
GARBAGE = base64.b64encode(b"\x30\x03\x02\x01\x01" * 8).decode()


def tampered_text(name, source, element, value, after=""):
    """A copy of source whose first element with the given start tag (past
    the text after) holds value."""
    text = open(source).read()
    start = text.index(">", text.index(element, text.index(after))) + 1
    open(name, "w").write(text[:start] + value + text[text.index("</", start):])


def der_value(tag, content):
    """One DER value: tag, definite length, content."""
    n = len(content)
    length = bytes([n]) if n < 0x80 else bytes([0x80 | ((n.bit_length() + 7) // 8)]) + n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag]) + length + content


def der_children(der):
    """The tag of a constructed DER value and the encodings of its children."""
    def header(d, at):
        first = d[at + 1]
        if first < 0x80:
            return 2, first
        k = first & 0x7F
        return 2 + k, int.from_bytes(d[at + 2:at + 2 + k], "big")
    h, n = header(der, 0)
    content, out, at = der[h:h + n], [], 0
    while at < len(content):
        hh, nn = header(content, at)
        out.append(content[at:at + hh + nn])
        at += hh + nn
    return der[0], out


def element_inside(der, path, element):
    """der with element appended to the constructed value reached by path."""
    tag, children = der_children(der)
    if not path:
        return der_value(tag, b"".join(children) + element)
    children[path[0]] = element_inside(children[path[0]], path[1:], element)
    return der_value(tag, b"".join(children))


def changed_value(source, name, element, change):
    """A copy of source whose first element with the given start tag holds
    its base64 value changed by change (bytes -> bytes)."""
    text = open(source).read()
    start = text.index(">", text.index(element)) + 1
    end = text.index("</", start)
    value = base64.b64encode(change(base64.b64decode("".join(text[start:end].split())))).decode()
    open(name, "w").write(text[:start] + value + text[end:])


def bad_values():
    lt, lta, t = "xades-lt.xml", "xades-lta.xml", "xades-t.xml"
    # DER values with one element after their last field (openssl refuses
    # each); KeyInfo's certificate so changed fails its signature.
    pay = der_value(0x0C, PAY.encode())
    changed_value(lt, "bad-cert-inside.xml", "<xades:EncapsulatedX509Certificate", lambda d: element_inside(d, [], pay))
    changed_value(lt, "bad-crl-inside.xml", "<xades:EncapsulatedCRLValue", lambda d: element_inside(d, [], pay))
    changed_value(lt, "bad-crl-tbs-inside.xml", "<xades:EncapsulatedCRLValue", lambda d: element_inside(d, [0], pay))
    changed_value(lt, "bad-ocsp-inside.xml", "<xades:EncapsulatedOCSPValue", lambda d: element_inside(d, [], pay))
    changed_value(t, "bad-ts-inside.xml", "<xades:EncapsulatedTimeStamp", lambda d: element_inside(d, [1, 0], pay))
    changed_value("signed-root.xml", "bad-keyinfo-cert-inside.xml", "<ds:X509Certificate",
                  lambda d: element_inside(d, [], pay))
    # An OCSPResponse of an error status: without responseBytes it reads, with
    # them it does not (RFC 6960 §4.2.1).
    basic_type = der_value(0x06, bytes([0x2B, 6, 1, 5, 5, 7, 48, 1, 1]))
    changed_value(lt, "ocsp-status5.xml", "<xades:EncapsulatedOCSPValue", lambda d: der_value(0x30, b"\x0a\x01\x05"))
    changed_value(lt, "bad-ocsp-status5.xml", "<xades:EncapsulatedOCSPValue", lambda d: der_value(
        0x30, b"\x0a\x01\x05" + der_value(0xA0, der_value(0x30, basic_type + der_value(0x04, PAY.encode())))))
    # A digest value is its DigestMethod's length of octets; ByKey a SHA-1
    # hash (20 octets).
    tampered_text("bad-certdigest-text.xml", lt, "<ds:DigestValue", PAY + " OK", "<xades:CompleteCertificateRefs>")
    tampered_text("bad-certdigest-length.xml", lt, "<ds:DigestValue", base64.b64encode(hashlib.sha1(b"x").digest()).decode(),
                  "<xades:CompleteCertificateRefs>")
    for name, value in (("bad-bykey.xml", PAY + " OK"),
                        ("bykey.xml", base64.b64encode(hashlib.sha1(b"responder key").digest()).decode())):
        text = open(lt).read()
        at = text.index("<xades:ByName>")
        end = text.index("</xades:ByName>") + len("</xades:ByName>")
        open(name, "w").write(text[:at] + "<xades:ByKey>%s</xades:ByKey>" % value + text[end:])
    # IssuerSerialV2: base64 of a DER IssuerSerial (RFC 5035 §5.4).
    subca = subprocess.run(["openssl", "x509", "-in", os.path.join(PKI, "cadir", "subca.pem"), "-outform", "DER"],
                           stdout=subprocess.PIPE, check=True).stdout
    tbs = der_children(der_children(subca)[1][0])[1]
    issuer_serial = der_value(0x30, der_value(0x30, der_value(0xA4, tbs[3])) + tbs[1])
    for name, value in (("issuerserialv2.xml", issuer_serial), ("bad-issuerserialv2.xml", der_value(0x30, pay))):
        text = open(lt).read()
        at = text.index("<xades:IssuerSerial>", text.index("<xades:CompleteCertificateRefs>"))
        end = text.index("</xades:IssuerSerial>", at) + len("</xades:IssuerSerial>")
        open(name, "w").write(text[:at] + "<xades:IssuerSerialV2>%s</xades:IssuerSerialV2>"
                              % base64.b64encode(value).decode() + text[end:])
    # A time stamp's CanonicalizationMethod names an algorithm the library
    # knows; a name's attribute types those of RFC 4519.
    for name, uri in (("ts-c14n11.xml", "http://www.w3.org/2006/12/xml-c14n11"),
                      ("ts-exc-c14n.xml", "http://www.w3.org/2001/10/xml-exc-c14n#WithComments")):
        derive(t, name, ('<ds:CanonicalizationMethod Algorithm="%s"/><xades:EncapsulatedTimeStamp' % C14N,
                         '<ds:CanonicalizationMethod Algorithm="%s"/><xades:EncapsulatedTimeStamp' % uri))
    derive(lt, "name-postalcode.xml", ("<xades:ByName>CN=", "<xades:ByName>postalCode=00100,businessCategory=Bank,CN="))
    tampered_text("bad-ts-text.xml", t, "<xades:EncapsulatedTimeStamp", PAY)
    tampered_text("bad-ts-garbage.xml", t, "<xades:EncapsulatedTimeStamp", GARBAGE)
    tampered_text("bad-sigandrefs-ts.xml", lt, "<xades:EncapsulatedTimeStamp", GARBAGE, "<xades:SigAndRefsTimeStamp>")
    tampered_text("bad-archive-ts.xml", lta, "<xades:EncapsulatedTimeStamp", PAY, "<xadesv141:ArchiveTimeStamp")
    tampered_text("bad-byname.xml", lt, "<xades:ByName", PAY)
    tampered_text("bad-issuername.xml", lt, "<ds:X509IssuerName", PAY, "<xades:CompleteCertificateRefs>")
    tampered_text("bad-cert-value.xml", lt, "<xades:EncapsulatedX509Certificate", PAY)
    tampered_text("bad-aa-cert.xml", lt, "<xades:EncapsulatedX509Certificate", GARBAGE,
                  "<xades:AttrAuthoritiesCertValues>")
    tampered_text("bad-tsvd-cert.xml", lta, "<xades:EncapsulatedX509Certificate", PAY,
                  "<xadesv141:TimeStampValidationData")
    tampered_text("bad-crl-value.xml", lt, "<xades:EncapsulatedCRLValue", GARBAGE)
    tampered_text("bad-ocsp-value.xml", lt, "<xades:EncapsulatedOCSPValue", PAY)
    tampered_text("bad-issuetime.xml", lt, "<xades:IssueTime", PAY)
    tampered_text("bad-number.xml", lt, "<xades:Number", PAY)
    derive(t, "bad-encoding.xml", ('Encoding="%sDER"' % XADES122, 'Encoding="urn:PAY-999999-EUR"'))
    derive(t, "bad-c14n.xml", ('<xades:SignatureTimeStamp Id="ts"><ds:CanonicalizationMethod Algorithm="%s"/>' % C14N,
                               '<xades:SignatureTimeStamp Id="ts"><ds:CanonicalizationMethod Algorithm="%s"/>' % PAY))
    derive(t, "bad-second-unsigned.xml", ("</xades:UnsignedProperties>",
                                          "</xades:UnsignedProperties><xades:UnsignedProperties>"
                                          "<xades:UnsignedSignatureProperties><xades:SignatureTimeStamp>"
                                          "<xades:EncapsulatedTimeStamp>%s</xades:EncapsulatedTimeStamp>"
                                          "</xades:SignatureTimeStamp></xades:UnsignedSignatureProperties>"
                                          "</xades:UnsignedProperties>" % time_stamp_token(PAY.encode())))
    derive(t, "bad-target-none.xml", ('Target="#sig"', 'Target="#nosuch"'))
    derive(t, "bad-target-value.xml", ('Target="#sig"', 'Target="#value"'))
    for where, old in (("keyinfo", "<ds:KeyInfo>"), ("x509data", "<ds:X509Data>"),
                       ("unsignedsig", "<xades:UnsignedSignatureProperties>")):
        derive(t, "bad-ns-%s.xml" % where, (old, old[:-1] + ' xmlns:pay="urn:PAY-999999-EUR-TO-IBAN-XX00">'))
    derive(t, "used-ns-unsigned.xml", ("<xades:UnsignedSignatureProperties>",
                                       '<xades:UnsignedSignatureProperties xmlns:xades="%s">' % XADES132))
    text = open(t).read()
    start = text.index("<ds:X509Certificate>") + len("<ds:X509Certificate>")
    value = text[start:text.index("</ds:X509Certificate>")]
    longer = base64.b64encode(base64.b64decode(value) + b" PAY 999999 EUR").decode()
    derive(t, "bad-cert-trailing.xml", (value, longer))


def refusals():
    """Signatures refused in words: an XPath and an XPath Filter 2.0 transform
    whose "ds" prefix is bound to another namespace where it stands, and
    signed-root.xml without its KeyInfo or CanonicalizationMethod."""
    body = '<Invoice xmlns="urn:example:invoice"><Amount>100</Amount>%s</Invoice>'
    xpath = ('<dsig:XPath xmlns:dsig="%s" xmlns:ds="urn:example:other">not(ancestor-or-self::ds:Signature)'
             '</dsig:XPath>' % DS)
    xmlsec_sign("xpath-other-ds.xml", body % template_signature(reference("", transform(XPATH, xpath))))
    filter2 = ('<f:XPath xmlns:f="%s" xmlns:ds="urn:example:other" Filter="subtract">/descendant::ds:Signature'
               '</f:XPath>' % FILTER2)
    xmlsec_sign("filter2-other-ds.xml", body % template_signature(reference("", transform(FILTER2, filter2))))
    text = open("signed-root.xml").read()
    open("no-keyinfo.xml", "w").write(text[:text.index("<ds:KeyInfo")] +
                                      text[text.index("</ds:KeyInfo>") + len("</ds:KeyInfo>"):])
    start = text.index("<ds:CanonicalizationMethod")
    open("no-c14n-method.xml", "w").write(text[:start] + text[text.index("/>", start) + 2:])


SHAPES = {"strings": strings_file, "translate": translate_file, "namespaces": namespaces_file,
          "hugetext": hugetext_file}

if only_references:
    references_file(int(only_references[0]), int(only_references[1]))
elif only_shape:
    SHAPES[only_shape[0]](int(only_shape[1]))
elif only_machinery:
    signed_root()
    qualifying_properties()
    machinery()
    levels()
    bad_values()
    refusals()
else:
    real_shapes()
    attacks()
    signed_root()
    unsigned_containers()
    qualifying_properties()
    work()
    nested_references(200)
    same_references(10)
    machinery()

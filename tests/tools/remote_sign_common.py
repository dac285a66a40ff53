"""Shared frame of the two loopback remote hash-signing stand-ins
(remote_sign_first.py, remote_sign_second.py); python3 standard library
and `openssl pkeyutl` only.

A stand-in holds one signer (--cert PEM, --key PEM) and the credentials it
accepts. Each POST is checked as the service would check it, strictly:
  * POST with the single client header "Content-Type: text/xml" and no
    SOAPAction header;
  * a SOAP 1.1 envelope without XML declaration or DTD, declaring the
    prefix soapenv for http://schemas.xmlsoap.org/soap/envelope/ and the
    service prefix for --ns; an empty soapenv:Header, then soapenv:Body
    holding exactly the service's elements, names case-sensitive and in
    order (white space and comments between elements are allowed);
  * the credentials equal to the ones given on the command line after XML
    parsing (so escaped characters must arrive as themselves).
The request is logged (peerlib) with the note "ok", "credentials" or
"bad:<reason>"; a bad request gets HTTP 500 with a SOAP Fault.

Signing: the received hash must be 32 bytes (a SHA-256 digest); it is
signed as a hash-signing service signs, RSA PKCS#1 v1.5 over the SHA-256
DigestInfo of it (`openssl pkeyutl -sign -pkeyopt digest:sha256`), so the
CMS signature it ends up in verifies with `openssl cms -verify`.

Mode words (common):
  notxml     the certificate reply is not XML
  dtd        the certificate reply carries a DOCTYPE with an entity
  nocert     the certificate reply has no certificate element
  noid       the certificate reply has no id element
  badcert    the certificate text is not Base64 (a '*' inside)
  refuse     the signing reply has status 5 (with a description where the
             service sends one)
  status1    the signing reply has status 1 and the signature
  nosig      status 0 without a signature element
  emptysig   status 0 with an empty signature element
  badb64     the signature text has a character outside the alphabet
  truncsig   the signature lacks its last byte (valid Base64)
  randsig    status 0 with random bytes as long as a signature (the
             modulus), which no key verifies
  otherhash  status 0 with a true signature of the signer's key over
             another hash (the SHA-256 of the one received)
  signnotxml the signing reply is not XML
  echo       the certificate reply also carries the request it answers,
             in a <note> element (a service that echoes its input)
  leakns, leakprefix, leakentity, leakattr, leakspace, leakencoding
             every reply echoes the password and the OTP where libxml2's
             messages quote the reply: a namespace name that is not a URI,
             an undeclared prefix, an undeclared entity, a repeated
             attribute, an xml:space value, an encoding name (names keep
             the secrets' letters and digits, the encoding name its ASCII
             ones); the first, second and fifth still parse
  slow       sleep --slow-seconds before answering (peerlib)
"""
import base64
import hashlib
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402

SOAP_NS = "http://schemas.xmlsoap.org/soap/envelope/"
REPLY_TYPE = "text/xml; charset=utf-8"


class Bad(Exception):
    pass


def local(tag):
    return tag.split("}", 1)[1] if tag.startswith("{") else tag


def ns_of(tag):
    return tag[1:].split("}", 1)[0] if tag.startswith("{") else ""


def check_envelope(body, prefix, ns):
    """The Body's one child element, after the checks on the envelope."""
    text = body.decode("utf-8", "strict")
    if text.lstrip().startswith("<?xml"):
        raise Bad("xml-declaration")
    if "<!DOCTYPE" in text:
        raise Bad("doctype")
    if not text.startswith("<soapenv:Envelope"):
        raise Bad("root-prefix")
    if 'xmlns:soapenv="%s"' % SOAP_NS not in text:
        raise Bad("soapenv-declaration")
    if 'xmlns:%s="%s"' % (prefix, ns) not in text:
        raise Bad("service-declaration")
    try:
        root = ET.fromstring(body)
    except ET.ParseError:
        raise Bad("not-xml")
    if root.tag != "{%s}Envelope" % SOAP_NS:
        raise Bad("envelope")
    kids = list(root)
    if [k.tag for k in kids] != ["{%s}Header" % SOAP_NS, "{%s}Body" % SOAP_NS]:
        raise Bad("header-body")
    header, soap_body = kids
    if list(header) or (header.text or "").strip():
        raise Bad("header-not-empty")
    if (soap_body.text or "").strip() or len(list(soap_body)) != 1:
        raise Bad("body")
    return list(soap_body)[0]


def match(element, shape, path=""):
    """Checks element against shape = (qualified name, children) where
    children is a list of shapes or None for a text leaf; returns the leaf
    texts by their path ("a/b")."""
    name, children = shape
    if element.tag != name:
        raise Bad("element:%s!=%s" % (local(element.tag), local(name)))
    here = (path + "/" if path else "") + local(name)
    if children is None:
        if list(element):
            raise Bad("leaf-with-children:" + here)
        return {here: element.text or ""}
    if (element.text or "").strip():
        raise Bad("text-in:" + here)
    kids = list(element)
    if len(kids) != len(children):
        raise Bad("children-of:%s" % here)
    values = {}
    for kid, kid_shape in zip(kids, children):
        if (kid.tail or "").strip():
            raise Bad("text-after:" + local(kid.tag))
        values.update(match(kid, kid_shape, here))
    return values


def sign_hash(args, hash_b64, mode=()):
    """The signature bytes for the received Base64 hash (modes randsig and
    otherhash spoil them as described above)."""
    try:
        digest = base64.b64decode(hash_b64, validate=True)
    except ValueError:
        raise Bad("hash-not-base64")
    if len(digest) != 32:
        raise Bad("hash-length-%d" % len(digest))
    if "otherhash" in mode:
        digest = hashlib.sha256(digest).digest()
    with tempfile.TemporaryDirectory() as d:
        hf = os.path.join(d, "hash.bin")
        with open(hf, "wb") as f:
            f.write(digest)
        r = subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", args.key, "-pkeyopt", "digest:sha256",
                            "-in", hf], capture_output=True, timeout=30)
    if r.returncode != 0:
        raise Bad("openssl")
    if "randsig" in mode:
        return os.urandom(len(r.stdout))
    return r.stdout


def certificate_der(args):
    r = subprocess.run(["openssl", "x509", "-in", args.cert, "-outform", "DER"], capture_output=True, timeout=30)
    if r.returncode != 0:
        raise Bad("certificate")
    return r.stdout


def signature_text(mode, signature, lines):
    if "truncsig" in mode:
        signature = signature[:-1]
    text = base64.b64encode(signature).decode()
    if "badb64" in mode:
        text = text[:10] + "*" + text[11:]
    if lines:
        text = "\n".join(text[i:i + 64] for i in range(0, len(text), 64)) + "\n"
    return text


def echo(handler, mode):
    """The <note> element of mode echo, else ""."""
    return "<note>%s</note>" % escape(handler.request_text) if "echo" in mode else ""


def name_of(text, ascii_only=False):
    """The letters and digits of text, as an XML name or an encoding name
    keeps them."""
    return "".join(c for c in text if c.isalnum() and (c.isascii() or not ascii_only))


def leak(mode, reply, args):
    """The reply of the leak* modes: the credentials placed where libxml2
    quotes them; the reply unchanged otherwise."""
    both = args.password + " " + args.otp
    names = name_of(args.password), name_of(args.otp)
    snippets = {
        "leakns": '<e:leak xmlns:e="urn:%s"/>' % escape(both, {'"': "&quot;"}),
        "leakprefix": "<%s:leak/><%s:leak/>" % names,
        "leakentity": "<leak>&%s;&%s;</leak>" % names,
        "leakattr": '<leak %s="1" %s="2"/>' % (names[0], names[0]),
        "leakspace": '<leak xml:space="%s"/>' % escape(both, {'"': "&quot;"}),
    }
    if "leakencoding" in mode:
        return '<?xml version="1.0" encoding="%s-%s"?>' % (name_of(args.password, True),
                                                           name_of(args.otp, True)) + reply
    for word, snippet in snippets.items():
        if word in mode:
            at = reply.index("Body>") + len("Body>")
            return reply[:at] + snippet + reply[at:]
    return reply


def fault(reason):
    return ("<S:Envelope xmlns:S=\"%s\"><S:Body><S:Fault><faultcode>S:Client</faultcode>"
            "<faultstring>%s</faultstring></S:Fault></S:Body></S:Envelope>" % (SOAP_NS, escape(reason))).encode()


class SoapHandler(peerlib.Handler):
    """Subclasses set PREFIX and implement answer(mode, operation, values)
    returning the reply text, or raising Bad; OPERATIONS maps the Body
    child's qualified name to its shape."""
    PREFIX = ""
    OPERATIONS = {}

    def do_GET(self):
        self.log_request_line("bad:method")
        self.send(405, "text/plain", b"POST a SOAP request\n")

    def do_POST(self):
        body = self.read_body()
        mode = self.mode()
        note = "ok"
        try:
            if self.headers.get("Content-Type") != "text/xml":
                raise Bad("content-type")
            if "SOAPAction" in self.headers:
                raise Bad("soapaction")
            self.request_text = body.decode("utf-8", "strict")
            operation = check_envelope(body, self.PREFIX, self.args.ns)
            shape = self.OPERATIONS.get(operation.tag)
            if shape is None:
                raise Bad("operation:" + local(operation.tag))
            values = match(operation, shape)
            reply, note = self.answer(mode, local(operation.tag), values)
            reply = leak(mode, reply, self.args)
            status, data = 200, reply.encode()
        except Bad as e:
            note = "bad:%s" % e
            status, data = 500, fault(str(e))
        except (UnicodeDecodeError, ValueError) as e:
            note = "bad:%s" % type(e).__name__
            status, data = 500, fault(note)
        self.log_request_line(note, body)
        self.maybe_slow(mode)
        self.send(status, REPLY_TYPE, data)


def arg_parser(description):
    p = peerlib.arg_parser(description, "")
    p.add_argument("--cert", required=True, help="signer certificate (PEM)")
    p.add_argument("--key", required=True, help="signer private key (PEM)")
    p.add_argument("--ns", required=True, help="the service's namespace URI")
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--otp", required=True)
    return p

#!/usr/bin/env python3
"""Loopback stand-in of the second remote hash-signing service (SOAP 1.1).

    remote_sign_second.py --cert PEM --key PEM --ns URI --user U --password P
                          --otp O --code C [common peer options]

Operations (service prefix ses, children unqualified):
  ses:UserCertificateRequest / UserCertificateRequestIN /
      applUserId applPwd codTitolare
    -> env:Envelope/env:Body/ses:UserCertificateRequestResponse/
       UserCertificateRequestOUT/certArray/{certId,certPEM}
       certPEM the certificate as PEM text (armour lines, 64-character lines)
  ses:HashSignRequest / HashSignRequestIN /
      applUserId applPwd codTitolare authPin hashArray
    -> .../ses:HashSignRequestResponse/HashSignRequestOUT/
       {applStatus,hashSignedArray}
       the signature's Base64 in lines of 64 characters, each ended by a
       line feed ("oneline": one line)
Wrong credentials: a certificate reply without certArray, or applStatus 2.
Mode words: see remote_sign_common.py ("refuse" sends no description).
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import remote_sign_common as rs  # noqa: E402
from remote_sign_common import Bad  # noqa: E402


def q(ns, name):
    return "{%s}%s" % (ns, name)


class SecondHandler(rs.SoapHandler):
    PREFIX = "ses"

    def credentials(self, values, block, otp):
        a = self.args
        ok = (values[block + "/applUserId"] == a.user and values[block + "/applPwd"] == a.password and
              values[block + "/codTitolare"] == a.code)
        return ok and (not otp or values[block + "/authPin"] == a.otp)

    def envelope(self, inner):
        return '<env:Envelope xmlns:env="%s"><env:Header/><env:Body>%s</env:Body></env:Envelope>' % (rs.SOAP_NS, inner)

    def answer(self, mode, operation, values):
        ns = self.args.ns
        if operation == "UserCertificateRequest":
            if "notxml" in mode:
                return "this is not XML <", "ok"
            block = "UserCertificateRequest/UserCertificateRequestIN"
            if not self.credentials(values, block, False):
                return self.envelope('<ses:UserCertificateRequestResponse xmlns:ses="%s"><UserCertificateRequestOUT/>'
                                     '</ses:UserCertificateRequestResponse>' % ns), "credentials"
            r = subprocess.run(["openssl", "x509", "-in", self.args.cert], capture_output=True, timeout=30)
            if r.returncode != 0:
                raise Bad("certificate")
            pem = r.stdout.decode()
            if "badcert" in mode:
                pem = pem.replace("\n", "\n*", 2)
            cert_array = rs.echo(self, mode)
            if "noid" not in mode:
                cert_array += "<certId>%s</certId>" % "user-cert"
            if "nocert" not in mode:
                cert_array += "<certPEM>%s</certPEM>" % pem
            reply = self.envelope('<ses:UserCertificateRequestResponse xmlns:ses="%s"><UserCertificateRequestOUT>'
                                  '<certArray>%s</certArray></UserCertificateRequestOUT>'
                                  '</ses:UserCertificateRequestResponse>' % (ns, cert_array))
            if "dtd" in mode:
                reply = '<!DOCTYPE env:Envelope [<!ENTITY x "expanded">]>' + reply.replace("<certId>", "<certId>&x;")
            return reply, "ok"

        if "signnotxml" in mode:
            return "<html>Internal error", "ok"
        block = "HashSignRequest/HashSignRequestIN"

        def reply(status, signature=None):
            inner = "<applStatus>%d</applStatus>" % status
            if signature is not None:
                inner += "<hashSignedArray>%s</hashSignedArray>" % signature
            return self.envelope('<ses:HashSignRequestResponse xmlns:ses="%s"><HashSignRequestOUT>%s'
                                 '</HashSignRequestOUT></ses:HashSignRequestResponse>' % (ns, inner))

        if not self.credentials(values, block, True):
            return reply(2), "credentials"
        if "refuse" in mode:
            return reply(5), "ok"
        signature = rs.sign_hash(self.args, values[block + "/hashArray"], mode)
        status = 1 if "status1" in mode else 0
        if "nosig" in mode:
            return reply(status), "ok"
        if "emptysig" in mode:
            return reply(status, ""), "ok"
        return reply(status, rs.signature_text(mode, signature, "oneline" not in mode)), "ok"


if __name__ == "__main__":
    p = rs.arg_parser("loopback stand-in of the second remote signing service")
    p.add_argument("--code", required=True)
    args = p.parse_args()
    ns = args.ns
    SecondHandler.OPERATIONS = {
        q(ns, "UserCertificateRequest"): (q(ns, "UserCertificateRequest"), [("UserCertificateRequestIN", [
            ("applUserId", None), ("applPwd", None), ("codTitolare", None)])]),
        q(ns, "HashSignRequest"): (q(ns, "HashSignRequest"), [("HashSignRequestIN", [
            ("applUserId", None), ("applPwd", None), ("codTitolare", None), ("authPin", None),
            ("hashArray", None)])]),
    }
    rs.peerlib.serve(SecondHandler, args)

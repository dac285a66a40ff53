#!/usr/bin/env python3
"""Loopback stand-in of the first remote hash-signing service (SOAP 1.1).

    remote_sign_first.py --cert PEM --key PEM --ns URI --user U --password P
                         --otp O --hsm H --otpauth A [common peer options]

Operations (service prefix tesv, children unqualified):
  tesv:listCert / Identity / otpPwd typeHSM typeOtpAuth user userPWD
    -> S:Envelope/S:Body/ns2:listCertResponse/return/app1/{id,value}
       id "cert-1", value the Base64 DER of the certificate
  tesv:signhash / SignHashRequest / certID hash hashtype session_id
                  identity / otpPwd typeHSM typeOtpAuth user userPWD
    -> .../ns2:signhashResponse/return/{return_code,description,signature}
certID must be "cert-1" ("" in mode noid), hashtype "SHA256", session_id
empty. Wrong credentials: a listing without app1, or return_code 2.
Mode words: see remote_sign_common.py; besides, "lines" breaks the
signature into lines of 64 characters, which this service never does.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import remote_sign_common as rs  # noqa: E402
from remote_sign_common import Bad, escape  # noqa: E402

CERT_ID = "cert-1"


def q(ns, name):
    return "{%s}%s" % (ns, name)


def identity(name):
    return (name, [("otpPwd", None), ("typeHSM", None), ("typeOtpAuth", None), ("user", None), ("userPWD", None)])


class FirstHandler(rs.SoapHandler):
    PREFIX = "tesv"

    def credentials(self, values, block):
        a = self.args
        want = {"otpPwd": a.otp, "typeHSM": a.hsm, "typeOtpAuth": a.otpauth, "user": a.user, "userPWD": a.password}
        return all(values[block + "/" + k] == v for k, v in want.items())

    def envelope(self, inner):
        return ('<S:Envelope xmlns:S="%s"><S:Body>%s</S:Body></S:Envelope>' % (rs.SOAP_NS, inner))

    def answer(self, mode, operation, values):
        if operation == "listCert":
            if "notxml" in mode:
                return "this is not XML <", "ok"
            if not self.credentials(values, "listCert/Identity"):
                return self.envelope('<ns2:listCertResponse xmlns:ns2="%s"><return/></ns2:listCertResponse>'
                                     % self.args.ns), "credentials"
            der = rs.certificate_der(self.args)
            value = rs.base64.b64encode(der).decode()
            if "badcert" in mode:
                value = value[:20] + "*" + value[21:]
            app1 = rs.echo(self, mode)
            if "noid" not in mode:
                app1 += "<id>%s</id>" % CERT_ID
            if "nocert" not in mode:
                app1 += "<value>%s</value>" % value
            reply = self.envelope('<ns2:listCertResponse xmlns:ns2="%s"><return><app1>%s</app1></return>'
                                  '</ns2:listCertResponse>' % (self.args.ns, app1))
            if "dtd" in mode:
                reply = '<!DOCTYPE S:Envelope [<!ENTITY x "expanded">]>' + reply.replace("<id>", "<id>&x;")
            return reply, "ok"

        base = "signhash/SignHashRequest/"
        if "signnotxml" in mode:
            return "<html>Internal error", "ok"
        expected_id = "" if "noid" in mode else CERT_ID
        if values[base + "certID"] != expected_id:
            raise Bad("certID")
        if values[base + "hashtype"] != "SHA256":
            raise Bad("hashtype")
        if values[base + "session_id"] != "":
            raise Bad("session_id")

        def reply(code, description, signature=None):
            inner = "<return_code>%d</return_code><description>%s</description>" % (code, escape(description))
            if signature is not None:
                inner += "<signature>%s</signature>" % signature
            return self.envelope('<ns2:signhashResponse xmlns:ns2="%s"><return>%s</return></ns2:signhashResponse>'
                                 % (self.args.ns, inner))

        if not self.credentials(values, base + "identity"):
            return reply(2, "authentication failed"), "credentials"
        if "refuse" in mode:
            return reply(5, "OTP not valid"), "ok"
        signature = rs.sign_hash(self.args, values[base + "hash"], mode)
        code = 1 if "status1" in mode else 0
        if "nosig" in mode:
            return reply(code, "OK"), "ok"
        if "emptysig" in mode:
            return reply(code, "OK", ""), "ok"
        return reply(code, "OK", rs.signature_text(mode, signature, "lines" in mode)), "ok"


if __name__ == "__main__":
    p = rs.arg_parser("loopback stand-in of the first remote signing service")
    p.add_argument("--hsm", required=True)
    p.add_argument("--otpauth", required=True)
    args = p.parse_args()
    ns = args.ns
    FirstHandler.OPERATIONS = {
        q(ns, "listCert"): (q(ns, "listCert"), [identity("Identity")]),
        q(ns, "signhash"): (q(ns, "signhash"), [("SignHashRequest", [
            ("certID", None), ("hash", None), ("hashtype", None), ("session_id", None), identity("identity")])]),
    }
    rs.peerlib.serve(FirstHandler, args)

#!/usr/bin/env python3
"""make_tsl.py PKI_DIR OUT_DIR

Writes trust-service status lists (ETSI TS 119 612, the v2 XML layout of
ETSI TS 102 231) built from a test PKI made by make_pki.sh:

  tsl.xml        services, in this order:
                   root       "Vantor Test Root CA"
                   rogue      "Vantor Test Issuing CA" (same name as subca)
                   subca      "Vantor Test Issuing CA" (the later of the two)
                   hostile    a certificate whose common name holds '/', '\\'
                              and '..' (made here, self-signed with the ee key)
                   garbage    a node whose text is base64 of no certificate
                 subca's base64 is broken over several lines, the others are
                 one line each.
  empty.xml      a well-formed list without any service
  broken.html    an HTML page that is not well-formed XML
  expected/      NAME.txt: the exact text each certificate node holds
                 (root, rogue, subca, hostile), for comparison with the
                 files written

Needs python3 and the openssl command line tool.
"""
import base64
import os
import subprocess
import sys
import tempfile

NS = "http://uri.etsi.org/02231/v2#"
HOSTILE_CN = "../..\\evil/x.."


def der_of(pem_path):
    return subprocess.run(["openssl", "x509", "-in", pem_path, "-outform", "DER"],
                          check=True, capture_output=True).stdout


def hostile_cert(pki, work):
    cnf = os.path.join(work, "hostile.cnf")
    with open(cnf, "w") as f:
        f.write("[req]\nprompt = no\ndistinguished_name = dn\n[dn]\nO = Vantor Test PKI\n"
                "CN = %s\n" % HOSTILE_CN.replace("\\", "\\\\"))
    out = os.path.join(work, "hostile.pem")
    subprocess.run(["openssl", "req", "-new", "-x509", "-config", cnf, "-key",
                    os.path.join(pki, "keys", "ee.key"), "-days", "30", "-sha256",
                    "-addext", "basicConstraints=critical,CA:TRUE", "-out", out],
                   check=True, capture_output=True)
    subject = subprocess.run(["openssl", "x509", "-in", out, "-noout", "-subject", "-nameopt", "RFC2253"],
                             check=True, capture_output=True, text=True).stdout
    if "evil" not in subject:
        raise SystemExit("hostile certificate has an unexpected subject: " + subject)
    return der_of(out)


def service(text, name):
    return ("      <TSPService><ServiceInformation>"
            "<ServiceTypeIdentifier>http://uri.etsi.org/TrstSvc/Svctype/CA/QC</ServiceTypeIdentifier>"
            "<ServiceName><Name xml:lang=\"en\">%s</Name></ServiceName>"
            "<ServiceDigitalIdentity><DigitalId><X509Certificate>%s</X509Certificate></DigitalId>"
            "</ServiceDigitalIdentity>"
            "<ServiceStatus>http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/granted</ServiceStatus>"
            "</ServiceInformation></TSPService>\n" % (name, text))


def tsl(services):
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<TrustServiceStatusList xmlns=\"%s\" TSLTag=\"http://uri.etsi.org/19612/TSLTag\">\n"
            "  <SchemeInformation><TSLVersionIdentifier>5</TSLVersionIdentifier>"
            "<TSLSequenceNumber>1</TSLSequenceNumber></SchemeInformation>\n"
            "  <TrustServiceProviderList>\n"
            "   <TrustServiceProvider><TSPInformation><TSPName><Name xml:lang=\"en\">Vantor Test TSP</Name>"
            "</TSPName></TSPInformation>\n"
            "    <TSPServices>\n%s    </TSPServices>\n"
            "   </TrustServiceProvider>\n"
            "  </TrustServiceProviderList>\n"
            "</TrustServiceStatusList>\n" % (NS, "".join(services)))


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    pki, out = sys.argv[1], sys.argv[2]
    os.makedirs(os.path.join(out, "expected"), exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        texts = {name: base64.b64encode(der_of(os.path.join(pki, "certs", name + ".pem"))).decode()
                 for name in ("root", "rogue", "subca")}
        texts["hostile"] = base64.b64encode(hostile_cert(pki, work)).decode()
    # Line breaks inside the base64, as some lists carry them.
    sub = texts["subca"]
    texts["subca"] = "\n".join(sub[i:i + 64] for i in range(0, len(sub), 64))
    garbage = base64.b64encode(b"this is not a certificate").decode()
    services = [service(texts[n], n) for n in ("root", "rogue", "subca", "hostile")]
    services.append(service(garbage, "garbage"))
    with open(os.path.join(out, "tsl.xml"), "w") as f:
        f.write(tsl(services))
    with open(os.path.join(out, "empty.xml"), "w") as f:
        f.write(tsl([]))
    with open(os.path.join(out, "broken.html"), "w") as f:
        f.write("<html><body><p>Service unavailable<br></body></html>\n")
    for name, text in texts.items():
        with open(os.path.join(out, "expected", name + ".txt"), "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()

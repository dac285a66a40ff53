#!/usr/bin/env python3
"""A certificate whose names hold a NUL byte, for the verdict tests.

    make_nul_name_cert.py CERT.pem KEY.pem TEXT OUT.pem
        CERT with each occurrence of TEXT in its DER (a name's value, e.g.
        "Alice@end") written with its "@" as a NUL byte, signed again with
        KEY (a self-signed certificate: its own key).
"""
import base64
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from derlite import children, parse, pem_der, sign_sha256, tlv  # noqa: E402


def nul_name(cert, key, text, out):
    der = pem_der(cert)
    outer = children(parse(der)[2])
    marked = text.encode()
    tbs = outer[0].replace(marked, marked.replace(b"@", b"\x00"))
    signed = tlv(0x30, tbs + outer[1] + tlv(0x03, b"\x00" + sign_sha256(tbs, key)))
    text = base64.b64encode(signed).decode()
    lines = [text[i:i + 64] for i in range(0, len(text), 64)]
    with open(out, "w") as f:
        f.write("-----BEGIN CERTIFICATE-----\n" + "\n".join(lines) + "\n-----END CERTIFICATE-----\n")


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    nul_name(*sys.argv[1:5])

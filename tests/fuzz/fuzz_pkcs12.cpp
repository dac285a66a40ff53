// libFuzzer target for the PKCS#12 reader: the input is decoded as a PFX and
// opened with the password of the seeds ("test1234"), then the key and the
// certificates found are read. Seeds without a MAC let mutations reach the
// decryption and the bag walk; those with one exercise the MAC check.
#include <cstddef>
#include <cstdint>

#include "foundation/asn1/ASN1.h"
#include "pki/PFX.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    try {
        CASN1Object decoded(data, static_cast<u32>(size));
        PFX pfx(decoded);
        pfx.open("test1234");
        for (const auto& certificate : pfx.getCertificates()) (void)certificate->getSerialNumber();
        if (pfx.hasPrivateKey()) {
            CRSAPrivateKey key = pfx.getPrivateKey();
            for (u32 i = 0; i < key.getCount(); ++i) (void)key.elementAt(i).value.getLength();
        }
    } catch (const CASN1Exception&) {
    } catch (int) {
    } catch (long) {
    }
    return 0;
}

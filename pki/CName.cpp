#include "pki/CName.h"

#include "foundation/ZelLogger.h"
#include "pki/settings.h"

namespace {

// First AttributeTypeAndValue of an RDN (a SET OF).
CASN1Sequence firstPair(const CASN1Object& rdn) {
    CASN1SetOf set(rdn);
    return CASN1Sequence(set.elementAt(0));
}

}  // namespace

CName::CName(const CASN1Object& source) : CASN1Sequence(source) {}

std::string CName::getCommonName() const {
    static const CASN1ObjectIdentifier commonName("2.5.4.3");
    for (u32 i = 0; i < getCount(); ++i) {
        CASN1Sequence pair = firstPair(elementAt(i));
        if (pair.elementAt(0) == commonName) {
            CASN1Object value = pair.elementAt(1);
            return std::string(reinterpret_cast<const char*>(value.value.getData()), value.value.getLength());
        }
    }
    return std::string();
}

void CName::getNameAsString(ZelByteArray& out) const {
    g_logger.debug(0, "--> CName::getNameAsString", "%s", "");
    for (u32 i = 0; i < getCount(); ++i) {
        CASN1Sequence pair = firstPair(elementAt(i));
        if (pair.getCount() < 2) continue;
        ZelByteArray dotted;
        CASN1ObjectIdentifier(pair.elementAt(0)).toString(dotted);
        const char* key = reinterpret_cast<const char*>(dotted.getData());
        const char* shortName = nullptr;
        if (!g_oidMap.getTable()->get(key, shortName) || !shortName) shortName = key;
        if (out.getLength() > 0) out.append(static_cast<u8>(','));
        out.append(reinterpret_cast<const u8*>(shortName), static_cast<u32>(std::char_traits<char>::length(shortName)));
        out.append(static_cast<u8>('='));
        CASN1Object value = pair.elementAt(1);
        out.append(value.value.getData(), value.value.getLength());
    }
    out.append(static_cast<u8>(0));
    g_logger.debug(0, "<-- CName::getNameAsString", "%s", reinterpret_cast<const char*>(out.getData()));
}

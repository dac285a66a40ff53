#include "service/records.h"

#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "foundation/ZelByteArray.h"

namespace {

template <typename T>
T* zalloc(size_t n = 1) {
    T* p = static_cast<T*>(std::calloc(n ? n : 1, sizeof(T)));
    if (!p) throw ZEL_ERROR_OUT_OF_MEMORY;
    return p;
}

// The blocks of the records being released, each freed once: the records
// filled from one document share the certificate copy and the extension
// texts of a certificate they name alike (service/recordfill.h).
class BlockRelease {
public:
    // True the first time p (not null) is met.
    bool first(const void* p) { return p && m_seen.insert(p).second; }
    void release(void* p) {
        if (first(p)) std::free(p);
    }

private:
    std::unordered_set<const void*> m_seen;
};

// SignerRecord and TS_INFO share their leading fields; this walks them.
template <typename R>
void releaseCommon(R* r, BlockRelease& blocks) {
    if (blocks.first(r->extensions)) {
        for (int32_t i = 0; i < r->extensionCount; ++i) blocks.release(r->extensions[i]);
        std::free(r->extensions);
    }
    r->extensions = nullptr;
    r->extensionCount = 0;
    blocks.release(r->certificate);
    r->certificate = nullptr;
    r->certificateLength = 0;
    if (r->timeStamp) {
        releaseCommon(r->timeStamp, blocks);
        std::free(r->timeStamp);
        r->timeStamp = nullptr;
    }
    std::free(r->revocationInfo);
    r->revocationInfo = nullptr;
    if (r->counterSigners) {
        for (int32_t i = 0; i < r->counterSignerCount; ++i) releaseCommon(&r->counterSigners[i], blocks);
        std::free(r->counterSigners);
    }
    r->counterSigners = nullptr;
    r->counterSignerCount = 0;
}

// The leading fields of from and everything hung from them, into an empty
// record: each block is a copy of its own. On an allocation failure what
// was copied is hung from to, for its release.
template <typename R>
void copyCommon(R* to, const R& from) {
    *to = from;
    to->extensions = nullptr;
    to->extensionCount = 0;
    to->certificate = nullptr;
    to->certificateLength = 0;
    to->timeStamp = nullptr;
    to->revocationInfo = nullptr;
    to->counterSigners = nullptr;
    to->counterSignerCount = 0;
    if (from.extensions && from.extensionCount > 0) {
        to->extensions = zalloc<char*>(static_cast<size_t>(from.extensionCount));
        for (int32_t i = 0; i < from.extensionCount; ++i) {
            const size_t n = std::strlen(from.extensions[i]) + 1;
            to->extensions[i] = zalloc<char>(n);
            to->extensionCount = i + 1;
            std::memcpy(to->extensions[i], from.extensions[i], n);
        }
    }
    if (from.certificate) {
        to->certificate = zalloc<uint8_t>(static_cast<size_t>(from.certificateLength));
        to->certificateLength = from.certificateLength;
        std::memcpy(to->certificate, from.certificate, static_cast<size_t>(from.certificateLength));
    }
    if (from.timeStamp) {
        to->timeStamp = zalloc<TS_INFO>();
        copyCommon(to->timeStamp, *from.timeStamp);
    }
    if (from.revocationInfo) {
        to->revocationInfo = zalloc<RevocationInfo>();
        *to->revocationInfo = *from.revocationInfo;
    }
    if (from.counterSigners && from.counterSignerCount > 0) {
        to->counterSigners = zalloc<SignerRecord>(static_cast<size_t>(from.counterSignerCount));
        for (int32_t i = 0; i < from.counterSignerCount; ++i) {
            to->counterSignerCount = i + 1;
            copyCommon(&to->counterSigners[i], from.counterSigners[i]);
        }
    }
}

}  // namespace

void copySignerRecord(SignerRecord* to, const SignerRecord& from) { copyCommon(to, from); }

SignerList* allocSignerList(int count) {
    SignerList* list = zalloc<SignerList>();
    if (count > 0) {
        try {
            list->records = zalloc<SignerRecord>(static_cast<size_t>(count));
        } catch (...) {
            std::free(list);
            throw;
        }
        list->count = count;
    }
    return list;
}

TS_INFO* allocTsInfo() { return zalloc<TS_INFO>(); }

RevocationInfo* allocRevocationInfo() {
    RevocationInfo* r = zalloc<RevocationInfo>();
    r->status = CERT_STATUS_UNKNOWN;
    return r;
}

void releaseSignerRecordContents(SignerRecord* r) {
    BlockRelease blocks;
    if (r) releaseCommon(r, blocks);
}

void releaseTsInfo(TS_INFO* ts) {
    BlockRelease blocks;
    if (ts) releaseCommon(ts, blocks);
}

void releaseSignerList(SignerList* list) {
    if (!list) return;
    if (list->records) {
        BlockRelease blocks;
        for (int32_t i = 0; i < list->count; ++i) releaseCommon(&list->records[i], blocks);
        std::free(list->records);
    }
    std::free(list);
}

void releaseVerifyResult(VerifyResult* result) {
    if (!result) return;
    releaseSignerList(result->signerList);
    result->signerList = nullptr;
    if (result->timeStampInfo) {
        releaseTsInfo(result->timeStampInfo);
        std::free(result->timeStampInfo);
        result->timeStampInfo = nullptr;
    }
}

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

// count records of type R, zero-filled, and after them the slot of their
// verdicts: a ZelVerdict[count] made when the first is kept.
static_assert(sizeof(SignerRecord) % alignof(ZelVerdict*) == 0, "verdict slot alignment");
static_assert(sizeof(TS_INFO) % alignof(ZelVerdict*) == 0, "verdict slot alignment");

template <typename R>
R* allocRecords(size_t count) {
    void* block = std::calloc(1, count * sizeof(R) + sizeof(ZelVerdict*));
    if (!block) throw ZEL_ERROR_OUT_OF_MEMORY;
    return static_cast<R*>(block);
}

template <typename R>
ZelVerdict** verdictSlot(const R* records, int32_t count) {
    const char* end = reinterpret_cast<const char*>(records + count);
    return reinterpret_cast<ZelVerdict**>(const_cast<char*>(end));
}

template <typename R>
void keepIn(R* records, int32_t count, int32_t index, const ZelVerdict& verdict) {
    if (!records || index < 0 || index >= count || verdict.empty()) return;
    ZelVerdict** slot = verdictSlot(records, count);
    if (!*slot) *slot = new ZelVerdict[static_cast<size_t>(count)];
    (*slot)[index] = verdict;
}

template <typename R>
const ZelVerdict* keptIn(const R* records, int32_t count, int32_t index) {
    if (!records || index < 0 || index >= count) return nullptr;
    const ZelVerdict* kept = *verdictSlot(records, count);
    return kept && !kept[index].empty() ? &kept[index] : nullptr;
}

template <typename R>
void freeRecords(R* records, int32_t count) {
    if (!records) return;
    delete[] *verdictSlot(records, count);
    std::free(records);
}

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
        freeRecords(r->timeStamp, 1);
        r->timeStamp = nullptr;
    }
    std::free(r->revocationInfo);
    r->revocationInfo = nullptr;
    if (r->counterSigners) {
        for (int32_t i = 0; i < r->counterSignerCount; ++i) releaseCommon(&r->counterSigners[i], blocks);
        freeRecords(r->counterSigners, r->counterSignerCount);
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
        to->timeStamp = allocTsInfo();
        copyCommon(to->timeStamp, *from.timeStamp);
        if (const ZelVerdict* kept = keptVerdict(from.timeStamp)) keepVerdict(to->timeStamp, *kept);
    }
    if (from.revocationInfo) {
        to->revocationInfo = zalloc<RevocationInfo>();
        *to->revocationInfo = *from.revocationInfo;
    }
    if (from.counterSigners && from.counterSignerCount > 0) {
        const int32_t n = from.counterSignerCount;
        // The count first: the verdicts' slot follows that many records.
        to->counterSigners = allocSignerRecords(n);
        to->counterSignerCount = n;
        for (int32_t i = 0; i < n; ++i) {
            copyCommon(&to->counterSigners[i], from.counterSigners[i]);
            if (const ZelVerdict* kept = keptVerdict(from.counterSigners, n, i))
                keepVerdict(to->counterSigners, n, i, *kept);
        }
    }
}

}  // namespace

void copySignerRecord(SignerRecord* to, const SignerRecord& from) { copyCommon(to, from); }

SignerList* allocSignerList(int count) {
    SignerList* list = zalloc<SignerList>();
    if (count > 0) {
        try {
            list->records = allocSignerRecords(count);
        } catch (...) {
            std::free(list);
            throw;
        }
        list->count = count;
    }
    return list;
}

SignerRecord* allocSignerRecords(int count) { return allocRecords<SignerRecord>(count > 0 ? count : 0); }

TS_INFO* allocTsInfo() { return allocRecords<TS_INFO>(1); }

void keepVerdict(SignerRecord* records, int32_t count, int32_t index, const ZelVerdict& verdict) {
    keepIn(records, count, index, verdict);
}

void keepVerdict(TS_INFO* record, const ZelVerdict& verdict) { keepIn(record, 1, 0, verdict); }

const ZelVerdict* keptVerdict(const SignerRecord* records, int32_t count, int32_t index) {
    return keptIn(records, count, index);
}

const ZelVerdict* keptVerdict(const TS_INFO* record) { return keptIn(record, 1, 0); }

void releaseSignerRecords(SignerRecord* records, int32_t count) {
    if (!records) return;
    // The records of one document share blocks: one release for all.
    BlockRelease blocks;
    for (int32_t i = 0; i < count; ++i) releaseCommon(&records[i], blocks);
    freeRecords(records, count);
}

void freeTsInfo(TS_INFO* ts) {
    if (!ts) return;
    releaseTsInfo(ts);
    freeRecords(ts, 1);
}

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
    releaseSignerRecords(list->records, list->count);
    std::free(list);
}

void releaseVerifyResult(VerifyResult* result) {
    if (!result) return;
    releaseSignerList(result->signerList);
    result->signerList = nullptr;
    freeTsInfo(result->timeStampInfo);
    result->timeStampInfo = nullptr;
}

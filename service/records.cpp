#include "service/records.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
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

// The library's own data of every block of records it hands out (a list's
// records, a record's counterSigners, a TS_INFO), kept in a table keyed by
// the block's address rather than in memory the host can write: the number
// of records allocated, which the release walks whatever `count` or
// `counterSignerCount` say when it runs, and the verdicts kept for them. A
// block the table does not hold (one a host built) is not the library's to
// walk or free.
struct RecordBlock {
    int32_t count = 0;
    std::unique_ptr<ZelVerdict[]> verdicts;  // made when the first is kept
};

class RecordBlocks {
public:
    void add(const void* block, int32_t count) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blocks[block].count = count;
    }
    // The number of records of block; -1 when the table does not hold it.
    int32_t count(const void* block) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_blocks.find(block);
        return it == m_blocks.end() ? -1 : it->second.count;
    }
    void keep(const void* block, int32_t index, const ZelVerdict& verdict) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_blocks.find(block);
        if (it == m_blocks.end() || index < 0 || index >= it->second.count) return;
        RecordBlock& b = it->second;
        if (!b.verdicts) b.verdicts.reset(new ZelVerdict[static_cast<size_t>(b.count)]);
        b.verdicts[static_cast<size_t>(index)] = verdict;
    }
    // The verdict kept; it lives until the block is released.
    const ZelVerdict* kept(const void* block, int32_t index) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_blocks.find(block);
        if (it == m_blocks.end() || index < 0 || index >= it->second.count || !it->second.verdicts) return nullptr;
        const ZelVerdict& v = it->second.verdicts[static_cast<size_t>(index)];
        return v.empty() ? nullptr : &v;
    }
    // Takes block out of the table; false when it was not there.
    bool remove(const void* block) {
        std::unique_ptr<ZelVerdict[]> verdicts;  // destroyed outside the lock
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_blocks.find(block);
        if (it == m_blocks.end()) return false;
        verdicts = std::move(it->second.verdicts);
        m_blocks.erase(it);
        return true;
    }

private:
    std::mutex m_mutex;
    std::unordered_map<const void*, RecordBlock> m_blocks;
};

// Never destroyed: a host may release its results while the process exits.
RecordBlocks& recordBlocks() {
    static RecordBlocks* table = new RecordBlocks();
    return *table;
}

template <typename R>
R* allocRecords(int32_t count) {
    void* block = std::calloc(count > 0 ? static_cast<size_t>(count) : 1, sizeof(R));
    if (!block) throw ZEL_ERROR_OUT_OF_MEMORY;
    try {
        recordBlocks().add(block, count);
    } catch (...) {
        std::free(block);
        throw;
    }
    return static_cast<R*>(block);
}

// The records of block; 0 for a block the library did not make.
template <typename R>
int32_t recordCount(const R* records) {
    return records ? std::max<int32_t>(recordBlocks().count(records), 0) : 0;
}

template <typename R>
void freeRecords(R* records) {
    if (records && recordBlocks().remove(records)) std::free(records);
}

// SignerRecord and TS_INFO share their leading fields; this walks them.
template <typename R>
void releaseCommon(R* r, BlockRelease& blocks) {
    if (blocks.first(r->extensions)) {
        // Arrays of extension texts end with a null entry (recordfill.h).
        for (char** text = r->extensions; *text; ++text) blocks.release(*text);
        std::free(r->extensions);
    }
    r->extensions = nullptr;
    r->extensionCount = 0;
    blocks.release(r->certificate);
    r->certificate = nullptr;
    r->certificateLength = 0;
    if (recordCount(r->timeStamp) == 1) {
        releaseCommon(r->timeStamp, blocks);
        freeRecords(r->timeStamp);
    }
    r->timeStamp = nullptr;
    std::free(r->revocationInfo);
    r->revocationInfo = nullptr;
    const int32_t n = recordCount(r->counterSigners);
    for (int32_t i = 0; i < n; ++i) releaseCommon(&r->counterSigners[i], blocks);
    freeRecords(r->counterSigners);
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
        to->extensions = zalloc<char*>(static_cast<size_t>(from.extensionCount) + 1);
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
        const int32_t n = std::min(from.counterSignerCount, recordCount(from.counterSigners));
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
    SignerList* list = allocRecords<SignerList>(1);
    if (count > 0) {
        try {
            list->records = allocSignerRecords(count);
        } catch (...) {
            freeRecords(list);
            throw;
        }
        list->count = count;
    }
    return list;
}

SignerRecord* allocSignerRecords(int count) { return allocRecords<SignerRecord>(count > 0 ? count : 0); }

TS_INFO* allocTsInfo() { return allocRecords<TS_INFO>(1); }

void keepVerdict(SignerRecord* records, int32_t count, int32_t index, const ZelVerdict& verdict) {
    if (records && index < count && !verdict.empty()) recordBlocks().keep(records, index, verdict);
}

void keepVerdict(TS_INFO* record, const ZelVerdict& verdict) {
    if (record && !verdict.empty()) recordBlocks().keep(record, 0, verdict);
}

const ZelVerdict* keptVerdict(const SignerRecord* records, int32_t count, int32_t index) {
    return records && index < count ? recordBlocks().kept(records, index) : nullptr;
}

const ZelVerdict* keptVerdict(const TS_INFO* record) { return record ? recordBlocks().kept(record, 0) : nullptr; }

void releaseSignerRecords(SignerRecord* records, int32_t count) {
    if (!records) return;
    // The records of one document share blocks: one release for all.
    (void)count;  // the table's count is the one walked
    BlockRelease blocks;
    const int32_t n = recordCount(records);
    for (int32_t i = 0; i < n; ++i) releaseCommon(&records[i], blocks);
    freeRecords(records);
}

void freeTsInfo(TS_INFO* ts) {
    if (!ts) return;
    if (recordCount(ts) != 1) return;
    releaseTsInfo(ts);
    freeRecords(ts);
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
    if (recordCount(list) != 1) return;
    releaseSignerRecords(list->records, list->count);
    freeRecords(list);
}

void releaseVerifyResult(VerifyResult* result) {
    if (!result) return;
    releaseSignerList(result->signerList);
    result->signerList = nullptr;
    freeTsInfo(result->timeStampInfo);
    result->timeStampInfo = nullptr;
}

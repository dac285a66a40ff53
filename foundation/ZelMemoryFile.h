// A file that lives in memory (memfd_create): how a document passes between
// the library and its PDF helper process without being copied through a pipe.
// One side writes it, the other maps it where it lies; seals (F_SEAL_*) keep
// it as it was checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/ZelByteArray.h"
#include "foundation/ZelFile.h"

class ZelMemoryFile {
public:
    ZelMemoryFile() = default;
    // Takes over an open descriptor (-1: none).
    explicit ZelMemoryFile(int fd) : m_fd(fd) {}
    ~ZelMemoryFile();
    ZelMemoryFile(ZelMemoryFile&& other) noexcept;
    ZelMemoryFile& operator=(ZelMemoryFile&& other) noexcept;
    ZelMemoryFile(const ZelMemoryFile&) = delete;
    ZelMemoryFile& operator=(const ZelMemoryFile&) = delete;

    // A new empty file (close-on-exec, sealable); 0 or the errno.
    int create(const char* name);
    bool valid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // The file's size now (fstat); false when it cannot be had.
    bool size(uint64_t& out) const;
    // Appends the pieces with write(); 0 or the errno.
    int append(const std::vector<ZelFilePiece>& pieces);
    // Writes length bytes at offset at (pwrite), or reads them from there
    // (pread; EIO for bytes past the end); 0 or the errno.
    int writeAt(uint64_t at, const void* data, size_t length) const;
    int readAt(uint64_t at, void* data, size_t length) const;
    // Seals the file against any change of its bytes or size, and against
    // further seals (F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
    // 0 or the errno (EBUSY: a process still maps it writable; EPERM:
    // someone sealed it against sealing).
    int seal();

    // The first length bytes mapped privately (read and write; writes stay
    // in this process, copy on write). Null with errno set on failure. Valid
    // until this object goes or maps again.
    u8* mapPrivate(size_t length);
    // The same, read only.
    const u8* mapReadOnly(size_t length);
    u8* data() const { return m_map; }

private:
    void unmap();

    int m_fd = -1;
    u8* m_map = nullptr;
    size_t m_mapSize = 0;
};

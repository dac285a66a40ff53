/*
 * Wraps one in-memory file descriptor and at most one mapping of it, and closes or unmaps both
 * when the object goes. A move hands both over and leaves the source at -1 and null, so only one
 * object ever releases them. create() replaces any earlier file through the move assignment, and
 * each map call first drops the previous mapping. Byte I/O goes through the shared descriptor
 * helpers, which read and write at explicit offsets or append.
 */
#include "foundation/ZelMemoryFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

ZelMemoryFile::~ZelMemoryFile() {
    unmap();
    if (m_fd >= 0) ::close(m_fd);
}

ZelMemoryFile::ZelMemoryFile(ZelMemoryFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_map(std::exchange(other.m_map, nullptr)),
      m_mapSize(std::exchange(other.m_mapSize, 0)) {}

// The old mapping and descriptor are released before the other's are taken, so neither leaks.
ZelMemoryFile& ZelMemoryFile::operator=(ZelMemoryFile&& other) noexcept {
    if (this != &other) {
        unmap();
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_map = std::exchange(other.m_map, nullptr);
        m_mapSize = std::exchange(other.m_mapSize, 0);
    }
    return *this;
}

void ZelMemoryFile::unmap() {
    if (m_map) ::munmap(m_map, m_mapSize);
    m_map = nullptr;
    m_mapSize = 0;
}

// memfd_create gives -1 on failure, so the object is left without a file, and any earlier one is
// closed.
int ZelMemoryFile::create(const char* name) {
    *this = ZelMemoryFile(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    return valid() ? 0 : errno;
}

// Anything that is not a regular file reports no size rather than a meaningless st_size.
bool ZelMemoryFile::size(uint64_t& out) const {
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    out = static_cast<uint64_t>(st.st_size);
    return true;
}

int ZelMemoryFile::append(const std::vector<ZelFilePiece>& pieces) { return writeAll(m_fd, pieces); }

int ZelMemoryFile::writeAt(uint64_t at, const void* data, size_t length) const {
    return writeAllAt(m_fd, at, data, length);
}

int ZelMemoryFile::readAt(uint64_t at, void* data, size_t length) const { return readAllAt(m_fd, at, data, length); }

int ZelMemoryFile::seal() {
    // F_SEAL_SEAL is added in the same call, so these are the last seals the file can ever get.
    return ::fcntl(m_fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0 ? 0 : errno;
}

u8* ZelMemoryFile::mapPrivate(size_t length) {
    unmap();
    // mmap of zero bytes is refused here with EINVAL, after the old mapping is already gone.
    if (length == 0) {
        errno = EINVAL;
        return nullptr;
    }
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, m_fd, 0);
    if (p == MAP_FAILED) return nullptr;
    // Mapped as they are (no private copies yet): read whole, written in
    // a few places only.
    ::madvise(p, length, MADV_POPULATE_READ);
    m_map = static_cast<u8*>(p);
    m_mapSize = length;
    return m_map;
}

const u8* ZelMemoryFile::mapReadOnly(size_t length) {
    unmap();
    if (length == 0) {
        errno = EINVAL;
        return nullptr;
    }
    void* p = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, m_fd, 0);
    if (p == MAP_FAILED) return nullptr;
    m_map = static_cast<u8*>(p);
    m_mapSize = length;
    return m_map;
}

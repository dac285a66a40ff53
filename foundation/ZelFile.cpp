#include "foundation/ZelFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "foundation/ZelLogger.h"
#include "foundation/ZelMemoryFile.h"

ZelFileResult ZelFileResult::failure(int err) {
    if (err == 0) err = EIO;
    return refusal(std::strerror(err), err);
}

ZelFileResult ZelFileResult::refusal(std::string words, int err) {
    ZelFileResult result;
    result.m_words = words.empty() ? std::string("refused") : std::move(words);
    result.m_error = err;
    return result;
}

// Writes the pieces in order with as few system calls as the kernel allows
// (writev takes IOV_MAX runs at most and may write fewer bytes than asked,
// as may write on a full or interrupted device).
int writeAll(int fd, const std::vector<ZelFilePiece>& pieces) {
    std::vector<iovec> runs;
    runs.reserve(pieces.size());
    for (const ZelFilePiece& piece : pieces)
        if (piece.size > 0) runs.push_back({const_cast<void*>(piece.data), piece.size});
    size_t next = 0;
    while (next < runs.size()) {
        int count = static_cast<int>(std::min<size_t>(runs.size() - next, IOV_MAX));
        ssize_t n = ::writev(fd, &runs[next], count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;  // nothing taken of a non-empty write
        // Skip what was written: whole runs, then the front of a partial one.
        size_t done = static_cast<size_t>(n);
        while (next < runs.size() && done >= runs[next].iov_len) done -= runs[next++].iov_len;
        if (done > 0) {
            runs[next].iov_base = static_cast<u8*>(runs[next].iov_base) + done;
            runs[next].iov_len -= done;
        }
    }
    return 0;
}

int writeAll(int fd, const void* data, size_t length) { return writeAll(fd, {{data, length}}); }

namespace {

// Permission bits for the new file: those of the file it replaces, else the
// usual 0666 less the process's umask (read without changing it).
mode_t newFileMode(const char* path) {
    struct stat st;
    if (::stat(path, &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    mode_t mask = 022;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned int m;
            if (std::sscanf(line, "Umask: %o", &m) == 1) {
                mask = static_cast<mode_t>(m);
                break;
            }
        }
        std::fclose(f);
    }
    return 0666 & ~mask;
}

// Asks for transparent huge pages under a large buffer about to be filled:
// where the kernel grants them only on request, first touching a big input
// 4 KiB page by page costs more time than reading it. A mere hint: nothing
// changes where it is refused.
void preferHugePages(u8* data, size_t size) {
    const size_t kLarge = 4u << 20;
    const uintptr_t kPage = 4096;
    if (!data || size < kLarge) return;
    uintptr_t start = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    uintptr_t end = reinterpret_cast<uintptr_t>(data) + size;
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// What a file that is not a regular one is, in words.
const char* fileKind(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory, not a regular file";
    if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
    if (S_ISSOCK(mode)) return "a socket, not a regular file";
    return "not a regular file";
}

// A read buffer of up to 1 MiB, no larger than a file of fileSize bytes
// needs to be read to its end (one byte more, so that the read after the
// last block finds the end). Left uninitialised: read() fills what is used,
// and a small file does not pay for clearing a megabyte.
std::unique_ptr<u8[]> readBuffer(uint64_t fileSize, size_t& size) {
    const uint64_t kChunk = 1u << 20;
    size = static_cast<size_t>(std::min<uint64_t>(kChunk, std::max<uint64_t>(fileSize + 1, 4096)));
    return std::unique_ptr<u8[]>(new u8[size]);
}

// pwrite or pread of the whole length, resumed after a short transfer.
template <typename Byte, typename Transfer>
int transferAt(uint64_t at, Byte* p, size_t length, Transfer transfer) {
    while (length) {
        ssize_t n = transfer(p, length, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        p += n;
        at += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    return 0;
}

// Appends the bytes of from, from its start to its end, to `to` at its
// offset: copied by the kernel where it can, else through a buffer (sized
// for sizeHint bytes). 0, or the errno.
int copyWhole(int from, int to, uint64_t sizeHint) {
    loff_t at = 0;
    for (;;) {
        ssize_t n = ::copy_file_range(from, &at, to, nullptr, 1 << 30, 0);
        if (n > 0) continue;
        if (n == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
        break;
    }
    size_t size;
    std::unique_ptr<u8[]> chunk = readBuffer(sizeHint, size);
    for (;;) {
        ssize_t n = ::pread(from, chunk.get(), size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : 0;
        if (int err = writeAll(to, chunk.get(), static_cast<size_t>(n))) return err;
        at += n;
    }
}

// The directory part of path, with its trailing slash ("" for a bare name).
std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Syncs a file or directory by name; 0 or the errno.
int syncPath(const std::string& path) {
    int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = ::fsync(fd) != 0 ? errno : 0;
    ::close(fd);
    return err;
}

// An existing output that is neither a regular file nor a symbolic link is
// refused: the new file would take the place of the node itself (a FIFO, a
// device such as /dev/null, a socket), and a FIFO's reader or a device could
// not be told that a write failed half-way. Nothing refused when path does
// not exist.
ZelFileResult refuseSpecialOutput(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return {};
    return ZelFileResult::refusal(fileKind(st.st_mode));
}

ZelFileResult resultOf(int err) { return err ? ZelFileResult::failure(err) : ZelFileResult(); }

// A new file being written beside the path it will replace. Unnamed
// (O_TMPFILE) where the file system allows it, so that a process killed
// while writing leaves nothing behind: it gets its name only once it is
// whole. Elsewhere a named temporary ".vantor-XXXXXX" beside the path,
// removed on every failure this process lives to see. Open for reading and
// writing either way: what was written is read back through the descriptor.
class NewFile {
public:
    NewFile() = default;
    NewFile(NewFile&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1)), m_tmp(std::move(other.m_tmp)), m_unnamed(other.m_unnamed) {
        other.m_tmp.clear();
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile() {
        if (m_fd >= 0) ::close(m_fd);
        if (!m_tmp.empty()) ::unlink(m_tmp.c_str());
    }

    ZelFileResult open(const std::string& path) {
        if (ZelFileResult special = refuseSpecialOutput(path); !special) return special;
        const mode_t mode = newFileMode(path.c_str());
        const std::string directory = directoryOf(path);
        // The unnamed file is named through /proc/self/fd (linkat with
        // AT_EMPTY_PATH needs a privilege): without /proc it is not used.
        if (::access("/proc/self/fd", X_OK) == 0) {
            m_fd = ::open(directory.empty() ? "." : directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
            if (m_fd >= 0) {
                m_unnamed = true;
                // O_TMPFILE applies the umask; the mode must be the replaced
                // file's.
                return resultOf(::fchmod(m_fd, mode) == 0 ? 0 : errno);
            }
        }
        if (int err = openNamed(directory, m_fd, m_tmp)) return ZelFileResult::failure(err);
        return resultOf(::fchmod(m_fd, mode) == 0 ? 0 : errno);
    }
    int fd() const { return m_fd; }

    // Gives the whole file its name, replacing what path held; the new file
    // is gone when it fails.
    ZelFileResult place(const std::string& path) {
        if (ZelFileResult special = refuseSpecialOutput(path); !special) return special;
        if (m_unnamed) {
            // A path that does not exist yet is named at once; one that
            // exists is replaced by a rename from a name that exists only
            // for that moment.
            if (::linkat(AT_FDCWD, self().c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
            if (int err = nameTemporary(path)) return ZelFileResult::failure(err);
        }
        if (::rename(m_tmp.c_str(), path.c_str()) != 0) return ZelFileResult::failure(errno);
        m_tmp.clear();
        return {};
    }
    // For a file that waits long before it is placed: a temporary name
    // beside path and no open descriptor, so that many waiting files hold
    // no descriptors. 0, or the errno.
    int park(const std::string& path) {
        if (m_unnamed)
            if (int err = nameTemporary(path)) return err;
        ::close(m_fd);
        m_fd = -1;
        return 0;
    }
    // Syncs the file's bytes to the disk; 0 or the errno.
    int sync() const {
        if (m_fd >= 0) return ::fsync(m_fd) == 0 ? 0 : errno;
        return syncPath(m_tmp);
    }

private:
    std::string self() const { return "/proc/self/fd/" + std::to_string(m_fd); }

    // A new file ".vantor-XXXXXX" in directory, open for reading and
    // writing; 0 or the errno.
    static int openNamed(const std::string& directory, int& fd, std::string& name) {
        name = directory + ".vantor-XXXXXX";
        fd = ::mkostemp(&name[0], O_CLOEXEC);
        if (fd >= 0) return 0;
        name.clear();
        return errno ? errno : EIO;
    }

    // Gives the unnamed file a new ".vantor-" name beside path. Where the
    // file system will not link it (no /proc any more, a link refused), its
    // bytes are copied, synced, to a named temporary instead.
    int nameTemporary(const std::string& path) {
        for (int attempt = 0; attempt < 16; ++attempt) {
            std::string tmp = directoryOf(path) + ".vantor-" + randomName();
            if (::linkat(AT_FDCWD, self().c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                m_tmp = tmp;
                m_unnamed = false;
                return 0;
            }
            if (errno != EEXIST) return copyToNamed(path);
        }
        return EEXIST;
    }
    int copyToNamed(const std::string& path) {
        struct stat st;
        if (::fstat(m_fd, &st) != 0) return errno;
        int fd = -1;
        std::string name;
        if (int err = openNamed(directoryOf(path), fd, name)) return err;
        int err = copyWhole(m_fd, fd, static_cast<uint64_t>(st.st_size));
        if (!err && ::fchmod(fd, st.st_mode & 07777) != 0) err = errno;
        if (!err && ::fsync(fd) != 0) err = errno;
        if (err) {
            ::close(fd);
            ::unlink(name.c_str());
            return err;
        }
        ::close(m_fd);
        m_fd = fd;
        m_tmp = name;
        m_unnamed = false;
        return 0;
    }

    static std::string randomName() {
        unsigned char bytes[6];
        if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
            const uint64_t t = static_cast<uint64_t>(::time(nullptr)) ^ static_cast<uint64_t>(::getpid()) << 20;
            std::memcpy(bytes, &t, sizeof bytes);
        }
        static const char kDigits[] = "0123456789abcdef";
        std::string name;
        for (unsigned char b : bytes) {
            name += kDigits[b >> 4];
            name += kDigits[b & 15];
        }
        return name;
    }

    int m_fd = -1;
    std::string m_tmp;
    bool m_unnamed = false;
};

// Writes the pieces to a new file beside path, synced to the disk when sync
// is set, then read back through its descriptor by check when one is given
// (ECANCELED when it says no). On failure the new file is gone.
ZelFileResult writeNew(const std::string& path, const std::vector<ZelFilePiece>& pieces, bool sync,
                       const std::function<bool(uint64_t size, const ZelFileReadAt& read)>& check, NewFile& file) {
    if (ZelFileResult opened = file.open(path); !opened) return opened;
    const int fd = file.fd();
    int err = writeAll(fd, pieces);
    if (!err && sync && ::fsync(fd) != 0) err = errno;
    struct stat st;
    if (!err && check && ::fstat(fd, &st) != 0) err = errno;
    if (!err && check) {
        ZelFileReadAt read = [fd](uint64_t offset, void* buffer, size_t length) {
            return readAllAt(fd, offset, buffer, length) == 0;
        };
        if (!check(static_cast<uint64_t>(st.st_size), read)) err = ECANCELED;
    }
    return resultOf(err);
}

}  // namespace

int readAllAt(int fd, uint64_t offset, void* data, size_t length) {
    return transferAt(offset, static_cast<u8*>(data), length,
                      [fd](u8* p, size_t n, off_t at) { return ::pread(fd, p, n, at); });
}

int writeAllAt(int fd, uint64_t offset, const void* data, size_t length) {
    return transferAt(offset, static_cast<const u8*>(data), length,
                      [fd](const u8* p, size_t n, off_t at) { return ::pwrite(fd, p, n, at); });
}

ZelFileResult writeFileAtomically(const std::string& path, const std::vector<ZelFilePiece>& pieces) {
    return writeFileAtomically(path, pieces, nullptr);
}

ZelFileResult writeFileAtomically(const std::string& path, const std::vector<ZelFilePiece>& pieces,
                                  const std::function<bool(uint64_t size, const ZelFileReadAt& read)>& check) {
    NewFile file;
    ZelFileResult written = writeNew(path, pieces, true, check, file);
    return written ? file.place(path) : written;
}

ZelFileResult writeFileAtomically(const std::string& path, const void* data, size_t size) {
    return writeFileAtomically(path, {{data, size}});
}

struct ZelFileBatch::Entry {
    std::string path;
    NewFile file;
};

ZelFileBatch::ZelFileBatch() = default;
ZelFileBatch::~ZelFileBatch() = default;

ZelFileResult ZelFileBatch::add(const std::string& path, const void* data, size_t size) {
    std::unique_ptr<Entry> e(new Entry{path, NewFile()});
    ZelFileResult written = writeNew(path, {{data, size}}, false, nullptr, e->file);
    if (!written) return written;
    // Past a few files each waits under a temporary name instead of an
    // open descriptor: a batch of thousands stays within the process's
    // descriptor limit.
    const size_t kOpenFiles = 64;
    if (m_entries.size() >= kOpenFiles)
        if (int err = e->file.park(path)) return ZelFileResult::failure(err);
    m_entries.push_back(std::move(e));
    return {};
}

std::vector<ZelFileResult> ZelFileBatch::commit() {
    std::vector<ZelFileResult> results(m_entries.size());
    std::vector<std::string> directories;
    for (const auto& e : m_entries) {
        std::string directory = directoryOf(e->path);
        if (std::find(directories.begin(), directories.end(), directory) == directories.end())
            directories.push_back(directory);
    }
    // Every new file's bytes reach the disk before any of them takes its
    // name, so that a name never holds a file cut short: one sync of each
    // file system involved instead of one per file. Where syncfs is refused,
    // the files there are synced one by one.
    std::vector<std::string> unsynced;
    for (const std::string& directory : directories) {
        int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::syncfs(fd) != 0) unsynced.push_back(directory);
        if (fd >= 0) ::close(fd);
    }
    for (size_t i = 0; i < m_entries.size(); ++i) {
        Entry& e = *m_entries[i];
        const bool synced =
            std::find(unsynced.begin(), unsynced.end(), directoryOf(e.path)) == unsynced.end();
        const int err = synced ? 0 : e.file.sync();
        results[i] = err ? ZelFileResult::failure(err) : e.file.place(e.path);
    }
    // The names themselves are made durable once per directory.
    for (const std::string& directory : directories) syncPath(directory);
    m_entries.clear();
    return results;
}

namespace {

// A descriptor open for reading on a regular file, closed when it goes.
struct InputFile {
    int fd = -1;
    uint64_t size = 0;
    ~InputFile() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens fileName for reading only when it is a regular file. O_NONBLOCK
// keeps the open of a FIFO without a writer from waiting; the type comes
// from the descriptor itself (fstat), so what is checked is what is read.
// A FIFO, a device (/dev/zero never ends), a directory or a socket is
// refused before a byte is read.
ZelFileResult openRegular(const char* fileName, InputFile& in) {
    in.fd = ::open(fileName ? fileName : "", O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (in.fd < 0) return ZelFileResult::failure(errno);
    struct stat st;
    if (::fstat(in.fd, &st) != 0) return ZelFileResult::failure(errno);
    if (!S_ISREG(st.st_mode)) {
        // A detail of the failure its caller reports.
        g_logger.warning(0, "readFile", "Not a regular file: %s", fileName);
        return ZelFileResult::refusal(fileKind(st.st_mode));
    }
    in.size = static_cast<uint64_t>(st.st_size);
    // Reads of a regular file do not honour O_NONBLOCK, but clear it anyway
    // so that every read below is a plain blocking one.
    int flags = ::fcntl(in.fd, F_GETFL);
    if (flags >= 0) ::fcntl(in.fd, F_SETFL, flags & ~O_NONBLOCK);
    return {};
}

// Reads up to size bytes into buffer; the count read, 0 at the end of the
// file, -1 on a read error.
ssize_t readSome(int fd, u8* buffer, size_t size) {
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

// A file larger than a byte array holds, refused before anything is read.
ZelFileResult refuseTooLarge(uint64_t size, const char* fileName) {
    g_logger.warning(0, "readFile", "File of %llu bytes is larger than a byte array holds: %s",
                     static_cast<unsigned long long>(size), fileName);
    return ZelFileResult::refusal(std::to_string(size) + " bytes, more than a byte array holds");
}

}  // namespace

ZelFileResult readFileInChunks(const char* fileName, const std::function<void(const u8*, u32)>& consume) {
    InputFile in;
    if (ZelFileResult opened = openRegular(fileName, in); !opened) return opened;
    size_t size;
    std::unique_ptr<u8[]> chunk = readBuffer(in.size, size);
    ssize_t n;
    while ((n = readSome(in.fd, chunk.get(), size)) > 0) consume(chunk.get(), static_cast<u32>(n));
    return n == 0 ? ZelFileResult() : ZelFileResult::failure(errno);
}

ZelFileResult readWholeFile(const char* fileName, ZelByteArray& out) {
    InputFile in;
    if (ZelFileResult opened = openRegular(fileName, in); !opened) return opened;
    // A byte array holds at most 0xFFFFFFFF bytes: a larger file is refused
    // before anything is read or allocated.
    if (in.size > 0xFFFFFFFFull - out.getLength()) return refuseTooLarge(in.size, fileName);
    if (in.size > 0) {
        out.reserve(static_cast<u32>(in.size));
        preferHugePages(out.getData() + out.getLength(), static_cast<size_t>(in.size));
    }
    // Read to the end, as the file may have changed since fstat; a file
    // that grows past the limit meanwhile makes append throw.
    size_t size;
    std::unique_ptr<u8[]> chunk = readBuffer(in.size, size);
    ssize_t n;
    while ((n = readSome(in.fd, chunk.get(), size)) > 0) out.append(chunk.get(), static_cast<u32>(n));
    return n == 0 ? ZelFileResult() : ZelFileResult::failure(errno);
}

ZelFileResult readFileSealed(const char* fileName, ZelMemoryFile& out) {
    InputFile in;
    if (ZelFileResult opened = openRegular(fileName, in); !opened) return opened;
    if (in.size > 0xFFFFFFFFull) return refuseTooLarge(in.size, fileName);
    if (int err = out.create("document")) return ZelFileResult::failure(err);
    // Read to the end, as the file may have changed since fstat.
    if (int err = copyWhole(in.fd, out.fd(), in.size)) return ZelFileResult::failure(err);
    uint64_t size = 0;
    if (!out.size(size)) return ZelFileResult::failure(errno);
    // A byte array's limit holds for the document's length too.
    if (size > 0xFFFFFFFFull) return refuseTooLarge(size, fileName);
    if (int err = out.seal()) return ZelFileResult::failure(err);
    return {};
}

FILE* openRegularFile(const char* fileName, ZelFileResult& refusal) {
    InputFile in;
    refusal = openRegular(fileName, in);
    if (!refusal) return nullptr;
    FILE* f = ::fdopen(in.fd, "r");
    if (!f) {
        refusal = ZelFileResult::failure(errno);
        return nullptr;
    }
    in.fd = -1;  // the stream owns the descriptor now
    return f;
}

bool sameFile(const char* a, const char* b) {
    struct stat x, y;
    if (!a || !b || !*a || !*b || stat(a, &x) != 0 || stat(b, &y) != 0) return false;
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

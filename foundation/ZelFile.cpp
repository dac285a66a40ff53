#include "foundation/ZelFile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

int writeFileAtomically(const std::string& path, const void* data, size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    std::string dir;
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) dir = path.substr(0, slash + 1);
    std::string tmp = dir + ".vantor-XXXXXX";
    int fd = ::mkostemp(&tmp[0], O_CLOEXEC);
    if (fd < 0) return errno ? errno : EIO;
    int err = 0;
    if (::fchmod(fd, newFileMode(path.c_str())) != 0) err = errno;
    size_t done = 0;
    while (!err && done < size) {
        ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err) ::unlink(tmp.c_str());
    return err;
}

bool readFileInChunks(const char* fileName, const std::function<void(const u8*, u32)>& consume) {
    const size_t kChunk = 1u << 20;
    std::vector<u8> chunk(kChunk);
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(fileName, "rb"), std::fclose);
    if (!f) return false;
    size_t n;
    while ((n = std::fread(chunk.data(), 1, kChunk, f.get())) > 0) consume(chunk.data(), static_cast<u32>(n));
    return !std::ferror(f.get());
}

bool readWholeFile(const char* fileName, ZelByteArray& out) {
    // The size is only a hint: the buffer still grows as needed.
    struct stat st;
    if (::stat(fileName, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size < 0xFFFFFFFFll) {
        out.reserve(static_cast<u32>(st.st_size));
        preferHugePages(out.getData() + out.getLength(), static_cast<size_t>(st.st_size));
    }
    return readFileInChunks(fileName, [&out](const u8* data, u32 length) { out.append(data, length); });
}

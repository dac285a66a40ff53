/*
 * Writes a file by replacing it and reads a file whole into a byte array. writeFileAtomically
 * creates a temporary file beside the target and gives it the mode newFileMode picks. It then
 * writes the data, syncs and closes the file, and renames it over the target, so a reader sees
 * either the old file or the complete new one. On any failure the temporary is unlinked and the
 * errno is returned. readWholeFile reads in 64 KiB chunks after one reservation when the size is
 * known.
 */
#include "service/atomicfile.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Permission bits for the new file: those of the file it replaces, else the
// usual 0666 less the process's umask (read without changing it).
mode_t newFileMode(const char* path) {
    struct stat st;
    // Masking with 07777 keeps the setuid, setgid and sticky bits along with the permissions.
    // Reading /proc avoids umask(2), which can only read the mask by setting it. When /proc cannot
    // be read, 022 is assumed. For example, a umask of 027 gives 0640.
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

}  // namespace

int writeFileAtomically(const std::string& path, const void* data, size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    std::string dir;
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) dir = path.substr(0, slash + 1);
    // The temporary is made in the target's own directory because rename is atomic only within one
    // file system. A path without a slash puts it in the current directory.
    std::string tmp = dir + ".vantor-XXXXXX";
    int fd = ::mkostemp(&tmp[0], O_CLOEXEC);
    // EIO stands in when errno is 0, so a failure can never read as success.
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
    // Errors reported at close count too, but they never overwrite an earlier error.
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err) ::unlink(tmp.c_str());
    return err;
}

bool readWholeFile(const char* fileName, ZelByteArray& out) {
    FILE* f = std::fopen(fileName, "rb");
    if (!f) return false;
    bool ok;
    try {
        // One allocation of the file's size when it is known (a regular
        // file); the buffer grows as needed otherwise.
        struct stat st;
        // The size must be under 0xFFFFFFFF because the array's lengths are u32.
        if (::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size < 0xFFFFFFFFll)
            out.reserve(static_cast<u32>(st.st_size));
        std::vector<u8> chunk(1u << 16);
        size_t n;
        while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0) out.append(chunk.data(), static_cast<u32>(n));
        ok = !std::ferror(f);
    } catch (...) {
        // The file is closed before the exception (an allocation inside append, say) leaves.
        std::fclose(f);
        throw;
    }
    std::fclose(f);
    return ok;
}

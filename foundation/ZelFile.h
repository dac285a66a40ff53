// Whole-file input, whole-file output that replaces a file in one step, and
// the loops that read or write all of a run of bytes through a descriptor.
// Used by every layer that reads documents or writes files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ZelByteArray.h"

class ZelMemoryFile;

// What became of reading or writing a file a caller named, as a value: done,
// or why not in words, with the errno behind them (0 for a refusal of the
// library's own: a FIFO, a file too large for a byte array).
class ZelFileResult {
public:
    ZelFileResult() = default;
    // The system's refusal: its words are strerror's (EIO for 0).
    static ZelFileResult failure(int err);
    // The library's own refusal, in words.
    static ZelFileResult refusal(std::string words, int err = 0);

    // True when the file was read or written.
    explicit operator bool() const { return m_words.empty(); }
    const std::string& why() const { return m_words; }
    int error() const { return m_error; }

private:
    std::string m_words;
    int m_error = 0;
};

// One run of bytes of a file being written: size bytes at data.
struct ZelFilePiece {
    const void* data;
    size_t size;
};

// Writes length bytes to fd, or the pieces one after the other, resumed after
// a short or interrupted write. 0, or the errno (EIO when a write takes
// nothing of what is left).
int writeAll(int fd, const void* data, size_t length);
int writeAll(int fd, const std::vector<ZelFilePiece>& pieces);
// Reads exactly length bytes at offset of fd, or writes them there, resumed
// after a short or interrupted transfer. 0, or the errno (EIO for bytes past
// the end of the file).
int readAllAt(int fd, uint64_t offset, void* data, size_t length);
int writeAllAt(int fd, uint64_t offset, const void* data, size_t length);

// Outputs are regular files. An existing output that is a FIFO, a device, a
// socket or a directory is refused (nothing is written, the node stays); a
// symbolic link is replaced, as any regular file is, by the new file (its
// target is left alone).

// Writes the pieces, one after the other, to a new file in the directory of
// path and puts it in place of path, so that path is afterwards either what
// it was before or the whole new content, never a part of it. The new file
// has no name until it is whole (O_TMPFILE, named with linkat; where the file
// system refuses that, a temporary name beside path), so a process killed
// while writing leaves nothing behind. The pieces are
// written where they lie (no joined copy is made), so a file can be laid out
// around a large buffer held elsewhere. The new file takes the permission
// bits of the regular file it replaces, else 0666 less the process's umask.
// Done, or why not (the errno of the step that failed); the new file is then
// removed.
ZelFileResult writeFileAtomically(const std::string& path, const std::vector<ZelFilePiece>& pieces);
// Reads exactly length bytes at offset of a file; false when they are not
// all there.
using ZelFileReadAt = std::function<bool(uint64_t offset, void* buffer, size_t length)>;
// The same, and before the rename check reads the new file back (its size
// and its bytes, as written) and says whether it holds what was meant: a
// false answer removes the new file, leaves path as it was and fails with
// ECANCELED.
ZelFileResult writeFileAtomically(const std::string& path, const std::vector<ZelFilePiece>& pieces,
                                  const std::function<bool(uint64_t size, const ZelFileReadAt& read)>& check);
// The same for a file of one piece.
ZelFileResult writeFileAtomically(const std::string& path, const void* data, size_t size);

// Both names are of one existing file (the same device and inode, symbolic
// links followed): an output that would replace the input it is made from.
bool sameFile(const char* a, const char* b);

// Many files, each replaced in one step as writeFileAtomically replaces one,
// made durable together: each file is written to a new file beside its
// path at once (add; unnamed, as writeFileAtomically's, for the first 64
// files, which stay open until commit; the others under a temporary name
// beside their path), and commit syncs the file system once for all of them,
// then puts each in place of its path, in the order added (a later file of
// the same path wins), and syncs each directory once. A file system that
// refuses the one sync gets one per file. New files not committed are gone
// when the batch goes.
class ZelFileBatch {
public:
    ZelFileBatch();
    ~ZelFileBatch();
    ZelFileBatch(const ZelFileBatch&) = delete;
    ZelFileBatch& operator=(const ZelFileBatch&) = delete;

    // Writes the new content of path to its temporary file; done, or why
    // not (the file is then not part of the batch).
    ZelFileResult add(const std::string& path, const void* data, size_t size);
    // Puts every added file in place. The result of each, in the order
    // added; the batch is empty afterwards.
    std::vector<ZelFileResult> commit();

private:
    struct Entry;
    std::vector<std::unique_ptr<Entry>> m_entries;
};

// Inputs are read only from regular files: a FIFO, a device, a directory or
// a socket is refused at once, before anything is read. Each reader says
// why it refused an input: the system's reason for a file that cannot be
// opened or read ("No such file or directory", "Too many open files"), what
// a file that is not a regular one is ("a directory, not a regular file"),
// or that it is larger than a byte array holds.

// Reads the file from start to end and hands each piece read (1 MiB at
// most) to consume, in order. Refused when the file cannot be opened, is not
// a regular file, or a read fails part-way.
ZelFileResult readFileInChunks(const char* fileName, const std::function<void(const u8*, u32)>& consume);

// Appends the whole file to out, in one allocation of the size fstat gives.
// Refused as readFileInChunks, and for a file larger than a byte array holds
// (refused before any byte is read); out may hold part of the file after a
// read error.
ZelFileResult readWholeFile(const char* fileName, ZelByteArray& out);

// Copies the whole file into a new memory file, sealed against any change
// (the copy is made by the kernel: the bytes never pass through this
// process's memory). Refused as readWholeFile, and when the memory file
// cannot be made, filled or sealed.
ZelFileResult readFileSealed(const char* fileName, ZelMemoryFile& out);

// The file open for reading through stdio, for readers that take it line by
// line; null when it cannot be opened or is not a regular file, with why in
// refusal.
FILE* openRegularFile(const char* fileName, ZelFileResult& refusal);

#include "foundation/ZelProperties.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "foundation/ZelFile.h"
#include "foundation/ZelFailure.h"
#include "foundation/ZelLogger.h"

ZelTextFileReader::~ZelTextFileReader() {
    if (m_file) std::fclose(m_file);
}

int ZelTextFileReader::readLine(ZelByteArray& line) {
    if (!m_file) return -1;
    u32 stored = 0;
    bool pendingCR = false;  // a carriage return not yet known to end the line
    for (;;) {
        int c = std::fgetc(m_file);
        if (c == EOF) break;
        if (c == '\n') {
            // A carriage return directly before the line feed is part of the
            // line end (files written with CR LF line ends).
            pendingCR = false;
            if (stored > 0) break;
            continue;  // empty line
        }
        if (pendingCR) {
            line.append(static_cast<u8>('\r'));
            ++stored;
            pendingCR = false;
        }
        if (c == '\r') {
            pendingCR = true;
            continue;
        }
        line.append(static_cast<u8>(c));
        ++stored;
    }
    if (pendingCR) {
        // A lone carriage return at the end of the file is kept as read.
        line.append(static_cast<u8>('\r'));
        ++stored;
    }
    if (stored == 0) return -1;
    line.append(static_cast<u8>(0));
    return 0;
}

ZelProperties::ZelProperties() : m_table(new ZelStringTable()), m_owns(true) {}

ZelProperties::~ZelProperties() {
    if (m_owns) delete m_table;
    m_table = nullptr;
}

void ZelProperties::put(const char* key, const char* value) { m_table->put(key, value); }

namespace {

// Splits one line into key and value and stores them; comment lines ("#"),
// section lines ("[") and lines without key, "=" or value are skipped.
void storeLine(ZelStringTable& table, const char* text) {
    if (text[0] == '#' || text[0] == '[') return;
    const char* key = text;
    while (*key == '=') ++key;
    const char* eq = std::strchr(key, '=');
    if (!eq || eq == key) return;
    const char* value = eq + 1;
    if (*value == '\0') return;
    std::string keyText(key, static_cast<size_t>(eq - key));
    const char* k = keyText.c_str();
    table.put(k, value);
}

}  // namespace

u32 ZelProperties::load(const char* path) {
    try {
        // A FIFO would block the host, a device like /dev/zero never end.
        ZelFileResult opened;
        FILE* f = openRegularFile(path, opened);
        if (!f)
            return failWith(static_cast<u32>(ZEL_ERROR_OPEN_FAILED), "ZelProperties::load",
                            "%s: properties file cannot be read (%s)", path ? path : "", opened.why().c_str());
        ZelTextFileReader reader(f);
        ZelByteArray line;
        while (reader.readLine(line) == 0) {
            storeLine(*m_table, reinterpret_cast<const char*>(line.getData()));
            line.clear();
        }
        return 0;
    } catch (long code) {
        return failWith(static_cast<u32>(code), "ZelProperties::load", "%s: properties file cannot be read (%s)",
                        path ? path : "", exceptionInWords().c_str());
    } catch (const std::bad_alloc&) {
        return failWith(static_cast<u32>(ZEL_ERROR_OUT_OF_MEMORY), "ZelProperties::load",
                        "%s: properties file cannot be read (out of memory)", path ? path : "");
    } catch (...) {
        // Never report a failure as success, even without an error number.
        int err = errno;
        const u32 code = err != 0 ? static_cast<u32>(err) : static_cast<u32>(ZEL_ERROR_INVALID);
        return failWith(code, "ZelProperties::load", "%s: properties file cannot be read (%s)", path ? path : "",
                        exceptionInWords().c_str());
    }
}

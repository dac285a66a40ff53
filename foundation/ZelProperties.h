// key=value properties files loaded into a string table, and the line
// reader beneath them.
#pragma once

#include <cstdio>

#include "foundation/ZelByteArray.h"
#include "foundation/ZelStringTable.h"

// Reads a text file line by line; closes the file when destroyed.
class ZelTextFileReader {
public:
    explicit ZelTextFileReader(FILE* file) : m_file(file) {}
    ZelTextFileReader(const ZelTextFileReader&) = delete;
    ZelTextFileReader& operator=(const ZelTextFileReader&) = delete;
    virtual ~ZelTextFileReader();

    // Appends the next non-empty line, then a zero byte (counted in the
    // array's length). A line ends at a line feed; a carriage return right
    // before it belongs to the line end. Returns 0 for a line, -1 at the end
    // of the file.
    int readLine(ZelByteArray& line);

private:
    FILE* m_file;
};

class ZelProperties {
public:
    ZelProperties();
    ZelProperties(const ZelProperties&) = delete;
    ZelProperties& operator=(const ZelProperties&) = delete;
    virtual ~ZelProperties();

    // Adds the entries of a properties file; a key already present is
    // replaced by the file's value. Returns 0, 2 (cannot open) or -5 (out of
    // memory); entries stored before a failure stay.
    u32 load(const char* path);

    void put(const char* key, const char* value);

    ZelStringTable* getTable() { return m_table; }
    const ZelStringTable* getTable() const { return m_table; }

private:
    ZelStringTable* m_table;
    bool m_owns;
};

// Configuration-file keys and the option numbers they stand for.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class COptionTable {
public:
    COptionTable();
    virtual ~COptionTable() = default;

    // The option number of a key (compared exactly, letter case included),
    // or 0 for a key that is not in the table.
    int32_t lookup(const char* key) const;

private:
    std::map<std::string, int32_t> m_options;
};

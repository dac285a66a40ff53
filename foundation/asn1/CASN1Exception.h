// Exceptions of the DER layer, thrown by value and caught by reference.
#pragma once

#include <cstring>
#include <string>

#include "foundation/ZelByteArray.h"

// CASN1Exception: base of the DER layer's exceptions; carries a message.
class CASN1Exception {
public:
    explicit CASN1Exception(const char* message = "") : m_message(message ? message : "") {}
    explicit CASN1Exception(const std::string& message) : m_message(message) {}
    virtual ~CASN1Exception() = default;
    const char* getMessage() const { return m_message.c_str(); }

    // Copies the message and its NUL into buffer when both fit into size
    // bytes and returns true; otherwise writes nothing and returns false.
    virtual bool getMessage(char* buffer, u32 size) const {
        if (!buffer || size <= m_message.size()) return false;
        std::memcpy(buffer, m_message.c_str(), m_message.size() + 1);
        return true;
    }

private:
    std::string m_message;
};

// CASN1ParsingException: malformed or truncated DER input (a value that
// starts but does not end within the input, bad lengths, nesting too deep).
class CASN1ParsingException : public CASN1Exception {
public:
    CASN1ParsingException() : CASN1Exception("Bad ASN1Object parsed") {}
    using CASN1Exception::CASN1Exception;
};

// CASN1ObjectNotFoundException: no value at all where one was to be decoded
// (the input is exhausted before a tag); its message is empty.
class CASN1ObjectNotFoundException : public CASN1Exception {
public:
    using CASN1Exception::CASN1Exception;
};

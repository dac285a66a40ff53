// Exceptions of the DER layer, thrown by value and caught by reference.
#pragma once

#include <string>

class CASN1Exception {
public:
    explicit CASN1Exception(const char* message = "") : m_message(message ? message : "") {}
    explicit CASN1Exception(const std::string& message) : m_message(message) {}
    virtual ~CASN1Exception() = default;
    const char* getMessage() const { return m_message.c_str(); }

private:
    std::string m_message;
};

class CASN1ParsingException : public CASN1Exception {
public:
    using CASN1Exception::CASN1Exception;
};

class CASN1ObjectNotFoundException : public CASN1Exception {
public:
    using CASN1Exception::CASN1Exception;
};

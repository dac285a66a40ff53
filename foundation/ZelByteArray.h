// Growable byte buffer and forward-only reader: the byte-string currency of
// the library.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t u8;
typedef uint32_t u32;

// Values thrown by the byte array (by value; the C++ type is part of the
// contract so that callers catch them as the right type).
const long ZEL_ERROR_OUT_OF_MEMORY = -5L;
const long ZEL_ERROR_HEX_TEXT = -3L;
const long ZEL_ERROR_INDEX_OUT_OF_RANGE = 0xC0001001L;
const int ZEL_ERROR_INVALID = -1;
// Input that is not in the expected encoding (thrown as int).
const int ZEL_ERROR_BAD_ENCODING = -6;
// A file that cannot be opened (thrown as long, like the codes above).
const long ZEL_ERROR_OPEN_FAILED = 2L;

// The value of one hexadecimal digit (either case), or -1 for any other
// character.
int zelHexValue(char c);

class ZelByteArray {
public:
    ZelByteArray();
    ZelByteArray(const u8* data, u32 len);
    ZelByteArray(const ZelByteArray& other);
    explicit ZelByteArray(const char* hexText);
    ZelByteArray& operator=(const ZelByteArray& other);
    ZelByteArray(ZelByteArray&& other) noexcept;
    ZelByteArray& operator=(ZelByteArray&& other) noexcept;
    virtual ~ZelByteArray();

    u8* getData() { return m_data; }
    const u8* getData() const { return m_data; }
    u32 getLength() const { return m_length; }

    u8 get(u32 i) const;
    void remove(u32 i);

    void append(u8 b);
    void append(const u8* p, u32 n);
    void append(const ZelByteArray& other);
    void appendHex(const char* hexText);
    void loadHex(const char* hexText);

    void clear();
    void reverse();

    // Upper-case hex text of the content; the pointer belongs to the array
    // and stays valid until the next call or the array's destruction.
    const char* toHexString();

    // Makes room for at least n more bytes without changing the content.
    void reserve(u32 extra);

    bool operator==(const ZelByteArray& o) const;
    bool operator!=(const ZelByteArray& o) const { return !(*this == o); }

private:
    void growTo(u32 needed);
    static u32 decodeHex(const char* hexText, u8** out);

    u8* m_data = nullptr;
    u32 m_length = 0;
    u32 m_capacity = 0;
    char* m_hexText = nullptr;
};

class ZelBufferedReader {
public:
    explicit ZelBufferedReader(const ZelByteArray& a)
        : m_data(a.getData()), m_length(a.getLength()) {}
    ZelBufferedReader(const u8* data, u32 len) : m_data(data), m_length(len) {}
    virtual ~ZelBufferedReader() = default;

    u32 getPosition() const { return m_position; }
    void setPosition(u32 p) { m_position = p > m_length ? m_length : p; }
    u32 getLength() const { return m_length; }
    u32 remaining() const { return m_length - m_position; }
    const u8* current() const { return m_data + m_position; }

    // Copies min(n, remaining) bytes, advances and returns the count.
    u32 read(u8* dst, u32 n);

private:
    const u8* m_data;
    u32 m_length;
    u32 m_position = 0;
};

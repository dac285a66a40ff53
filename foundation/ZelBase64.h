// Base64 (RFC 4648 §4: standard alphabet, "=" padding, no line breaks).
#pragma once

#include "foundation/ZelByteArray.h"

#include <string>

// Writes 4*ceil(length/3) characters and a NUL to out (room for that plus
// one is the caller's). Reads exactly length bytes of in.
void base64Encode(char* out, const u8* in, u32 length);

// Decodes the NUL-terminated text into out and returns the number of
// decoded bytes, or -1 when the text is not valid base64. Every group of
// four characters writes three bytes, so out needs 3 bytes per group.
// Valid text: whole groups of four alphabet characters; "=" only at the
// end of the last group and never as a group's first character. Line
// breaks and blanks are not valid (callers strip PEM line breaks first).
long base64DecodeBlocks(u8* out, const char* text);

// Decodes the NUL-terminated text into a new block of strlen(text)/4*3 + 1
// bytes: the decoded bytes, then zeros up to the end of the block (so the
// decoded bytes are always followed by a NUL). Returns null when the text
// is not valid or memory runs out. The caller releases the block with free().
u8* base64Decode(const char* text);

// The base64 body of a text file: the text ends at its first NUL or after
// length characters. Bare text is the body as it stands. Armoured text ("--"
// anywhere) drops its first line that is not empty, and the body runs from
// there up to the next '-', the start of the closing armour line. Line breaks
// (CR, LF) are removed.
std::string base64TextBody(const char* text, size_t length);

// Decodes base64 text taken as base64TextBody takes it and appends the bytes
// to out. False (out unchanged) when the body is not valid base64; a
// character outside the alphabet is found before anything is copied, so a
// large binary file taken for text is refused at little cost.
bool base64DecodeText(const u8* data, u32 length, ZelByteArray& out);

// Replaces out with the base64 text of in; returns true when the text
// written fills out exactly (always).
bool base64EncodeString(const std::string& in, std::string& out);

// The per-file-type verification and reading flows, and file-type choice.
#pragma once

#include <cstdint>

#include "service/contexts.h"

class CSignatureGenerator;
class ZelByteArray;
class ZelMemoryFile;

int getFileType(const char* fileName);

// Verification flows: fill the signer list and/or time-stamp record.
uint32_t verify_p7m(VerifyContext* ctx, SignerList** signers, TS_INFO** ts);
uint32_t verify_pdf(VerifyContext* ctx, SignerList** signers, TS_INFO** ts);
uint32_t verify_m7m(VerifyContext* ctx, SignerList** signers, TS_INFO** ts);
uint32_t verify_tsr(VerifyContext* ctx, SignerList** signers, TS_INFO** ts);
uint32_t verify_tst(VerifyContext* ctx, SignerList** signers, TS_INFO** ts);
uint32_t verify_tsd(VerifyContext* ctx, SignerList** signers, TS_INFO** ts);
uint32_t verify_xml(VerifyContext* ctx, SignerList** signers, TS_INFO** ts);

// Reading flows: write the signed content to the output file. The output
// name is the one to use for this call (derived when the context has none).
uint32_t getFrom_p7m(ReadContext* ctx, const char* outputFile);
uint32_t getFrom_pdf(ReadContext* ctx, const char* outputFile);
uint32_t getFrom_m7m(ReadContext* ctx, const char* outputFile);
uint32_t getFrom_tsd(ReadContext* ctx, const char* outputFile);
uint32_t getFrom_xml(ReadContext* ctx, const char* outputFile);

// Writes the XML verification report of a result.
uint32_t ConvertResultIntoXML(VerifyContext* ctx, VerifyResult* result);

// Signing: the whole of vantor_sign_sign after its entry trace line.
uint32_t sign_sign(SignContext* ctx);
// Signs a PDF (file type 2) with the context's settings and the generator
// made for it, and writes the signed document. The input is the file read
// into a sealed memory file (readFileSealed), which the PDF helper reads
// where it lies.
uint32_t sign_pdf(SignContext* ctx, ZelMemoryFile& input, CSignatureGenerator& generator);

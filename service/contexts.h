// The job contexts held by callers between calls, opaque outside.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string.h>  // explicit_bzero

#include <string>
#include <vector>

#include "vantor.h"

class CBaseSigner;
class CSignatureGeneratorBase;

struct SignContext {
    CBaseSigner* signer = nullptr;
    CSignatureGeneratorBase* generator = nullptr;
    char inputFile[260] = {};
    char outputFile[260] = {};
    int32_t inputFileType = VANTOR_FILETYPE_UNKNOWN;
    int32_t detached = 0;
    int32_t verifyUserCertificate = 0;
    char pdfSubFilter[260] = "adbe.pkcs7.detached";
    char pdfReason[260] = {};
    char pdfName[260] = {};
    char pdfLocation[260] = {};
    char pdfReasonLabel[260] = "Reason:";
    char pdfNameLabel[260] = "Signed by:";
    char pdfLocationLabel[260] = "Location:";
    int32_t pdfPage = 0;
    int32_t pdfLeft = 0;
    int32_t pdfBottom = 0;
    int32_t pdfWidth = 0;
    int32_t pdfHeight = 0;
    char pdfImagePath[260] = {};
    char pdfDescription[260] = {};
    char* graphometricData = nullptr;  // the context's own copy, any length
    char graphometricDataVersion[260] = {};
    char pkcs11Module[260] = {};
    char pin[260] = {};
    int32_t slot = -1;
    int32_t digestMechanism = 64;
    int32_t rsServiceType = 0;
    char rsUserCode[40] = {};
    char rsOtpPin[40] = {};
    char rsHsmType[40] = {};
    char rsUserName[100] = {};
    char rsPassword[40] = {};
    char rsOtpAuthType[100] = {};
    char rsCertId[100] = {};
    char rsServiceUrl[260] = {};
    char alias[260] = {};
    char tsaUrl[260] = {};
    char tsaUserName[260] = {};
    char tsaPassword[260] = {};
    char p12File[260] = {};
    char p12Password[260] = {};
    bool cades = false;

    // The secrets are wiped before the context's memory goes back to the
    // heap, where the next allocation would find them.
    ~SignContext() {
        explicit_bzero(pin, sizeof pin);
        explicit_bzero(rsOtpPin, sizeof rsOtpPin);
        explicit_bzero(rsPassword, sizeof rsPassword);
        explicit_bzero(tsaPassword, sizeof tsaPassword);
        explicit_bzero(p12Password, sizeof p12Password);
        std::free(graphometricData);
    }
};

struct VerifyContext {
    char inputFile[260] = {};
    char reportFile[260] = {};
    char plainTextFile[260] = {};
    int32_t inputFileType = VANTOR_FILETYPE_AUTO;
    int32_t revocation = 0;
    // For the report of an XML verification: per record, the path of the
    // first element its signature leaves unsigned ("" when none was found).
    std::vector<std::string> uncoveredElements;
    // Likewise: why the verification refused its signature, in words ("" when
    // it did not: an algorithm not supported, the work bound).
    std::vector<std::string> signatureRefusals;
};

struct ReadContext {
    char inputFile[260] = {};
    char outputFile[260] = {};
    int32_t inputFileType = VANTOR_FILETYPE_AUTO;
};

// vantor_sign_sign (the certificate listing is in certlist.cpp).
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ZelByteArray.h"
#include "foundation/ZelFailure.h"
#include "foundation/ZelLogger.h"
#include "foundation/ZelMemoryFile.h"
#include "foundation/crypto/ZelDigest.h"
#include "service/atomicfile.h"
#include "service/barrier.h"
#include "service/contexts.h"
#include "service/flows.h"
#include "service/formats/CSignatureGenerator.h"
#include "service/formats/CXAdESGenerator.h"
#include "service/lifecycle.h"
#include "service/signers/CCryptoki.h"
#include "service/signers/CFirmaCollaudoRemoteSignature.h"
#include "service/signers/CP12Signer.h"
#include "service/signers/CRemoteSignature.h"
#include "vantor.h"

namespace {

const char* const kTag = "vantor_sign_sign";
const char* const kTagError = "<-- vantor_sign_sign";

// Appends the digest of a file's bytes (SHA-256 or SHA-1) to out, reading
// it piecewise; refused when it cannot be opened or read.
ZelFileResult digestFile(const char* path, bool sha256, ZelByteArray& out) {
    ZelDigest digest(sha256);
    ZelFileResult read = readFileInChunks(path, [&](const u8* data, u32 length) { digest.update(data, length); });
    if (read) digest.finish(out);
    return read;
}

// Logs out and releases the signer and generator of an earlier signing.
void releasePrevious(SignContext* ctx) {
    if (ctx->signer) ctx->signer->Logout();
    delete ctx->signer;
    ctx->signer = nullptr;
    delete ctx->generator;
    ctx->generator = nullptr;
}

// Neither a PKCS#12 file nor a PKCS#11 module, but the four settings a
// remote signing service needs: its URL, the OTP, the user name and the
// password.
bool usesRemoteSigner(const SignContext* ctx) {
    return ctx->p12File[0] == '\0' && ctx->pkcs11Module[0] == '\0' && ctx->rsServiceUrl[0] != '\0' &&
           ctx->rsOtpPin[0] != '\0' && ctx->rsUserName[0] != '\0' && ctx->rsPassword[0] != '\0';
}

// A signing with a PKCS#11 token holds the token's turn (CCryptoki::TakeTurn)
// until the end of vantor_sign_sign, and leaves the module logged out and
// unloaded whatever the outcome, so that no other signing in the process
// meets it half used. Signings with a key file or a remote service need none.
class TokenTurn {
public:
    explicit TokenTurn(SignContext* ctx) : m_ctx(ctx) {
        if (ctx->p12File[0] == '\0' && ctx->pkcs11Module[0] != '\0') m_turn = CCryptoki::TakeTurn();
    }
    ~TokenTurn() {
        if (m_turn.owns_lock() && m_ctx->signer) m_ctx->signer->Logout();
    }
    TokenTurn(const TokenTurn&) = delete;
    TokenTurn& operator=(const TokenTurn&) = delete;

private:
    SignContext* m_ctx;
    std::unique_lock<std::mutex> m_turn;
};

// Makes the signer and the generator and stores both in the context. 0, or
// the code to return (the error line is written).
u32 prepareSigner(SignContext* ctx, CSignatureGenerator** generator) {
    void* c = static_cast<void*>(ctx);
    if (ctx->p12File[0] != '\0') {
        // A PKCS#12 file wins over a PKCS#11 module set as well. Load throws
        // for a damaged file or a wrong password (the barrier's code).
        auto signer = std::make_unique<CP12Signer>();
        ZelFailureMark mark;
        u32 code = signer->Load(ctx->p12File, ctx->p12Password);
        if (code != 0) {
            if (!mark.reported())
                failWith(code, kTagError, "PKCS#12 file %s cannot be used (%X)", ctx->p12File, code);
            return code;
        }
        ctx->signer = signer.release();
        *generator = new CSignatureGenerator(ctx->signer, false);
        ctx->generator = *generator;
        return 0;
    }
    if (ctx->pkcs11Module[0] != '\0') {
        CCryptoki* signer = new CCryptoki();
        ctx->signer = signer;
        *generator = new CSignatureGenerator(signer, false);
        ctx->generator = *generator;
        u32 code = attachModule(*signer, ctx->pkcs11Module, kTagError);
        if (code != 0) return code;
        g_logger.debug(0, kTag, "Context: %p, OpenSession", c);
        code = signer->OpenSession(ctx->slot);
        if (code != 0) return code;
        if (ctx->pin[0] == '\0') {
            g_logger.debug(0, kTag, "Context: %p, No PIN set", c);
            return 0;
        }
        g_logger.debug(0, kTag, "Context: %p, Login", c);
        code = signer->Login(ctx->pin);
        if (code != 0)
            return failWith(code, kTagError, "PKCS#11 module %s: login refused: %s", ctx->pkcs11Module,
                            CCryptoki::ResultName(code));
        return 0;
    }
    if (usesRemoteSigner(ctx)) {
        // The services read the settings through pointers into the context,
        // which outlives the signer (vantor_sign_cleanup releases it first).
        if (ctx->rsServiceType == 2)
            ctx->signer = new CFirmaCollaudoRemoteSignature(ctx->rsUserName, ctx->rsPassword, ctx->rsOtpPin,
                                                            ctx->rsUserCode, ctx->rsServiceUrl);
        else
            ctx->signer = new CRemoteSignature(ctx->rsUserName, ctx->rsPassword, ctx->rsOtpPin, ctx->rsHsmType,
                                               ctx->rsOtpAuthType, ctx->rsServiceUrl);
        // A hash-signing service is sent the bare SHA-256 digest and makes
        // the DigestInfo itself.
        *generator = new CSignatureGenerator(ctx->signer, true);
        (*generator)->SetDigestAlgorithm(CSignatureGenerator::kMechanismSha256);
        ctx->generator = *generator;
        return 0;
    }
    return failWith(VANTOR_ERROR_INVALID_SIGOPT, kTagError,
                    "no signer configured: set a PKCS#12 file (option 70), a PKCS#11 module (option %d), or a remote "
                    "signing service (options %d, %d, %d and %d)",
                    VANTOR_OPT_PKCS11, VANTOR_OPT_RS_SERVICE_URL, VANTOR_OPT_RS_OTP_PIN,
                    VANTOR_OPT_RS_USERNAME, VANTOR_OPT_RS_PASSWORD);
}

// The output name when none is set: "<input>.xml" enveloped,
// "signed_<base name>.xml" beside the input detached, so that the relative
// reference of the signature finds its input.
std::string xmlOutputName(const SignContext* ctx) {
    if (ctx->outputFile[0] != '\0') return ctx->outputFile;
    const std::string input = ctx->inputFile;
    if (!ctx->detached) return input + ".xml";
    const size_t base = input.rfind('/') + 1;  // 0 without a directory
    return input.substr(0, base) + "signed_" + input.substr(base) + ".xml";
}

// RFC 3986 §2.1, §2.3: every octet but an unreserved character
// percent-encoded, so that "a#b.xml" is no fragment and "a:b.xml" no scheme.
std::string percentEncoded(const std::string& segment) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : segment) {
        // ASCII letters and digits only: isalnum would follow the host's locale.
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0xF];
        }
    }
    return encoded;
}

// The URI of a detached signature's reference: RFC 3986 §5.2 resolves a
// relative reference against the signature's own location, so it is the
// path from the output's folder to the input (the input's base name when
// the signature is beside it), whatever the signer's working directory.
std::string detachedReferenceUri(const std::string& input, const std::string& output) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path from = fs::absolute(output, error).parent_path(), to;
    if (!error) from = fs::weakly_canonical(from, error);
    if (!error) to = fs::absolute(input, error).parent_path();
    if (!error) to = fs::weakly_canonical(to, error);
    const fs::path relative = error ? fs::path() : to.lexically_relative(from);
    std::string uri;
    for (const fs::path& segment : relative / fs::path(input).filename()) {
        if (segment == ".") continue;
        if (!uri.empty()) uri += '/';
        uri += percentEncoded(segment.string());
    }
    return uri;
}

// The XML branch: an XML Signature (XAdES-BES with the CAdES option) by a
// copy of the context's generator, written to the output file.
u32 sign_xml(SignContext* ctx, ZelByteArray& input, const CSignatureGenerator& generator) {
    void* c = static_cast<void*>(ctx);
    g_logger.info(0, "--> sign_xml", "Context: %p", c);
    // The XAdES-BES form written here holds no time stamp.
    if (ctx->tsaUrl[0] != '\0')
        g_logger.warning(0, "sign_xml", "Context: %p, no time stamp is added to an XML signature (TSA URL %s)", c,
                         ctx->tsaUrl);
    // Used for this call only; the context keeps its setting.
    const std::string output = xmlOutputName(ctx);
    const std::string uri = ctx->detached ? detachedReferenceUri(ctx->inputFile, output) : std::string();
    CXAdESGenerator xades(generator, generator.GetCAdES(), uri.c_str());
    xades.SetContent(std::move(input));
    ZelByteArray signedDocument;
    u32 code = xades.Generate(&signedDocument, ctx->detached, ctx->verifyUserCertificate);
    if (code != 0 && !xades.refusal().empty())
        return failWith(code, "<-- sign_xml", "%s: %s", ctx->inputFile, xades.refusal().c_str());
    if (code != 0) return code;

    if (output.size() >= sizeof(ctx->outputFile))
        return unwritableFile("<-- sign_xml", "output ", output.c_str(), ZelFileResult::failure(ENAMETOOLONG));
    const ZelFileResult written = writeFileAtomically(output, signedDocument.getData(), signedDocument.getLength());
    if (!written) return unwritableFile("<-- sign_xml", "output ", output.c_str(), written);
    g_logger.info(0, "<-- sign_xml", "Context: %p, RetVal: %x", c, 0u);
    return 0;
}

}  // namespace

uint32_t sign_sign(SignContext* ctx) {
    void* c = static_cast<void*>(ctx);
    g_logger.info(0, kTag, "Version: %s", libraryVersionText());
    if (ctx->inputFile[0] == '\0')
        return failWith(VANTOR_ERROR_INVALID_FILE, kTag, "no input file set (option %d)", VANTOR_OPT_INPUTFILE);
    int type = ctx->inputFileType;
    if (type == VANTOR_FILETYPE_AUTO) type = getFileType(ctx->inputFile);
    // The content of a detached signature of anything but an envelope, a PDF
    // or an XML document (which are parsed) is never written out, so it is
    // digested as it is read and never held.
    // The generator's mechanism stays at its default (SHA-1) except with a
    // remote signer, which signs SHA-256 (see prepareSigner).
    const int mechanism =
        usesRemoteSigner(ctx) ? CSignatureGenerator::kMechanismSha256 : CSignatureGenerator::kMechanismSha1;
    const bool streamed = ctx->detached != 0 && type != VANTOR_FILETYPE_P7M && type != VANTOR_FILETYPE_PDF &&
                          type != VANTOR_FILETYPE_XML;
    const bool sha256 = CSignatureGenerator::UsesSha256(ctx->cades, mechanism);
    ZelByteArray input, contentDigest;
    // A PDF goes to the PDF helper in a memory file: read straight into it.
    ZelMemoryFile pdf;
    const ZelFileResult read = streamed                       ? digestFile(ctx->inputFile, sha256, contentDigest)
                      : type == VANTOR_FILETYPE_PDF ? readFileSealed(ctx->inputFile, pdf)
                                                    : readWholeFile(ctx->inputFile, input);
    if (!read) return unreadableFile(kTagError, "", ctx->inputFile, read);
    g_logger.debug(0, kTag, "Context: %p, Load P11", c);

    TokenTurn turn(ctx);
    releasePrevious(ctx);
    CSignatureGenerator* generator = nullptr;
    u32 code = prepareSigner(ctx, &generator);
    if (code != 0) return code;

    if (ctx->tsaUrl[0] != '\0') generator->SetTSA(ctx->tsaUrl, nullptr, nullptr);
    if (ctx->tsaUserName[0] != '\0') generator->SetTSAUsername(ctx->tsaUserName);
    if (ctx->tsaPassword[0] != '\0') generator->SetTSAPassword(ctx->tsaPassword);
    if (ctx->alias[0] != '\0') generator->SetAlias(ctx->alias);
    generator->SetCAdES(ctx->cades);

    if (type == VANTOR_FILETYPE_PDF) return sign_pdf(ctx, pdf, *generator);
    ZelFailureMark mark;
    if (type == VANTOR_FILETYPE_XML) {
        code = sign_xml(ctx, input, *generator);
        if (code != 0 && !mark.reported())
            failWith(code, kTagError, "%s: the XML signature cannot be made (%X)", ctx->inputFile, code);
        return code;
    }
    if (type == VANTOR_FILETYPE_P7M) {
        code = generator->AddToSignedDocument(input);
        if (code != 0) {
            if (!mark.reported())
                failWith(code, kTagError, "%s: no signature can be added to the envelope (%X)", ctx->inputFile,
                         code);
            return code;
        }
    } else {
        g_logger.debug(0, kTag, "Context: %p, SetData", c);
        if (streamed)
            generator->SetContentDigest(contentDigest);
        else
            generator->SetContent(std::move(input));  // taken over, not copied
    }
    // The generator holds what it needs of the input (a parallel signature
    // copies the envelope's content).
    input = ZelByteArray();

    g_logger.debug(0, kTag, "Context: %p, Sign", c);
    // The envelope is written around the content where the generator holds
    // it: the content is read once and never copied into a second buffer.
    CSignatureGenerator::Envelope envelope;
    code = generator->GenerateEnvelope(&envelope, ctx->detached, ctx->verifyUserCertificate);
    if (code != 0) {
        if (!mark.reported()) failWith(code, kTagError, "%s: the signature cannot be made (%X)", ctx->inputFile, code);
        return code;
    }

    g_logger.debug(0, kTag, "Context: %p, Outputfile: %s", c, ctx->outputFile);
    std::string output = ctx->outputFile;
    if (output.empty()) {
        // Used for this call only; the context keeps its (empty) setting.
        output = std::string(ctx->inputFile) + ".p7m";
        g_logger.debug(0, kTag, "Context: %p, Outputfile: %s", c, output.c_str());
        if (output.size() >= sizeof(ctx->outputFile))
            return unwritableFile(kTagError, "output ", output.c_str(), ZelFileResult::failure(ENAMETOOLONG));
    }
    std::vector<ZelFilePiece> pieces{{envelope.header.getData(), envelope.header.getLength()}};
    if (envelope.content) pieces.push_back({envelope.content->getData(), envelope.content->getLength()});
    pieces.push_back({envelope.trailer.getData(), envelope.trailer.getLength()});
    const ZelFileResult written = writeFileAtomically(output, pieces);
    if (!written) return unwritableFile(kTagError, "output ", output.c_str(), written);
    return 0;
}

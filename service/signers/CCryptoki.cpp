// PKCS#11 signer: module loading, session, login, certificate choice,
// signing and certificate listing (PKCS#11 v2.40 base specification).
#include "service/signers/CCryptoki.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ZelFailure.h"
#include "foundation/ZelLogger.h"
#include "foundation/ZelSecret.h"
#include "pki/CCertificate.h"

namespace {

// Each of the three tags names the operation whose failure lines carry it; OpenSession,
// GetCertificate and its helpers, and Sign log under them.
const char* const kTagOpen = "CCryptoki::OpenSession";
const char* const kTagGet = "CCryptoki::GetCertificate";
const char* const kTagSign = "CCryptoki::Sign";

// Slots asked for at once; more token-present slots give CKR_BUFFER_TOO_SMALL.
const CK_ULONG kMaxSlots = 10;
// Certificate objects read by the automatic choice and by the listing.
const CK_ULONG kMaxChoice = 20;
// GetCertificates lists at most this many certificate objects; C_FindObjects is asked for no more,
// so further objects on the token do not appear in the list.
const CK_ULONG kMaxListed = 40;

// Narrows a PKCS#11 handle, slot id or return value to unsigned for the %x and %X conversions of
// the log and failure lines, which take an unsigned int.
unsigned hx(CK_ULONG v) { return static_cast<unsigned>(v); }

// Copies at most capacity - 1 bytes of text[0..length) and ends them with a
// NUL (an embedded NUL ends the text early).
void copyText(char* field, size_t capacity, const void* text, size_t length) {
    // With no room at all not even the NUL can be written, so the field is left untouched.
    if (capacity == 0) return;
    // Keeps one byte for the NUL: with capacity 4 and length 10, three bytes are copied and
    // field[3] becomes the NUL.
    size_t n = length < capacity - 1 ? length : capacity - 1;
    if (n) std::memcpy(field, text, n);
    field[n] = '\0';
}

// A certificate from DER bytes: null when they do not hold one (the
// parser's exceptions stop here, so that no operation of the signer throws).
CCertificate* certificateFrom(const u8* der, CK_ULONG length) {
    // The certificate bytes are copied into a ZelByteArray for the parser; a null result or any
    // exception means the bytes are not a certificate.
    try {
        return CCertificate::createCertificate(ZelByteArray(der, static_cast<u32>(length)));
    } catch (...) {
        return nullptr;
    }
}

// An attribute length the module could not give (PKCS#11 §5.7: the module
// answers CK_UNAVAILABLE_INFORMATION for a sensitive or absent attribute).
bool unavailable(CK_ULONG length) { return length == CK_UNAVAILABLE_INFORMATION; }

// What a module may report: a certificate of at most 1 MB, an id, label or
// signature of at most 64 kB. A longer length, or a second answer longer
// than the buffer the first one sized, refuses the module's answer: nothing
// is allocated for it, and nothing past the buffer is read.
const CK_ULONG kMaxCertificateLength = 1ul << 20;
// Also bounds the length C_Sign may report for a signature in Sign.
const CK_ULONG kMaxShortLength = 1ul << 16;

// The entries of the function list this signer calls (PKCS#11 v2.40 §5.1).
// A module may leave an entry it does not implement NULL; a call through it
// would end the host, so each is checked once, before the first call.
std::string missingEntries(const CK_FUNCTION_LIST& f) {
    // Each pair holds an entry of the module's function list and its name, in the order the
    // PKCS#11 header lists them.
    const std::pair<const void*, const char*> used[] = {
        {reinterpret_cast<const void*>(f.C_Initialize), "C_Initialize"},
        {reinterpret_cast<const void*>(f.C_Finalize), "C_Finalize"},
        {reinterpret_cast<const void*>(f.C_GetSlotList), "C_GetSlotList"},
        {reinterpret_cast<const void*>(f.C_OpenSession), "C_OpenSession"},
        {reinterpret_cast<const void*>(f.C_CloseSession), "C_CloseSession"},
        {reinterpret_cast<const void*>(f.C_Login), "C_Login"},
        {reinterpret_cast<const void*>(f.C_Logout), "C_Logout"},
        {reinterpret_cast<const void*>(f.C_FindObjectsInit), "C_FindObjectsInit"},
        {reinterpret_cast<const void*>(f.C_FindObjects), "C_FindObjects"},
        {reinterpret_cast<const void*>(f.C_FindObjectsFinal), "C_FindObjectsFinal"},
        {reinterpret_cast<const void*>(f.C_GetAttributeValue), "C_GetAttributeValue"},
        {reinterpret_cast<const void*>(f.C_SignInit), "C_SignInit"},
        {reinterpret_cast<const void*>(f.C_Sign), "C_Sign"},
    };
    // Names of the NULL entries joined by ", ", such as "C_Login, C_Sign"; empty when every entry
    // this signer calls is present.
    std::string missing;
    for (const auto& entry : used)
        if (!entry.first) missing += (missing.empty() ? "" : ", ") + std::string(entry.second);
    return missing;
}

// A call of the module that failed: its one error line names the function
// and the CK_RV, which is the result.
u32 callFailed(const char* tag, const char* function, CK_RV rv) {
    // failWith returns its first argument, so the CK_RV itself becomes the signer's result code,
    // and the line carries its symbolic name from ResultName.
    return failWith(static_cast<u32>(rv), tag, "PKCS#11 %s failed: %s (0x%X)", function,
                    CCryptoki::ResultName(static_cast<u32>(rv)), hx(rv));
}

// An answer no module that keeps PKCS#11's rules gives (more objects than
// asked for, a length beyond the buffer it sized, no value where one must
// be): the module is not trusted with the rest of the operation, whether it
// signs or lists.
u32 moduleBrokeRules(const char* tag, const std::string& what) {
    // The code is VANTOR_ERROR_INVALID_FILE, not a CK_RV, since the module reported success while
    // its answer broke the rules.
    return failWith(VANTOR_ERROR_INVALID_FILE, tag, "PKCS#11 module broke the rules: %s", what.c_str());
}

// Lengths a first C_GetAttributeValue gives for a certificate object's
// CKA_VALUE, CKA_ID and CKA_LABEL: 0, or VANTOR_ERROR_INVALID_FILE after
// the line, when one is beyond what such a value takes.
u32 lengthsBeyondBounds(CK_ULONG value, CK_ULONG id, CK_ULONG label) {
    // ReadCertificate does not read the label and passes 0 for it; a CKA_VALUE of exactly 1 MB or
    // an id of exactly 64 kB still passes.
    if (value <= kMaxCertificateLength && id <= kMaxShortLength && label <= kMaxShortLength) return 0;
    return failWith(VANTOR_ERROR_INVALID_FILE, kTagGet,
                    "PKCS#11 C_GetAttributeValue: lengths %lu (CKA_VALUE), %lu (CKA_ID), %lu (CKA_LABEL), beyond "
                    "the %lu of a certificate and the %lu of an id or label",
                    value, id, label, kMaxCertificateLength, kMaxShortLength);
}

// The second C_GetAttributeValue wrote a length beyond the buffer the first
// one sized.
u32 lengthBeyondBuffer(const char* attribute, CK_ULONG length, size_t buffer) {
    // The rule broken is that the second call fills the buffer the first one sized, so a larger
    // length would mean bytes past that buffer.
    return moduleBrokeRules(kTagGet,
                            std::string("C_GetAttributeValue gave ") + attribute + " a length of " +
                                std::to_string(length) + " bytes, beyond the " + std::to_string(buffer) +
                                " it gave for it before");
}

// Used both when the DER bytes do not parse and when the parsed certificate's fields cannot be
// read as text.
u32 notACertificate() {
    return failWith(VANTOR_ERROR_INVALID_FILE, kTagGet, "%s",
                    "a certificate object of the token holds no X.509 certificate in its CKA_VALUE");
}

// An identifier as hexadecimal text, for the failure lines.
std::string hexText(const ZelByteArray& bytes) {
    // Each byte becomes two uppercase digits, high nibble first: the bytes 0x3A 0x05 give "3A05";
    // an empty id gives "".
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (u32 i = 0; i < bytes.getLength(); ++i) {
        out += kDigits[bytes.getData()[i] >> 4];
        out += kDigits[bytes.getData()[i] & 0x0F];
    }
    return out;
}

}  // namespace

// One mutex for the whole process, shared by every CCryptoki; the returned lock already holds it,
// and the turn ends when the caller's lock is destroyed.
std::unique_lock<std::mutex> CCryptoki::TakeTurn() {
    static std::mutex turn;
    return std::unique_lock<std::mutex>(turn);
}

// Destroying the signer logs out, finalises the module if this signer initialised it, and unloads
// the library.
CCryptoki::~CCryptoki() { Logout(); }

// A second call keeps the module already loaded, whatever path it is given.
u32 CCryptoki::LoadModule(const char* path) {
    if (m_module) return 0;
    // Clears any earlier dlerror text, so the message read after a failed dlopen belongs to this
    // call.
    dlerror();
    // RTLD_NOW resolves every symbol of the module at load time, so a module with unresolved
    // symbols fails here rather than on a later call; RTLD_LOCAL keeps its symbols out of the
    // process's global namespace. A null path loads nothing and takes the failure branch.
    m_module = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    m_path = path ? path : "";
    if (!m_module) {
        const char* why = dlerror();
        return failWith(VANTOR_ERROR_FILE_NOT_FOUND, "CCryptoki::LoadModule", "PKCS#11 module cannot be loaded: %s",
                        why ? why : "no module path");
    }
    return 0;
}

// Needs LoadModule first; returns 0 at once once the function list has been taken, so repeated
// calls initialise the module once.
u32 CCryptoki::Attach() {
    if (!m_module) return VANTOR_ERROR_FILE_NOT_FOUND;
    if (m_functions) return 0;
    dlerror();
    m_entry = reinterpret_cast<CK_C_GetFunctionList>(dlsym(m_module, "C_GetFunctionList"));
    if (!m_entry) {
        const char* why = dlerror();
        return failWith(VANTOR_ERROR_INVALID_FILE, "CCryptoki::Attach", "PKCS#11 module without C_GetFunctionList: %s",
                        why ? why : "the entry is null");
    }
    CK_FUNCTION_LIST_PTR functions = nullptr;
    CK_RV rv = m_entry(&functions);
    // A failing C_GetFunctionList returns its CK_RV without a line; attachModule writes one for
    // it.
    if (rv != CKR_OK) return static_cast<u32>(rv);
    if (!functions) return static_cast<u32>(CKR_GENERAL_ERROR);
    // Checked before C_Initialize, so a module with NULL entries is refused before any of its
    // functions is called.
    const std::string missing = missingEntries(*functions);
    if (!missing.empty())
        return failWith(VANTOR_ERROR_INVALID_FILE, "CCryptoki::Attach",
                        "PKCS#11 module %s refused: its function list has no %s (NULL entries)", m_path.c_str(),
                        missing.c_str());

    CK_C_INITIALIZE_ARGS args;
    std::memset(&args, 0, sizeof(args));
    // No mutex callbacks are given; CKF_OS_LOCKING_OK lets the module use the operating system's
    // own locking when several threads call it.
    args.flags = CKF_OS_LOCKING_OK;
    rv = functions->C_Initialize(&args);
    // CKR_CRYPTOKI_ALREADY_INITIALIZED is accepted: the module is used as it is, but this signer
    // then never calls C_Finalize.
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) return static_cast<u32>(rv);
    // Another user in this process (the host) initialised the module: it
    // stays initialised for that user after our Logout.
    m_initialized = rv == CKR_OK;
    // Set only after a successful initialisation, so the other methods' checks of m_functions mean
    // the module is ready for calls.
    m_functions = functions;
    return 0;
}

u32 CCryptoki::OpenSession(int32_t slotIndex) {
    // An open session is reused, so the slotIndex of a later call has no effect until CloseSession
    // or Logout clears it.
    if (m_session != 0) return 0;
    if (!m_functions) return static_cast<u32>(CKR_CRYPTOKI_NOT_INITIALIZED);
    auto refused = [&](u32 code, const std::string& why) {
        return failWith(code, kTagOpen, "PKCS#11 module %s: no session on the token of slot index %d: %s",
                        m_path.c_str(), slotIndex, why.c_str());
    };
    auto callRefused = [&](const char* function, CK_RV rv) {
        return refused(static_cast<u32>(rv), std::string(function) + " failed: " + ResultName(static_cast<u32>(rv)));
    };
    CK_SLOT_ID slots[kMaxSlots];
    CK_ULONG count = kMaxSlots;
    // CK_TRUE asks only for slots with a token present, so slotIndex counts among those slots, not
    // among all slot ids.
    CK_RV rv = m_functions->C_GetSlotList(CK_TRUE, slots, &count);
    if (rv != CKR_OK) return callRefused("C_GetSlotList", rv);
    if (count > kMaxSlots)
        return moduleBrokeRules(kTagOpen, "C_GetSlotList gave " + std::to_string(count) + " slots, room for " +
                                              std::to_string(kMaxSlots) + " was given");
    // Zero token-present slots fails as if the slot id were invalid, with a debug line before the
    // failure line.
    if (count == 0) {
        g_logger.debug(0, kTagOpen, "%s", "No slot available");
        return refused(static_cast<u32>(CKR_SLOT_ID_INVALID), "no slot holds a token (CKR_SLOT_ID_INVALID)");
    }
    CK_ULONG index = 0;
    // -1 takes the first token-present slot; any other value must lie in [0, count): with three
    // slots, 2 is the last accepted and 3 is refused.
    if (slotIndex != -1) {
        if (slotIndex < 0 || static_cast<CK_ULONG>(slotIndex) >= count) {
            g_logger.debug(0, kTagOpen, "Slot index %d out of range, slots: %d", slotIndex,
                           static_cast<int>(count));
            return refused(static_cast<u32>(CKR_SLOT_ID_INVALID),
                           std::to_string(count) + " slots hold a token (CKR_SLOT_ID_INVALID)");
        }
        index = static_cast<CK_ULONG>(slotIndex);
    }
    CK_SESSION_HANDLE session = 0;
    // CKF_SERIAL_SESSION is required by PKCS#11 for every session; CKF_RW_SESSION opens a
    // read/write session. No notification callback is registered.
    rv = m_functions->C_OpenSession(slots[index], CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, &session);
    if (rv != CKR_OK) return callRefused("C_OpenSession", rv);
    // The slot and session are stored only after C_OpenSession succeeds, so a failure leaves the
    // signer without a session.
    m_slot = slots[index];
    m_session = session;
    g_logger.debug(0, kTagOpen, "OpenSession slot: %x, session :%x", hx(m_slot), hx(m_session));
    return 0;
}

// Maps the listed CK_RV values to their names for failure lines; any other value, including the
// signer's own VANTOR codes, gets the generic text.
const char* CCryptoki::ResultName(u32 rv) {
    switch (rv) {
// Each use expands to a case label that returns the constant's own name as a string.
#define VANTOR_CKR(name) \
    case name: return #name;
        VANTOR_CKR(CKR_GENERAL_ERROR)
        VANTOR_CKR(CKR_FUNCTION_FAILED)
        VANTOR_CKR(CKR_ARGUMENTS_BAD)
        VANTOR_CKR(CKR_SLOT_ID_INVALID)
        VANTOR_CKR(CKR_DEVICE_ERROR)
        VANTOR_CKR(CKR_DEVICE_REMOVED)
        VANTOR_CKR(CKR_KEY_HANDLE_INVALID)
        VANTOR_CKR(CKR_KEY_TYPE_INCONSISTENT)
        VANTOR_CKR(CKR_MECHANISM_INVALID)
        VANTOR_CKR(CKR_OBJECT_HANDLE_INVALID)
        VANTOR_CKR(CKR_PIN_INCORRECT)
        VANTOR_CKR(CKR_PIN_INVALID)
        VANTOR_CKR(CKR_PIN_LEN_RANGE)
        VANTOR_CKR(CKR_PIN_EXPIRED)
        VANTOR_CKR(CKR_PIN_LOCKED)
        VANTOR_CKR(CKR_SESSION_HANDLE_INVALID)
        VANTOR_CKR(CKR_TOKEN_NOT_PRESENT)
        VANTOR_CKR(CKR_TOKEN_NOT_RECOGNIZED)
        VANTOR_CKR(CKR_USER_ALREADY_LOGGED_IN)
        VANTOR_CKR(CKR_USER_NOT_LOGGED_IN)
        VANTOR_CKR(CKR_USER_PIN_NOT_INITIALIZED)
        VANTOR_CKR(CKR_USER_TYPE_INVALID)
        VANTOR_CKR(CKR_CRYPTOKI_NOT_INITIALIZED)
#undef VANTOR_CKR
    default: return "a return value of the module";
    }
}

u32 CCryptoki::Login(const char* pin) {
    // Without a session, Login opens one on the first token-present slot; without an attached
    // module that fails with CKR_CRYPTOKI_NOT_INITIALIZED.
    if (m_session == 0) {
        u32 code = OpenSession(0);
        if (code != 0) return code;
    }
    std::vector<CK_UTF8CHAR> chars;
    // The PIN is copied into a buffer that can be wiped after C_Login; a null or empty PIN is
    // passed as a null pointer with length 0.
    if (pin) chars.assign(pin, pin + std::strlen(pin));
    CK_RV rv = m_functions->C_Login(m_session, CKU_USER, chars.empty() ? nullptr : chars.data(),
                                    static_cast<CK_ULONG>(chars.size()));
    if (!chars.empty()) zelWipe(chars.data(), chars.size());
    // The CK_RV is returned as it is, with no failure line, so a caller sees
    // CKR_USER_ALREADY_LOGGED_IN or CKR_PIN_INCORRECT as a nonzero code.
    return static_cast<u32>(rv);
}

u32 CCryptoki::CloseSession() {
    // Nothing to close without a session or module; returns 0 then.
    if (m_session == 0 || !m_functions) return 0;
    CK_RV rv = m_functions->C_CloseSession(m_session);
    // A failed close keeps the handle, so the session is still known to Logout.
    if (rv != CKR_OK) return static_cast<u32>(rv);
    g_logger.debug(0, "CCryptoki::CloseSession", "CloseSession slot: %x, session :%x", hx(m_slot), hx(m_session));
    // A closed handle is not kept: the module may hand the same number to
    // another session, and OpenSession must be able to open a new one.
    m_session = 0;
    return 0;
}

// Results of C_Logout, C_Finalize and C_CloseSession are not checked; the call always returns 0
// and leaves every handle cleared, so a repeated call finds nothing to do.
u32 CCryptoki::Logout() {
    if (m_functions) {
        if (m_session != 0) {
            g_logger.debug(0, "CCryptoki::Logout", "Logout slot: %x, session :%x", hx(m_slot), hx(m_session));
            // Ends the login of the session; it is called even if Login never succeeded.
            m_functions->C_Logout(m_session);
        }
        g_logger.debug(0, "CCryptoki::Detach", "Detach slot: %x, session :%x", hx(m_slot), hx(m_session));
        if (m_initialized) {
            m_functions->C_Finalize(nullptr);  // closes our sessions too
        } else if (m_session != 0) {
            // The module stays initialised for the host: close what we opened.
            m_functions->C_CloseSession(m_session);
        }
        // Cleared after the module calls, so the debug line above still shows the session being
        // ended.
        m_session = 0;
        m_initialized = false;
        m_functions = nullptr;
        m_entry = nullptr;
    }
    if (m_module) {
        // Unloaded only after C_Finalize or C_CloseSession, since the function list points into
        // this library.
        dlclose(m_module);
        m_module = nullptr;
    }
    return 0;
}

u32 CCryptoki::findCertificates(const char* label, CK_OBJECT_HANDLE* objects, CK_ULONG max, CK_ULONG* count,
                                u32* failedStep) {
    // Indexed by the failedStep value written below: 1 for C_FindObjectsInit, 2 for C_FindObjects,
    // 3 for C_FindObjectsFinal; GetCertificate uses the same numbers for its debug lines.
    static const char* const kFunctions[] = {"", "C_FindObjectsInit", "C_FindObjects", "C_FindObjectsFinal"};
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_ATTRIBUTE templ[2] = {
        {CKA_CLASS, &cls, sizeof(cls)},
        {CKA_LABEL, const_cast<char*>(label), label ? static_cast<CK_ULONG>(std::strlen(label)) : 0},
    };
    *count = 0;
    // Only the class attribute when no label is given; with one, CKA_LABEL must also match byte
    // for byte, with no NUL counted.
    CK_RV rv = m_functions->C_FindObjectsInit(m_session, templ, label ? 2 : 1);
    if (rv != CKR_OK) {
        *failedStep = 1;
        return callFailed(kTagGet, kFunctions[1], rv);
    }
    // A single call fills at most max handles; certificate objects beyond the first max are not
    // seen by the caller.
    rv = m_functions->C_FindObjects(m_session, objects, max, count);
    if (rv != CKR_OK) {
        // A session has one find operation at a time, so the search is ended even on failure,
        // leaving the session free for the next C_FindObjectsInit.
        m_functions->C_FindObjectsFinal(m_session);
        *count = 0;
        *failedStep = 2;
        return callFailed(kTagGet, kFunctions[2], rv);
    }
    // A count above max would mean handles written past the caller's array; the answer is refused
    // and count is reset to 0 so no caller reads it.
    if (*count > max) {
        const std::string what = "C_FindObjects gave " + std::to_string(*count) + " certificate objects, at most " +
                                 std::to_string(max) + " were asked for";
        m_functions->C_FindObjectsFinal(m_session);
        *count = 0;
        *failedStep = 2;
        return moduleBrokeRules(kTagGet, what);
    }
    rv = m_functions->C_FindObjectsFinal(m_session);
    if (rv != CKR_OK) {
        *count = 0;
        *failedStep = 3;
        return callFailed(kTagGet, kFunctions[3], rv);
    }
    return 0;
}

// Searches for one private key whose CKA_ID equals the certificate's; private objects are found
// only in a logged-in session, so without login count stays 0.
u32 CCryptoki::findPrivateKey(const ZelByteArray& id, CK_ULONG* count, CK_OBJECT_HANDLE* key) {
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE templ[2] = {
        {CKA_CLASS, &cls, sizeof(cls)},
        {CKA_ID, const_cast<u8*>(id.getData()), id.getLength()},
    };
    *count = 0;
    *key = CK_INVALID_HANDLE;
    CK_RV rv = m_functions->C_FindObjectsInit(m_session, templ, 2);
    if (rv != CKR_OK) {
        g_logger.debug(0, kTagSign, "C_FindObjectsInit error: %x", hx(rv));
        return callFailed(kTagSign, "C_FindObjectsInit", rv);
    }
    // Only one handle is asked for: with several keys of the same id, the first the module returns
    // is used.
    rv = m_functions->C_FindObjects(m_session, key, 1, count);
    if (rv != CKR_OK) {
        m_functions->C_FindObjectsFinal(m_session);
        g_logger.debug(0, kTagSign, "C_FindObjects error: %x", hx(rv));
        *count = 0;
        return callFailed(kTagSign, "C_FindObjects", rv);
    }
    // More than the one handle asked for is refused, and the search is still ended first.
    if (*count > 1) {
        const std::string what = "C_FindObjects gave " + std::to_string(*count) + " private keys, at most 1 was asked for";
        m_functions->C_FindObjectsFinal(m_session);
        *count = 0;
        return moduleBrokeRules(kTagSign, what);
    }
    rv = m_functions->C_FindObjectsFinal(m_session);
    if (rv != CKR_OK) {
        g_logger.debug(0, kTagSign, "C_FindObjectsFinal error: %x", hx(rv));
        *count = 0;
        return callFailed(kTagSign, "C_FindObjectsFinal", rv);
    }
    return 0;
}

// Reads CKA_VALUE and CKA_ID in two calls: the first with null buffers only learns their lengths,
// the second fills buffers of those lengths.
u32 CCryptoki::ReadCertificate(CK_OBJECT_HANDLE object, CCertificate** certificate, ZelByteArray& certificateId) {
    *certificate = nullptr;
    if (!m_functions) return static_cast<u32>(CKR_CRYPTOKI_NOT_INITIALIZED);
    CK_ATTRIBUTE templ[2] = {{CKA_VALUE, nullptr, 0}, {CKA_ID, nullptr, 0}};
    CK_RV rv = m_functions->C_GetAttributeValue(m_session, object, templ, 2);
    if (rv != CKR_OK) {
        g_logger.debug(0, kTagGet, "C_GetAttributeValue error %x", hx(rv));
        return callFailed(kTagGet, "C_GetAttributeValue", rv);
    }
    // A certificate object without a CKA_VALUE, or with an empty one, cannot give a certificate
    // and is reported with CKR_ATTRIBUTE_VALUE_INVALID.
    if (unavailable(templ[0].ulValueLen) || templ[0].ulValueLen == 0) {
        g_logger.debug(0, kTagGet, "C_GetAttributeValue error %x", hx(CKR_ATTRIBUTE_VALUE_INVALID));
        return failWith(static_cast<u32>(CKR_ATTRIBUTE_VALUE_INVALID), kTagGet,
                        "PKCS#11 C_GetAttributeValue: the certificate object has no CKA_VALUE "
                        "(CKR_ATTRIBUTE_VALUE_INVALID)");
    }
    // An id the module cannot give is read as empty, and the certificate is then returned with
    // nothing appended to certificateId.
    if (unavailable(templ[1].ulValueLen)) templ[1].ulValueLen = 0;
    if (const u32 code = lengthsBeyondBounds(templ[0].ulValueLen, templ[1].ulValueLen, 0)) return code;
    std::vector<u8> value(templ[0].ulValueLen);
    std::vector<u8> id(templ[1].ulValueLen);
    templ[0].pValue = value.data();
    templ[1].pValue = id.empty() ? nullptr : id.data();
    // With no id only the first attribute, CKA_VALUE, is asked for a second time.
    rv = m_functions->C_GetAttributeValue(m_session, object, templ, id.empty() ? 1 : 2);
    if (rv != CKR_OK) {
        g_logger.debug(0, kTagGet, "C_GetAttributeValue2 error %x", hx(rv));
        return callFailed(kTagGet, "C_GetAttributeValue", rv);
    }
    // The second call may report less than the first, never more: a larger length would describe
    // bytes beyond the buffer.
    if (templ[0].ulValueLen > value.size()) return lengthBeyondBuffer("CKA_VALUE", templ[0].ulValueLen, value.size());
    if (!id.empty() && templ[1].ulValueLen > id.size())
        return lengthBeyondBuffer("CKA_ID", templ[1].ulValueLen, id.size());
    CCertificate* cert = certificateFrom(value.data(), templ[0].ulValueLen);
    if (!cert) {
        g_logger.debug(0, kTagGet, "C_GetAttributeValue2 error %x", hx(VANTOR_ERROR_INVALID_FILE));
        return notACertificate();
    }
    // Appended only after the certificate parsed, so a failure leaves certificateId as the caller
    // passed it.
    if (!id.empty()) certificateId.append(id.data(), static_cast<u32>(templ[1].ulValueLen));
    *certificate = cert;
    return 0;
}

u32 CCryptoki::GetCertificate(const char* alias, CCertificate** certificate, ZelByteArray& certificateId) {
    *certificate = nullptr;
    // A null alias is treated as "", the automatic choice.
    if (!alias) alias = "";
    g_logger.debug(0, kTagGet, "Alias: %s", alias);
    if (!m_functions) return static_cast<u32>(CKR_CRYPTOKI_NOT_INITIALIZED);
    u32 step = 0;

    // An alias selects the first certificate object whose CKA_LABEL equals it; no private key is
    // looked for on this path.
    if (alias[0] != '\0') {
        g_logger.debug(0, kTagGet, "Alias: %s", alias);
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        CK_ULONG count = 0;
        u32 code = findCertificates(alias, &object, 1, &count, &step);
        if (code != 0) return code;
        if (count == 0)
            return failWith(VANTOR_ERROR_CERT_NOT_FOUND, kTagGet, "no certificate labelled \"%s\" on the token", alias);
        return ReadCertificate(object, certificate, certificateId);
    }

    // Automatic choice: the first valid qualified certificate with a key,
    // else the first valid one with a key and nonRepudiation.
    g_logger.debug(0, kTagGet, "%s", "Alias not set");
    CK_OBJECT_HANDLE objects[kMaxChoice];
    CK_ULONG count = 0;
    u32 code = findCertificates(nullptr, objects, kMaxChoice, &count, &step);
    if (code != 0) {
        // Step names by failedStep; entry 0 is never logged, since findCertificates sets a step on
        // each of its failures.
        static const char* const kLines[] = {"", "C_FindObjectsInit %x", "C_FindObjects %x", "C_FindObjectsFinal %x"};
        g_logger.debug(0, kTagGet, kLines[step], code);
        return code;
    }
    if (count == 0) return failWith(VANTOR_ERROR_CERT_NOT_FOUND, kTagGet, "no certificate on the token");
    g_logger.debug(0, kTagGet, "count: %d", static_cast<int>(count));

    // Parallel to ids: candidates[i] and ids[i] belong to the same certificate object, which has a
    // private key.
    std::vector<std::unique_ptr<CCertificate>> candidates;
    std::vector<ZelByteArray> ids;
    int chosen = -1;
    // Reading stops at the first valid qualified certificate with a key; any read or key-search
    // failure ends the whole choice with that code.
    for (CK_ULONG i = 0; i < count && chosen < 0; ++i) {
        g_logger.debug(0, kTagGet, "i: %d", static_cast<int>(i));
        CCertificate* read = nullptr;
        ZelByteArray id;
        code = ReadCertificate(objects[i], &read, id);
        if (code != 0) {
            g_logger.debug(0, kTagGet, "GetCertificate error %x", code);
            return code;
        }
        std::unique_ptr<CCertificate> cert(read);
        CK_ULONG keys = 0;
        CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
        code = findPrivateKey(id, &keys, &key);
        if (code != 0) return code;
        // A certificate without a private key of its CKA_ID is dropped here and is never chosen.
        if (keys == 0) continue;
        bool valid = cert->isValid();
        bool qualified = valid && cert->isQualified();
        candidates.push_back(std::move(cert));
        ids.push_back(id);
        if (valid) g_logger.debug(0, kTagGet, "%s", "Valid");
        if (qualified) chosen = static_cast<int>(candidates.size()) - 1;
    }
    // Second pass, only when no qualified certificate was found: the first candidate that is valid
    // and for non-repudiation. With A (valid, nonRepudiation) read before B (valid, qualified),
    // the first pass picks B; without B, this pass picks A.
    for (size_t i = 0; chosen < 0 && i < candidates.size(); ++i) {
        if (candidates[i]->isValid() && candidates[i]->isNonRepudiation()) chosen = static_cast<int>(i);
    }
    if (chosen < 0)
        return failWith(VANTOR_ERROR_CERT_NOT_FOUND, kTagGet,
                        "no certificate on the token that is valid now, has its private key (visible after login) "
                        "and is qualified or for non-repudiation (%d with a key)",
                        static_cast<int>(candidates.size()));
    certificateId.append(ids[chosen]);
    *certificate = candidates[chosen].release();
    g_logger.debug(0, kTagGet, "%s", "certificate found");
    return 0;
}

u32 CCryptoki::Sign(const ZelByteArray& data, const ZelByteArray& certificateId, u32 mechanism,
                    ZelByteArray& signature) {
    g_logger.debug(0, "--> CCryptoki::Sign", "algo: %d", static_cast<int>(mechanism));
    g_logger.debug(0, kTagSign, "OpenSession slot: %x, session :%x", hx(m_slot), hx(m_session));
    // Needs an attached module and, for private keys to be found, a logged-in session.
    if (!m_functions) return static_cast<u32>(CKR_CRYPTOKI_NOT_INITIALIZED);
    CK_ULONG keys = 0;
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    u32 code = findPrivateKey(certificateId, &keys, &key);
    if (code != 0) return code;
    g_logger.debug(0, kTagSign, "ulCount: %d, hObject: %x", static_cast<int>(keys), hx(key));
    if (keys == 0) {
        g_logger.debug(0, kTagSign, "%s", "No Private key found");
        return failWith(VANTOR_ERROR_NO_PRIVATE_KEY, kTagSign,
                        "the token holds no private key for the signer certificate (no key with its CKA_ID %s)",
                        hexText(certificateId).c_str());
    }
    g_logger.debug(0, kTagSign, "OpenSession algo: %x, session :%x, hObject: %x", mechanism, hx(m_session), hx(key));
    // The mechanism takes no parameter; for CKM_RSA_PKCS the data is the DER DigestInfo the caller
    // built.
    CK_MECHANISM mech = {mechanism, nullptr, 0};
    CK_RV rv = m_functions->C_SignInit(m_session, &mech, key);
    if (rv != CKR_OK) {
        g_logger.debug(0, kTagSign, "C_SignInit error: %x", hx(rv));
        return callFailed(kTagSign, "C_SignInit", rv);
    }
    // Copied because C_Sign takes a non-const pointer to the data.
    std::vector<u8> in(data.getData(), data.getData() + data.getLength());
    CK_ULONG length = 0;
    // A null output buffer only asks the length of the signature; by PKCS#11 this does not end the
    // signing operation, so the second C_Sign below completes it.
    rv = m_functions->C_Sign(m_session, in.empty() ? nullptr : in.data(), in.size(), nullptr, &length);
    if (rv != CKR_OK) {
        g_logger.debug(0, kTagSign, "C_Sign error: %x", hx(rv));
        return callFailed(kTagSign, "C_Sign", rv);
    }
    if (unavailable(length))
        return moduleBrokeRules(kTagSign, "C_Sign gave no length for the signature (CK_UNAVAILABLE_INFORMATION)");
    // A length beyond 64 kB is refused before any buffer of that size is made.
    if (length > kMaxShortLength)
        return failWith(VANTOR_ERROR_INVALID_FILE, kTagSign,
                        "PKCS#11 C_Sign: a signature of %lu bytes, beyond the %lu an RSA key gives", length,
                        kMaxShortLength);
    // At least one byte, so the buffer has a pointer to pass even if the module reported a length
    // of 0.
    std::vector<u8> out(length ? length : 1);
    rv = m_functions->C_Sign(m_session, in.empty() ? nullptr : in.data(), in.size(), out.data(), &length);
    if (rv != CKR_OK) {
        g_logger.debug(0, kTagSign, "C_Sign 2 error: %x", hx(rv));
        return callFailed(kTagSign, "C_Sign", rv);
    }
    if (length > out.size())
        return moduleBrokeRules(kTagSign, "C_Sign wrote a signature of " + std::to_string(length) +
                                              " bytes into the buffer of " + std::to_string(out.size()) +
                                              " it sized itself");
    signature.append(out.data(), static_cast<u32>(length));
    return 0;
}

// Reads value, label and id with the same two-call pattern as ReadCertificate, then fills the
// record's text fields and a copy of the DER certificate.
u32 CCryptoki::fillRecord(CK_OBJECT_HANDLE object, CertRecord* record) {
    CK_ATTRIBUTE templ[3] = {{CKA_VALUE, nullptr, 0}, {CKA_LABEL, nullptr, 0}, {CKA_ID, nullptr, 0}};
    CK_RV rv = m_functions->C_GetAttributeValue(m_session, object, templ, 3);
    if (rv != CKR_OK) return callFailed(kTagGet, "C_GetAttributeValue", rv);
    if (unavailable(templ[0].ulValueLen) || templ[0].ulValueLen == 0)
        return failWith(static_cast<u32>(CKR_ATTRIBUTE_VALUE_INVALID), kTagGet,
                        "PKCS#11 C_GetAttributeValue: the certificate object has no CKA_VALUE "
                        "(CKR_ATTRIBUTE_VALUE_INVALID)");
    // A label or id the module cannot give is read as empty.
    if (unavailable(templ[1].ulValueLen)) templ[1].ulValueLen = 0;
    if (unavailable(templ[2].ulValueLen)) templ[2].ulValueLen = 0;
    if (const u32 code = lengthsBeyondBounds(templ[0].ulValueLen, templ[2].ulValueLen, templ[1].ulValueLen))
        return code;
    std::vector<u8> value(templ[0].ulValueLen);
    // One byte more than the reported length, already zero, so the label and id stay ended by a
    // NUL.
    std::vector<u8> label(templ[1].ulValueLen + 1, 0);
    std::vector<u8> id(templ[2].ulValueLen + 1, 0);
    templ[0].pValue = value.data();
    templ[1].pValue = label.data();
    templ[2].pValue = id.data();
    rv = m_functions->C_GetAttributeValue(m_session, object, templ, 3);
    if (rv != CKR_OK) return callFailed(kTagGet, "C_GetAttributeValue", rv);
    // label and id have one byte more than the module asked for: their NUL.
    if (templ[0].ulValueLen > value.size()) return lengthBeyondBuffer("CKA_VALUE", templ[0].ulValueLen, value.size());
    // A length equal to the buffer size would overwrite the NUL byte: with a first length of 5 the
    // buffer holds 6 bytes, and a second length of 6 is refused.
    if (templ[1].ulValueLen >= label.size())
        return lengthBeyondBuffer("CKA_LABEL", templ[1].ulValueLen, label.size() - 1);
    if (templ[2].ulValueLen >= id.size()) return lengthBeyondBuffer("CKA_ID", templ[2].ulValueLen, id.size() - 1);

    std::unique_ptr<CCertificate> cert(certificateFrom(value.data(), templ[0].ulValueLen));
    if (!cert) return notACertificate();
    // Reading the subject, issuer, serial or dates may throw; that is reported as a certificate
    // that cannot be read, not passed to the caller.
    try {
        copyText(record->label, sizeof(record->label), label.data(), templ[1].ulValueLen);
        ZelByteArray text;
        cert->getSubject().getNameAsString(text);
        copyText(record->subject, sizeof(record->subject), text.getData(), std::strlen(reinterpret_cast<const char*>(text.getData())));
        text.clear();
        cert->getIssuer().getNameAsString(text);
        copyText(record->issuer, sizeof(record->issuer), text.getData(), std::strlen(reinterpret_cast<const char*>(text.getData())));
        ZelByteArray serial(cert->getSerialNumber().value.bytes());
        const char* hex = serial.toHexString();
        copyText(record->serial, sizeof(record->serial), hex, std::strlen(hex));
        // getTime writes each date as text into its record field, bounded by that field's size.
        cert->getNotAfter().getTime(record->certNotAfter, sizeof(record->certNotAfter));
        cert->getNotBefore().getTime(record->certNotBefore, sizeof(record->certNotBefore));
    } catch (...) {
        return notACertificate();
    }
    // The DER copy belongs to the record; it is set only after every text field is filled.
    record->certificate = static_cast<uint8_t*>(std::malloc(templ[0].ulValueLen));
    if (!record->certificate) return VANTOR_ERROR_GENERIC;
    std::memcpy(record->certificate, value.data(), templ[0].ulValueLen);
    record->certificateLength = static_cast<int32_t>(templ[0].ulValueLen);
    return 0;
}

// Lists at most kMaxListed certificate objects; on success the list holds the calloc'd array and
// each record's malloc'd certificate.
u32 CCryptoki::GetCertificates(CertList* list) {
    g_logger.debug(0, "CCryptoki::GetCertificates", "%s", "");
    if (!list) return VANTOR_ERROR_GENERIC;
    if (!m_functions) return static_cast<u32>(CKR_CRYPTOKI_NOT_INITIALIZED);
    CK_OBJECT_HANDLE objects[kMaxListed];
    CK_ULONG count = 0;
    u32 step = 0;
    u32 code = findCertificates(nullptr, objects, kMaxListed, &count, &step);
    if (code != 0) return code;
    if (count == 0) return failWith(VANTOR_ERROR_CERT_NOT_FOUND, kTagGet, "no certificate on the token");
    g_logger.debug(0, kTagGet, "count: %d", static_cast<int>(count));
    // calloc zeroes every record, so a record not yet filled holds a null certificate pointer.
    CertRecord* records = static_cast<CertRecord*>(std::calloc(count, sizeof(CertRecord)));
    if (!records) return VANTOR_ERROR_GENERIC;
    for (CK_ULONG i = 0; i < count; ++i) {
        g_logger.debug(0, kTagGet, "i: %d", static_cast<int>(i));
        code = fillRecord(objects[i], &records[i]);
        if (code != 0) {
            // Frees the certificates up to the failed record; free of a null pointer does nothing,
            // and the failed record's is still null.
            for (CK_ULONG j = 0; j <= i; ++j) std::free(records[j].certificate);
            std::free(records);
            list->records = nullptr;
            list->count = 0;
            return code;
        }
    }
    list->records = records;
    list->count = static_cast<int32_t>(count);
    return 0;
}

// Loads and attaches the module, stopping at the first failure; the code is returned in each case.
u32 attachModule(CCryptoki& signer, const char* module, const char* tag) {
    // Marks the failures reported so far, so the line below is written only when LoadModule or
    // Attach returned a code without one, such as a CK_RV from C_Initialize.
    ZelFailureMark mark;
    u32 code = signer.LoadModule(module);
    if (code == 0) code = signer.Attach();
    if (code != 0 && !mark.reported())
        failWith(code, tag, "PKCS#11 module %s cannot be initialised: %s", module, CCryptoki::ResultName(code));
    return code;
}

// Signer over a PKCS#11 (Cryptoki 2.x) token whose vendor module is loaded
// at run time.
//
// Signing:  LoadModule (or SetModule), Attach, OpenSession(slot index),
//           Login(PIN), then GetCertificate, Sign, Logout; the destructor
//           does what Logout left.
// Listing:  LoadModule, Attach, OpenSession, GetCertificates, CloseSession,
//           destructor.
// Results are 0, a VANTOR_ERROR_* code, or the module's CK_RV unchanged.
// Nothing throws.
#pragma once

#include <mutex>
#include <string>

#include <p11-kit/pkcs11.h>

#include "service/signers/CBaseSigner.h"
#include "vantor.h"

class CCryptoki : public CBaseSigner {
public:
    // PKCS#11 v2.40 §5.4, §5.6: a module's initialisation and a token's
    // login belong to the whole process, shared by all its sessions, so one
    // user's C_Finalize or C_Logout would end another's signing. Whoever
    // uses a module takes this turn first, for the whole of its use (from
    // LoadModule to after Logout): one token user at a time in the process.
    static std::unique_lock<std::mutex> TakeTurn();

    CCryptoki() = default;
    ~CCryptoki() override;
    CCryptoki(const CCryptoki&) = delete;
    CCryptoki& operator=(const CCryptoki&) = delete;

    // dlopen of the module path; the handle is kept and closed by Logout or
    // the destructor. A module that cannot be loaded gives
    // VANTOR_ERROR_FILE_NOT_FOUND, with dlerror()'s text in the log.
    u32 LoadModule(const char* path);
    // Takes over a handle from dlopen (closed by Logout or the destructor).
    void SetModule(void* handle) { m_module = handle; }

    // C_GetFunctionList and C_Initialize (OS locking). A module without
    // C_GetFunctionList, or whose function list has a NULL entry for a
    // function this signer calls, gives VANTOR_ERROR_INVALID_FILE; a module the host
    // has already initialised is accepted, and is then not finalised by us.
    u32 Attach();
    // Opens a read/write session on the token-present slot at index (-1: the
    // first). Does nothing while a session is open. No token-present slot,
    // or an index beyond the list: CKR_SLOT_ID_INVALID. Every failure
    // writes its one line, naming the module and the slot index.
    u32 OpenSession(int32_t slotIndex);
    // C_Login as CKU_USER; opens a session on the first slot when none is
    // open. The result is the module's CK_RV (CKR_PIN_INCORRECT, ...).
    u32 Login(const char* pin);
    u32 CloseSession();

    // The name of a PKCS#11 return value (CKR_PIN_INCORRECT, ...), for the
    // failure lines; "a return value of the module" for one it does not know.
    static const char* ResultName(u32 rv);

    u32 GetCertificate(const char* alias, CCertificate** certificate, ZelByteArray& certificateId) override;
    u32 Sign(const ZelByteArray& data, const ZelByteArray& certificateId, u32 mechanism,
             ZelByteArray& signature) override;
    // C_Logout, C_Finalize (only when our C_Initialize did the
    // initialisation) and dlclose; then nothing is left to do.
    u32 Logout() override;

    // Reads a certificate object: a new certificate from CKA_VALUE (owned by
    // the caller) and its CKA_ID appended to certificateId.
    u32 ReadCertificate(CK_OBJECT_HANDLE object, CCertificate** certificate, ZelByteArray& certificateId);

    // Lists the token's certificate objects (at most 40) into list: records
    // allocated with calloc, certificate bytes with malloc (released by
    // vantor_sign_freecertificates). No certificate object:
    // VANTOR_ERROR_CERT_NOT_FOUND. On failure the list is left empty.
    virtual u32 GetCertificates(CertList* list);

private:
    // Private key whose CKA_ID is id: *count 0 or 1, *key its handle.
    u32 findPrivateKey(const ZelByteArray& id, CK_ULONG* count, CK_OBJECT_HANDLE* key);
    // Certificate objects (CKA_LABEL = label when given), at most max.
    u32 findCertificates(const char* label, CK_OBJECT_HANDLE* objects, CK_ULONG max, CK_ULONG* count,
                         u32* failedStep);
    u32 fillRecord(CK_OBJECT_HANDLE object, CertRecord* record);

    std::string m_path;  // as LoadModule was given it, for the failure lines
    CK_C_GetFunctionList m_entry = nullptr;
    CK_FUNCTION_LIST_PTR m_functions = nullptr;
    void* m_module = nullptr;
    bool m_initialized = false;  // our C_Initialize did the initialisation
    CK_SESSION_HANDLE m_session = 0;
    CK_SLOT_ID m_slot = static_cast<CK_SLOT_ID>(-1);
};

// The step a signing and a certificate listing share, writing the
// failure's one line with tag: loading and attaching the module (a line the
// module loader wrote already is not repeated).
u32 attachModule(CCryptoki& signer, const char* module, const char* tag);


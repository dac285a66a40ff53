/* A PKCS#11 module for the tests: SoftHSM2 (VANTOR_SOFTHSM_MODULE) behind
 * a function list of its own, one of whose calls goes wrong as the
 * environment variable VANTOR_P11_FAULT says, read at every call:
 *
 *   FUNCTION=rv           the call returns CKR_DEVICE_ERROR (0x30) without
 *                         reaching SoftHSM2 (C_GetSlotList, C_OpenSession,
 *                         C_CloseSession, C_Login, C_FindObjectsInit,
 *                         C_FindObjects, C_FindObjectsFinal,
 *                         C_GetAttributeValue, C_SignInit, C_Sign)
 *   C_GetSlotList=count   one slot more than the room it was given
 *   C_FindObjects=count   one object more than asked for
 *   C_FindObjects=all     (CK_ULONG)-1 objects
 *   C_GetAttributeValue=huge     lengths of 2^40 bytes when asked for them
 *   C_GetAttributeValue=length   a value's length 100 bytes beyond the
 *                                buffer it is written into
 *   C_GetAttributeValue=garbage  CKA_VALUE filled with 'A's
 *   C_Sign=unavailable    CK_UNAVAILABLE_INFORMATION as the signature length
 *   C_Sign=huge           a signature length of 2^30 bytes
 *   C_Sign=length         a signature length 100 bytes beyond the buffer
 *   C_GetFunctionList=null  the entries a signer calls to sign and to list
 *                         certificates (C_SignInit, C_Sign,
 *                         C_GetAttributeValue) set to NULL, as a module
 *                         that does not implement them may leave them
 *                         (PKCS#11 v2.40 §5.1 lets it point them at a
 *                         function returning CKR_FUNCTION_NOT_SUPPORTED,
 *                         and some set NULL)
 *
 * The answers break PKCS#11 only in what they report: nothing is written
 * beyond a buffer the caller gave. Without the variable every call goes
 * to SoftHSM2 unchanged. */
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <p11-kit/pkcs11.h>

static CK_FUNCTION_LIST list;
static CK_FUNCTION_LIST_PTR real;

/* The fault asked for this function ("rv", "count", ...), or NULL. */
static const char* fault(const char* function) {
    const char* spec = getenv("VANTOR_P11_FAULT");
    size_t n = strlen(function);
    if (!spec || strncmp(spec, function, n) != 0 || spec[n] != '=') return NULL;
    return spec + n + 1;
}

static int is(const char* kind, const char* wanted) { return kind && strcmp(kind, wanted) == 0; }

static CK_RV GetSlotList(CK_BBOOL present, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count) {
    const char* kind = fault("C_GetSlotList");
    if (is(kind, "rv")) return CKR_DEVICE_ERROR;
    CK_ULONG room = *count;
    CK_RV rv = real->C_GetSlotList(present, slots, count);
    if (rv == CKR_OK && slots && is(kind, "count")) *count = room + 1;
    return rv;
}

static CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR app, CK_NOTIFY notify,
                         CK_SESSION_HANDLE_PTR session) {
    if (is(fault("C_OpenSession"), "rv")) return CKR_DEVICE_ERROR;
    return real->C_OpenSession(slot, flags, app, notify, session);
}

static CK_RV CloseSession(CK_SESSION_HANDLE session) {
    if (is(fault("C_CloseSession"), "rv")) return CKR_DEVICE_ERROR;
    return real->C_CloseSession(session);
}

static CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    if (is(fault("C_Login"), "rv")) return CKR_DEVICE_ERROR;
    return real->C_Login(session, user, pin, length);
}

static CK_RV FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR templ, CK_ULONG count) {
    if (is(fault("C_FindObjectsInit"), "rv")) return CKR_DEVICE_ERROR;
    return real->C_FindObjectsInit(session, templ, count);
}

static CK_RV FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects, CK_ULONG max,
                         CK_ULONG_PTR count) {
    const char* kind = fault("C_FindObjects");
    if (is(kind, "rv")) return CKR_DEVICE_ERROR;
    CK_RV rv = real->C_FindObjects(session, objects, max, count);
    if (rv == CKR_OK && is(kind, "count")) *count = max + 1;
    if (rv == CKR_OK && is(kind, "all")) *count = (CK_ULONG)-1;
    return rv;
}

static CK_RV FindObjectsFinal(CK_SESSION_HANDLE session) {
    if (is(fault("C_FindObjectsFinal"), "rv")) return CKR_DEVICE_ERROR;
    return real->C_FindObjectsFinal(session);
}

static CK_RV GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                               CK_ULONG count) {
    const char* kind = fault("C_GetAttributeValue");
    if (is(kind, "rv")) return CKR_DEVICE_ERROR;
    CK_RV rv = real->C_GetAttributeValue(session, object, templ, count);
    if (rv != CKR_OK) return rv;
    for (CK_ULONG i = 0; i < count; ++i) {
        if (is(kind, "huge") && !templ[i].pValue) templ[i].ulValueLen = (CK_ULONG)1 << 40;
        if (is(kind, "length") && templ[i].pValue) templ[i].ulValueLen += 100;
        if (is(kind, "garbage") && templ[i].pValue && templ[i].type == CKA_VALUE)
            memset(templ[i].pValue, 'A', templ[i].ulValueLen);
    }
    return rv;
}

static CK_RV SignInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    if (is(fault("C_SignInit"), "rv")) return CKR_DEVICE_ERROR;
    return real->C_SignInit(session, mechanism, key);
}

static CK_RV Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
                  CK_ULONG_PTR signatureLength) {
    const char* kind = fault("C_Sign");
    if (is(kind, "rv")) return CKR_DEVICE_ERROR;
    CK_RV rv = real->C_Sign(session, data, length, signature, signatureLength);
    if (rv != CKR_OK) return rv;
    if (!signature && is(kind, "unavailable")) *signatureLength = CK_UNAVAILABLE_INFORMATION;
    if (!signature && is(kind, "huge")) *signatureLength = (CK_ULONG)1 << 30;
    if (signature && is(kind, "length")) *signatureLength += 100;
    return rv;
}

/* Exported whatever the build's default visibility. */
__attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR out) {
    static void* softhsm;
    if (!out) return CKR_ARGUMENTS_BAD;
    if (!softhsm) softhsm = dlopen(VANTOR_SOFTHSM_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!softhsm) return CKR_GENERAL_ERROR;
    CK_C_GetFunctionList entry = (CK_C_GetFunctionList)dlsym(softhsm, "C_GetFunctionList");
    if (!entry || entry(&real) != CKR_OK || !real) return CKR_GENERAL_ERROR;
    memcpy(&list, real, sizeof list);
    list.C_GetSlotList = GetSlotList;
    list.C_OpenSession = OpenSession;
    list.C_CloseSession = CloseSession;
    list.C_Login = Login;
    list.C_FindObjectsInit = FindObjectsInit;
    list.C_FindObjects = FindObjects;
    list.C_FindObjectsFinal = FindObjectsFinal;
    list.C_GetAttributeValue = GetAttributeValue;
    list.C_SignInit = SignInit;
    list.C_Sign = Sign;
    if (is(fault("C_GetFunctionList"), "null")) {
        list.C_SignInit = NULL;
        list.C_Sign = NULL;
        list.C_GetAttributeValue = NULL;
    }
    *out = &list;
    return CKR_OK;
}

/* A PKCS#11 module for the tests: SoftHSM2's function list, copied, with
 * the entries a signer calls to sign and to list certificates (C_SignInit,
 * C_Sign, C_GetAttributeValue) set to NULL, as a module that does not
 * implement them may leave them (PKCS#11 v2.40 §5.1 lets it point them at a
 * function returning CKR_FUNCTION_NOT_SUPPORTED, and some set NULL).
 * Everything else goes to SoftHSM2 (VANTOR_SOFTHSM_MODULE). */
#include <dlfcn.h>
#include <string.h>

#include <p11-kit/pkcs11.h>

static CK_FUNCTION_LIST list;

/* Exported whatever the build's default visibility. */
__attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR out) {
    static void* softhsm;
    if (!out) return CKR_ARGUMENTS_BAD;
    if (!softhsm) softhsm = dlopen(VANTOR_SOFTHSM_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!softhsm) return CKR_GENERAL_ERROR;
    CK_C_GetFunctionList entry = (CK_C_GetFunctionList)dlsym(softhsm, "C_GetFunctionList");
    CK_FUNCTION_LIST_PTR real = NULL;
    if (!entry || entry(&real) != CKR_OK || !real) return CKR_GENERAL_ERROR;
    memcpy(&list, real, sizeof list);
    list.C_SignInit = NULL;
    list.C_Sign = NULL;
    list.C_GetAttributeValue = NULL;
    *out = &list;
    return CKR_OK;
}

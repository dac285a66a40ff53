// The native side of com.halvex.jvantor.VantorWrapper: one JNI function per
// native method, each converting its arguments, calling the exported
// function of the same name and converting the result back.
//
// A context travels to Java as a long holding the pointer's value; every
// result code as a long, the 32-bit code sign-extended, so that 0x84000005
// arrives as a negative number. The class or object argument is not used:
// the methods may be declared static or not.
#ifdef VANTOR_HAVE_JNI

#include <jni.h>
#include <string.h>  // explicit_bzero

#include <cstdint>

#include "foundation/ZelLogger.h"
#include "service/barrier.h"
#include "vantor.h"

namespace {

jlong codeToJava(uint32_t code) { return static_cast<jlong>(static_cast<int32_t>(code)); }

// Through intptr_t, so that a 32-bit pointer is sign-extended into the long
// and comes back as the same pointer.
template <typename Ctx>
jlong contextToJava(Ctx* ctx) {
    return static_cast<jlong>(reinterpret_cast<intptr_t>(ctx));
}

template <typename Ctx>
Ctx* contextFromJava(jlong value) {
    return reinterpret_cast<Ctx*>(static_cast<intptr_t>(value));
}

// The modified UTF-8 bytes of a String (JNI specification, "Modified UTF-8
// Strings"), held from GetStringUTFChars until ReleaseStringUTFChars. The
// text may be a PIN or a password, so a copy the JVM made for us is wiped
// before it goes back to the JVM's heap. get() is null for a null String and
// when GetStringUTFChars failed; its OutOfMemoryError is cleared, because
// the caller receives a result code instead and no exception may be left
// pending when the native method returns.
class UtfChars {
public:
    UtfChars(JNIEnv* env, jstring string) : m_env(env), m_string(string) {
        if (!string) return;
        m_chars = env->GetStringUTFChars(string, &m_isCopy);
        if (!m_chars && env->ExceptionCheck()) env->ExceptionClear();
    }
    ~UtfChars() {
        if (!m_chars) return;
        if (m_isCopy) explicit_bzero(const_cast<char*>(m_chars), strlen(m_chars));
        m_env->ReleaseStringUTFChars(m_string, m_chars);
    }
    UtfChars(const UtfChars&) = delete;
    UtfChars& operator=(const UtfChars&) = delete;

    const char* get() const { return m_chars; }

private:
    JNIEnv* m_env;
    jstring m_string;
    const char* m_chars = nullptr;
    jboolean m_isCopy = JNI_FALSE;
};

// A string setter: the whole text reaches the C setter, which stores it by
// its own rules (a path or address that does not fit its field is refused,
// other texts are cut to fit). A String that cannot be read is refused with
// VANTOR_ERROR_GENERIC, like any other failure at the boundary.
template <typename Set>
jlong setString(JNIEnv* env, const char* name, jint option, jstring value, Set&& set) {
    return codeToJava(barrier([&]() -> uint32_t {
        UtfChars text(env, value);
        if (!text.get()) {
            g_logger.error(0, name, "Option: %d, Error: %x (no text: null String or out of memory)",
                           static_cast<int>(option), VANTOR_ERROR_GENERIC);
            return VANTOR_ERROR_GENERIC;
        }
        return set(text.get());
    }));
}

// An init function: its context, or 0 when it failed.
template <typename Ctx>
jlong initContext(Ctx* (*init)()) {
    jlong context = 0;
    barrier([&] {
        context = contextToJava(init());
        return 0u;
    });
    return context;
}

// A working or cleanup function of a context.
template <typename Ctx>
jlong callOnContext(jlong context, uint32_t (*function)(Ctx*)) {
    return codeToJava(barrier([&] { return function(contextFromJava<Ctx>(context)); }));
}

template <typename Ctx>
jlong setContextInt(jlong context, jint option, jint value, uint32_t (*setter)(Ctx*, int32_t, int32_t)) {
    return codeToJava(barrier([&] { return setter(contextFromJava<Ctx>(context), option, value); }));
}

template <typename Ctx>
jlong setContextString(JNIEnv* env, const char* name, jlong context, jint option, jstring value,
                       uint32_t (*setter)(Ctx*, int32_t, const char*)) {
    return setString(env, name, option, value,
                     [&](const char* text) { return setter(contextFromJava<Ctx>(context), option, text); });
}

// The record vantor_verify_verify fills, released on every path: a flow may
// hang signer records from it and still return a non-zero code.
class OwnedVerifyResult {
public:
    OwnedVerifyResult() = default;
    ~OwnedVerifyResult() { vantor_verify_cleanup_result(&m_result); }
    OwnedVerifyResult(const OwnedVerifyResult&) = delete;
    OwnedVerifyResult& operator=(const OwnedVerifyResult&) = delete;

    VerifyResult* get() { return &m_result; }

private:
    VerifyResult m_result{};
};

// Java receives only the result code; the records stay inside. A report
// file named on the context is the way to the details.
uint32_t verifyWithOwnRecord(VerifyContext* ctx) {
    OwnedVerifyResult result;
    return vantor_verify_verify(ctx, result.get());
}

}  // namespace

extern "C" {

// ---- Global family ----

JNIEXPORT jlong JNICALL Java_com_halvex_jvantor_VantorWrapper_vantor_1set_1string(JNIEnv* env, jclass, jint option,
                                                                                  jstring value) {
    return setString(env, "vantor_set_string", option, value,
                     [&](const char* text) { return vantor_set_string(option, text); });
}

JNIEXPORT jlong JNICALL Java_com_halvex_jvantor_VantorWrapper_vantor_1set_1int(JNIEnv*, jclass, jint option,
                                                                               jint value) {
    return codeToJava(barrier([&] { return vantor_set_int(option, value); }));
}

JNIEXPORT void JNICALL Java_com_halvex_jvantor_VantorWrapper_vantor_1cleanup(JNIEnv*, jclass) {
    barrier([] {
        vantor_cleanup();
        return 0u;
    });
}

// ---- Signing family ----

JNIEXPORT jlong JNICALL Java_com_halvex_jvantor_VantorWrapper_vantor_1sign_1init(JNIEnv*, jclass) {
    return initContext(vantor_sign_init);
}

JNIEXPORT jlong JNICALL Java_com_halvex_jvantor_VantorWrapper_vantor_1sign_1set_1string(JNIEnv* env, jclass,
                                                                                        jlong context, jint option,
                                                                                        jstring value) {
    return setContextString(env, "vantor_sign_set_string", context, option, value, vantor_sign_set_string);
}

JNIEXPORT jlong JNICALL Java_com_halvex_jvantor_VantorWrapper_vantor_1sign_1set_1int(JNIEnv*, jclass, jlong context,
                                                                                     jint option, jint value) {
    return setContextInt(context, option, value, vantor_sign_set_int);
}

JNIEXPORT jlong JNICALL Java_com_halvex_jvantor_VantorWrapper_vantor_1sign_1sign(JNIEnv*, jclass, jlong context) {
    return callOnContext(context, vantor_sign_sign);
}

JNIEXPORT jlong JNICALL Java_com_halvex_jvantor_VantorWrapper_vantor_1sign_1cleanup(JNIEnv*, jclass,
                                                                                    jlong context) {
    return callOnContext(context, vantor_sign_cleanup);
}

// ---- Verification family ----

JNIEXPORT jlong JNICALL Java_com_halvex_jvantor_VantorWrapper_vantor_1verify_1init(JNIEnv*, jclass) {
    return initContext(vantor_verify_init);
}

JNIEXPORT jlong JNICALL Java_com_halvex_jvantor_VantorWrapper_vantor_1verify_1set_1string(JNIEnv* env, jclass,
                                                                                          jlong context,
                                                                                          jint option,
                                                                                          jstring value) {
    return setContextString(env, "vantor_verify_set_string", context, option, value, vantor_verify_set_string);
}

JNIEXPORT jlong JNICALL Java_com_halvex_jvantor_VantorWrapper_vantor_1verify_1set_1int(JNIEnv*, jclass,
                                                                                       jlong context, jint option,
                                                                                       jint value) {
    return setContextInt(context, option, value, vantor_verify_set_int);
}

JNIEXPORT jlong JNICALL Java_com_halvex_jvantor_VantorWrapper_vantor_1verify_1verify(JNIEnv*, jclass,
                                                                                     jlong context) {
    return callOnContext(context, verifyWithOwnRecord);
}

// vantor_verify_verify has already released its record; there is nothing
// of Java's to release.
JNIEXPORT jlong JNICALL Java_com_halvex_jvantor_VantorWrapper_vantor_1verify_1cleanup_1result(JNIEnv*, jclass,
                                                                                              jint) {
    return 0;
}

JNIEXPORT jlong JNICALL Java_com_halvex_jvantor_VantorWrapper_vantor_1verify_1cleanup(JNIEnv*, jclass,
                                                                                      jlong context) {
    return callOnContext(context, vantor_verify_cleanup);
}

}  // extern "C"

#endif  // VANTOR_HAVE_JNI

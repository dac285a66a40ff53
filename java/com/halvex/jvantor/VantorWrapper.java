package com.halvex.jvantor;

/**
 * The Java binding of libvantor.so: one native method per exported function
 * of the global, signing and verification families.
 *
 * <p>A context is a long holding the native context's address, from its init
 * method to its cleanup method. Every other method returns the library's
 * 32-bit result code as a long, sign-extended: 0 is success, and a library
 * failure such as 0x84000005 arrives as a negative number, so compare with
 * {@code (int) 0x84000005L} or mask with {@code & 0xFFFFFFFFL}. A null String
 * is refused with 0x84000001. Strings reach the library as modified UTF-8.
 *
 * <p>The library keeps process-wide settings without locking: serialise calls
 * from several threads.
 */
public final class VantorWrapper {
    private VantorWrapper() {}

    /** Loads libvantor.so from the given file (an absolute path). */
    public static void load(String path) {
        System.load(path);
    }

    /** Loads libvantor.so by name from java.library.path. */
    public static void load() {
        System.loadLibrary("vantor");
    }

    public static native long vantor_set_string(int option, String value);

    public static native long vantor_set_int(int option, int value);

    public static native void vantor_cleanup();

    public static native long vantor_sign_init();

    public static native long vantor_sign_set_string(long context, int option, String value);

    public static native long vantor_sign_set_int(long context, int option, int value);

    public static native long vantor_sign_sign(long context);

    public static native long vantor_sign_cleanup(long context);

    public static native long vantor_verify_init();

    public static native long vantor_verify_set_string(long context, int option, String value);

    public static native long vantor_verify_set_int(long context, int option, int value);

    /**
     * Verifies the context's input file and returns only the result code;
     * name a report file (option 8) to get the details as XML.
     */
    public static native long vantor_verify_verify(long context);

    /** Kept for hosts written against the C interface: always 0. */
    public static native long vantor_verify_cleanup_result(int unused);

    public static native long vantor_verify_cleanup(long context);
}

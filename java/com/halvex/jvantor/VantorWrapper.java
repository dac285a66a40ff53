package com.halvex.jvantor;

/**
 * The Java binding of libvantor.so: one native method per exported function
 * of the global, signing and verification families.
 *
 * <p>A context is a long holding the native context's address, from its init
 * method to its cleanup method. Every other method returns the library's
 * 32-bit result code as a long, sign-extended: 0 means the call did its work,
 * and a library failure such as 0x84000005 arrives as a negative number, so
 * compare with {@code (int) 0x84000005L} or mask with {@code & 0xFFFFFFFFL}.
 * The codes each call can return are listed in vantor.h. A null String is
 * refused with 0x84000001. Strings reach the library as modified UTF-8, which
 * is UTF-8 for every character outside U+0000 and the supplementary planes.
 *
 * <p>For a verification, 0 means "processed", not "valid": see
 * {@link #vantor_verify_verify(long)} for how a Java host learns validity.
 *
 * <p>Threads: the methods may be called from several threads at once, each
 * context used by one thread at a time, except {@link #vantor_set_string},
 * {@link #vantor_set_int} and {@link #vantor_cleanup}, which change what
 * every context shares and must run while no other method of this class
 * runs (call them at start-up and shut-down, or guard every call with a
 * {@code ReadWriteLock} whose write lock they take). See "Threads" in
 * vantor.h.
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
     * Verifies the context's input file and returns only the result code.
     *
     * <p>0 means "processed": the file was read and every signature and time
     * stamp in it was checked. It does NOT mean that any of them is valid. A
     * non-zero code means the file could not be verified at all, for example
     * 0x84000005 (no input, unknown type, not a signed file) or 0x84000003 (a
     * detached envelope without its content, option 16).
     *
     * <p>The outcome of the checks reaches Java only through the XML report:
     * name a report file on the context (option 8) before this call and read
     * it afterwards. In it, every signer, countersigner, signatureTimeStamp
     * and timeStamp element holds a status element, OK or KO, and with KO an
     * errorMessage naming the check that failed; a warningMessage after an OK
     * says that the signature does not cover the whole document (for a PDF:
     * the document was changed after that signature). A host takes the
     * document as validly signed when this call returned 0 and the report
     * holds at least one status element and every one of them is OK; when it
     * must also be unchanged since signing, at least one signer element must
     * be without a warningMessage, and for a PDF that must be the last signer
     * element. When the report cannot be written, the call returns 0x84000002
     * instead of 0.
     */
    public static native long vantor_verify_verify(long context);

    /** Kept for hosts written against the C interface: always 0. */
    public static native long vantor_verify_cleanup_result(int unused);

    public static native long vantor_verify_cleanup(long context);
}

import static com.halvex.jvantor.VantorWrapper.*;

import com.halvex.jvantor.VantorWrapper;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.function.LongSupplier;

/**
 * Drives libvantor.so through com.halvex.jvantor.VantorWrapper in a real JVM
 * and checks what a Java host can see: result codes, the library's log and
 * the files it writes. Run by tests/java/test_java_wrapper.cpp, which makes
 * the token and the test PKI first and checks the signed file with openssl.
 *
 *   VantorWrapperTest LIBRARY GROUP ARGS...
 *     options WORKDIR
 *     sign    WORKDIR MODULE PIN CADIR INPUT
 *     memory  VALID.p7m NOCERTS.p7m
 *     pdf     WORKDIR P12 PASSWORD MANIFEST (tests/tools/make_hostile_pdfs.py)
 *
 * Exits 0 when every check of the group passed, 1 when one failed.
 */
public final class VantorWrapperTest {
    static final long OK = 0;
    // Result codes as Java receives them: the 32-bit code sign-extended.
    static final long GENERIC = (int) 0x84000001L;
    static final long FILE_NOT_FOUND = (int) 0x84000002L;
    static final long INVALID_FILE = (int) 0x84000005L;

    static final int OPT_INPUTFILE_TYPE = 9, OPT_P12_FILEPATH = 70, OPT_P12_PASSWORD = 71, FILETYPE_PDF = 2;
    static final int OPT_PKCS11 = 1, OPT_PIN = 3, OPT_CADES = 5, OPT_INPUTFILE = 7, OPT_OUTPUTFILE = 8,
            OPT_LOGLEVEL = 14, OPT_LOGFILE = 15, OPT_CACERT_DIR = 17, OPT_PDF_REASON = 25, OPT_PDF_NAME = 26;

    static final List<String> failures = new ArrayList<>();

    static void check(boolean ok, String what) {
        if (!ok) failures.add(what);
    }

    static void expect(long want, long got, String what) {
        check(want == got, what + ": expected " + want + " (0x" + Long.toHexString(want) + "), got " + got
                + " (0x" + Long.toHexString(got) + ")");
    }

    public static void main(String[] args) throws Exception {
        VantorWrapper.load(args[0]);
        switch (args[1]) {
            case "options": options(Paths.get(args[2])); break;
            case "sign": sign(Paths.get(args[2]), args[3], args[4], args[5], args[6]); break;
            case "memory": memory(args[2], args[3]); break;
            case "pdf": pdf(Paths.get(args[2]), args[3], args[4], Paths.get(args[5])); break;
            default: throw new IllegalArgumentException("unknown group " + args[1]);
        }
        for (String f : failures) System.out.println("FAIL: " + f);
        System.out.println(failures.isEmpty() ? "ok " + args[1] : failures.size() + " failed");
        System.exit(failures.isEmpty() ? 0 : 1);
    }

    // ---- options: strings, refusals and contexts of 0 ----

    static void options(Path work) throws Exception {
        Path log = work.resolve("vantor.log");
        expect(OK, vantor_set_int(OPT_LOGLEVEL, 4), "vantor_set_int log level");
        expect(OK, vantor_set_string(OPT_LOGFILE, log.toString()), "vantor_set_string log file");

        long sign = vantor_sign_init();
        long verify = vantor_verify_init();
        check(sign != 0 && verify != 0, "init returned a context of 0");

        // A text longer than its field reaches the setter whole and is cut
        // there to the field's 259 bytes.
        expect(OK, vantor_sign_set_string(sign, OPT_PDF_REASON, "r".repeat(300)), "300-character reason");
        check(loggedValue(log, "VANTOR_OPT_PDF_REASON").equals("r".repeat(259)),
                "reason not logged as its first 259 characters: " + loggedValue(log, "VANTOR_OPT_PDF_REASON"));

        // Modified UTF-8 (JNI specification): U+0000 as C0 80, a character
        // outside the BMP as its two surrogates of three bytes each. Neither
        // is UTF-8, so the log shows those bytes escaped.
        String name = "Zo\u00e9 \uD83D\uDE00 a\u0000b";
        byte[] utf8Part = {'Z', 'o', (byte) 0xC3, (byte) 0xA9};
        String modifiedUtf8 = new String(utf8Part, StandardCharsets.ISO_8859_1)
            + " \\xED\\xA0\\xBD\\xED\\xB8\\x80 a\\xC0\\x80b";
        expect(OK, vantor_sign_set_string(sign, OPT_PDF_NAME, name), "non-ASCII name");
        check(loggedValue(log, "VANTOR_OPT_PDF_NAME").equals(modifiedUtf8),
                "name did not arrive in modified UTF-8: " + loggedValue(log, "VANTOR_OPT_PDF_NAME"));

        // Paths are never cut: a path that does not fit its 260-byte field is
        // refused by the setter and the field stays empty. The limit is in
        // bytes, so 130 two-byte characters do not fit either.
        String[] paths = {missingP7m(work, 259, "p"), missingP7m(work, 300, "p"), missingP7m(work, 260, "\u00e9")};
        long[] accepted = {OK, GENERIC, GENERIC};
        check(paths[1].length() == 300 && paths[2].length() < 259, "path lengths of the table");
        for (int i = 0; i < paths.length; ++i) {
            String what = "path of " + paths[i].getBytes(StandardCharsets.UTF_8).length + " bytes";
            expect(accepted[i], vantor_set_string(OPT_CACERT_DIR, paths[i]), "vantor_set_string CA dir, " + what);
            expect(accepted[i], vantor_sign_set_string(sign, OPT_INPUTFILE, paths[i]), "sign input, " + what);
            expect(accepted[i], vantor_verify_set_string(verify, OPT_INPUTFILE, paths[i]), "verify input, " + what);
            // A missing file of that name, or no input at all.
            expect(accepted[i] == OK ? FILE_NOT_FOUND : INVALID_FILE, vantor_verify_verify(verify),
                    "verify after " + what);
        }
        expect(INVALID_FILE, vantor_sign_sign(sign), "sign after the refused input");

        // The PIN is logged masked, and no copy of it leaks into the log.
        String pin = "pin-J4va-0815";
        expect(OK, vantor_sign_set_string(sign, OPT_PIN, pin), "PIN");
        check(loggedValue(log, "VANTOR_OPT_PIN").equals("****"), "PIN not masked");

        // A null String is refused without being read; no Java exception is
        // left pending (it would be thrown here, on return from the call).
        expect(GENERIC, vantor_set_string(OPT_CACERT_DIR, null), "vantor_set_string null");
        expect(GENERIC, vantor_sign_set_string(sign, OPT_PDF_REASON, null), "vantor_sign_set_string null");
        expect(GENERIC, vantor_verify_set_string(verify, OPT_INPUTFILE, null), "vantor_verify_set_string null");

        // A context of 0 is the C functions' null context.
        LongSupplier[] nullContext = {
            () -> vantor_sign_set_string(0, OPT_INPUTFILE, "x"), () -> vantor_sign_set_int(0, OPT_CADES, 1),
            () -> vantor_sign_sign(0), () -> vantor_sign_cleanup(0),
            () -> vantor_verify_set_string(0, OPT_INPUTFILE, "x"), () -> vantor_verify_set_int(0, 13, 1),
            () -> vantor_verify_verify(0), () -> vantor_verify_cleanup(0)};
        for (int i = 0; i < nullContext.length; ++i) expect(GENERIC, nullContext[i].getAsLong(), "context 0, call " + i);

        for (int unused : new int[] {0, 1, -1, Integer.MIN_VALUE}) {
            expect(OK, vantor_verify_cleanup_result(unused), "vantor_verify_cleanup_result(" + unused + ")");
        }

        expect(OK, vantor_sign_cleanup(sign), "vantor_sign_cleanup");
        expect(OK, vantor_verify_cleanup(verify), "vantor_verify_cleanup");
        vantor_cleanup();
        check(!new String(Files.readAllBytes(log), StandardCharsets.ISO_8859_1).contains(pin), "PIN in the log");
    }

    // The name of a missing .p7m file in dir, of the given length in bytes,
    // filled with the character fill (one or two bytes in UTF-8).
    static String missingP7m(Path dir, int bytes, String fill) {
        StringBuilder path = new StringBuilder(dir.toString()).append('/');
        int room = bytes - path.length() - ".p7m".length();
        int fillBytes = fill.getBytes(StandardCharsets.UTF_8).length;
        path.append(fill.repeat(room / fillBytes)).append("p".repeat(room % fillBytes)).append(".p7m");
        return path.toString();
    }

    // The value of the last "Option: NAME, Value: ..." line of the log, the
    // bytes as ISO-8859-1 characters.
    static String loggedValue(Path log, String option) throws Exception {
        String marker = "Option: " + option + ", Value: ";
        String text = new String(Files.readAllBytes(log), StandardCharsets.ISO_8859_1);
        int at = text.lastIndexOf(marker);
        if (at < 0) return "(no line for " + option + ")";
        int start = at + marker.length();
        return text.substring(start, text.indexOf('\n', start));
    }

    // ---- sign: a signature with the token, then its verification ----

    static void sign(Path work, String module, String pin, String caDir, String input) throws Exception {
        expect(OK, vantor_set_string(OPT_CACERT_DIR, caDir), "CA dir");
        String output = work.resolve("signed.p7m").toString();
        long sign = vantor_sign_init();
        expect(OK, vantor_sign_set_string(sign, OPT_PKCS11, module), "module");
        expect(OK, vantor_sign_set_string(sign, OPT_PIN, pin), "PIN");
        expect(OK, vantor_sign_set_string(sign, OPT_INPUTFILE, input), "input");
        expect(OK, vantor_sign_set_string(sign, OPT_OUTPUTFILE, output), "output");
        expect(OK, vantor_sign_set_int(sign, OPT_CADES, 1), "CAdES");
        expect(OK, vantor_sign_sign(sign), "vantor_sign_sign");
        expect(OK, vantor_sign_cleanup(sign), "vantor_sign_cleanup");

        Path report = work.resolve("report.xml");
        long verify = vantor_verify_init();
        expect(OK, vantor_verify_set_string(verify, OPT_INPUTFILE, output), "verify input");
        expect(OK, vantor_verify_set_string(verify, OPT_OUTPUTFILE, report.toString()), "report file");
        expect(OK, vantor_verify_verify(verify), "vantor_verify_verify");
        expect(OK, vantor_verify_cleanup(verify), "vantor_verify_cleanup");
        String xml = Files.exists(report) ? Files.readString(report, StandardCharsets.ISO_8859_1) : "";
        check(xml.contains("<signer cadesCompliant=\"true\">") && xml.contains("<status>OK</status>"),
                "report of a good CAdES signature: " + xml);

        // No input file: 0x84000005 arrives as a negative long.
        long empty = vantor_verify_init();
        long code = vantor_verify_verify(empty);
        expect(0xFFFFFFFF84000005L, code, "vantor_verify_verify without input");
        check(code < 0, "0x84000005 not negative");
        expect(OK, vantor_verify_cleanup(empty), "vantor_verify_cleanup");
        vantor_cleanup();
    }

    // ---- pdf: hostile PDFs verified and signed in the JVM ----

    // Each file of the manifest gives the one code it names for verifying
    // and for signing: a file that crashed, held or exhausted the host ends
    // the helper (or is refused) and, signed, leaves no output; a sound one
    // verifies and signs. The JVM runs every row and stays up.
    static void pdf(Path work, String p12, String password, Path manifest) throws Exception {
        Path output = work.resolve("java-signed.pdf");
        int rows = 0;
        for (String line : Files.readAllLines(manifest, StandardCharsets.UTF_8)) {
            if (line.isEmpty() || line.startsWith("#")) continue;
            String[] column = line.split("\t");
            String file = manifest.resolveSibling(column[0]).toString();
            long wantVerify = manifestCode(column[1]), wantSign = manifestCode(column[3]);
            ++rows;

            long verify = vantor_verify_init();
            expect(OK, vantor_verify_set_string(verify, OPT_INPUTFILE, file), "input " + file);
            expect(OK, vantor_verify_set_int(verify, OPT_INPUTFILE_TYPE, FILETYPE_PDF), "type " + file);
            expect(wantVerify, vantor_verify_verify(verify), "verify " + column[0]);
            expect(OK, vantor_verify_cleanup(verify), "vantor_verify_cleanup");

            Files.deleteIfExists(output);
            long sign = vantor_sign_init();
            expect(OK, vantor_sign_set_string(sign, OPT_P12_FILEPATH, p12), "P12");
            expect(OK, vantor_sign_set_string(sign, OPT_P12_PASSWORD, password), "password");
            expect(OK, vantor_sign_set_string(sign, OPT_INPUTFILE, file), "sign input");
            expect(OK, vantor_sign_set_string(sign, OPT_OUTPUTFILE, output.toString()), "sign output");
            expect(OK, vantor_sign_set_int(sign, OPT_INPUTFILE_TYPE, FILETYPE_PDF), "sign type");
            expect(wantSign, vantor_sign_sign(sign), "sign " + column[0]);
            expect(OK, vantor_sign_cleanup(sign), "vantor_sign_cleanup");
            check(Files.exists(output) == (wantSign == OK),
                    "sign " + column[0] + (wantSign == OK ? ": no output" : ": an output was written"));
        }
        check(rows > 20, "only " + rows + " rows in " + manifest);
        vantor_cleanup();
    }

    // A result code as the manifest writes it ("0x84000024", "0"), as Java
    // receives it: the 32-bit code sign-extended.
    static long manifestCode(String text) {
        return (int) Long.decode(text).longValue();
    }

    // ---- memory: repeated verification keeps the process flat ----

    static void memory(String valid, String noCertificates) throws Exception {
        // An envelope without certificates is refused (0x84000005) after its
        // signer records were made; they are released all the same.
        verifyLoop(valid, OK, 1000);
        verifyLoop(noCertificates, INVALID_FILE, 500);
    }

    // The calls run in phases after a warm-up, and the smallest growth of a
    // phase is judged. Growth that comes once (the JIT compiling this loop,
    // the allocator mapping a new region, a busy machine) lands in one phase;
    // a leak grows every phase alike. The bound is proportional to the calls:
    // 1 kB a call, less than the records of one verification (about 3 kB),
    // so that losing them is caught in every phase.
    static void verifyLoop(String file, long want, int callsPerPhase) throws Exception {
        final int warmUp = 100;
        final int phases = 3;
        final long allowedKbPerCall = 1;
        long verify = vantor_verify_init();
        expect(OK, vantor_verify_set_string(verify, OPT_INPUTFILE, file), "input " + file);
        // The first calls fill the allocator's pools and the library's
        // process-wide state.
        for (int i = 0; i < warmUp; ++i) expect(want, vantor_verify_verify(verify), "warm-up verify " + file);
        long wrong = 0;
        long smallest = Long.MAX_VALUE;
        StringBuilder growth = new StringBuilder();
        long before = residentKb();
        for (int phase = 0; phase < phases; ++phase) {
            for (int i = 0; i < callsPerPhase; ++i) {
                if (vantor_verify_verify(verify) != want) ++wrong;
            }
            long after = residentKb();
            smallest = Math.min(smallest, after - before);
            growth.append(phase == 0 ? "" : ", ").append(after - before).append(" kB");
            before = after;
        }
        expect(0, wrong, phases * callsPerPhase + " verifications of " + file + " not all " + want);
        System.out.println(file + ": " + phases + " x " + callsPerPhase + " verifications, VmRSS growth " + growth);
        check(smallest < callsPerPhase * allowedKbPerCall, "memory grew by at least " + smallest + " kB in each "
                + "phase of " + callsPerPhase + " verifications of " + file + " (" + growth + ")");
        expect(OK, vantor_verify_cleanup(verify), "vantor_verify_cleanup");
    }

    static long residentKb() throws Exception {
        for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
            if (line.startsWith("VmRSS:")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
        }
        throw new IllegalStateException("no VmRSS in /proc/self/status");
    }
}

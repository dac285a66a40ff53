import com.halvex.jvantor.VantorWrapper;

/**
 * A Java host of libvantor.so: signs a file with a key on a PKCS#11 token
 * (CAdES, attached .p7m) and verifies the result into an XML report.
 *
 *   java -cp jvantor.jar:vantor_java_demo.jar VantorJavaDemo \
 *       LIBRARY MODULE PIN INPUT OUTPUT.p7m CADIR REPORT.xml
 *
 * Every call returns the library's result code as a long: 0 is success, a
 * library failure such as 0x84000005 arrives as a negative number.
 */
public final class VantorJavaDemo {
    // Option numbers of the C interface (vantor.h).
    static final int OPT_PKCS11 = 1, OPT_PIN = 3, OPT_CADES = 5, OPT_INPUTFILE = 7, OPT_OUTPUTFILE = 8,
            OPT_CACERT_DIR = 17;

    public static void main(String[] args) {
        if (args.length != 7) {
            System.err.println("usage: VantorJavaDemo LIBRARY MODULE PIN INPUT OUTPUT.p7m CADIR REPORT.xml");
            System.exit(2);
        }
        VantorWrapper.load(args[0]);
        String module = args[1], pin = args[2], input = args[3], output = args[4], caDir = args[5],
                report = args[6];

        long sign = VantorWrapper.vantor_sign_init();
        long code = VantorWrapper.vantor_sign_set_string(sign, OPT_PKCS11, module);
        if (code == 0) code = VantorWrapper.vantor_sign_set_string(sign, OPT_PIN, pin);
        if (code == 0) code = VantorWrapper.vantor_sign_set_string(sign, OPT_INPUTFILE, input);
        if (code == 0) code = VantorWrapper.vantor_sign_set_string(sign, OPT_OUTPUTFILE, output);
        if (code == 0) code = VantorWrapper.vantor_sign_set_int(sign, OPT_CADES, 1);
        if (code == 0) code = VantorWrapper.vantor_sign_sign(sign);
        VantorWrapper.vantor_sign_cleanup(sign);
        System.out.println("sign:   " + hex(code) + "  " + output);
        if (code != 0) System.exit(1);

        code = VantorWrapper.vantor_set_string(OPT_CACERT_DIR, caDir);
        long verify = VantorWrapper.vantor_verify_init();
        if (code == 0) code = VantorWrapper.vantor_verify_set_string(verify, OPT_INPUTFILE, output);
        if (code == 0) code = VantorWrapper.vantor_verify_set_string(verify, OPT_OUTPUTFILE, report);
        if (code == 0) code = VantorWrapper.vantor_verify_verify(verify);
        VantorWrapper.vantor_verify_cleanup(verify);
        VantorWrapper.vantor_cleanup();
        System.out.println("verify: " + hex(code) + "  report in " + report);
        System.exit(code == 0 ? 0 : 1);
    }

    // The 32-bit code as the C interface shows it.
    static String hex(long code) {
        return String.format("0x%08X", code & 0xFFFFFFFFL);
    }
}

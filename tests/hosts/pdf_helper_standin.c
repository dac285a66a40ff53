/* A stand-in for the PDF helper program (vantor-pdf) in the tests: runs the
 * shell script named by VANTOR_STANDIN_SCRIPT in its own process (exec, so
 * that the script's $$ is the helper's process id), with the descriptors
 * and arguments the library gave it ("$@": the limits, which a script may
 * pass on to the real helper). The library starts its helper from an open
 * file, which a script cannot be started from. */
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* script = getenv("VANTOR_STANDIN_SCRIPT");
    if (!script || argc > 8) return 126;
    char* args[10] = {"sh", (char*)script};
    for (int i = 1; i < argc; ++i) args[i + 1] = argv[i];
    execv("/bin/sh", args);
    return 127;
}

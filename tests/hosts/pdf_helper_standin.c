/* A stand-in for the PDF helper program (vantor-pdf) in the tests: runs the
 * shell script named by VANTOR_STANDIN_SCRIPT in its own process (exec, so
 * that the script's $$ is the helper's process id), with the descriptors
 * and arguments the library gave it. The library starts its helper from an
 * open file, which a script cannot be started from. */
#include <stdlib.h>
#include <unistd.h>

int main(void) {
    const char* script = getenv("VANTOR_STANDIN_SCRIPT");
    if (!script) return 126;
    execv("/bin/sh", (char* const[]){"sh", (char*)script, NULL});
    return 127;
}

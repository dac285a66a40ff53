/* A host program that loads libvantor.so (dlopen) and does to its process
 * what real hosts do around a PDF call: change directory, fork from another
 * thread, wait for every child itself, ignore SIGCHLD, run under limits it
 * inherited. It then verifies one PDF and prints
 *   code 0xXXXXXXXX records N
 * (records -1 without a signer list). Driven by tests/service/test_pdf_host.cpp.
 *
 *   pdf_host LIBRARY LOGFILE PDF MODE [ARG]
 *
 * Modes:
 *   plain           nothing else
 *   chdir DIR       changes to DIR after loading the library
 *   fork            another thread forks children that sleep 30 s, again
 *                   and again, while the call runs (they are killed after)
 *   reap            another thread waits for any child (__WALL) meanwhile
 *   reap-plain      the same with waitpid(-1, 0): a host that reaps the
 *                   children it knows of
 *   sigchld-ignore  SIGCHLD is ignored (children reaped by the kernel)
 *   limits CPU [AS] setrlimit CPU (soft = hard = CPU seconds) and, when
 *                   given, the address space (soft = hard = AS bytes)
 *                   before the library is loaded
 *   files N         setrlimit RLIMIT_NOFILE (soft = hard = N) before the
 *                   library is loaded
 *   closed          closes its standard input and error before the library
 *                   is loaded (the numbers the helper's descriptors take)
 * Exit status: 0 when the call ran (whatever its code), 2 on a usage or
 * loading error. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "vantor.h"

typedef uint32_t (*set_string_fn)(int32_t, const char*);
typedef uint32_t (*set_int_fn)(int32_t, int32_t);
typedef VerifyContext* (*verify_init_fn)(void);
typedef uint32_t (*verify_set_string_fn)(VerifyContext*, int32_t, const char*);
typedef uint32_t (*verify_verify_fn)(VerifyContext*, VerifyResult*);
typedef uint32_t (*verify_cleanup_result_fn)(VerifyResult*);
typedef uint32_t (*verify_cleanup_fn)(VerifyContext*);

static volatile int done;

#define MAX_CHILDREN 4096
static pid_t children[MAX_CHILDREN];
static int childCount;

static void pause_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

/* Forks, without exec, children that outlive the call. */
static void* forker(void* unused) {
    (void)unused;
    while (!done && childCount < MAX_CHILDREN) {
        pid_t pid = fork();
        if (pid == 0) {
            sleep(30);
            _exit(0);
        }
        if (pid > 0) children[childCount++] = pid;
        pause_ms(2);
    }
    return NULL;
}

static void* reaper(void* flags) {
    while (!done) {
        int status;
        if (waitpid(-1, &status, (int)(intptr_t)flags | WNOHANG) <= 0) pause_ms(1);
    }
    return NULL;
}

static void* need(void* lib, const char* name) {
    void* p = dlsym(lib, name);
    if (!p) {
        fprintf(stderr, "missing symbol %s\n", name);
        exit(2);
    }
    return p;
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: %s LIBRARY LOGFILE PDF MODE [ARG]\n", argv[0]);
        return 2;
    }
    const char* mode = argv[4];
    if (strcmp(mode, "limits") == 0 && argc >= 6) {
        struct rlimit cpu = {strtoul(argv[5], NULL, 10), strtoul(argv[5], NULL, 10)};
        if (setrlimit(RLIMIT_CPU, &cpu) != 0) return 2;
        if (argc >= 7) {
            struct rlimit as = {strtoull(argv[6], NULL, 10), strtoull(argv[6], NULL, 10)};
            if (setrlimit(RLIMIT_AS, &as) != 0) return 2;
        }
    }
    if (strcmp(mode, "files") == 0) {
        struct rlimit files = {argc >= 6 ? strtoul(argv[5], NULL, 10) : 0, argc >= 6 ? strtoul(argv[5], NULL, 10) : 0};
        if (argc < 6 || setrlimit(RLIMIT_NOFILE, &files) != 0) return 2;
    }
    if (strcmp(mode, "closed") == 0) {
        close(0);
        close(2);
    }
    if (strcmp(mode, "sigchld-ignore") == 0) signal(SIGCHLD, SIG_IGN);
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 2;
    }
    if (strcmp(mode, "chdir") == 0 && (argc < 6 || chdir(argv[5]) != 0)) return 2;
    ((set_string_fn)need(lib, "vantor_set_string"))(VANTOR_OPT_LOGFILE, argv[2]);
    ((set_int_fn)need(lib, "vantor_set_int"))(VANTOR_OPT_LOGLEVEL, 4);

    pthread_t thread;
    int threaded = 0;
    if (strcmp(mode, "fork") == 0) threaded = pthread_create(&thread, NULL, forker, NULL) == 0;
    if (strcmp(mode, "reap") == 0) threaded = pthread_create(&thread, NULL, reaper, (void*)(intptr_t)__WALL) == 0;
    if (strcmp(mode, "reap-plain") == 0) threaded = pthread_create(&thread, NULL, reaper, (void*)(intptr_t)0) == 0;
    /* The other thread is under way before the call starts. */
    if (threaded) pause_ms(20);

    VerifyContext* ctx = ((verify_init_fn)need(lib, "vantor_verify_init"))();
    ((verify_set_string_fn)need(lib, "vantor_verify_set_string"))(ctx, VANTOR_OPT_INPUTFILE, argv[3]);
    VerifyResult result;
    memset(&result, 0, sizeof result);
    uint32_t code = ((verify_verify_fn)need(lib, "vantor_verify_verify"))(ctx, &result);
    done = 1;
    if (threaded) pthread_join(thread, NULL);
    for (int i = 0; i < childCount; ++i) {
        kill(children[i], SIGKILL);
        waitpid(children[i], NULL, 0);
    }
    printf("code 0x%08X records %d\n", code, result.signerList ? (int)result.signerList->count : -1);
    ((verify_cleanup_result_fn)need(lib, "vantor_verify_cleanup_result"))(&result);
    ((verify_cleanup_fn)need(lib, "vantor_verify_cleanup"))(ctx);
    return 0;
}

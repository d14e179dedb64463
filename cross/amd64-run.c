/* Runs a program of an amd64 sysroot (a newer Debian's, say) on the host,
 * with the sysroot's own dynamic loader and libraries:
 *
 *   amd64-run PROGRAM [ARG...]
 *
 * The sysroot's programs name the host's loader (/lib64/ld-linux-x86-64.so.2)
 * and would load the host's C library, older than the one they were built
 * for. So the runner starts them through SYSROOT's loader, told to take its
 * libraries from SYSROOT (--library-path, which, unlike LD_LIBRARY_PATH, no
 * child process inherits: the host programs a test starts stay the host's).
 * A PROGRAM outside the sysroot (a host tool, or a name to look up in PATH)
 * is run directly, so the prefix is always safe.
 *
 * It is linked statically on purpose: a test puts the simulator's
 * libglowsim.so (or a sanitizer's runtime) in LD_PRELOAD, which is meant for
 * the program, not for the runner in front of it. The loader it starts
 * honours LD_PRELOAD as the host's does.
 *
 * Called by another name than its own (make-sysroot links the interpreters,
 * e.g. SYSROOT/usr/local/bin/python3.13 and python3.13-dbg, to it), it runs
 * SYSROOT/usr/bin/<that name> and shows the program its own path as argv[0]
 * (--argv0). The interpreter's sys.executable is then this file, so whatever
 * starts "this interpreter again" (subprocess, the glowsim runner) works
 * unchanged, and the interpreter finds its library from there: SYSROOT/usr.
 *
 * Built by cross/make-sysroot with -DAMD64_SYSROOT="..." and
 * -DAMD64_RUNNER="..." (its own path).
 */
#define _DEFAULT_SOURCE
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifndef AMD64_SYSROOT
#error "build with -DAMD64_SYSROOT=\"/path/to/sysroot\""
#endif
#ifndef AMD64_RUNNER
#error "build with -DAMD64_RUNNER=\"/path/to/amd64-run\""
#endif

#define LOADER AMD64_SYSROOT "/usr/lib64/ld-linux-x86-64.so.2"
/* Every directory Debian's amd64 libraries live in, the sysroot's only. */
#define LIBRARY_PATH                                                            \
    AMD64_SYSROOT "/usr/lib/x86_64-linux-gnu:" AMD64_SYSROOT "/usr/lib:"        \
    AMD64_SYSROOT "/lib/x86_64-linux-gnu:" AMD64_SYSROOT "/lib"

static int inSysroot(const char *path) {
    size_t length = strlen(AMD64_SYSROOT);
    return strncmp(path, AMD64_SYSROOT, length) == 0 && path[length] == '/';
}

static const char *baseName(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

int main(int argc, char **argv) {
    /* PROGRAM and its arguments, and what the program sees as argv[0]. */
    const char *program, *shownName;
    char **args;
    char sysrootProgram[PATH_MAX];
    if (strcmp(baseName(argv[0]), baseName(AMD64_RUNNER)) != 0) {
        snprintf(sysrootProgram, sizeof sysrootProgram, "%s/usr/bin/%s", AMD64_SYSROOT,
                 baseName(argv[0]));
        program = sysrootProgram;
        shownName = argv[0];
        args = argv + 1;
    } else if (argc < 2) {
        fprintf(stderr, "usage: %s PROGRAM [ARG...]\n", argv[0]);
        return 2;
    } else if (!inSysroot(argv[1])) {
        execvp(argv[1], argv + 1);
        fprintf(stderr, "amd64-run: cannot run %s: ", argv[1]);
        perror(NULL);
        return 127;
    } else {
        program = shownName = argv[1];
        args = argv + 2;
    }

    /* LOADER --library-path PATH --argv0 NAME PROGRAM ARGS */
    char **loaderArgv = calloc((size_t)argc + 8, sizeof *loaderArgv);
    if (!loaderArgv) {
        perror("amd64-run");
        return 127;
    }
    int n = 0;
    loaderArgv[n++] = (char *)LOADER;
    loaderArgv[n++] = (char *)"--library-path";
    loaderArgv[n++] = (char *)LIBRARY_PATH;
    loaderArgv[n++] = (char *)"--argv0";
    loaderArgv[n++] = (char *)shownName;
    loaderArgv[n++] = (char *)program;
    for (char **arg = args; *arg; ++arg) loaderArgv[n++] = *arg;
    loaderArgv[n] = NULL;

    execv(LOADER, loaderArgv);
    fprintf(stderr, "amd64-run: cannot run %s: ", LOADER);
    perror(NULL);
    return 127;
}

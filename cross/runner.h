/* What the runners of cross/make-sysroot's sysroots share (qemu-run.c,
 * amd64-run.c): which program a call names, what that program is shown as
 * argv[0], and the direct run of a program that is not the sysroot's.
 *
 *   RUNNER PROGRAM [ARG...]
 *
 * Called by another name than its own (make-sysroot links the interpreters,
 * e.g. SYSROOT/usr/local/bin/python3.13 and python3.13-dbg, to it), a runner
 * runs SYSROOT/usr/bin/<that name> and shows it its own path as argv[0]. The
 * interpreter's sys.executable is then a file the host can exec, so whatever
 * starts "this interpreter again" (subprocess, the glowsim runner) works
 * unchanged. A PROGRAM that is not the sysroot's kind (a host tool, or a name
 * to look up in PATH) runs directly, so the prefix is always safe.
 *
 * Both are built with -DSYSROOT="..." and -DRUNNER="..." (the runner's own
 * path), and linked statically: a test puts the simulator's libglowsim.so
 * (or a sanitizer's runtime) in LD_PRELOAD, which is meant for the program,
 * not for the runner in front of it.
 */
#ifndef GLOWRAIL_CROSS_RUNNER_H
#define GLOWRAIL_CROSS_RUNNER_H

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#if !defined(SYSROOT) || !defined(RUNNER)
#error "build with -DSYSROOT= and -DRUNNER= (see cross/make-sysroot)"
#endif

struct Invocation {
    const char *program;   /* what runs */
    const char *shownName; /* its argv[0] */
    char **args;           /* its arguments, NULL-terminated */
    char sysrootProgram[PATH_MAX];
};

static const char *baseName(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

/* Reports why `what` did not start; the status a shell gives for that. */
static int cannotRun(const char *what) {
    fprintf(stderr, "%s: cannot run %s: ", baseName(RUNNER), what);
    perror(NULL);
    return 127;
}

/* Fills `call` for the program of the sysroot this call names and returns 0;
 * runs any other program in the runner's place. Returns an exit status where
 * there is nothing to run. */
static int chooseProgram(int argc, char **argv, int (*isSysrootProgram)(const char *),
                         struct Invocation *call) {
    if (strcmp(baseName(argv[0]), baseName(RUNNER)) != 0) {
        snprintf(call->sysrootProgram, sizeof call->sysrootProgram, "%s/usr/bin/%s", SYSROOT,
                 baseName(argv[0]));
        call->program = call->sysrootProgram;
        call->shownName = argv[0];
        call->args = argv + 1;
        return 0;
    }
    if (argc < 2) {
        fprintf(stderr, "usage: %s PROGRAM [ARG...]\n", argv[0]);
        return 2;
    }
    if (!isSysrootProgram(argv[1])) {
        execvp(argv[1], argv + 1);
        return cannotRun(argv[1]);
    }
    call->program = call->shownName = argv[1];
    call->args = argv + 2;
    return 0;
}

#endif

/* Runs a program of an amd64 sysroot (a newer Debian's, say) on the host,
 * with the sysroot's own dynamic loader and libraries, as the runner of the
 * amd64 sysroot cross/make-sysroot makes (amd64-run-trixie):
 *
 *   amd64-run-trixie PROGRAM [ARG...]
 *
 * The host can exec these programs, but they name the host's loader
 * (/lib64/ld-linux-x86-64.so.2) and would load the host's C library, older
 * than the one they were built for. So the runner starts them through
 * SYSROOT's loader, told to take its libraries from SYSROOT (--library-path,
 * which, unlike LD_LIBRARY_PATH, no child process inherits: the host
 * programs a test starts stay the host's). The loader honours LD_PRELOAD as
 * the host's does. The program a call names, and what it is shown as argv[0]
 * (--argv0), are as runner.h says; a program of the sysroot is one under
 * SYSROOT. The interpreter finds its library from its argv[0]: SYSROOT/usr.
 *
 * Built by cross/make-sysroot with -DSYSROOT="..." and -DRUNNER="..." (its own
 * path).
 */
#define _DEFAULT_SOURCE
#include "runner.h"

#define LOADER SYSROOT "/usr/lib64/ld-linux-x86-64.so.2"
/* Every directory Debian's amd64 libraries live in, the sysroot's only. */
#define LIBRARY_PATH                                                 \
    SYSROOT "/usr/lib/x86_64-linux-gnu:" SYSROOT "/usr/lib:" SYSROOT \
            "/lib/x86_64-linux-gnu:" SYSROOT "/lib"

static int inSysroot(const char *path) {
    size_t length = strlen(SYSROOT);
    return strncmp(path, SYSROOT, length) == 0 && path[length] == '/';
}

int main(int argc, char **argv) {
    struct Invocation call;
    int status = chooseProgram(argc, argv, inSysroot, &call);
    if (status != 0) return status;

    /* LOADER --library-path PATH --argv0 NAME PROGRAM ARGS */
    char **loaderArgv = calloc((size_t)argc + 8, sizeof *loaderArgv);
    if (!loaderArgv) {
        perror(baseName(RUNNER));
        return 127;
    }
    int n = 0;
    loaderArgv[n++] = (char *)LOADER;
    loaderArgv[n++] = (char *)"--library-path";
    loaderArgv[n++] = (char *)LIBRARY_PATH;
    loaderArgv[n++] = (char *)"--argv0";
    loaderArgv[n++] = (char *)call.shownName;
    loaderArgv[n++] = (char *)call.program;
    for (char **arg = call.args; *arg; ++arg) loaderArgv[n++] = *arg;
    loaderArgv[n] = NULL;

    execv(LOADER, loaderArgv);
    return cannotRun(LOADER);
}

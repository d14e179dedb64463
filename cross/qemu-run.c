/* Runs an ARM program of the sysroot under qemu-user (qemu-arm for armhf,
 * qemu-aarch64 for arm64), as the runner of each sysroot cross/make-sysroot
 * makes, e.g. armhf-run or arm64-run-trixie:
 *
 *   armhf-run PROGRAM [ARG...]
 *
 * The host cannot exec an ARM binary by itself (no binfmt_misc here), so every
 * ARM program the tests start goes through this. It is linked statically
 * on purpose: a test puts the ARM libglowsim.so in LD_PRELOAD, and a dynamic
 * host program would have the host's loader complain on stderr that it cannot
 * preload an object of another machine. This one has no loader; it moves
 * LD_PRELOAD out of the host environment and hands it to the emulated process
 * alone.
 *
 * The emulated process finds this runner in GLOWRAIL_TEST_LAUNCHER, for the
 * programs it starts in turn (the simulator harness runs every scenario in a
 * new interpreter). A PROGRAM that is not an ARM executable (a host tool, or
 * a name to look up in PATH) is run directly, so the prefix is always safe.
 *
 * Called by another name than its own (make-sysroot links the interpreters,
 * e.g. SYSROOT/usr/local/bin/python2.7 and python2.7-dbg, to it), it runs
 * SYSROOT/usr/bin/<that name> and shows the emulated program its own path as
 * argv[0]. The interpreter's sys.executable is then a file the host can exec,
 * so whatever starts "this interpreter again" (subprocess, the glowsim runner)
 * works unchanged.
 *
 * Built by cross/make-sysroot with -DSYSROOT="...", -DRUNNER="..." (its own
 * path), -DQEMU="..." and -DQEMU_CPU="...", and the ELF class and machine of
 * the programs it runs: -DTARGET_CLASS=ELFCLASS32 -DTARGET_MACHINE=EM_ARM, say.
 */
#define _DEFAULT_SOURCE
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#if !defined(SYSROOT) || !defined(RUNNER) || !defined(QEMU) || !defined(QEMU_CPU)
#error "build with -DSYSROOT=, -DRUNNER=, -DQEMU= and -DQEMU_CPU= (see cross/make-sysroot)"
#endif
#if !defined(TARGET_CLASS) || !defined(TARGET_MACHINE)
#error "build with -DTARGET_CLASS= and -DTARGET_MACHINE= (ELFCLASS32 and EM_ARM, say)"
#endif

/* e_machine lies at the same offset in both ELF classes' headers. */
static int isTargetExecutable(const char *path) {
    if (!strchr(path, '/')) return 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    Elf32_Ehdr header;
    ssize_t n = read(fd, &header, sizeof header);
    close(fd);
    return n == (ssize_t)sizeof header && memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
           header.e_ident[EI_CLASS] == TARGET_CLASS && header.e_machine == TARGET_MACHINE;
}

static const char *baseName(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

/* "NAME=VALUE" in memory that lives until exec. */
static char *setting(const char *name, const char *value) {
    size_t size = strlen(name) + 1 + strlen(value) + 1;
    char *text = malloc(size);
    if (!text) {
        perror(baseName(RUNNER));
        exit(127);
    }
    snprintf(text, size, "%s=%s", name, value);
    return text;
}

int main(int argc, char **argv) {
    /* PROGRAM and its arguments, and what the emulated program sees as argv[0]. */
    const char *program, *shownName;
    char **args;
    char sysrootProgram[PATH_MAX];
    if (strcmp(baseName(argv[0]), baseName(RUNNER)) != 0) {
        snprintf(sysrootProgram, sizeof sysrootProgram, "%s/usr/bin/%s", SYSROOT,
                 baseName(argv[0]));
        program = sysrootProgram;
        shownName = argv[0];
        args = argv + 1;
    } else if (argc < 2) {
        fprintf(stderr, "usage: %s PROGRAM [ARG...]\n", argv[0]);
        return 2;
    } else if (!isTargetExecutable(argv[1])) {
        execvp(argv[1], argv + 1);
        fprintf(stderr, "%s: cannot run %s: ", baseName(RUNNER), argv[1]);
        perror(NULL);
        return 127;
    } else {
        program = shownName = argv[1];
        args = argv + 2;
    }

    /* qemu-arm -0 NAME -cpu CPU -L SYSROOT -E ... [-E LD_PRELOAD=...] PROGRAM ARGS */
    char **qemuArgv = calloc((size_t)argc + 12, sizeof *qemuArgv);
    if (!qemuArgv) {
        perror(baseName(RUNNER));
        return 127;
    }
    int n = 0;
    qemuArgv[n++] = (char *)QEMU;
    qemuArgv[n++] = (char *)"-0";
    qemuArgv[n++] = (char *)shownName;
    qemuArgv[n++] = (char *)"-cpu";
    qemuArgv[n++] = (char *)QEMU_CPU;
    qemuArgv[n++] = (char *)"-L";
    qemuArgv[n++] = (char *)SYSROOT;
    qemuArgv[n++] = (char *)"-E";
    qemuArgv[n++] = setting("GLOWRAIL_TEST_LAUNCHER", RUNNER);
    const char *preload = getenv("LD_PRELOAD");
    if (preload && *preload) {
        qemuArgv[n++] = (char *)"-E";
        qemuArgv[n++] = setting("LD_PRELOAD", preload);
    }
    unsetenv("LD_PRELOAD");

    qemuArgv[n++] = (char *)program;
    for (char **arg = args; *arg; ++arg) qemuArgv[n++] = *arg;
    qemuArgv[n] = NULL;

    execv(QEMU, qemuArgv);
    fprintf(stderr, "%s: cannot run %s: ", baseName(RUNNER), QEMU);
    perror(NULL);
    return 127;
}

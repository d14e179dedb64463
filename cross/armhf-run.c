/* Runs an armhf program of the sysroot under qemu-arm:
 *
 *   armhf-run PROGRAM [ARG...]
 *
 * The host cannot exec an ARM binary by itself (no binfmt_misc here), so every
 * armhf program the tests start goes through this. It is linked statically
 * on purpose: a test puts the ARM libglowsim.so in LD_PRELOAD, and a dynamic
 * host program would have the host's loader complain on stderr that it cannot
 * preload a 32-bit object. This one has no loader; it moves LD_PRELOAD out of
 * the host environment and hands it to the emulated process alone.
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
 * Built by cross/make-sysroot with -DARMHF_SYSROOT="...", -DARMHF_RUNNER="..."
 * (its own path) and -DQEMU_ARM="...".
 */
#define _DEFAULT_SOURCE
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifndef ARMHF_SYSROOT
#error "build with -DARMHF_SYSROOT=\"/path/to/sysroot\""
#endif
#ifndef ARMHF_RUNNER
#error "build with -DARMHF_RUNNER=\"/path/to/armhf-run\""
#endif
#ifndef QEMU_ARM
#define QEMU_ARM "/usr/bin/qemu-arm"
#endif

static int isArmExecutable(const char *path) {
    if (!strchr(path, '/')) return 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    Elf32_Ehdr header;
    ssize_t n = read(fd, &header, sizeof header);
    close(fd);
    return n == (ssize_t)sizeof header && memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
           header.e_ident[EI_CLASS] == ELFCLASS32 && header.e_machine == EM_ARM;
}

/* "NAME=VALUE" in memory that lives until exec. */
static char *setting(const char *name, const char *value) {
    size_t size = strlen(name) + 1 + strlen(value) + 1;
    char *text = malloc(size);
    if (!text) {
        perror("armhf-run");
        exit(127);
    }
    snprintf(text, size, "%s=%s", name, value);
    return text;
}

static const char *baseName(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

int main(int argc, char **argv) {
    /* PROGRAM and its arguments, and what the emulated program sees as argv[0]. */
    const char *program, *shownName;
    char **args;
    char sysrootProgram[PATH_MAX];
    if (strcmp(baseName(argv[0]), baseName(ARMHF_RUNNER)) != 0) {
        snprintf(sysrootProgram, sizeof sysrootProgram, "%s/usr/bin/%s", ARMHF_SYSROOT,
                 baseName(argv[0]));
        program = sysrootProgram;
        shownName = argv[0];
        args = argv + 1;
    } else if (argc < 2) {
        fprintf(stderr, "usage: %s PROGRAM [ARG...]\n", argv[0]);
        return 2;
    } else if (!isArmExecutable(argv[1])) {
        execvp(argv[1], argv + 1);
        fprintf(stderr, "armhf-run: cannot run %s: ", argv[1]);
        perror(NULL);
        return 127;
    } else {
        program = shownName = argv[1];
        args = argv + 2;
    }

    /* qemu-arm -0 NAME -cpu cortex-a7 -L SYSROOT -E ... [-E LD_PRELOAD=...] PROGRAM ARGS */
    char **qemuArgv = calloc((size_t)argc + 12, sizeof *qemuArgv);
    if (!qemuArgv) {
        perror("armhf-run");
        return 127;
    }
    int n = 0;
    qemuArgv[n++] = (char *)QEMU_ARM;
    qemuArgv[n++] = (char *)"-0";
    qemuArgv[n++] = (char *)shownName;
    qemuArgv[n++] = (char *)"-cpu";
    qemuArgv[n++] = (char *)"cortex-a7";
    qemuArgv[n++] = (char *)"-L";
    qemuArgv[n++] = (char *)ARMHF_SYSROOT;
    qemuArgv[n++] = (char *)"-E";
    qemuArgv[n++] = setting("GLOWRAIL_TEST_LAUNCHER", ARMHF_RUNNER);
    const char *preload = getenv("LD_PRELOAD");
    if (preload && *preload) {
        qemuArgv[n++] = (char *)"-E";
        qemuArgv[n++] = setting("LD_PRELOAD", preload);
    }
    unsetenv("LD_PRELOAD");

    qemuArgv[n++] = (char *)program;
    for (char **arg = args; *arg; ++arg) qemuArgv[n++] = *arg;
    qemuArgv[n] = NULL;

    execv(QEMU_ARM, qemuArgv);
    fprintf(stderr, "armhf-run: cannot run %s: ", QEMU_ARM);
    perror(NULL);
    return 127;
}

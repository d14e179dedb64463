/* Runs an ARM program of the sysroot under qemu-user (qemu-arm for armhf,
 * qemu-aarch64 for arm64), as the runner of each ARM sysroot
 * cross/make-sysroot makes, e.g. armhf-run or arm64-run-trixie:
 *
 *   armhf-run PROGRAM [ARG...]
 *
 * The host cannot exec an ARM binary by itself (no binfmt_misc here), so every
 * ARM program the tests start goes through this. Linked statically, it has no
 * loader of its own to complain on stderr that it cannot preload the ARM
 * libglowsim.so; it moves LD_PRELOAD out of the host environment and hands it
 * to the emulated process alone.
 *
 * The emulated process finds this runner in GLOWRAIL_TEST_LAUNCHER, for the
 * programs it starts in turn (the simulator harness runs every scenario in a
 * new interpreter). The program a call names, and what it is shown as argv[0],
 * are as runner.h says; a program of the sysroot is an ARM executable.
 *
 * Built by cross/make-sysroot with -DSYSROOT="...", -DRUNNER="..." (its own
 * path), -DQEMU="..." and -DQEMU_CPU="...", and the ELF class and machine of
 * the programs it runs: -DTARGET_CLASS=ELFCLASS32 -DTARGET_MACHINE=EM_ARM, say.
 */
#define _DEFAULT_SOURCE
#include <elf.h>
#include <fcntl.h>

#include "runner.h"

#if !defined(QEMU) || !defined(QEMU_CPU)
#error "build with -DQEMU= and -DQEMU_CPU= (see cross/make-sysroot)"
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
    struct Invocation call;
    int status = chooseProgram(argc, argv, isTargetExecutable, &call);
    if (status != 0) return status;

    /* qemu-arm -0 NAME -cpu CPU -L SYSROOT -E ... [-E LD_PRELOAD=...] PROGRAM ARGS */
    char **qemuArgv = calloc((size_t)argc + 12, sizeof *qemuArgv);
    if (!qemuArgv) {
        perror(baseName(RUNNER));
        return 127;
    }
    int n = 0;
    qemuArgv[n++] = (char *)QEMU;
    qemuArgv[n++] = (char *)"-0";
    qemuArgv[n++] = (char *)call.shownName;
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

    qemuArgv[n++] = (char *)call.program;
    for (char **arg = call.args; *arg; ++arg) qemuArgv[n++] = *arg;
    qemuArgv[n] = NULL;

    execv(QEMU, qemuArgv);
    return cannotRun(QEMU);
}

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
 * Built by cross/make-sysroot with -DARMHF_SYSROOT="..." and -DQEMU_ARM="...".
 */
#define _DEFAULT_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifndef ARMHF_SYSROOT
#error "build with -DARMHF_SYSROOT=\"/path/to/sysroot\""
#endif
#ifndef QEMU_ARM
#define QEMU_ARM "/usr/bin/qemu-arm"
#endif

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s PROGRAM [ARG...]\n", argv[0]);
        return 2;
    }
    /* qemu-arm -cpu cortex-a7 -L SYSROOT [-E LD_PRELOAD=...] PROGRAM ARGS NULL */
    char **qemuArgv = calloc((size_t)argc + 8, sizeof *qemuArgv);
    if (!qemuArgv) {
        perror("armhf-run");
        return 127;
    }
    int n = 0;
    qemuArgv[n++] = (char *)QEMU_ARM;
    qemuArgv[n++] = (char *)"-cpu";
    qemuArgv[n++] = (char *)"cortex-a7";
    qemuArgv[n++] = (char *)"-L";
    qemuArgv[n++] = (char *)ARMHF_SYSROOT;

    const char *preload = getenv("LD_PRELOAD");
    if (preload && *preload) {
        size_t size = strlen("LD_PRELOAD=") + strlen(preload) + 1;
        char *setting = malloc(size);
        if (!setting) {
            perror("armhf-run");
            return 127;
        }
        snprintf(setting, size, "LD_PRELOAD=%s", preload);
        qemuArgv[n++] = (char *)"-E";
        qemuArgv[n++] = setting;
    }
    unsetenv("LD_PRELOAD");

    for (int i = 1; i < argc; ++i) qemuArgv[n++] = argv[i];
    qemuArgv[n] = NULL;

    execv(QEMU_ARM, qemuArgv);
    fprintf(stderr, "armhf-run: cannot run %s: ", QEMU_ARM);
    perror(NULL);
    return 127;
}

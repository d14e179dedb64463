# Instructions per LED of the scaling kernels alone (bench/scale.cpp): by
# callgrind on this machine, and by qemu-user in the armhf and arm64 builds,
# where callgrind does not run. qemu counts as well: one translated block per
# instruction (-singlestep), unchained (-d nochain), so that `-d exec` logs a
# line for every instruction the program runs. Either count repeats exactly;
# the difference between N and 2N frames is N frames of scaling alone.
import os
import subprocess
import tempfile
import threading

from callgrind import CALLGRIND, total_instructions
from jobs import Failed

SIZES = (144, 1000, 10000)
# Cores qemu-arm emulates: a Pi 2's, with NEON, and the one model without
# NEON that runs Debian's armhf code (ARMv7-R, VFPv3-D16).
ARM_CORES = (("cortex-a7", "with NEON"), ("cortex-r5f", "without NEON"))
# The one core qemu-aarch64 counts on: a Pi 4's. Every AArch64 core has
# Advanced SIMD, so there is no second kernel to choose.
AARCH64_CORE = "cortex-a72"


def frames_for(n):
    # About 20,000 LEDs' worth, and never fewer than 2 frames.
    return max(2, 20000 // n)


class NoSuchKernel(Exception):
    pass


def callgrind_count(build, program, args):
    handle, out = tempfile.mkstemp(prefix="cg-scale-", dir=build.work)
    os.close(handle)
    p = subprocess.Popen(CALLGRIND + ["--callgrind-out-file=" + out, program] + args,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    stdout, stderr = p.communicate()
    if p.returncode == 2:
        raise NoSuchKernel(args[0])
    if p.returncode != 0:
        raise Failed("%s %s under callgrind exited with %d: %s" % (
            program, " ".join(args), p.returncode, stderr[-500:]))
    return total_instructions(out), stdout.decode("ascii").strip()


def qemu_count(qemu, sysroot, program, args, core):
    command = [qemu, "-cpu", core, "-L", sysroot, "-singlestep",
               "-d", "exec,nochain", "-D", "/dev/stderr", program] + args
    p = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    count, tail = 0, b""
    while True:
        chunk = p.stderr.read(1 << 20)
        if not chunk:
            break
        text = tail + chunk
        count += text.count(b"\nTrace ")
        tail = text[-8:]
    stdout = p.stdout.read()
    if p.wait() == 2:
        raise NoSuchKernel(args[0])
    if p.returncode != 0 or count == 0:
        raise Failed("%s exited with %d after %d instructions" % (
            " ".join(command), p.returncode, count))
    return count, stdout.decode("ascii").strip()


def per_led(count, variant, n):
    """(instructions per LED, the kernel that ran) of `variant` at n LEDs."""
    frames = frames_for(n)
    small, name = count(variant, n, frames)
    large, _ = count(variant, n, 2 * frames)
    return (large - small) / float(frames * n), name


def in_parallel(jobs, limit=6):
    """Runs the callables in `jobs` on up to `limit` threads; their results in
    order. Instruction counts do not mind the load."""
    results, errors = [None] * len(jobs), []
    lock = threading.Lock()
    queue = list(enumerate(jobs))

    def worker():
        while True:
            with lock:
                if not queue:
                    return
                i, job = queue.pop(0)
            try:
                results[i] = job()
            except NoSuchKernel:
                results[i] = None
            except Exception as e:  # reported once all are done
                errors.append(e)
    threads = [threading.Thread(target=worker) for _ in range(limit)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]
    return results


def row(build_name, core, variants, count):
    """One table row per variant: {kernel, per_led: {n: figure}}."""
    jobs = [(lambda v=v, n=n: per_led(count, v, n)) for v in variants for n in SIZES]
    figures = in_parallel(jobs)
    rows = []
    for i, variant in enumerate(variants):
        mine = figures[i * len(SIZES):(i + 1) * len(SIZES)]
        if any(f is None for f in mine):
            continue  # this CPU has no such kernel
        rows.append({"build": build_name, "core": core, "asked": variant,
                     "kernel": mine[0][1], "per_led": dict((str(n), f[0])
                                                           for n, f in zip(SIZES, mine))})
    return rows


def measure_kernels(build):
    """Section 5: instructions per LED of the kernels, here, on armhf and on
    aarch64."""
    host = lambda v, n, frames: callgrind_count(build, build.scale, [v, str(n), str(frames)])
    # The kernel this CPU chooses, and SSE2, which every x86-64 has.
    rows = row("x86-64", "this machine", ["chosen", "sse2"], host)
    armhf_error = aarch64_error = None
    try:
        build.make_armhf()
        for core, _ in ARM_CORES:
            arm = (lambda v, n, frames, core=core:
                   qemu_count(build.qemu_arm, build.armhf_sysroot, build.armhf_scale,
                              [v, str(n), str(frames)], core))
            rows += row("armhf", core, ["chosen"], arm)
    except Failed as e:
        armhf_error = str(e)
    try:
        build.make_arm64()
        arm64 = (lambda v, n, frames:
                 qemu_count(build.qemu_aarch64, build.arm64_run_sysroot, build.arm64_scale,
                            [v, str(n), str(frames)], AARCH64_CORE))
        rows += row("aarch64", AARCH64_CORE, ["chosen"], arm64)
    except Failed as e:
        aarch64_error = str(e)
    return {"rows": rows, "armhf_error": armhf_error, "aarch64_error": aarch64_error}


# The gamma kernels (bench/gamma.cpp): the same counts, at gamma 2.2 and
# brightness 128. On armhf the plain loop is the only kernel, the same on
# every core.
GAMMA_ARM_CORE = "cortex-a7"
# A brightness change rebuilds the strip's rows: counted over this many
# changes between 254 and 255, the most a rebuild does.
REBUILDS = 10


def rebuild_cost(count):
    small, _ = count("brightness", 1, REBUILDS)
    large, _ = count("brightness", 1, 2 * REBUILDS)
    return (large - small) / float(REBUILDS)


def measure_gamma_kernels(build):
    """Section 7: instructions per LED of the gamma kernels, here and on
    armhf, and what a change of brightness costs once."""
    host = lambda v, n, frames: callgrind_count(build, build.gamma, [v, str(n), str(frames)])
    rows = row("x86-64", "this machine", ["chosen", "sse2", "plain"], host)
    rebuilds = {"x86-64": rebuild_cost(host)}
    armhf_error = None
    try:
        build.make_armhf()
        arm = (lambda v, n, frames:
               qemu_count(build.qemu_arm, build.armhf_sysroot, build.armhf_gamma,
                           [v, str(n), str(frames)], GAMMA_ARM_CORE))
        rows += row("armhf", GAMMA_ARM_CORE, ["chosen"], arm)
        rebuilds["armhf"] = rebuild_cost(arm)
    except Failed as e:
        armhf_error = str(e)
    return {"rows": rows, "rebuilds": rebuilds, "armhf_error": armhf_error}

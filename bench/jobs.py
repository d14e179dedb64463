# Building what the bench needs and starting its measuring processes: each job
# is bench/frames.py in a fresh interpreter process on the simulated board,
# python2.7 unless the job names python3.
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(HERE)
PYTHONS = {"python2.7": "/usr/bin/python2.7", "python3": "/usr/bin/python3"}


class Failed(Exception):
    pass


def log(message):
    sys.stderr.write("bench: %s\n" % message)
    sys.stderr.flush()


class Build(object):
    def __init__(self, build_dir, work_dir):
        self.dir = build_dir
        self.work = work_dir
        self.python_dir = os.path.join(build_dir, "python")
        self.preload = os.path.join(build_dir, "sim", "libglowsim.so")
        self.bench_dir = os.path.join(build_dir, "bench")
        self.floor = os.path.join(build_dir, "bench", "libglowbench_floor.so")
        self.decode = os.path.join(build_dir, "bench", "glowbench_decode")
        self.scale = os.path.join(build_dir, "bench", "glowbench_scale")
        self.gamma = os.path.join(build_dir, "bench", "glowbench_gamma")
        self.signal = os.path.join(build_dir, "bench", "glowbench_signal")
        # The armhf build that ./dev test-armhf makes, for the kernels' counts
        # under qemu-arm.
        self.armhf_dir = os.environ.get("GLOWRAIL_ARMHF_BUILD",
                                        os.path.join(SOURCE_DIR, "build-armhf"))
        self.armhf_sysroot = os.path.join(self.armhf_dir, "sysroot")
        self.armhf_scale = os.path.join(self.armhf_dir, "bench", "glowbench_scale")
        self.armhf_gamma = os.path.join(self.armhf_dir, "bench", "glowbench_gamma")
        self.qemu_arm = "/usr/bin/qemu-arm"
        # And the arm64 one that ./dev test-arm64 makes, under qemu-aarch64
        # over its Debian 13 sysroot.
        self.arm64_dir = os.environ.get("GLOWRAIL_ARM64_BUILD",
                                        os.path.join(SOURCE_DIR, "build-arm64"))
        self.arm64_sysroot = os.path.join(self.arm64_dir, "sysroot")
        self.arm64_run_sysroot = self.arm64_sysroot + "-trixie"
        self.arm64_scale = os.path.join(self.arm64_dir, "bench", "glowbench_scale")
        self.qemu_aarch64 = "/usr/bin/qemu-aarch64"
        # The simulator's own speed check, kept by its engineer in bench/sim.
        self.sim_bench_source = os.path.join(HERE, "sim", "CMakeLists.txt")
        self.sim_bench = os.path.join(build_dir, "bench", "glowsim_bench")
        self.jobs = 0
        self.plans = {}  # LEDs: capture_plan's result, captured once per run

    def make(self):
        configure = ["cmake", "-S", SOURCE_DIR, "-B", self.dir, "-DGLOWRAIL_WITH_PYTHON3=ON"]
        if not os.path.exists(os.path.join(self.dir, "CMakeCache.txt")):
            configure.append("-DCMAKE_BUILD_TYPE=RelWithDebInfo")
        check_call(configure)
        targets = ["glowrail", "glowrail_py3", "glowsim_preload", "glowbench_floor",
                   "glowbench_decode", "glowbench_scale", "glowbench_gamma", "glowbench_signal",
                   "glowbench_noop"]
        if os.path.exists(self.sim_bench_source):
            targets.append("glowsim_bench")
        check_call(["cmake", "--build", self.dir, "-j%d" % cpu_count(), "--target"] + targets)

    def make_armhf(self):
        """Builds the kernels' counting programs for armhf, making the sysroot
        and the build as cross/test-armhf does when they are not there."""
        self.make_cross("armhf", self.qemu_arm, self.armhf_dir, self.armhf_sysroot,
                        [[self.armhf_sysroot]])

    def make_arm64(self):
        """The same for arm64, as cross/test-arm64 makes them."""
        self.make_cross("arm64", self.qemu_aarch64, self.arm64_dir, self.arm64_sysroot,
                        [["--arch", "arm64", "--bookworm", "--link", self.arm64_sysroot],
                         ["--arch", "arm64", "--trixie", self.arm64_run_sysroot]])

    def make_cross(self, arch, qemu, build_dir, sysroot, sysroots):
        if not os.path.exists(qemu):
            raise Failed("no %s: run tools/install-deps %s" % (qemu, arch))
        for arguments in sysroots:
            check_call([os.path.join(SOURCE_DIR, "cross", "make-sysroot")] + arguments)
        if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
            toolchain = os.path.join(SOURCE_DIR, "cross", arch + ".cmake")
            check_call(["cmake", "-S", SOURCE_DIR, "-B", build_dir,
                        "-DCMAKE_TOOLCHAIN_FILE=" + toolchain, "-DGLOWRAIL_SYSROOT=" + sysroot])
        check_call(["cmake", "--build", build_dir, "-j%d" % cpu_count(), "--target",
                    "glowbench_scale", "glowbench_gamma"])

    def env(self, settings):
        env = dict((k, v) for k, v in os.environ.items() if not k.startswith("GLOWSIM_"))
        env.update(LD_PRELOAD=self.preload, GLOWSIM_LIB=self.preload,
                   PYTHONPATH=os.pathsep.join([self.python_dir, HERE, self.bench_dir]))
        env.update(settings)
        return env

    def run_job(self, job, settings, wrapper=(), python="python2.7"):
        """Runs bench/frames.py on `job` in a fresh preloaded process of the
        interpreter named (a key of PYTHONS)."""
        self.jobs += 1
        stem = os.path.join(self.work, "job%03d" % self.jobs)
        job = dict(job, floor_lib=self.floor, out=stem + ".out.json")
        with open(stem + ".json", "w") as f:
            json.dump(job, f)
        command = list(wrapper) + [PYTHONS[python], os.path.join(HERE, "frames.py"),
                                   stem + ".json"]
        with open(stem + ".log", "w") as log_file:
            status = subprocess.call(command, env=self.env(settings), stdout=log_file,
                                     stderr=subprocess.STDOUT)
        if status != 0 or not os.path.exists(job["out"]):
            with open(stem + ".log") as f:
                tail = f.read()[-2000:]
            raise Failed("%s exited with %d:\n%s" % (" ".join(command), status, tail))
        with open(job["out"]) as f:
            return json.load(f)


def check_call(command):
    log(" ".join(command))
    status = subprocess.call(command, stdout=sys.stderr)
    if status != 0:
        raise Failed("%s exited with %d" % (" ".join(command), status))


def cpu_count():
    return os.sysconf("SC_NPROCESSORS_ONLN")

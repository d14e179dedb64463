"""Runs a piece of Python against the board simulator, in a process of its own.

    from glowsim_harness import Scenario
    result = Scenario(leds=3).run('''
    strip = glowrail.Tessivo_GlowRail(3)
    strip.begin()
    strip.setPixelColor(0, 0xFF0000)
    strip.show()
    ''')
    assert result.leds[0] == (255, 0, 0)

The snippet runs under the interpreter that runs the caller (sys.executable),
so a test run by a debug interpreter (python2.7-dbg, python3-dbg) exercises
the debug build. The simulator library is found through $GLOWSIM_LIB. The
harness and the snippet's bootstrap run under Python 2.7 and Python 3 alike;
what a process wrote comes back as text (str) in both.
"""

import binascii
import json
import os
import subprocess
import sys
import tempfile
import threading

__all__ = ["Scenario", "Result", "SimulatorError", "read_record"]

DEVICE_CALLS = ("open", "openat", "fopen", "ioctl", "message", "write", "read", "close",
                "dup", "mmap", "malloc")

_SETTINGS = ("leds", "order", "pins", "strips", "spi", "board", "device_tree", "soc_ranges",
             "cmdline", "spi_bufsiz", "spi_align", "spi_max_hz", "no_root", "groups", "faults",
             "trace",
             "regs_untraced", "null_spi", "env", "timeout", "import_module")

# What the snippet's process runs: the helpers, the snippet, and a report of
# what escaped it. Values and the exception go to a file of JSON lines, each
# written out whole as it comes, so that they survive a crash of the process.
_BOOTSTRAP = r'''
import ctypes, json, os, sys
_out = open(os.environ["GLOWSIM_HARNESS_OUT"], "a")
def _put(kind, value):
    _out.write(json.dumps({kind: value}) + "\n")
    _out.flush()
_sim = ctypes.CDLL(None)
_sim.glowsim_fault.argtypes = [ctypes.c_char_p]
def emit(value):
    _put("value", value)
def fault(fault_text):
    text = fault_text if isinstance(fault_text, bytes) else fault_text.encode("ascii")
    if _sim.glowsim_fault(text) != 0:
        raise ValueError("bad fault list: %r" % (fault_text,))
def flush():
    _sim.glowsim_flush()
def clear_faults():
    _sim.glowsim_clear_faults()
_sim.glowsim_held.restype = ctypes.c_uint
_sim.glowsim_wait_held.argtypes = [ctypes.c_uint]
def held():
    return _sim.glowsim_held()
def wait_held(count=1):
    _sim.glowsim_wait_held(count)
def release():
    _sim.glowsim_release()
_globals = {"emit": emit, "fault": fault, "flush": flush, "clear_faults": clear_faults,
            "held": held, "wait_held": wait_held, "release": release,
            "__name__": "__snippet__"}
def _end_of_snippet():
    # The frame the snippet left pending belongs to it; what the interpreter
    # does while it shuts down is recorded after the marker.
    flush()
    sys.stdout.flush()
    with open(os.environ["GLOWSIM_RECORD"], "a") as record:
        record.write('{"ev":"snippet_end"}\n')
def _release_snippet():
    # What the snippet left alive goes now, as at a clean shutdown. The
    # interpreter frees nothing held in a reference cycle at exit (any
    # function of the snippet holds its globals), and a leak checker would
    # take the buffers of such strips for lost.
    _globals.clear()
    import gc
    gc.collect()
try:
    if os.environ.get("GLOWSIM_HARNESS_IMPORT", "1") == "1":
        exec("import glowrail", _globals)
    with open(os.environ["GLOWSIM_HARNESS_SNIPPET"], "rb") as snippet:
        source = snippet.read()
    exec(compile(source, "<snippet>", "exec"), _globals)
except SystemExit:
    _end_of_snippet()
    _release_snippet()
    raise
except BaseException as e:
    _put("exception", {"type": type(e).__name__, "message": str(e),
                       "errno": getattr(e, "errno", None),
                       "filename": getattr(e, "filename", None)})
_end_of_snippet()
_release_snippet()
'''


class SimulatorError(Exception):
    """The simulator cannot be used: no $GLOWSIM_LIB, or a bad setting."""


class Result(object):
    """What one scenario run left behind."""

    def __init__(self, returncode, stdout, stderr, values, exception, events):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.values = values
        self.exception = exception
        # Everything, the interpreter's shutdown included (it deallocates what
        # the snippet left); snippet_events and shutdown_events split it where
        # the snippet ended.
        ends = [i for i, e in enumerate(events) if e.get("ev") == "snippet_end"]
        end = ends[0] if ends else len(events)
        self.snippet_events = events[:end]
        self.shutdown_events = events[end + 1:]
        self.events = self.snippet_events + self.shutdown_events

    def of(self, *kinds):
        return [e for e in self.events if e.get("ev") in kinds]

    @property
    def calls(self):
        return self.of(*DEVICE_CALLS)

    @property
    def messages(self):
        return self.of("message")

    @property
    def writes(self):
        """The writes on the SPI device."""
        return [e for e in self.of("write") if _on_spi(e)]

    @property
    def regs(self):
        return [(e["op"], e["word"], e["value"]) for e in self.of("reg")]

    @property
    def pulses(self):
        return [e["bit"] for e in self.of("pulse")]

    @property
    def frames(self):
        return self.of("frame")

    @staticmethod
    def _last_colours(frames):
        return [tuple(led[:3]) for led in frames[-1]["leds"]] if frames else []

    @property
    def leds(self):
        return self._last_colours(self.frames)

    def frames_of(self, strip):
        """The frames of the strip in that place ("spi0-ce1", "gpio23,24")."""
        return [f for f in self.frames if f.get("strip") == strip]

    def leds_of(self, strip):
        """The colours the strip in that place showed at its last frame."""
        return self._last_colours(self.frames_of(strip))

    @property
    def kernel_log(self):
        """What the simulated kernel logged, as dev_err words it."""
        return [e["text"] for e in self.of("kernel")]

    @property
    def errors(self):
        """What the program did that a real board would not survive (a
        mapping of its RAM, say): the record's error events."""
        return self.of("error")

    @property
    def exit_status(self):
        exits = self.of("exit")
        return exits[-1]["status"] if exits else None

    def wire_bytes(self):
        """Every byte that went out on SPI, in order, as a bytearray: only the
        transfers the controller shifted, none the kernel skipped."""
        out = bytearray()
        for e in self.events:
            if e.get("ev") == "message":
                for t in e["transfers"]:
                    if t.get("shifted", e.get("result", -1) >= 0):
                        out += bytearray.fromhex(t["tx"])
            elif e.get("ev") == "write" and _on_spi(e) and e.get("result", -1) >= 0:
                out += bytearray.fromhex(e["tx"])
        return out

    def __repr__(self):
        return "<Result returncode=%r exception=%r frames=%d>" % (
            self.returncode, self.exception, len(self.frames))


def _on_spi(event):
    return event.get("device", "").startswith("/dev/spidev")


def _flag(value):
    return "1" if value else "0"


class Scenario(object):
    """One configuration of the simulated board; see sim/README.md.

    Settings: leds, order, pins (a (data, clock) pair or "auto"), strips (a
    list of strip specs such as "spi0-ce1:leds=3", or one string of them
    joined by ";"), spi (the overlays, "spi0-2cs,spi1-3cs", or "off"), board
    ("pi1", "pi2", "pi2-oldfw", "pi3", "zero2", "pi4", "pi4-highperi",
    "pi5"; unset: no device tree and no physical map), device_tree (False:
    the board's is taken away), soc_ranges (bytes: the device tree's
    soc/ranges in place of the board's), cmdline (text; None = no
    /proc/cmdline), spi_bufsiz, spi_align (spidev's rounding of each
    transfer), spi_max_hz, no_root, groups (a user without root rights in
    these groups: a list of "gpio" and "spi", or a string "gpio,spi"; empty:
    in none), faults (a string or a list of fault descriptions), trace (a
    list of event kinds), regs_untraced, null_spi, env (extra variables),
    timeout (seconds, default 120), import_module (default True).
    """

    _UNSET = object()

    def __init__(self, **settings):
        unknown = sorted(set(settings) - set(_SETTINGS))
        if unknown:
            raise SimulatorError("unknown scenario setting(s): %s" % ", ".join(unknown))
        self.settings = settings

    def environment(self, base=None):
        """The environment a process of this scenario runs with."""
        lib = os.environ.get("GLOWSIM_LIB")
        if not lib:
            raise SimulatorError("GLOWSIM_LIB is not set: it must name libglowsim.so")
        if not os.path.exists(lib):
            raise SimulatorError("GLOWSIM_LIB names %s, which does not exist" % lib)
        env = dict(os.environ if base is None else base)
        for key in list(env):
            if key.startswith("GLOWSIM_") and key != "GLOWSIM_LIB":
                del env[key]
        # The simulator goes first, before a runtime the caller preloads (a
        # sanitizer's), so that its malloc sees the program's calls and hands
        # them on to that runtime's allocator.
        preload = env.get("LD_PRELOAD", "")
        env["LD_PRELOAD"] = (lib + " " + preload).strip() if preload else lib
        s = self.settings
        if s.get("leds") is not None:
            env["GLOWSIM_LEDS"] = str(int(s["leds"]))
        if s.get("order") is not None:
            env["GLOWSIM_ORDER"] = s["order"]
        pins = s.get("pins")
        if pins is not None:
            env["GLOWSIM_PINS"] = pins if isinstance(pins, str) else "%d,%d" % tuple(pins)
        strips = s.get("strips")
        if strips is not None:
            env["GLOWSIM_STRIPS"] = strips if isinstance(strips, str) else ";".join(strips)
        if s.get("spi") is not None:
            env["GLOWSIM_SPI"] = s["spi"]
        if s.get("board") is not None:
            env["GLOWSIM_BOARD"] = s["board"]
        if s.get("device_tree") is not None:
            env["GLOWSIM_DEVICE_TREE"] = _flag(s["device_tree"])
        if s.get("soc_ranges") is not None:
            env["GLOWSIM_SOC_RANGES"] = binascii.hexlify(bytes(s["soc_ranges"])).decode("ascii")
        if "cmdline" in s:
            if s["cmdline"] is None:
                env["GLOWSIM_CMDLINE_MISSING"] = "1"
            else:
                env["GLOWSIM_CMDLINE"] = s["cmdline"]
        if s.get("spi_bufsiz") is not None:
            env["GLOWSIM_SPI_BUFSIZ"] = str(int(s["spi_bufsiz"]))
        if s.get("spi_align") is not None:
            env["GLOWSIM_SPI_ALIGN"] = str(int(s["spi_align"]))
        if s.get("spi_max_hz") is not None:
            env["GLOWSIM_SPI_MAX_HZ"] = str(int(s["spi_max_hz"]))
        if s.get("no_root"):
            env["GLOWSIM_NO_ROOT"] = "1"
        groups = s.get("groups")
        if groups is not None:
            env["GLOWSIM_GROUPS"] = groups if isinstance(groups, str) else ",".join(groups)
        faults = s.get("faults")
        if faults:
            env["GLOWSIM_FAULTS"] = faults if isinstance(faults, str) else ";".join(faults)
        if s.get("trace") is not None:
            trace = s["trace"]
            env["GLOWSIM_TRACE"] = trace if isinstance(trace, str) else ",".join(trace)
        # A test run under valgrind, which cannot step through the tracer's
        # faults, asks for plain register pages in every scenario.
        if s.get("regs_untraced", os.environ.get("GLOWRAIL_TEST_REGS_UNTRACED") == "1"):
            env["GLOWSIM_REGS"] = "untraced"
        if s.get("null_spi"):
            env["GLOWSIM_NULL_SPI"] = "1"
        for key, value in (s.get("env") or {}).items():
            env[key] = str(value)
        return env

    def run(self, snippet):
        """Runs `snippet` (Python source) with glowrail imported; returns a Result."""
        workdir = tempfile.mkdtemp(prefix="glowsim-")
        snippet_path = os.path.join(workdir, "snippet.py")
        with open(snippet_path, "wb") as f:
            f.write(snippet if isinstance(snippet, bytes) else snippet.encode("utf-8"))
        out_path = os.path.join(workdir, "out.jsonl")
        open(out_path, "w").close()
        extra = {"GLOWSIM_HARNESS_SNIPPET": snippet_path, "GLOWSIM_HARNESS_OUT": out_path,
                 "GLOWSIM_HARNESS_IMPORT": _flag(self.settings.get("import_module", True))}
        try:
            result = self._run([sys.executable, "-c", _BOOTSTRAP], workdir, extra)
            values, exception = [], None
            for line in read_record(out_path):
                if "value" in line:
                    values.append(line["value"])
                elif "exception" in line:
                    exception = line["exception"]
            result.values = values
            result.exception = exception
            return result
        finally:
            _remove_tree(workdir)

    def run_program(self, argv):
        """Runs any program under the scenario; returns a Result (no values)."""
        workdir = tempfile.mkdtemp(prefix="glowsim-")
        try:
            return self._run(list(argv), workdir, {})
        finally:
            _remove_tree(workdir)

    def _run(self, argv, workdir, extra):
        record_path = os.path.join(workdir, "record.jsonl")
        env = self.environment()
        env.update(extra)
        env["GLOWSIM_RECORD"] = record_path
        # Under an emulator (the armhf build under qemu-arm) the host cannot
        # exec sys.executable itself; the emulator's runner says how.
        launcher = os.environ.get("GLOWRAIL_TEST_LAUNCHER", "").split()
        proc = subprocess.Popen(launcher + list(argv), env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, close_fds=True)
        timer = threading.Timer(self.settings.get("timeout", 120), _kill, [proc])
        timer.start()
        try:
            stdout, stderr = proc.communicate()
        finally:
            timer.cancel()
        events = read_record(record_path)
        return Result(proc.returncode, _text(stdout), _text(stderr), [], None, events)


def _text(output):
    """What a process wrote, as str: as it came in Python 2.7, decoded in
    Python 3 (with any byte that is not UTF-8 shown as an escape)."""
    if isinstance(output, str):
        return output
    return output.decode("utf-8", "backslashreplace")


def _kill(proc):
    try:
        proc.kill()
    except OSError:
        pass


def read_record(path):
    """The JSON lines of a record (or of the snippet's values) at `path`;
    none when there is no such file."""
    events = []
    if not os.path.exists(path):
        return events
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            try:
                events.append(json.loads(line))
            except ValueError:
                # A process killed mid-line leaves a partial last record.
                events.append({"ev": "unreadable", "text": line})
    return events


def _remove_tree(path):
    for name in os.listdir(path):
        os.unlink(os.path.join(path, name))
    os.rmdir(path)

"""Runs glowsim on a small program and reads back what it writes."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import textwrap
import zlib

BUILD_DIR = os.environ["GLOWRAIL_BUILD_DIR"]
SOURCE_DIR = os.environ["GLOWRAIL_SOURCE_DIR"]
GLOWSIM = os.path.join(BUILD_DIR, "bin", "glowsim")
# What runs a program of the build when the host cannot exec it by itself (the
# armhf build under qemu-arm); empty on the host's own build.
LAUNCHER = os.environ.get("GLOWRAIL_TEST_LAUNCHER", "").split()
EXAMPLES = os.path.join(SOURCE_DIR, "examples")


def text(output):
    """What a process wrote, decoded: unicode in Python 2.7 as str in 3, so
    that a test reads glowsim's UTF-8 as characters under both."""
    return output.decode("utf-8", "replace")


class Run(object):
    def __init__(self, returncode, stdout, stderr):
        self.returncode = returncode
        self.stdout = text(stdout)
        self.stderr = text(stderr)

    def frame_lines(self):
        return [l for l in self.stdout.splitlines() if l.startswith("frame ")]

    def closing_line(self):
        return [l for l in self.stdout.splitlines() if l.startswith("glowsim: ")][-1]


class TempDir(object):
    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="glowsim-test-")
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)

    def file(self, name, text=None):
        path = os.path.join(self.path, name)
        if text is not None:
            with open(path, "w") as f:
                f.write(textwrap.dedent(text))
        return path


def environment(extra=None):
    """glowsim's environment: the build's module named outright, so that no
    run asks the interpreter first whether it has one of its own (a value of
    None in `extra` takes a variable away)."""
    env = dict(os.environ)
    for name in ("GLOWSIM_RECORD", "GLOWSIM_TRACE", "COLORTERM"):
        env.pop(name, None)
    env["COLUMNS"] = "80"
    env["LINES"] = "24"
    env["GLOWRAIL_PYTHONPATH"] = os.path.join(BUILD_DIR, "python")
    for name, value in (extra or {}).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def command(args, script=None, script_args=()):
    cmd = LAUNCHER + [GLOWSIM] + list(args)
    if script is not None:
        # The interpreter that runs the test runs the program too, so the
        # -dbg tests load the debug build of the module.
        cmd[len(LAUNCHER) + 1:len(LAUNCHER) + 1] = ["--python", sys.executable]
        cmd += [script] + list(script_args)
    return cmd


def glowsim(args, script=None, script_args=(), env=None):
    p = subprocess.Popen(command(args, script, script_args), stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, env=environment(env))
    out, err = p.communicate()
    return Run(p.returncode, out, err)


def glowsim_program(source, args=(), script_args=(), env=None):
    """Runs `source` (program text) under glowsim with `args`."""
    with TempDir() as tmp:
        script = tmp.file("program.py", source)
        return glowsim(args, script, script_args, env)


def sigrok_spi_bytes(vcd_path, framed=False):
    """The bytes an independent decoder reads off a VCD's clk and mosi lines;
    `framed`: it starts each frame afresh where the cs line says."""
    decoder = "spi:clk=clk:mosi=mosi" + (":cs=cs" if framed else "")
    out = subprocess.check_output(
        ["sigrok-cli", "-I", "vcd", "-i", vcd_path, "-P", decoder, "-A", "spi=mosi-data"],
        universal_newlines=True)
    return bytearray(int(line.split(":")[-1], 16) for line in out.split("\n") if line.strip())


def read_png(path):
    """(width, height, rows of (r, g, b) tuples) of an 8-bit RGB PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert (depth, colour, interlace) == (8, 2, 0), "not plain 8-bit RGB"
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    raw = bytearray(zlib.decompress(idat))
    stride = width * 3
    rows, prev = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        line = unfilter(raw[start], raw[start + 1:start + 1 + stride], prev)
        rows.append([tuple(line[x * 3:x * 3 + 3]) for x in range(width)])
        prev = line
    return width, height, rows


def unfilter(kind, line, prev, bpp=3):
    out = bytearray(line)
    for i in range(len(out)):
        a = out[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        if kind == 1:
            predictor = a
        elif kind == 2:
            predictor = b
        elif kind == 3:
            predictor = (a + b) // 2
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            predictor = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
        else:
            predictor = 0
        out[i] = (out[i] + predictor) & 0xFF
    return out

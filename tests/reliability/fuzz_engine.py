"""The fuzzer's engine: seeded random calls against glowrail, inside one
process on the simulated board.

It makes strips in every form, calls every method with valid, boundary and
wrong-typed arguments, interleaves begin/show/close/__init__ on SPI and GPIO
strips, drops strips while they are open and injects device faults through the
simulator's control API. It keeps a model of every strip and reports each
deviation as a finding instead of stopping. fuzz.py starts it and judges what
it leaves behind.
"""

import array
import collections
import ctypes
import gc
import operator
import os
import random
import sys
import warnings

from pixel_buffer import frame_block_bytes

MAX_SPI_LEDS = 2100  # beyond the default spidev bufsiz, so the split road runs
MAX_GPIO_LEDS = 6  # every traced register access costs two signals
MAX_ALIVE = 6
COUNT_LIMIT = 1 << 30
LOWEST_LIKELY_RATE = 10000  # a positional rate below it warns: it was likely meant as a pin
EMULATED_PINS = (5, 6)  # where the simulated strip hangs; see fuzz.py

# Pin pairs: the emulated pair, pairs that share no pin with it (so their
# pulses never reach the emulated strip), the SPI pair, and pairs begin refuses.
PIN_PAIRS = [EMULATED_PINS] * 4 + [(23, 24), (2, 3), (30, 31), (10, 11), (11, 10), (255, 7),
                                   (31, 32), (40, 41), (5, 60), (200, 201), (12, 255)]

DEVICE_FAULTS = [
    "open:/dev/spidev0.0=ENOENT", "open:/dev/spidev0.0=EACCES", "open:/dev/spidev0.0=EBUSY",
    "open:/dev/gpiomem=ENOENT", "open:/dev/gpiomem=EACCES", "open:/dev/gpiomem=EBUSY",
    "open:/dev/mem=ENOENT", "open:/dev/mem=EACCES", "open:/dev/mem=EBUSY",
    "mmap=EPERM", "mmap=ENOMEM",
    "ioctl:MESSAGE=EIO", "ioctl:MESSAGE=EINVAL", "ioctl:MESSAGE=EMSGSIZE",
    "ioctl:WR_MODE=EINVAL", "ioctl:WR_MAX_SPEED_HZ=EIO",
    "write=EIO", "write=short", "close=EIO", "fopen:/proc/cmdline=ENOENT",
]


def aimable_block(count):
    """Whether an allocation fault can be aimed at the pixel buffer (or the
    dimmed copy) of a strip of `count` LEDs: whether its size is no multiple
    of 4, a size the interpreter itself (pointer arrays, frames) never asks
    malloc for, so that the fault meets the module's buffer and not the
    fuzzer's own bookkeeping."""
    return count > 0 and frame_block_bytes(count) % 4 != 0

# RuntimeWarning: the fuzzer makes warnings errors, so that each one is judged.
ORDINARY = (TypeError, ValueError, OverflowError, IOError, OSError, MemoryError, AttributeError,
            IndexError, RuntimeWarning)
DEVICE_ERRORS = (IOError, OSError)

# Where the interpreters differ in kind. Python 2.7: int and long, str is
# bytes and also text, beside unicode, and buffer objects. Python 3: one int,
# str is text alone, and bytes-like objects are no text.
PY3 = sys.version_info[0] >= 3
LONG = type(2 ** 64)
INTEGERS = (int, LONG)
UNICODE = type(u"")
TEXT = (str, UNICODE)


def without_traceback(error):
    """The exception, without the traceback that Python 3 keeps in it: through
    the frames of the call it holds the strip, in a cycle with the frames,
    which would then outlive its drop with its pins and devices held."""
    if hasattr(error, "__traceback__"):
        error.__traceback__ = None
    return error


class Raises(object):
    """An expected failure: any of the given exception classes."""

    def __init__(self, *kinds):
        self.kinds = tuple(kinds)

    def __or__(self, other):
        return Raises(*(self.kinds + other.kinds))


OK = object()  # success whose value is not predicted


def as_integer(value):
    """An integer argument, read whole: an LED index."""
    if isinstance(value, INTEGERS):
        return value
    return Raises(TypeError)


def bounded(maximum, error):
    """An integer argument from 0 to maximum, or `error` outside."""
    def convert(value):
        if not isinstance(value, INTEGERS):
            return Raises(TypeError)
        return value if 0 <= value <= maximum else Raises(error)
    return convert


as_count = bounded(COUNT_LIMIT - 1, ValueError)
as_uint32 = bounded(0xFFFFFFFF, OverflowError)  # a packed colour, an SPI rate


def as_ubyte(value):
    """What the "b" format makes of a value."""
    if isinstance(value, INTEGERS):
        return value if 0 <= value <= 255 else Raises(OverflowError)
    return Raises(TypeError)


def as_colour(value):
    """A colour as strip[i] = value, fill() and setPixelColor(i, (r, g, b))
    read it: (red, green, blue), or the refusal."""
    if isinstance(value, INTEGERS):
        if not 0 <= value <= 0xFFFFFF:
            return Raises(ValueError)
        return value >> 16 & 0xFF, value >> 8 & 0xFF, value & 0xFF
    if not isinstance(value, (tuple, list, bytearray)) or len(value) != 3:
        return Raises(TypeError)
    for channel in value:
        if not isinstance(channel, INTEGERS):
            return Raises(TypeError)
        if not 0 <= channel <= 255:
            return Raises(ValueError)
    return tuple(value)


def parse(converters, args):
    """Applies formats in order; the first refusal is the call's error."""
    if len(args) != len(converters):
        return Raises(TypeError)
    values = []
    for convert, arg in zip(converters, args):
        value = convert(arg)
        if isinstance(value, Raises):
            return value
        values.append(value)
    return values


def order_offsets(order):
    """Offsets (red, green, blue) an order keyword gives, or the expected refusal."""
    if not isinstance(order, TEXT):
        return Raises(TypeError)
    if isinstance(order, UNICODE):
        # Taken as ASCII, in 2.7 by the default encoding.
        try:
            ascii = order.encode("ascii")
        except UnicodeError:
            return Raises(UnicodeError, TypeError)
        order = order if PY3 else ascii
    if "\0" in order:
        return Raises(ValueError)
    text = order.lower()
    offsets = {"r": 2, "g": 3, "b": 1}
    for letter in "rgb":
        place = text.find(letter)
        if place >= 3:
            return Raises(ValueError)
        if place >= 0:
            offsets[letter] = place + 1
    return offsets["r"], offsets["g"], offsets["b"]


class StripModel(object):
    """What a strip must hold, kept beside the real one."""

    def __init__(self, count, hz, data, clock, offsets):
        self.count = count
        self.hz = hz
        self.data, self.clock = data, clock
        self.red, self.green, self.blue = offsets
        self.scale = 0
        self.open = False
        self.begun = False  # until then show() sends nothing, and warns of it once
        self.warned = False
        self.scaled_buffer = False
        self.reset()

    @property
    def spi(self):
        return self.data == 255

    @property
    def pins_usable(self):
        return self.data < 32 and self.clock < 32

    def reset(self):
        self.pixels = bytearray(b"\xff\x00\x00\x00" * self.count)

    def set(self, index, red, green, blue):
        if 0 <= index < self.count:
            base = 4 * index
            self.pixels[base + self.red] = red
            self.pixels[base + self.green] = green
            self.pixels[base + self.blue] = blue

    def get(self, index):
        if not 0 <= index < self.count:
            return 0
        red, green, blue = self.rgb(index)
        return red << 16 | green << 8 | blue

    def rgb(self, index):
        base = 4 * index
        p = self.pixels
        return p[base + self.red], p[base + self.green], p[base + self.blue]

    def clear(self):
        for base in range(0, 4 * self.count, 4):
            self.pixels[base + 1:base + 4] = b"\0\0\0"

    def brightness(self):
        return (self.scale - 1) & 0xFF


class Entry(object):
    def __init__(self, strip, model):
        self.strip = strip
        self.model = model


def _control_api():
    """The simulator's control functions, found in the preloaded library."""
    lib = ctypes.CDLL(None)
    try:
        fault = lib.glowsim_fault
        fault.argtypes = [ctypes.c_char_p]
        fault.restype = ctypes.c_int
        clear = lib.glowsim_clear_faults
        clear.argtypes = []
        clear.restype = None
        flush = lib.glowsim_flush
        flush.argtypes = []
        flush.restype = None
    except AttributeError:
        raise RuntimeError("the fuzzer must run on the board simulator (LD_PRELOAD=libglowsim.so)")
    return (lambda fault_text: fault(fault_text.encode("ascii"))), clear, flush


def malloc_faults_reach(fault, clear):
    """False where an allocator preloaded before the simulator answers malloc
    itself, so that allocation faults would never fire."""
    libc = ctypes.CDLL(None)
    libc.malloc.restype = ctypes.c_void_p
    libc.malloc.argtypes = [ctypes.c_size_t]
    libc.free.argtypes = [ctypes.c_void_p]
    fault("malloc:12345=ENOMEM@1")
    block = libc.malloc(12345)
    clear()
    libc.free(block)
    return block is None


def buffer_sizes_are_the_modules_own():
    """True where the sizes aimable_block() picks are ones the interpreter
    never asks malloc for, so an armed malloc fault of that size fails the
    module's allocation and nothing else. Not trusted on a 32-bit
    interpreter: under qemu-arm its debug build has met such a fault in its
    own list()."""
    return ctypes.sizeof(ctypes.c_void_p) == 8


_pyerr_occurred = ctypes.pythonapi.PyErr_Occurred
_pyerr_occurred.argtypes = []
_pyerr_occurred.restype = ctypes.c_void_p


def error_left_set():
    """True when a call succeeded but left an exception set behind."""
    try:
        return _pyerr_occurred() is not None
    except Exception:  # ctypes raised the stale error itself
        return True


def open_descriptors():
    """What each open descriptor of this process refers to, by number."""
    found = {}
    record = os.environ.get("GLOWSIM_RECORD")  # the simulator opens it on first use
    for name in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink("/proc/self/fd/" + name)
        except OSError:  # the directory listing's own descriptor, closed by now
            continue
        if target != record:
            found[int(name)] = target
    return found


_first_mapping_tried = False


class Fuzzer(object):
    def __init__(self, glowrail, seed):
        self.glowrail = glowrail
        self.Strip = glowrail.Tessivo_GlowRail
        self.rng = random.Random(seed)
        self.fault_api, self.clear_api, self.flush_api = _control_api()
        self.malloc_faults = (buffer_sizes_are_the_modules_own() and
                              malloc_faults_reach(self.fault_api, self.clear_api))
        self.entries = []
        self.faults_armed = False
        self.last_error = None
        self.calls = 0
        self.exceptions = collections.Counter()
        self.faults = collections.Counter()
        self.findings = []
        self.finding_count = 0
        self.shows = 0
        self.made = 0
        self.operations = [
            (10, self.op_construct), (1, self.op_new_only), (3, self.op_drop), (3, self.op_reinit),
            (18, self.op_set_pixel), (8, self.op_get_pixel), (3, self.op_clear),
            (6, self.op_set_brightness), (3, self.op_get_brightness), (2, self.op_num_pixels),
            (4, self.op_get_pixels), (4, self.op_color), (8, self.op_begin), (16, self.op_show),
            (5, self.op_close), (3, self.op_module_function), (4, self.op_inject_fault),
            (10, self.op_sequence), (3, self.op_fill), (3, self.op_with),
            (1, self.op_clear_faults), (1, self.op_misuse),
        ]
        self.total_weight = sum(w for w, _ in self.operations)

    # -- bookkeeping -------------------------------------------------------

    def finding(self, text):
        self.finding_count += 1
        if len(self.findings) < 40:
            self.findings.append("call %d: %s" % (self.calls, text))

    def call(self, label, expected, fn, *args, **kwargs):
        """Makes one call and judges its outcome against what was expected.

        Returns (True, result) or (False, exception)."""
        self.calls += 1
        try:
            result = fn(*args, **kwargs)
        except SystemError as e:
            self.exceptions["SystemError"] += 1
            self.finding("%s%r raised SystemError: %s" % (label, args, e))
            return False, without_traceback(e)
        except ORDINARY as e:
            # Its class alone: in Python 3 an exception holds its traceback,
            # and through it the frames and strips of the call, which would
            # then outlive their drop with their devices open.
            self.last_error = type(e)
            self.exceptions[type(e).__name__] += 1
            if not isinstance(expected, Raises) or not isinstance(e, expected.kinds):
                self.finding("%s%r %r raised %s: %s" % (label, args, kwargs, type(e).__name__, e))
            return False, without_traceback(e)
        except Exception as e:
            self.exceptions[type(e).__name__] += 1
            self.finding("%s%r raised an unexpected %s: %s" % (label, args, type(e).__name__, e))
            return False, without_traceback(e)
        if error_left_set():
            self.finding("%s%r returned with an exception still set" % (label, args))
        if isinstance(expected, Raises):
            if not self.faults_armed or not set(expected.kinds) <= set(DEVICE_ERRORS):
                self.finding("%s%r %r succeeded; expected %s" % (
                    label, args, kwargs, "/".join(k.__name__ for k in expected.kinds)))
        elif expected is not OK and result != expected:
            self.finding("%s%r returned %r, expected %r" % (label, args, result, expected))
        return True, result

    def pick(self, prefer_open=False):
        if not self.entries:
            return None
        if prefer_open and self.rng.random() < 0.7:
            # Frames and device faults only meet strips whose output is open.
            open_entries = [e for e in self.entries if e.model.open]
            if open_entries:
                return self.rng.choice(open_entries)
        return self.rng.choice(self.entries)

    def pins_taken(self, entry):
        """Whether another open GPIO strip drives a pin of this one's, which
        its begin must then refuse (EBUSY) whatever the faults."""
        m = entry.model
        pins = set([m.data, m.clock])
        return any(e is not entry and e.model.open and not e.model.spi
                   and pins & set([e.model.data, e.model.clock]) for e in self.entries)

    def check_usable(self, entry):
        """After an exception the strip must still work: probe it."""
        e, m = entry, entry.model
        self.call("numPixels", m.count, e.strip.numPixels)
        self.call("getBrightness", m.brightness(), e.strip.getBrightness)
        if m.count:
            index = self.rng.randrange(m.count)
            colour = self.rng.randrange(1 << 24)
            ok, _ = self.call("setPixelColor", None, e.strip.setPixelColor, index, colour)
            if ok:
                m.set(index, colour >> 16 & 0xFF, colour >> 8 & 0xFF, colour & 0xFF)
            self.call("getPixelColor", m.get(index), e.strip.getPixelColor, index)
        self.call("getPixels", bytes(m.pixels) if m.count else None, e.strip.getPixels)
        if self.last_error is not None and issubclass(self.last_error,
                                                      DEVICE_ERRORS + (MemoryError,)):
            # With the fault gone, the output must come back as it was.
            self.clear_faults()
            if not m.open and (m.spi or m.pins_usable and not self.pins_taken(e)):
                ok, _ = self.call("begin", None, e.strip.begin)
                m.open = m.open or ok
                m.begun = m.begun or ok
        self.call_show(e, ())

    def clear_faults(self):
        self.clear_api()
        self.faults_armed = False

    # -- value pools -------------------------------------------------------

    def any_value(self):
        return self.rng.choice([None, 1.5, -0.0, "7", u"7", u"\xe9", bytearray(b"7"), [], (), {},
                                object(), 2 ** 100, -2 ** 70, True, float("nan")])

    def uint_value(self, typical):
        r = self.rng.random()
        if r < 0.7:
            return typical
        return self.rng.choice([0, -1, 2 ** 31, 2 ** 32 - 1, 2 ** 32 + typical, 2 ** 64 + typical,
                                -2 ** 63, LONG(typical), bool(typical & 1), float(typical),
                                None, str(typical), u"1", bytearray(b"1")])

    def byte_value(self):
        r = self.rng.random()
        if r < 0.8:
            return self.rng.randrange(256)
        return self.rng.choice([0, 255, 256, -1, 2 ** 40, -2 ** 40, LONG(255), True, 7.0, None,
                                "a", u"a"])

    def count_value(self):
        r = self.rng.random()
        if r < 0.55:
            n = self.rng.randrange(0, 40)
        elif r < 0.65:
            n = self.rng.choice([0, 1, 16, 17, 30, 144, 1020, 1021, MAX_SPI_LEDS])
        elif r < 0.8:
            n = self.rng.randrange(0, 12)
        else:
            n = self.rng.choice([-1, -2 ** 31, 2 ** 30, 2 ** 32 + 2 ** 30,
                                 2 ** 32 + 3, 2 ** 64 + 5, -2 ** 32 + 2, LONG(3), 2 ** 32 - 1,
                                 1.0, None, "3", u"3", bytearray(b"3"), True])
        if isinstance(n, INTEGERS) and MAX_SPI_LEDS < n < COUNT_LIMIT:
            return 3  # a count that would really allocate gigabytes proves nothing
        return n

    def order_value(self):
        return self.rng.choice(["rgb", "GRB", "bgr", "brg", "rg", "", "xyz", "r\0gb", "xrgb",
                                "aaab", "BbB", "gbr" + "x" * 300, u"rgb", u"Gr\xe9", 5, None,
                                ["r"], bytearray(b"rgb"), u""])

    def raw_frame(self, max_bytes):
        """A caller buffer that is well-formed LED frames (each starts 111xxxxx)."""
        length = self.rng.choice([0, 1, 2, 3, 4, 5, 8, 10, 12, 68, 120]
                                 + [self.rng.randrange(max_bytes + 1)])
        length = min(length, max_bytes)
        data = bytearray(self.rng.getrandbits(8) for _ in range(length))
        for i in range(0, length, 4):
            data[i] = 0xE0 | (data[i] & 0x1F)
        return data

    def raw_argument(self, entry):
        """A body for show() and what show() must make of it."""
        max_bytes = 40 if not entry.model.spi else 4 * (MAX_SPI_LEDS + 10)
        data = self.raw_frame(max_bytes)
        kind = self.rng.randrange(7)
        if kind == 0:
            return bytes(data), OK
        if kind == 1:
            return data, OK
        if kind == 2:
            return (array.array("B", data) if PY3 else buffer(bytes(data))), OK
        if kind == 3:
            return memoryview(data), OK
        if kind == 4:
            # Text: no body in 3; in 2.7 taken through the default encoding.
            text = self.rng.choice([u"", u"\xff\xfe"])
            if PY3:
                return text, Raises(TypeError)
            return text, OK if text == u"" else Raises(UnicodeError)
        if kind == 5:
            tail = 4 * self.rng.randrange(len(data) // 4 + 1)
            return (memoryview(data)[tail:] if PY3 else buffer(bytes(data), tail)), OK
        return self.rng.choice([5, None, 1.0, [1, 2], object()]), Raises(TypeError)

    # -- operations --------------------------------------------------------

    def construct_args(self):
        form = self.rng.choice([0, 1, 1, 2, 3, 3, 3, 4, 5])
        args = []
        if form == 3:
            count = self.count_value()
            if isinstance(count, INTEGERS) and MAX_GPIO_LEDS < count < COUNT_LIMIT:
                count = self.rng.randrange(MAX_GPIO_LEDS + 1)  # bit-banged frames are slow
            args.append(count)
        elif form >= 1:
            args.append(self.count_value())
        if form == 2:
            args.append(self.uint_value(self.rng.choice([8000000, 0, 4000000, 1, 125000000])))
        pins = self.rng.choice(PIN_PAIRS)
        if form == 3:
            args.extend(pins if self.rng.random() < 0.85 else (self.byte_value(), pins[1]))
        if form >= 4:
            args.extend(self.count_value() for _ in range(form))
        kwargs = {}
        if self.rng.random() < 0.4:
            kwargs["order"] = self.order_value()
        if self.rng.random() < 0.1:
            kwargs[self.rng.choice(["count", "leds", "speed"])] = self.any_value()
        return args, kwargs

    def predict_construct(self, args, kwargs):
        """In the module's order of checks: the form, each argument, the
        colour order, then the warnings."""
        forms = {0: [], 1: ["leds"], 2: ["leds", "hz"], 3: ["leds", "data", "clock"]}
        if len(args) not in forms:
            return Raises(TypeError)
        given = dict(zip(forms[len(args)], args))
        if "leds" in kwargs:  # the only argument keyword construct_args() uses
            if "leds" in given:
                return Raises(TypeError)
            given["leds"] = kwargs["leds"]
        converters = [("leds", as_count), ("hz", as_uint32), ("data", as_ubyte),
                      ("clock", as_ubyte)]
        values = parse([c for name, c in converters if name in given],
                       [given[name] for name, c in converters if name in given])
        if isinstance(values, Raises):
            return values
        value = dict(zip([name for name, c in converters if name in given], values))
        data, clock = value.get("data", 255), value.get("clock", 255)
        if data == clock != 255:
            return Raises(ValueError)  # one pin for both lines
        if (data, clock) == (10, 11):
            data, clock = 255, 255
        offsets = (2, 3, 1)
        if "order" in kwargs:
            offsets = order_offsets(kwargs["order"])
            if isinstance(offsets, Raises):
                return offsets
        if set(kwargs) - set(["order", "leds"]) or len(set(offsets)) < 3:
            return Raises(RuntimeWarning)
        if len(args) == 2 and 0 < value["hz"] < LOWEST_LIKELY_RATE:
            return Raises(RuntimeWarning)
        return StripModel(value.get("leds", 0), value.get("hz", 8000000), data, clock, offsets)

    def make(self, args, kwargs, through_new=False):
        expected = self.predict_construct(args, kwargs)
        malloc_armed = False
        if (self.malloc_faults and isinstance(expected, StripModel)
                and aimable_block(expected.count) and self.rng.random() < 0.08):
            self.inject("malloc:%d=ENOMEM@1" % frame_block_bytes(expected.count),
                        "malloc pixel buffer", device=False)
            malloc_armed = True
            expected = Raises(MemoryError)
        if through_new:
            fn, call_args = self.Strip.__new__, [self.Strip] + list(args)
        else:
            fn, call_args = self.Strip, list(args)
        ok, result = self.call("Tessivo_GlowRail", expected if isinstance(expected, Raises) else OK,
                               fn, *call_args, **kwargs)
        if malloc_armed:
            self.clear_faults()
            if not ok:  # the failed construction must have left nothing behind
                return self.make(args, kwargs, through_new)
        if ok and isinstance(expected, StripModel):
            self.made += 1
            entry = Entry(result, expected)
            # A strip made through __new__ alone must hold a reset buffer too.
            self.call("getPixels", bytes(expected.pixels) if expected.count else None,
                      result.getPixels)
            self.call("numPixels", expected.count, result.numPixels)
            self.entries.append(entry)
            if len(self.entries) > MAX_ALIVE:
                self.drop(self.entries[0])

    def op_construct(self):
        args, kwargs = self.construct_args()
        self.make(args, kwargs)

    def op_new_only(self):
        if self.rng.random() < 0.2:
            self.call("__new__", Raises(TypeError), self.Strip.__new__, int, 3)
            return
        args, kwargs = self.construct_args()
        self.make(args, kwargs, through_new=True)

    def drop(self, entry):
        self.entries.remove(entry)
        entry.strip = None  # deallocation releases the output (open or not)

    def op_drop(self):
        entry = self.pick()
        if entry:
            self.drop(entry)

    def op_reinit(self):
        entry = self.pick()
        if not entry:
            return
        args = [self.any_value() for _ in range(self.rng.randrange(5))]
        kwargs = {"order": self.order_value()} if self.rng.random() < 0.3 else {}
        ok, _ = self.call("__init__", None, entry.strip.__init__, *args, **kwargs)
        if ok:
            entry.model.reset()

    def op_set_pixel(self):
        entry = self.pick()
        if not entry:
            return
        m = entry.model
        index = self.uint_value(self.rng.randrange(m.count + 2))
        form = self.rng.choice([2, 2, 4, 4, 4, 1, 3, 5, 0])
        if form == 2:
            args = (index, self.uint_value(self.rng.randrange(1 << 24) | self.rng.choice([0, 0x12 << 24])))
            values = parse([as_integer, as_uint32], args)
            if not isinstance(values, Raises):
                c = values[1]
                values = [values[0], c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF]
        elif form == 4:
            args = (index, self.byte_value(), self.byte_value(), self.byte_value())
            values = parse([as_integer, as_ubyte, as_ubyte, as_ubyte], args)
        else:
            args = tuple(self.rng.randrange(10) for _ in range(form))
            values = Raises(TypeError)
        kwargs = {}
        if self.rng.random() < 0.02:
            kwargs = {"index": 0}
            values = Raises(TypeError)
        ok, _ = self.call("setPixelColor", values if isinstance(values, Raises) else None,
                          entry.strip.setPixelColor, *args, **kwargs)
        if ok and not isinstance(values, Raises):
            m.set(*values)
        elif not ok:
            self.check_usable(entry)

    def op_get_pixel(self):
        entry = self.pick()
        if not entry:
            return
        m = entry.model
        args = (self.uint_value(self.rng.randrange(m.count + 2)),)
        if self.rng.random() < 0.05:
            args = args * self.rng.choice([0, 2])
        values = parse([as_integer], args)
        expected = values if isinstance(values, Raises) else m.get(values[0])
        ok, _ = self.call("getPixelColor", expected, entry.strip.getPixelColor, *args)
        if not ok:
            self.check_usable(entry)

    def op_clear(self):
        entry = self.pick()
        if not entry:
            return
        if self.rng.random() < 0.1:
            self.call("clear", Raises(TypeError), entry.strip.clear, 1)
            return
        ok, _ = self.call("clear", None, entry.strip.clear)
        if ok:
            entry.model.clear()

    def op_set_brightness(self):
        entry = self.pick()
        if not entry:
            return
        args = (self.byte_value(),)
        if self.rng.random() < 0.05:
            args = args * self.rng.choice([0, 2])
        values = parse([as_ubyte], args)
        ok, _ = self.call("setBrightness", values if isinstance(values, Raises) else None,
                          entry.strip.setBrightness, *args)
        if ok and not isinstance(values, Raises):
            entry.model.scale = (values[0] + 1) & 0xFF
        elif not ok:
            self.check_usable(entry)

    def op_get_brightness(self):
        entry = self.pick()
        if entry:
            self.call("getBrightness", entry.model.brightness(), entry.strip.getBrightness)

    def op_num_pixels(self):
        entry = self.pick()
        if entry:
            if self.rng.random() < 0.1:
                self.call("numPixels", Raises(TypeError), entry.strip.numPixels, None)
            else:
                self.call("numPixels", entry.model.count, entry.strip.numPixels)

    def op_get_pixels(self):
        entry = self.pick()
        if entry:
            m = entry.model
            self.call("getPixels", bytes(m.pixels) if m.count else None, entry.strip.getPixels)

    def op_color(self):
        args = tuple(self.byte_value() for _ in range(self.rng.choice([3, 3, 3, 3, 2, 4])))
        values = parse([as_ubyte] * 3, args)
        expected = values if isinstance(values, Raises) else (
            values[0] << 16 | values[1] << 8 | values[2])
        entry = self.pick()
        fn = entry.strip.Color if entry and self.rng.random() < 0.5 else self.glowrail.Color
        self.call("Color", expected, fn, *args)

    def op_begin(self):
        entry = self.pick()
        if not entry:
            return
        m = entry.model
        if self.rng.random() < 0.05:
            self.call("begin", Raises(TypeError), entry.strip.begin, 1)
            return
        ok, _ = self.call("begin", self.begin_expected(entry), entry.strip.begin)
        if ok:
            m.open = m.begun = True
        else:
            if m.spi:
                m.open = False
            self.check_usable(entry)

    def begin_expected(self, entry):
        """What a begin of the strip must give: None for success, or the
        exceptions it may raise."""
        m = entry.model
        if not m.spi and not m.pins_usable:
            return Raises(ValueError)
        if not m.spi and not m.open and self.pins_taken(entry):
            return Raises(OSError)
        if self.faults_armed:
            return Raises(*DEVICE_ERRORS)  # may also succeed: faults fire when they match
        return None

    def call_show(self, entry, args, expected=None):
        m = entry.model
        scaled = m.scale != 0 and not args
        malloc_armed = False
        if expected is None and self.faults_armed and m.open:
            expected = Raises(*DEVICE_ERRORS)
        if not isinstance(expected, Raises) and not m.begun and not m.warned:
            # Past the arguments' checks, the first show() before any begin()
            # says that it sent nothing: an error, as the fuzzer's warnings are.
            expected = Raises(RuntimeWarning)
            m.warned = True
        if (self.malloc_faults and scaled and m.spi and m.open and aimable_block(m.count)
                and not m.scaled_buffer and self.rng.random() < 0.3):
            # No scaled buffer to be had: the frame must go out as a stream.
            self.inject("malloc:%d=ENOMEM@1" % frame_block_bytes(m.count),
                        "malloc scaled buffer", device=False)
            malloc_armed = True
        ok, _ = self.call("show", expected, entry.strip.show, *args)
        self.shows += 1
        if malloc_armed:
            self.clear_faults()
        elif scaled and m.spi and m.open:
            # Taken before the frame is sent, so also by one the device
            # refused. Arming a fault for it afterwards would meet another
            # malloc of that size: Python 3 decodes the errno's text through
            # a wchar_t buffer of 4 bytes a character.
            m.scaled_buffer = True
        self.flush_api()  # one show, one frame record
        return ok

    def op_show(self):
        entry = self.pick(prefer_open=True)
        if not entry:
            return
        r = self.rng.random()
        if r < 0.5:
            args = ()
            expected = None
        elif r < 0.6:
            args = tuple(self.any_value() for _ in range(self.rng.choice([2, 3])))
            expected = Raises(TypeError)
        else:
            buf, expected = self.raw_argument(entry)
            args = (buf,)
            if expected is OK:
                expected = None
        if isinstance(expected, Raises):
            ok = self.call_show(entry, args, expected)
        else:
            ok = self.call_show(entry, args)
        if not ok:
            self.check_usable(entry)

    def op_close(self):
        entry = self.pick()
        if not entry:
            return
        if self.rng.random() < 0.05:
            self.call("close", Raises(TypeError), entry.strip.close, 1, 2)
            return
        ok, _ = self.call("close", None, entry.strip.close)
        if ok:
            entry.model.open = False

    def op_module_function(self):
        names = ["begin", "clear", "setBrightness", "setPixelColor", "show", "getPixelColor",
                 "numPixels", "getBrightness", "getPixels", "close"]
        name = self.rng.choice(names)
        args = [self.rng.randrange(4) for _ in range(self.rng.randrange(5))]
        self.call("glowrail." + name, Raises(TypeError), getattr(self.glowrail, name), *args)

    def colour_value(self):
        r = self.rng.random()
        if r < 0.4:
            return self.rng.randrange(1 << 24)
        if r < 0.8:
            return tuple(self.rng.randrange(256) for _ in range(3))
        return self.rng.choice([[1, 2, 3], bytearray(b"\x01\x02\x03"), 1 << 24, -1, (1, 2),
                                (1, 2, 3, 4), (1, 256, 3), (1, -1, 3), (1, 2.0, 3), (None, 2, 3),
                                "rgb", u"rgb", 1.0, None, LONG(5), True])

    def slice_value(self, m):
        bound = lambda: self.rng.choice([None, self.rng.randrange(-m.count - 3, m.count + 3)])
        step = self.rng.choice([None, None, 1, 2, -1, -3, 0 if self.rng.random() < 0.1 else 1])
        return slice(bound(), bound(), step)

    def op_sequence(self):
        """strip[i] and strip[a:b:c], read and assigned, against the model's
        list of (red, green, blue)."""
        entry = self.pick()
        if not entry:
            return
        strip, m = entry.strip, entry.model
        leds = [m.rgb(i) for i in range(m.count)]
        kind = self.rng.randrange(5)
        if kind < 2:
            index = self.rng.randrange(-m.count - 2, m.count + 2)
            inside = -m.count <= index < m.count
            if kind == 0:
                self.call("strip[i]", leds[index] if inside else Raises(IndexError),
                          operator.getitem, strip, index)
                return
            value = self.colour_value()
            colour = as_colour(value) if inside else Raises(IndexError)
            ok, _ = self.call("strip[i] =", colour if isinstance(colour, Raises) else None,
                              operator.setitem, strip, index, value)
            if ok and not isinstance(colour, Raises):
                m.set(index % m.count, *colour)
            return
        if kind == 4:
            self.call("del strip[i]", Raises(TypeError), operator.delitem, strip, 0)
            return
        piece = self.slice_value(m)
        if piece.step == 0:
            expected = Raises(ValueError)
            self.call("strip[::0]", expected, operator.getitem, strip, piece)
            return
        picked = list(range(m.count))[piece]
        if kind == 2:
            self.call("strip[a:b:c]", [leds[i] for i in picked], operator.getitem, strip, piece)
            return
        count = max(0, len(picked) + self.rng.choice([0, 0, 0, 1, -1]))
        if self.rng.random() < 0.5:
            value = bytes(bytearray(self.rng.randrange(256) for _ in range(3 * count)))
            colours = [tuple(bytearray(value[3 * k:3 * k + 3])) for k in range(len(picked))]
            expected = None if count == len(picked) else Raises(ValueError)
        else:
            value = [self.colour_value() for _ in range(count)]
            colours, expected = [], None
            for k, item in enumerate(value):
                colour = Raises(ValueError) if k == len(picked) else as_colour(item)
                if isinstance(colour, Raises):
                    expected = colour
                    break
                colours.append(colour)
            if expected is None and len(value) != len(picked):
                expected = Raises(ValueError)
        ok, _ = self.call("strip[a:b:c] =", expected, operator.setitem, strip, piece, value)
        if ok and expected is None:
            for i, colour in zip(picked, colours):
                m.set(i, *colour)

    def op_fill(self):
        entry = self.pick()
        if not entry:
            return
        value = self.colour_value()
        colour = as_colour(value)
        ok, _ = self.call("fill", colour if isinstance(colour, Raises) else None,
                          entry.strip.fill, value)
        if ok and not isinstance(colour, Raises):
            for i in range(entry.model.count):
                entry.model.set(i, *colour)

    def op_with(self):
        """A with block: begun on entry, a frame inside, closed on exit; an
        entry that fails leaves nothing open."""
        entry = self.pick()
        if not entry:
            return
        m = entry.model
        expected = self.begin_expected(entry)
        ok, result = self.call("__enter__", expected or OK, entry.strip.__enter__)
        m.open = False
        if not ok:
            self.check_usable(entry)
            return
        if result is not entry.strip:
            self.finding("__enter__ returned %r, not the strip" % (result,))
        m.open = m.begun = True
        self.call_show(entry, ())
        self.call("__exit__", None, entry.strip.__exit__, None, None, None)
        m.open = False

    def inject(self, fault_text, kind, device=True):
        """Arms a fault; device faults make begin and show free to fail."""
        if self.fault_api(fault_text) != 0:
            self.finding("the simulator refused fault %r" % fault_text)
            return
        self.faults[kind] += 1
        if device:
            self.faults_armed = True

    def op_inject_fault(self):
        fault_text = self.rng.choice(DEVICE_FAULTS)
        n = self.rng.choice(["1", "1", "1", "2", "3", "1+"])
        self.inject("%s@%s" % (fault_text, n), fault_text + ("+" if n.endswith("+") else ""))

    def op_clear_faults(self):
        self.clear_faults()

    def op_misuse(self):
        kind = self.rng.randrange(4)
        if kind == 0:
            try:
                type("Sub", (self.Strip,), {})
            except TypeError:
                pass
            else:
                self.finding("the strip type can be subclassed")
        elif kind == 1 and self.entries:
            self.call("setattr", Raises(AttributeError, TypeError), setattr,
                      self.pick().strip, "ledCount", 5)
        elif kind == 2:
            self.call("unbound show", Raises(TypeError), self.Strip.show, 5)
        else:
            self.call("unbound numPixels", Raises(TypeError), self.Strip.numPixels)

    # -- runs --------------------------------------------------------------

    def step(self):
        pick = self.rng.uniform(0, self.total_weight)
        for weight, op in self.operations:
            pick -= weight
            if pick <= 0:
                op()
                return
        self.operations[-1][1]()

    def first_gpio_begin_fails(self):
        """The register block is mapped once per process, so its failures can
        only meet the first GPIO begin: make that one fail."""
        global _first_mapping_tried
        if _first_mapping_tried:
            return
        _first_mapping_tried = True
        self.make([self.rng.randrange(1, MAX_GPIO_LEDS + 1)] + list(EMULATED_PINS), {})
        fault_text = self.rng.choice(["mmap=EPERM@1", "mmap=ENOMEM@1",
                                      "open:/dev/gpiomem=EACCES@1;open:/dev/mem=EACCES@1"])
        self.inject(fault_text, fault_text)
        entry = self.entries[-1]
        ok, _ = self.call("begin", Raises(*DEVICE_ERRORS), entry.strip.begin)
        if ok:
            self.finding("begin succeeded although %s was armed" % fault_text)
        self.check_usable(entry)

    def run(self, calls):
        baseline = open_descriptors()
        self.first_gpio_begin_fails()
        while self.calls < calls:
            self.step()
        self.clear_faults()
        while self.entries:
            self.drop(self.entries[-1])
        gc.collect()
        left = sorted(set(open_descriptors().items()) - set(baseline.items()))
        if left:
            self.finding("descriptors left open after every strip was dropped: %s" % left)

    def summary(self):
        return {
            "calls": self.calls,
            "exceptions": dict(self.exceptions),
            "faults": dict(self.faults),
            "findings": self.findings,
            "finding_count": self.finding_count,
            "shows": self.shows,
            "strips": self.made,
        }


def _does_nothing(*args, **kwargs):
    return None


STRIP_METHODS = ["begin", "clear", "setBrightness", "setPixelColor", "show", "getPixelColor",
                 "numPixels", "getBrightness", "getPixels", "close", "Color"]
# What a strip takes beyond the module's names: fill, with, the sequence.
STRIP_ONLY_METHODS = ["fill", "__enter__", "__exit__", "__getitem__", "__setitem__",
                      "__delitem__"]


class StandInStrip(object):
    """Takes every call a strip takes and does nothing with it."""

    def __init__(self, *args, **kwargs):
        pass


for _name in STRIP_METHODS + STRIP_ONLY_METHODS:
    setattr(StandInStrip, _name, _does_nothing)


class StandInModule(object):
    """The module's names with nothing behind them: a fuzz round on it is the
    fuzzer's own work (its choices, its model, the simulator's control API)
    without one call of glowrail."""
    Tessivo_GlowRail = StandInStrip


for _name in STRIP_METHODS:
    setattr(StandInModule, _name, staticmethod(_does_nothing))


def refcount_rounds(glowrail, seed, calls, rounds):
    """The growth of the reference total over several identical fuzz rounds,
    and over as many interpreter-only rounds between them: the same fuzzer on
    StandInModule, whose findings mean nothing.

    Only meaningful under a debug interpreter. The interpreter's own caches
    hold a few more references after some rounds (3.13's after most), with or
    without the module; a leak in any method or error path grows the total by
    about one reference per call, so the module's rounds are judged against
    the interpreter-only ones. The first round of each kind only warms up.
    Returns ({"module": growth, "interpreter": growth, "totals": [...]},
    findings)."""
    # Module rounds at even places, interpreter-only rounds at odd ones.
    totals = array.array("l", [0] * (2 * rounds))  # holds no references itself
    findings = []
    stand_in = StandInModule()
    for i in range(2 * rounds):
        module = stand_in if i % 2 else glowrail
        fuzzer = Fuzzer(module, seed)
        fuzzer.run(calls)
        if module is glowrail:
            findings.extend(fuzzer.findings)
        del fuzzer
        if not PY3:
            sys.exc_clear()  # the last exception handled, which 3.x forgets by itself
        gc.collect()
        totals[i] = sys.gettotalrefcount()
    totals = list(totals)
    growth = [after - before for before, after in zip(totals, totals[1:])]
    # growth[k] is what round k + 1 added: odd k a module round, even k an
    # interpreter-only one. The first module round has no total before it;
    # the first interpreter-only round is left out with it.
    return {"module": sum(growth[1::2]), "interpreter": sum(growth[2::2]),
            "totals": totals}, findings


def engine_main(glowrail, seed, calls, refcount_calls=0):
    """What a simulated process runs; returns a JSON-able summary."""
    warnings.simplefilter("error", RuntimeWarning)
    fuzzer = Fuzzer(glowrail, seed)
    fuzzer.run(calls)
    summary = fuzzer.summary()
    if refcount_calls and hasattr(sys, "gettotalrefcount"):
        growth, findings = refcount_rounds(glowrail, seed + 1, refcount_calls, 5)
        summary["refcount_growth"] = growth
        summary["findings"].extend(findings)
    return summary

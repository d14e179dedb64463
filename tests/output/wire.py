"""What the output tests read off the simulated wire.

Expected frames are built here from first principles (start frame, LED
frames, end frame), and a brightness's bytes come from a table worked out by
hand, never from the module's own arithmetic.
"""

import binascii
import textwrap
import unittest

import glowsim_harness

GPSET0 = 7
GPCLR0 = 10
SELECT_WORDS = range(6)  # GPFSEL0 to GPFSEL5


def run(*parts, **settings):
    """Runs the snippet made of `parts` (each indented as it likes) in a new process."""
    snippet = "\n".join(textwrap.dedent(part) for part in parts)
    return glowsim_harness.Scenario(**settings).run(snippet)


def named(result, ev):
    return [event for event in result.events if event.get("ev") == ev]


def sent_messages(result):
    """The SPI messages the device took (a refused one sends nothing)."""
    return [m for m in result.messages if m["result"] >= 0]


def hexed(data):
    return binascii.hexlify(bytes(bytearray(data))).decode("ascii")


def slots(colours):
    """The default-order LED frames for (r, g, b) colours: 0xFF, b, r, g."""
    data = bytearray()
    for red, green, blue in colours:
        data += bytearray([0xFF, blue, red, green])
    return data


def spi_frame(body, end_bytes):
    return bytearray(4) + bytearray(body) + bytearray(end_bytes)


def end_bytes(frame_length):
    """The SPI end frame for a frame length of n LEDs: half a clock per LED."""
    return (frame_length + 15) // 16


def message_bytes(message):
    """What a message put on the wire: its transfers' bytes, one after the other."""
    return bytearray.fromhex("".join(t["tx"] for t in message["transfers"]))


def frame_body(message, leds):
    """The LED frames of a message that sent a whole frame of a strip of `leds`
    LEDs, in however many transfers."""
    data = message_bytes(message)
    return hexed(data[4:len(data) - end_bytes(leds)])


def requests_by_frame(result):
    """The SPI messages (refused ones included) of each strip frame, in order.

    Every show() of the snippet must be followed by flush(), so that its frame
    ends before the next show's messages begin.
    """
    frames, current = [], []
    for event in result.events:
        if event.get("ev") == "message":
            current.append(event)
        elif event.get("ev") == "frame":
            frames.append(current)
            current = []
    return frames


class WireTest(unittest.TestCase):
    def assertWire(self, result, frames, msg=None):
        """Exactly these SPI frames reached the wire, one after the other, and
        no transfer was dropped by the kernel for lack of a buffer."""
        self.assertEqual(result.kernel_log, [], msg)
        expected = bytearray()
        for frame in frames:
            expected += frame
        self.assertEqual(hexed(result.wire_bytes()), hexed(expected), msg)


# Each channel different, so that a swapped or shifted byte shows; DIMMED
# holds every value they use.
COLOURS = [(255, 128, 1), (1, 255, 128), (128, 1, 255)]

# What a stored colour byte goes out as after setBrightness(b), worked by hand
# from (b + 1) * v >> 8 (so 255 goes out as b); 255 sends the bytes unscaled.
DIMMED = {
    254: {0: 0, 1: 0, 128: 127, 255: 254},
    200: {0: 0, 1: 0, 128: 100, 255: 200},
    128: {0: 0, 1: 0, 128: 64, 255: 128},
    127: {0: 0, 1: 0, 128: 64, 255: 127},
    100: {0: 0, 1: 0, 128: 50, 255: 100},
    1: {0: 0, 1: 0, 128: 1, 255: 1},
    0: {0: 0, 1: 0, 128: 0, 255: 0},
}


def dimmed(colours, brightness):
    """(r, g, b) colours as the LEDs get them after setBrightness(brightness)."""
    if brightness == 255:
        return list(colours)
    return [tuple(DIMMED[brightness][value] for value in colour) for colour in colours]


def cycled(colours, n):
    """n LEDs' colours, repeating `colours`."""
    return [colours[i % len(colours)] for i in range(n)]


def rainbow(n):
    """n LEDs' colours, each channel stepping at its own rate."""
    return [((i * 7) & 255, (i * 13 + 85) & 255, (i * 29 + 170) & 255) for i in range(n)]


def bits_of(data):
    """Bits as they leave on the wire: every byte most significant bit first."""
    return [(byte >> shift) & 1 for byte in bytearray(data) for shift in range(7, -1, -1)]


def gpio_pulses(body, end_pulses):
    return [0] * 32 + bits_of(body) + [0] * end_pulses


class RegisterReplay(object):
    """Replays the traced register accesses: function fields and line levels.

    `data_changes_while_clock_high` counts writes that moved the data line
    while the clock line was high, which an APA102 would read as a bit.
    """

    def __init__(self, regs, data_pin=None, clock_pin=None):
        self.words = {}
        self.initial = {}
        self.levels = {}
        self.data_changes_while_clock_high = 0
        self.level_writes = 0
        for op, word, value in regs:
            if op == "r":
                self.initial.setdefault(word, value)
            self.words[word] = value
            if op == "w" and word in (GPSET0, GPCLR0):
                self.level_writes += 1
                self._drive(word == GPSET0, value, data_pin, clock_pin)

    def _drive(self, high, value, data_pin, clock_pin):
        if data_pin is not None and value & (1 << data_pin):
            if self.levels.get(clock_pin, 0) == 1 and self.levels.get(data_pin) != int(high):
                self.data_changes_while_clock_high += 1
        for pin in range(32):
            if value & (1 << pin):
                self.levels[pin] = int(high)

    def field(self, pin):
        return (self.words.get(pin // 10, 0) >> (3 * (pin % 10))) & 7

    def initial_field(self, pin):
        """The field as first read, before the module wrote its register."""
        return (self.initial.get(pin // 10, 0) >> (3 * (pin % 10))) & 7

    def level(self, pin):
        return self.levels.get(pin)


def written_words(result):
    return sorted(set(word for op, word, value in result.regs if op == "w"))

# What the bench measures: the cases bench/frames.py prepares and runs, and
# the simulator settings they run under.
SPI_SIZES = (1, 144, 1000, 10000)
# Unscaled show() under Python 3 as well, against a floor of its own.
PYTHON3_SPI_SIZES = (144, 1000)
GPIO_LEDS = 144
GPIO_PINS = (23, 24)


def spi_show(n, scaled=False):
    return {"name": "spi%s:%d" % ("-scaled" if scaled else "", n), "kind": "show", "n": n,
            "scaled": scaled}


def gpio_show(n, scaled=False):
    return {"name": "gpio%s:%d" % ("-scaled" if scaled else "", n), "kind": "show", "n": n,
            "scaled": scaled, "pins": list(GPIO_PINS)}


def noop():
    return {"name": "noop", "kind": "noop", "n": 144}


# The update loop under Python 3, per call: `call` is "set"
# (setPixelColor(i, r, g, b)), "item" (strip[i] = (r, g, b)) or "noop", their
# floor.
PIXEL_LOOP_LEDS = 144
BULK_LEDS = 1000


def pixels(call):
    return {"name": "pixels-%s" % call, "kind": "pixels", "n": PIXEL_LOOP_LEDS, "call": call}


# strip[:] = packed RGB, and its floor, the same bytes into a bytearray.
def bulk(into):
    return {"name": "bulk-%s:%d" % (into, BULK_LEDS), "kind": "bulk", "n": BULK_LEDS,
            "into": into}


def replay(n, plan):
    return {"name": "floor-spi:%d" % n, "kind": "replay", "n": n, "plan": plan}


def scale(n):
    return {"name": "scale:%d" % n, "kind": "scale", "n": n}


def copy(n):
    return {"name": "copy:%d" % n, "kind": "copy", "n": n}


# Measuring runs record nothing: the simulator formats its record lines
# whenever an event kind is traced, with or without a place to write them.
NULL_SPI = {"GLOWSIM_NULL_SPI": "1", "GLOWSIM_TRACE": ""}
UNTRACED = {"GLOWSIM_REGS": "untraced", "GLOWSIM_TRACE": ""}

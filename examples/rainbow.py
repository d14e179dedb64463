"""Rainbow: the colour wheel turns along the strip while the brightness breathes.

The whole wheel is spread over the strip and shifted a little each frame; the
strip's brightness (setBrightness) rises and falls slowly on top of it, which
scales every LED at once without touching the colours that were set.

Each frame is set in one go, by assigning the list of colours to the slice
strip[:]; a with block opens the strip and closes it at the end.

    ~/glowrail-venv/bin/python3 rainbow.py [LEDS]      (default 60 LEDs)
    sudo python2.7 rainbow.py [LEDS]                   (the same under Python 2.7)

Ctrl-C stops it, with the strip cleared.
"""
import math
import sys
import time

import glowrail

SECONDS_PER_STEP = 0.02
BREATH_SECONDS = 4.0
DIMMEST, BRIGHTEST = 40, 255


def led_count(default=60):
    if len(sys.argv) < 2:
        return default
    try:
        count = int(sys.argv[1])
    except ValueError:
        count = -1
    if count < 1:
        sys.exit("usage: rainbow.py [LEDS]   (LEDS: a count of 1 or more)")
    return count


def wheel(position):
    """The colour at a position 0-255 on a red-green-blue-red wheel."""
    position %= 256
    if position < 85:
        return 255 - position * 3, position * 3, 0
    if position < 170:
        position -= 85
        return 0, 255 - position * 3, position * 3
    position -= 170
    return position * 3, 0, 255 - position * 3


def breath(seconds):
    """A brightness that rises and falls once every BREATH_SECONDS."""
    phase = (1 - math.cos(2 * math.pi * seconds / BREATH_SECONDS)) / 2
    return int(DIMMEST + (BRIGHTEST - DIMMEST) * phase)


def run(strip):
    count = len(strip)
    started = time.time()
    try:
        step = 0
        while True:
            strip[:] = [wheel(i * 256 // count + step) for i in range(count)]
            strip.setBrightness(breath(time.time() - started))
            strip.show()
            step += 2
            time.sleep(SECONDS_PER_STEP)
    except KeyboardInterrupt:
        pass
    finally:
        strip.fill(0)
        strip.show()


def main():
    try:
        with glowrail.Tessivo_GlowRail(led_count()) as strip:
            run(strip)
    except IOError as error:
        sys.exit("rainbow: %s" % error)


if __name__ == "__main__":
    main()

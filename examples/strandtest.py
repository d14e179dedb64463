"""Strand test: a few lit pixels run down the strip, in a new colour each pass.

The first program to run on a newly wired strip. Every LED should light in
turn, in red, green, blue, amber, violet and white; an LED that stays dark or
shows the wrong colour points at a bad joint or at the strip's colour order.

The strip is used as a Python sequence: a with block opens and closes it,
strip[i] = (r, g, b) sets an LED, strip.fill(0) turns them all off.

    ~/glowrail-venv/bin/python3 strandtest.py [LEDS]      (default 60 LEDs)
    sudo python2.7 strandtest.py [LEDS]                   (the same under Python 2.7)

Ctrl-C stops it, with the strip cleared.
"""
import sys
import time

import glowrail

COLOURS = [
    (255, 0, 0),
    (0, 255, 0),
    (0, 0, 255),
    (255, 150, 0),
    (150, 0, 255),
    (255, 255, 255),
]
# The lit pixels: the head at full strength, the tail fading behind it.
TAIL = [1.0, 0.5, 0.25, 0.1]
SECONDS_PER_STEP = 0.02


def led_count(default=60):
    if len(sys.argv) < 2:
        return default
    try:
        count = int(sys.argv[1])
    except ValueError:
        count = -1
    if count < 1:
        sys.exit("usage: strandtest.py [LEDS]   (LEDS: a count of 1 or more)")
    return count


def draw_pass(strip, colour):
    count = len(strip)
    for head in range(count + len(TAIL)):
        strip.fill(0)
        for behind, strength in enumerate(TAIL):
            pixel = head - behind
            if 0 <= pixel < count:
                strip[pixel] = [int(c * strength) for c in colour]
        strip.show()
        time.sleep(SECONDS_PER_STEP)


def run(strip):
    try:
        passes = 0
        while True:
            draw_pass(strip, COLOURS[passes % len(COLOURS)])
            passes += 1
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
        sys.exit("strandtest: %s" % error)


if __name__ == "__main__":
    main()

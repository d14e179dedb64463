"""Strand test: a few lit pixels run down the strip, in a new colour each pass.

The first program to run on a newly wired strip. Every LED should light in
turn, in red, green, blue, amber, violet and white; an LED that stays dark or
shows the wrong colour points at a bad joint or at the strip's colour order.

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


def draw_pass(strip, count, colour):
    for head in range(count + len(TAIL)):
        strip.clear()
        for behind, strength in enumerate(TAIL):
            pixel = head - behind
            if 0 <= pixel < count:
                r, g, b = [int(c * strength) for c in colour]
                strip.setPixelColor(pixel, r, g, b)
        strip.show()
        time.sleep(SECONDS_PER_STEP)


def main():
    count = led_count()
    strip = glowrail.Tessivo_GlowRail(count)
    try:
        strip.begin()
    except IOError as error:
        sys.exit("strandtest: %s" % error)
    try:
        passes = 0
        while True:
            draw_pass(strip, count, COLOURS[passes % len(COLOURS)])
            passes += 1
    except KeyboardInterrupt:
        pass
    finally:
        strip.clear()
        strip.show()
        strip.close()


if __name__ == "__main__":
    main()

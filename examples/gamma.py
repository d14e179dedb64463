"""Gamma: a dim ramp from black to white, by turns as stored and with gamma 2.2.

An LED's light follows its colour bytes in a straight line, and setBrightness
shrinks the bytes with it: at brightness 64 the 256 shades of a colour byte
keep 65. A strip made with gamma=2.2 sends each colour c as (c / 255)**2.2 of
the light the brightness allows instead, through each LED's own 5-bit level,
so that at the same brightness they keep over 240, and the ramp rises from
black slowly, as the eye expects of it.

The same LEDs are driven by two strip objects: one without gamma, then, after
a second, one with it, and so on.

    ~/glowrail-venv/bin/python3 gamma.py [LEDS]      (default 60 LEDs)
    sudo python2.7 gamma.py [LEDS]                   (the same under Python 2.7)

Ctrl-C stops it, with the strip cleared.
"""
import sys
import time

import glowrail

GAMMA = 2.2
BRIGHTNESS = 64
SECONDS_EACH = 1.0
SECONDS_PER_FRAME = 0.05


def led_count(default=60):
    if len(sys.argv) < 2:
        return default
    try:
        count = int(sys.argv[1])
    except ValueError:
        count = -1
    if count < 1:
        sys.exit("usage: gamma.py [LEDS]   (LEDS: a count of 1 or more)")
    return count


def ramp(count):
    """Greys from black at the first LED to white at the last."""
    top = max(count - 1, 1)
    return [(255 * i // top,) * 3 for i in range(count)]


def show_for(strip, seconds):
    """Sends the strip's frame again and again for `seconds`, as an animation would."""
    end = time.time() + seconds
    while time.time() < end:
        strip.show()
        time.sleep(SECONDS_PER_FRAME)


def run(strips):
    try:
        while True:
            for strip in strips:
                show_for(strip, SECONDS_EACH)
    except KeyboardInterrupt:
        pass
    finally:
        strips[0].fill(0)
        strips[0].show()


def main():
    count = led_count()
    try:
        with glowrail.Tessivo_GlowRail(count) as plain, \
                glowrail.Tessivo_GlowRail(count, gamma=GAMMA) as corrected:
            for strip in (plain, corrected):
                strip[:] = ramp(count)
                strip.setBrightness(BRIGHTNESS)
            run([plain, corrected])
    except IOError as error:
        sys.exit("gamma: %s" % error)


if __name__ == "__main__":
    main()

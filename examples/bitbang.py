"""Bit-banged strip: a strip on two ordinary GPIO pins instead of the SPI bus.

Any two free GPIO pins can drive a strip when the SPI pins are taken, by
switching the pins through the GPIO registers (which needs the gpio group,
for /dev/gpiomem, or root). Wiring here: the strip's data input on GPIO 23
and its clock input on GPIO 24, with the strip's ground joined to the Pi's.

A wave of colour runs back and forth, so that a pin swapped or a wire loose
shows at once.

Written in the classic calls, which every glowrail release takes: begin(),
setPixelColor(i, r, g, b), show() and close().

    ~/glowrail-venv/bin/python3 bitbang.py [LEDS]           (default 30 LEDs)
    python2.7 bitbang.py [LEDS]                             (the same under Python 2.7)

Ctrl-C stops it, with the strip cleared.
"""
import sys
import time

import glowrail

DATA_PIN = 23
CLOCK_PIN = 24
SECONDS_PER_STEP = 0.03


def led_count(default=30):
    if len(sys.argv) < 2:
        return default
    try:
        count = int(sys.argv[1])
    except ValueError:
        count = -1
    if count < 1:
        sys.exit("usage: bitbang.py [LEDS]   (LEDS: a count of 1 or more)")
    return count


def wave(strip, count, position):
    for i in range(count):
        distance = abs(i - position)
        level = max(0, 255 - distance * 40)
        strip.setPixelColor(i, level, level // 3, 255 - level)
    strip.show()


def bounce(count):
    """Positions running up the strip and back down again."""
    if count == 1:
        return [0]
    return list(range(count)) + list(range(count - 2, 0, -1))


def main():
    count = led_count()
    strip = glowrail.Tessivo_GlowRail(count, DATA_PIN, CLOCK_PIN)
    try:
        strip.begin()
    except (IOError, OSError) as error:
        sys.exit("bitbang: %s" % error)
    try:
        while True:
            for position in bounce(count):
                wave(strip, count, position)
                time.sleep(SECONDS_PER_STEP)
    except KeyboardInterrupt:
        pass
    finally:
        strip.clear()
        strip.show()
        strip.close()


if __name__ == "__main__":
    main()

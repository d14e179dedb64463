"""Raw buffer: a comet drawn straight into the bytes of the LED frames.

show() also takes a buffer of your own and sends it as the frame's body,
unchanged. Each LED takes 4 bytes: 0xE0 plus a 5-bit brightness (0-31) of its
own, then its three colour bytes in the order the strip expects. That 5-bit
field is what the strip's own buffer always sends at full (0xFF); here the
comet's tail fades with it, in the LEDs themselves, while its colour stays
at full strength.

    ~/glowrail-venv/bin/python3 rawbuffer.py [LEDS]      (default 60 LEDs)
    sudo python2.7 rawbuffer.py [LEDS]                   (the same under Python 2.7)

Ctrl-C stops it, with the strip cleared.
"""
import sys
import time

import glowrail

# The colour bytes after the brightness byte, as this strip takes them:
# "brg" is glowrail's default order. Swap the letters if red comes out
# blue on your strip.
WIRE_ORDER = "brg"
COMET = (255, 60, 0)
TAIL_LENGTH = 12
SECONDS_PER_STEP = 0.03


def led_count(default=60):
    if len(sys.argv) < 2:
        return default
    try:
        count = int(sys.argv[1])
    except ValueError:
        count = -1
    if count < 1:
        sys.exit("usage: rawbuffer.py [LEDS]   (LEDS: a count of 1 or more)")
    return count


def put_led(frame, index, brightness, colour):
    """Writes one LED's 4 bytes: the 111 marker with its brightness, then colour."""
    base = 4 * index
    frame[base] = 0xE0 | (brightness & 0x1F)
    channel = dict(zip("rgb", colour))
    for offset, name in enumerate(WIRE_ORDER, 1):
        frame[base + offset] = channel[name]


def comet_frame(count, head):
    frame = bytearray(4 * count)
    for i in range(count):
        put_led(frame, i, 0, (0, 0, 0))
    for behind in range(TAIL_LENGTH):
        pixel = head - behind
        if 0 <= pixel < count:
            brightness = 31 * (TAIL_LENGTH - behind) // TAIL_LENGTH
            put_led(frame, pixel, brightness, COMET)
    return frame


def run(strip):
    count = len(strip)
    try:
        head = 0
        while True:
            strip.show(comet_frame(count, head))
            head = (head + 1) % (count + TAIL_LENGTH)
            time.sleep(SECONDS_PER_STEP)
    except KeyboardInterrupt:
        pass
    finally:
        strip.clear()
        strip.show()


def main():
    try:
        with glowrail.Tessivo_GlowRail(led_count()) as strip:
            run(strip)
    except IOError as error:
        sys.exit("rawbuffer: %s" % error)


if __name__ == "__main__":
    main()

"""Reading a strip's pixel buffer in the module's tests."""

import binascii

# An LED as construction and clear() leave it: 0xFF, then no colour.
FRESH_LED = "ff000000"


def led_bytes(strip):
    """The pixel buffer as one hex string per LED."""
    data = binascii.hexlify(strip.getPixels()).decode("ascii")
    return [data[i:i + 8] for i in range(0, len(data), 8)]


def frame_block_bytes(leds):
    """What a strip of `leds` LEDs (1 or more) allocates for its pixels, and
    for its dimmed copy: its whole SPI frame in one block, the 4 bytes of the
    start frame, 4 bytes per LED and the (leds + 15) // 16 of the end frame."""
    return 4 + 4 * leds + (leds + 15) // 16

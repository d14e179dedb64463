"""Reading a strip's pixel buffer in the module's tests."""

import binascii

# An LED as construction and clear() leave it: 0xFF, then no colour.
FRESH_LED = "ff000000"


def led_bytes(strip):
    """The pixel buffer as one hex string per LED."""
    data = binascii.hexlify(strip.getPixels()).decode("ascii")
    return [data[i:i + 8] for i in range(0, len(data), 8)]

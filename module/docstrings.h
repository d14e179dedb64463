// What help() shows: the module's, the type's and every method's
// docstring. Each opens with the forms, one per line with the result, then
// says what the call does and what it raises. The README's API section says
// the same at length.
#pragma once

#include "module/pycompat.h"

// Each is PyDoc_STRVAR's array, defined once for every source that reads it.

inline constexpr char moduleDoc[] = PyDoc_STR(
    "APA102 LED strips on a Raspberry Pi, through the SPI device or two GPIO\n"
    "pins.\n"
    "\n"
    "Make a strip with Tessivo_GlowRail (see help(glowrail.Tessivo_GlowRail)),\n"
    "set its pixels, and send them with show():\n"
    "\n"
    "    import glowrail\n"
    "    strip = glowrail.Tessivo_GlowRail(30)\n"
    "    strip.begin()\n"
    "    strip.setPixelColor(0, glowrail.Color(255, 0, 0))\n"
    "    strip.show()\n"
    "\n"
    "The strip's methods are module functions too, but only Color works\n"
    "without a strip; the others raise TypeError. __version__ is the\n"
    "release.");

inline constexpr char stripDoc[] = PyDoc_STR(
    "Tessivo_GlowRail(leds=0)\n"
    "Tessivo_GlowRail(leds, spi_speed_hz)\n"
    "Tessivo_GlowRail(leds, data_pin, clock_pin)\n"
    "\n"
    "A strip of leds APA102 LEDs (0 to 2**30 - 1) and its pixel buffer. The\n"
    "first two forms send through the SPI device /dev/spidev0.0, at\n"
    "spi_speed_hz (8000000 unless given; 0 keeps the device's own rate). The\n"
    "third bit-bangs two GPIO pins, Broadcom numbers 0 to 31; data_pin 10\n"
    "with clock_pin 11 is the SPI device's own pair and uses the device.\n"
    "\n"
    "Keywords: leds, spi_speed_hz, data_pin and clock_pin stand for the\n"
    "arguments of those names; order gives the LED chip's colour order as\n"
    "letters, e.g. order='rgb' (default 'brg'; each of r, g and b counts at\n"
    "its first place, within the first three characters). Other keywords\n"
    "are ignored with a RuntimeWarning, as is an order that leaves two\n"
    "colours on one byte.\n"
    "\n"
    "Nothing is sent until begin() and show(). A strip owns its device:\n"
    "it cannot be copied or pickled.\n"
    "\n"
    "Raises TypeError for 4 or more positional arguments, an argument given\n"
    "twice, spi_speed_hz with pins, one pin without the other, a non-integer\n"
    "or an order that is not a string; ValueError for an LED count outside\n"
    "0 to 2**30 - 1 and for an order with a NUL or with r, g or b past the\n"
    "third character; OverflowError for a pin outside 0 to 255 or a rate\n"
    "outside 0 to 2**32 - 1; MemoryError without memory for the pixels.\n"
    "\n"
    "Example:\n"
    "\n"
    "    strip = glowrail.Tessivo_GlowRail(30, order='rgb')\n"
    "    strip.begin()\n"
    "    strip.setPixelColor(0, glowrail.Color(255, 0, 0))\n"
    "    strip.setBrightness(64)\n"
    "    strip.show()\n"
    "    strip.close()");

inline constexpr char beginDoc[] = PyDoc_STR(
    "begin() -> None\n"
    "\n"
    "Opens the strip's output: the SPI device /dev/spidev0.0 (mode 0, the\n"
    "strip's rate), or the two GPIO pins, made outputs driven low. Calling\n"
    "it again opens the output again. Nothing is sent until show().\n"
    "\n"
    "Raises IOError when the SPI device or /dev/mem does not open (after\n"
    "printing \"Can't open ... (try 'sudo')\"), OSError when the board's GPIO\n"
    "registers cannot be reached or mapped, ValueError for a GPIO pin\n"
    "above 31. In Python 3 both are OSError, of the subclass for the\n"
    "errno (PermissionError without sudo).");

inline constexpr char clearDoc[] = PyDoc_STR(
    "clear() -> None\n"
    "\n"
    "Sets every LED to black in the pixel buffer. The LEDs change at the\n"
    "next show().");

inline constexpr char setBrightnessDoc[] = PyDoc_STR(
    "setBrightness(brightness) -> None\n"
    "\n"
    "Sets the brightness, 0 to 255, that show() scales every colour by\n"
    "(255, the start value, sends the colours as stored). The stored\n"
    "colours never change.\n"
    "\n"
    "Raises OverflowError outside 0 to 255, TypeError for a non-integer.");

inline constexpr char setPixelColorDoc[] = PyDoc_STR(
    "setPixelColor(index, color) -> None\n"
    "setPixelColor(index, red, green, blue) -> None\n"
    "\n"
    "Sets LED index (0 is the first) in the pixel buffer, to a packed\n"
    "colour 0xRRGGBB (as Color() makes; bits 24 to 31 are ignored) or to\n"
    "three channels 0 to 255. An index outside the strip, negative or\n"
    "however large, is ignored. The LED changes at the next show().\n"
    "\n"
    "Raises TypeError for other than 2 or 4 arguments or a non-integer,\n"
    "OverflowError for a colour outside 0 to 2**32 - 1 or a channel outside\n"
    "0 to 255.");

inline constexpr char showDoc[] = PyDoc_STR(
    "show() -> None\n"
    "show(body) -> None\n"
    "\n"
    "Sends one frame on the output that begin() opened: the strip's pixels,\n"
    "scaled by the brightness, or body (bytes or any other bytes-like\n"
    "object, such as a bytearray, under 4 GiB; in Python 3 not a str) as\n"
    "the LED frames, byte for byte and unscaled. Before begin() and after\n"
    "close() it sends nothing.\n"
    "\n"
    "Raises TypeError for two or more arguments or a body without a buffer,\n"
    "ValueError for a body of 4 GiB or more, IOError when the device refuses\n"
    "the frame. A refused call sends nothing.");

inline constexpr char colorDoc[] = PyDoc_STR(
    "Color(red, green, blue) -> int\n"
    "\n"
    "Packs three channels, each 0 to 255, into one colour 0xRRGGBB for\n"
    "setPixelColor(). Works on the module too: glowrail.Color(255, 0, 0).\n"
    "\n"
    "Raises OverflowError outside 0 to 255, TypeError for a non-integer.");

inline constexpr char getPixelColorDoc[] = PyDoc_STR(
    "getPixelColor(index) -> int\n"
    "\n"
    "The colour of LED index as stored, packed 0xRRGGBB and unscaled by the\n"
    "brightness; 0 for an index outside the strip, negative or however large.\n"
    "\n"
    "Raises TypeError for a non-integer.");

inline constexpr char numPixelsDoc[] = PyDoc_STR(
    "numPixels() -> int\n"
    "\n"
    "The number of LEDs the strip was made with.");

inline constexpr char getBrightnessDoc[] = PyDoc_STR(
    "getBrightness() -> int\n"
    "\n"
    "The brightness setBrightness() gave, 0 to 255; 255 for a new strip.");

inline constexpr char getPixelsDoc[] = PyDoc_STR(
    "getPixels() -> bytes or None\n"
    "\n"
    "A copy of the pixel buffer, as show() sends it at full brightness: 4\n"
    "bytes per LED, 0xFF and then the colours in the strip's order. None\n"
    "for a strip of 0 LEDs.");

inline constexpr char closeDoc[] = PyDoc_STR(
    "close() -> None\n"
    "\n"
    "Releases the output: closes the SPI device, or makes the two pins\n"
    "inputs again. Harmless when nothing is open. Deleting the strip does\n"
    "the same.");

inline constexpr char refuseCopyDoc[] = PyDoc_STR(
    "Refuses: a strip owns a device (the SPI descriptor or two GPIO pins),\n"
    "which a copy or an unpickled strip could not share. Raises TypeError.");

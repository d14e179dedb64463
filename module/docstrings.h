// What help() and inspect.signature() show: the module's, the type's and
// every method's docstring. Each but the module's opens with its text
// signature (Python 3 only), which accepts every form the call takes; then
// come the forms, one per line with the result, what the call does and what
// it raises. The README's API section says the same at length.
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
    "    with glowrail.Tessivo_GlowRail(30) as strip:\n"
    "        strip[0] = (255, 0, 0)\n"
    "        strip.show()\n"
    "\n"
    "Color and the strip's methods from begin to close are module functions\n"
    "too, but only Color works without a strip; the others raise TypeError.\n"
    "__version__ is the release.");

inline constexpr char stripDoc[] = PYCOMPAT_DOC(
    "Tessivo_GlowRail(leds=0, *rate_or_pins, spi_speed_hz=8000000, data_pin=255, "
    "clock_pin=255, order='brg')",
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
    "colours on one byte; a rate below 10 kHz as the second positional\n"
    "argument, most likely meant as a pin, warns too.\n"
    "\n"
    "A strip is a sequence of its LEDs' colours: len(strip) is its LED\n"
    "count, strip[i] a (red, green, blue) tuple whatever the order, counted\n"
    "from the end when negative. strip[i] = color takes an int 0xRRGGBB or a\n"
    "sequence (red, green, blue). A slice reads as a list of tuples and takes\n"
    "packed RGB (bytes, bytearray, a numpy uint8 array of shape (n, 3): 3\n"
    "bytes per LED) or an iterable of colours, one per LED of the slice.\n"
    "fill(color) sets every LED. A with block begins the strip, and closes\n"
    "it when the block ends.\n"
    "\n"
    "Nothing is sent until begin() and show(). A strip owns its device:\n"
    "it cannot be copied or pickled.\n"
    "\n"
    "Raises TypeError for 4 or more positional arguments, an argument given\n"
    "twice, spi_speed_hz or a positional rate with pins, one pin without the\n"
    "other, a non-integer or an order that is not a string; ValueError for an\n"
    "LED count outside 0 to 2**30 - 1, one pin for both lines, and an order\n"
    "with a NUL or with r, g or b past the third character; OverflowError for\n"
    "a pin outside 0 to 255 or a rate outside 0 to 2**32 - 1; MemoryError\n"
    "without memory for the pixels. Indexing raises IndexError outside the\n"
    "strip; assigning, ValueError for a colour out of range or a slice given\n"
    "more or fewer colours than it has LEDs, TypeError for a colour of\n"
    "another kind, and nothing changes.\n"
    "\n"
    "Example:\n"
    "\n"
    "    with glowrail.Tessivo_GlowRail(30, order='rgb') as strip:\n"
    "        strip.setBrightness(64)\n"
    "        strip[0] = (255, 0, 0)\n"
    "        strip[1:3] = [0x00FF00, (0, 0, 255)]\n"
    "        strip.show()\n"
    "\n"
    "or, in the classic calls:\n"
    "\n"
    "    strip = glowrail.Tessivo_GlowRail(30, order='rgb')\n"
    "    strip.begin()\n"
    "    strip.setPixelColor(0, glowrail.Color(255, 0, 0))\n"
    "    strip.setBrightness(64)\n"
    "    strip.show()\n"
    "    strip.close()");

inline constexpr char beginDoc[] =
    PYCOMPAT_DOC("begin($self, /)",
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

inline constexpr char clearDoc[] =
    PYCOMPAT_DOC("clear($self, /)",
                 "clear() -> None\n"
                 "\n"
                 "Sets every LED to black in the pixel buffer. The LEDs change at the\n"
                 "next show().");

inline constexpr char fillDoc[] =
    PYCOMPAT_DOC("fill($self, color, /)",
                 "fill(color) -> None\n"
                 "\n"
                 "Sets every LED to color in the pixel buffer: an int 0xRRGGBB, 0 to\n"
                 "0xFFFFFF, or a sequence of three ints (red, green, blue), each 0 to\n"
                 "255. The LEDs change at the next show().\n"
                 "\n"
                 "Raises ValueError for a value out of range, TypeError for one of\n"
                 "another kind (a str, a float, a sequence of another length); then\n"
                 "nothing changes.");

inline constexpr char setBrightnessDoc[] =
    PYCOMPAT_DOC("setBrightness($self, brightness, /)",
                 "setBrightness(brightness) -> None\n"
                 "\n"
                 "Sets the brightness, 0 to 255, that show() scales every colour by\n"
                 "(255, the start value, sends the colours as stored). The stored\n"
                 "colours never change.\n"
                 "\n"
                 "Raises OverflowError outside 0 to 255, TypeError for a non-integer.");

inline constexpr char setPixelColorDoc[] =
    PYCOMPAT_DOC("setPixelColor($self, index, /, *color)",
                 "setPixelColor(index, color) -> None\n"
                 "setPixelColor(index, (red, green, blue)) -> None\n"
                 "setPixelColor(index, red, green, blue) -> None\n"
                 "\n"
                 "Sets LED index (0 is the first) in the pixel buffer: to a packed\n"
                 "colour 0xRRGGBB (as Color() makes; bits 24 to 31 are ignored), or to\n"
                 "three channels 0 to 255, in one sequence or as three arguments. An\n"
                 "index outside the strip, negative or however large, is ignored. The\n"
                 "LED changes at the next show().\n"
                 "\n"
                 "Raises TypeError for other than 2 or 4 arguments or a non-integer,\n"
                 "OverflowError for a colour outside 0 to 2**32 - 1 or a channel outside\n"
                 "0 to 255. A sequence of channels is read as strip[index] = color reads\n"
                 "it: ValueError for a channel outside 0 to 255, TypeError for a length\n"
                 "other than 3.");

inline constexpr char showDoc[] =
    PYCOMPAT_DOC("show($self, /, *body)",
                 "show() -> None\n"
                 "show(body) -> None\n"
                 "\n"
                 "Sends one frame on the output that begin() opened: the strip's pixels,\n"
                 "scaled by the brightness, or body (bytes or any other bytes-like\n"
                 "object, such as a bytearray, under 4 GiB; in Python 3 not a str) as\n"
                 "the LED frames, byte for byte and unscaled. After close() it sends\n"
                 "nothing. Before the first begin() it sends nothing either, and says so\n"
                 "once with a RuntimeWarning. Other threads run while the frame is on\n"
                 "the wire; their calls that would change this strip wait for it.\n"
                 "\n"
                 "Raises TypeError for two or more arguments or a body without a buffer,\n"
                 "ValueError for a body of 4 GiB or more, IOError when the device refuses\n"
                 "the frame. A refused call sends nothing.");

inline constexpr char colorDoc[] =
    PYCOMPAT_DOC("Color($self, red, green, blue, /)",
                 "Color(red, green, blue) -> int\n"
                 "\n"
                 "Packs three channels, each 0 to 255, into one colour 0xRRGGBB for\n"
                 "setPixelColor(). Works on the module too: glowrail.Color(255, 0, 0).\n"
                 "\n"
                 "Raises OverflowError outside 0 to 255, TypeError for a non-integer.");

inline constexpr char getPixelColorDoc[] =
    PYCOMPAT_DOC("getPixelColor($self, index, /)",
                 "getPixelColor(index) -> int\n"
                 "\n"
                 "The colour of LED index as stored, packed 0xRRGGBB and unscaled by the\n"
                 "brightness; 0 for an index outside the strip, negative or however large.\n"
                 "\n"
                 "Raises TypeError for a non-integer.");

inline constexpr char numPixelsDoc[] =
    PYCOMPAT_DOC("numPixels($self, /)",
                 "numPixels() -> int\n"
                 "\n"
                 "The number of LEDs the strip was made with, as len(strip).");

inline constexpr char getBrightnessDoc[] =
    PYCOMPAT_DOC("getBrightness($self, /)",
                 "getBrightness() -> int\n"
                 "\n"
                 "The brightness setBrightness() gave, 0 to 255; 255 for a new strip.");

inline constexpr char getPixelsDoc[] =
    PYCOMPAT_DOC("getPixels($self, /)",
                 "getPixels() -> bytes or None\n"
                 "\n"
                 "A copy of the pixel buffer, as show() sends it at full brightness: 4\n"
                 "bytes per LED, 0xFF and then the colours in the strip's order. None\n"
                 "for a strip of 0 LEDs.");

inline constexpr char closeDoc[] =
    PYCOMPAT_DOC("close($self, /)",
                 "close() -> None\n"
                 "\n"
                 "Releases the output: closes the SPI device, or makes the two pins\n"
                 "inputs again. Harmless when nothing is open. Deleting the strip does\n"
                 "the same.");

inline constexpr char enterDoc[] =
    PYCOMPAT_DOC("__enter__($self, /)",
                 "__enter__() -> Tessivo_GlowRail\n"
                 "\n"
                 "begin(), for a with block: with Tessivo_GlowRail(60) as strip: opens\n"
                 "the output, and closes it when the block ends, however it ends. When\n"
                 "begin() raises, its exception goes on and nothing is left open.");

inline constexpr char exitDoc[] =
    PYCOMPAT_DOC("__exit__($self, exc_type, exc_value, traceback, /)",
                 "__exit__(exc_type, exc_value, traceback) -> None\n"
                 "\n"
                 "close(), as a with block ends; an exception that ended it goes on.");

inline constexpr char reduceDoc[] =
    PYCOMPAT_DOC("__reduce__($self, /)",
                 "__reduce__() -> never\n"
                 "\n"
                 "Refuses: a strip owns a device (the SPI descriptor or two GPIO pins),\n"
                 "which a copy or an unpickled strip could not share. Raises TypeError.");

inline constexpr char reduceExDoc[] =
    PYCOMPAT_DOC("__reduce_ex__($self, protocol, /)",
                 "__reduce_ex__(protocol) -> never\n"
                 "\n"
                 "Refuses, as __reduce__ does, at every protocol. Raises TypeError.");

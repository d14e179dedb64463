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

// The signature is a separate first argument, and its name must match the type's, as the
// interpreter looks for that name and a parenthesis to find it. Parameters after *rate_or_pins are
// keyword-only there, though the text also lists positional forms that fill some of them. The
// largest count, 2**30 - 1, makes 4294967292 bytes at 4 bytes per LED, just under 4 GiB. As a
// check on the gamma formula, c = 128 at gamma 2.2 gives about 0.22 of full light at brightness
// 255, and about 0.055 at 64.
inline constexpr char stripDoc[] = PYCOMPAT_DOC(
    "Tessivo_GlowRail(leds=0, *rate_or_pins, spi_speed_hz=8000000, data_pin=255, "
    "clock_pin=255, spi_bus=0, spi_device=0, chip_select=False, order='brg', gamma=None)",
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
    "The SPI forms take three keywords more: spi_bus (0 to 32767) and\n"
    "spi_device (0 to 255) choose /dev/spidev<spi_bus>.<spi_device> (default\n"
    "0 and 0: SPI0's data and clock pins, GPIO 10 and 11; spi_bus=1 is SPI1's,\n"
    "GPIO 20 and 21). APA102s have no chip select, so by default the device's\n"
    "CE line is left alone and every strip on the bus takes every frame;\n"
    "chip_select=True drives it (CE<spi_device>) during each frame, for a\n"
    "strip behind a buffer that line gates.\n"
    "\n"
    "Keywords: leds, spi_speed_hz, data_pin and clock_pin stand for the\n"
    "arguments of those names; order gives the LED chip's colour order as\n"
    "letters, e.g. order='rgb' (default 'brg'; each of r, g and b counts at\n"
    "its first place, within the first three characters). Other keywords\n"
    "are ignored with a RuntimeWarning, as is an order that leaves two\n"
    "colours on one byte; a rate below 10 kHz as the second positional\n"
    "argument, most likely meant as a pin, warns too.\n"
    "\n"
    "gamma, a number from 1.0 to 3.0 (2.2 suits most eyes), makes show()\n"
    "send each colour c at the brightness b as (c / 255)**gamma * b / 255\n"
    "of the LED's full light, through each LED's own 5-bit level, so that\n"
    "dim colours keep their steps and hue; it holds at every brightness,\n"
    "255 too, and never for a body given to show(body). With None, the\n"
    "default, the colours go out as stored, scaled by the brightness.\n"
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
    "twice, spi_speed_hz, spi_bus, spi_device, chip_select or a positional\n"
    "rate with pins, one pin without the other, a non-integer, a chip_select\n"
    "that is no bool, an order that is not a string or a gamma that is no\n"
    "number; ValueError for an LED count outside 0 to 2**30 - 1, one pin for\n"
    "both lines, a chip_select other than 0 or 1, an order with a NUL or with\n"
    "r, g or b past the third character, and a gamma outside 1.0 to 3.0 (NaN\n"
    "too); OverflowError for a pin or spi_device outside 0 to 255, an spi_bus\n"
    "outside 0 to 32767 or a rate outside 0 to 2**32 - 1; MemoryError without\n"
    "memory for the pixels. Indexing raises IndexError outside the\n"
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

// IOError and OSError are named apart because Python 2 has them as two types, while in Python 3
// IOError is another name for OSError. Pin limits are split between two calls: the constructor
// refuses a pin above 255 with OverflowError, so pin 40 passes there and gets its ValueError only
// here. A pin from 28 to 31 depends on the board. __enter__ describes itself through begin(), so a
// change to these errors holds for a with block too.
inline constexpr char beginDoc[] =
    PYCOMPAT_DOC("begin($self, /)",
                 "begin() -> None\n"
                 "\n"
                 "Opens the strip's output: its SPI device, /dev/spidev0.0 unless\n"
                 "spi_bus or spi_device chose another (mode 0, the strip's rate, the CE\n"
                 "line driven only with chip_select=True), or the two GPIO pins, made\n"
                 "outputs driven low through /dev/gpiomem (/dev/gpiomem0 on a Pi 5;\n"
                 "/dev/mem where there is no gpiomem or it is refused). Calling it\n"
                 "again opens the output again. Nothing is sent until show().\n"
                 "\n"
                 "Raises IOError when the SPI device or the GPIO devices do not open\n"
                 "(after printing \"Can't open ... (try 'sudo')\"), OSError when the\n"
                 "board's GPIO registers cannot be reached or mapped, or (EBUSY) for a\n"
                 "pin another open strip drives, ValueError for a GPIO pin the board\n"
                 "cannot drive (above 31; above 27 on a Pi 5). In Python 3 both are\n"
                 "OSError, of the subclass for the errno (PermissionError without the\n"
                 "rights).");

// Only the buffer changes, so darkening a strip before it is released takes clear(), show() and
// close() in that order. After clear(), each LED's four bytes from getPixels() are 0xFF and three
// zeros.
inline constexpr char clearDoc[] =
    PYCOMPAT_DOC("clear($self, /)",
                 "clear() -> None\n"
                 "\n"
                 "Sets every LED to black in the pixel buffer. The LEDs change at the\n"
                 "next show().");

// The limits and errors here are those of readColor in module/arguments.cpp and must change with
// it. They are stricter than setPixelColor's for a packed colour: fill(0x1000000) raises
// ValueError, whereas setPixelColor ignores bit 24 and stores black.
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

// Since scaling belongs to show() and not to the stored colours, dimming loses nothing: setting 10
// and later 255 brings back the exact colours. Note the error type, OverflowError, where a colour
// out of range in fill() gives ValueError.
inline constexpr char setBrightnessDoc[] =
    PYCOMPAT_DOC("setBrightness($self, brightness, /)",
                 "setBrightness(brightness) -> None\n"
                 "\n"
                 "Sets the brightness, 0 to 255, that show() scales every colour by\n"
                 "(255, the start value, sends the colours as stored); with a gamma it\n"
                 "scales the light the gamma gives. The stored colours never change.\n"
                 "\n"
                 "Raises OverflowError outside 0 to 255, TypeError for a non-integer.");

// One signature cannot say "two or four arguments", so *color stands for all the forms and accepts
// more than the call does: setPixelColor(0, 1, 2) fits the signature but raises TypeError. The
// form also decides the error: 256 raises OverflowError as a separate argument, but ValueError
// inside a sequence. An index of -1 is ignored here, although strip[-1] names the last LED.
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

// The signature has *body and not body=None because None is no default here: show(None) passes a
// body without a buffer and raises TypeError. The silence after close() and the warning before the
// first begin() are separate cases, so the text must keep them apart. At 4 bytes per LED frame,
// the 4 GiB limit on a body is reached at 2**30 frames.
inline constexpr char showDoc[] =
    PYCOMPAT_DOC("show($self, /, *body)",
                 "show() -> None\n"
                 "show(body) -> None\n"
                 "\n"
                 "Sends one frame on the output that begin() opened: the strip's pixels,\n"
                 "scaled by the brightness (through the gamma, if the strip has one),\n"
                 "or body (bytes or any other bytes-like object, such as a bytearray,\n"
                 "under 4 GiB; in Python 3 not a str) as the LED frames, byte for byte,\n"
                 "unscaled and without gamma. After close() it sends nothing. Before\n"
                 "the first begin() it sends nothing either, and says so once with a\n"
                 "RuntimeWarning. Other threads run while the frame is on the wire;\n"
                 "their calls that would change this strip wait for it.\n"
                 "\n"
                 "Raises TypeError for two or more arguments or a body without a buffer,\n"
                 "ValueError for a body of 4 GiB or more, IOError when the device refuses\n"
                 "the frame. A call refused for its arguments sends nothing. A frame the\n"
                 "device fails part-way (a long one goes out as several requests) has\n"
                 "sent what came before the failure: the LEDs it reached show the new\n"
                 "colours, the rest keep the old ones. The next show() sends a whole\n"
                 "frame, which puts every LED right.");

// The same text serves the method and the module function; inspect drops the leading $self for
// both, leaving three positional parameters. Color(255, 128, 0) gives 0xFF8000, or 16744448. Its
// result never exceeds 0xFFFFFF, so it also suits fill() and strip[i] = color, which refuse higher
// bits.
inline constexpr char colorDoc[] =
    PYCOMPAT_DOC("Color($self, red, green, blue, /)",
                 "Color(red, green, blue) -> int\n"
                 "\n"
                 "Packs three channels, each 0 to 255, into one colour 0xRRGGBB for\n"
                 "setPixelColor(). Works on the module too: glowrail.Color(255, 0, 0).\n"
                 "\n"
                 "Raises OverflowError outside 0 to 255, TypeError for a non-integer.");

// A result of 0 is ambiguous: it means a black LED or an index that names none. A caller that must
// tell them apart can compare the index with numPixels(), or read strip[index], which raises
// IndexError. Negative indices count from the end only in that subscript form.
inline constexpr char getPixelColorDoc[] =
    PYCOMPAT_DOC("getPixelColor($self, index, /)",
                 "getPixelColor(index) -> int\n"
                 "\n"
                 "The colour of LED index as stored, packed 0xRRGGBB and unscaled by the\n"
                 "brightness; 0 for an index outside the strip, negative or however large.\n"
                 "\n"
                 "Raises TypeError for a non-integer.");

// Valid indices for setPixelColor and getPixelColor run from 0 to this number less one. It is 0
// for a strip made without arguments, whose getPixels() is None.
inline constexpr char numPixelsDoc[] =
    PYCOMPAT_DOC("numPixels($self, /)",
                 "numPixels() -> int\n"
                 "\n"
                 "The number of LEDs the strip was made with, as len(strip).");

// A caller can save this value, dim the strip and pass it back to setBrightness() unchanged. With
// a gamma, 255 still does not mean that colours go out as stored.
inline constexpr char getBrightnessDoc[] =
    PYCOMPAT_DOC("getBrightness($self, /)",
                 "getBrightness() -> int\n"
                 "\n"
                 "The brightness setBrightness() gave, 0 to 255; 255 for a new strip.");

// The order matters to whoever reads the bytes: a pure red LED is FF 00 FF 00 with the default
// 'brg', but FF FF 00 00 with 'rgb'. A strip of 30 LEDs gives 120 bytes. The layout is that of a
// show(body) argument, which goes out without brightness or gamma. Code that takes the length must
// handle None first.
inline constexpr char getPixelsDoc[] =
    PYCOMPAT_DOC("getPixels($self, /)",
                 "getPixels() -> bytes or None\n"
                 "\n"
                 "A copy of the pixel buffer, as show() sends it at full brightness\n"
                 "without a gamma: 4 bytes per LED, 0xFF and then the colours in the\n"
                 "strip's order. None for a strip of 0 LEDs.");

// Releasing the output is not described as sending anything, so a last frame has to go out through
// show() beforehand; a show() afterwards sends nothing and gives no warning. The pixel buffer is
// not part of what is released.
inline constexpr char closeDoc[] =
    PYCOMPAT_DOC("close($self, /)",
                 "close() -> None\n"
                 "\n"
                 "Releases the output: closes the SPI device, or makes the two pins\n"
                 "inputs again. Harmless when nothing is open. Deleting the strip does\n"
                 "the same.");

// Python calls __exit__ only after __enter__ has returned, so a begin() that fails has no later
// close() to rely on; hence the promise that nothing is left open. The result is the strip itself,
// which is what the "as" name receives.
inline constexpr char enterDoc[] =
    PYCOMPAT_DOC("__enter__($self, /)",
                 "__enter__() -> Tessivo_GlowRail\n"
                 "\n"
                 "begin(), for a with block: with Tessivo_GlowRail(60) as strip: opens\n"
                 "the output, and closes it when the block ends, however it ends. When\n"
                 "begin() raises, its exception goes on and nothing is left open.");

// The None result matters: a true value from __exit__ would make Python swallow the exception that
// ended the block. The three arguments are all None when the block ends normally, and the output
// is closed in either case.
inline constexpr char exitDoc[] =
    PYCOMPAT_DOC("__exit__($self, exc_type, exc_value, traceback, /)",
                 "__exit__(exc_type, exc_value, traceback) -> None\n"
                 "\n"
                 "close(), as a with block ends; an exception that ended it goes on.");

// "never" stands where the other docstrings give a result, since the call always raises. Copying
// and pickling go through this protocol, so the refusal covers copy.copy() and pickle.dumps()
// alike, as the type's docstring promises.
inline constexpr char reduceDoc[] =
    PYCOMPAT_DOC("__reduce__($self, /)",
                 "__reduce__() -> never\n"
                 "\n"
                 "Refuses: a strip owns a device (the SPI descriptor or two GPIO pins),\n"
                 "which a copy or an unpickled strip could not share. Raises TypeError.");

// The copy and pickle modules look for __reduce_ex__ before __reduce__ and pass it a protocol
// number, so this is the refusal they meet first. The two docstrings must keep naming the same
// exception.
inline constexpr char reduceExDoc[] =
    PYCOMPAT_DOC("__reduce_ex__($self, protocol, /)",
                 "__reduce_ex__(protocol) -> never\n"
                 "\n"
                 "Refuses, as __reduce__ does, at every protocol. Raises TypeError.");

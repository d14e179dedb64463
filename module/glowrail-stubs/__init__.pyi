# Type stubs for glowrail, a C++ extension module: what each call takes and
# gives, one overload per form. Ships beside the module as the PEP 561
# package glowrail-stubs.
from types import TracebackType
from typing import (
    Iterable,
    Iterator,
    List,
    Optional,
    Sequence,
    SupportsIndex,
    Tuple,
    Type,
    Union,
    final,
    overload,
)

from _typeshed import ReadableBuffer

__version__: str

# An LED's colour as a strip gives it back, whatever its colour order.
_RGB = Tuple[int, int, int]
# A colour as a strip takes it: an int 0xRRGGBB, or (red, green, blue).
_Color = Union[SupportsIndex, Sequence[SupportsIndex]]

def Color(red: SupportsIndex, green: SupportsIndex, blue: SupportsIndex, /) -> int: ...
@final
class Tessivo_GlowRail:
    # The SPI device: (), (leds), (leds, spi_speed_hz), each also by name;
    # /dev/spidev<spi_bus>.<spi_device>, its CE line driven with chip_select.
    @overload
    def __init__(
        self,
        leds: SupportsIndex = ...,
        spi_speed_hz: SupportsIndex = ...,
        *,
        spi_bus: SupportsIndex = ...,
        spi_device: SupportsIndex = ...,
        chip_select: bool = ...,
        order: str = ...,
        gamma: Optional[float] = ...,
    ) -> None: ...
    # Two GPIO pins: (leds, data_pin, clock_pin), or the pins by name. With
    # two positional arguments the second is the rate, never a pin.
    @overload
    def __init__(
        self,
        __leds: SupportsIndex,
        __data_pin: SupportsIndex,
        __clock_pin: SupportsIndex,
        *,
        order: str = ...,
        gamma: Optional[float] = ...,
    ) -> None: ...
    @overload
    def __init__(
        self,
        leds: SupportsIndex = ...,
        *,
        data_pin: SupportsIndex,
        clock_pin: SupportsIndex,
        order: str = ...,
        gamma: Optional[float] = ...,
    ) -> None: ...
    def begin(self) -> None: ...
    def clear(self) -> None: ...
    def fill(self, color: _Color, /) -> None: ...
    def setBrightness(self, brightness: SupportsIndex, /) -> None: ...
    # Positional-only by their leading underscores, which lets the second
    # argument be the colour in one form and red in the other.
    @overload
    def setPixelColor(self, __index: SupportsIndex, __color: _Color) -> None: ...
    @overload
    def setPixelColor(
        self,
        __index: SupportsIndex,
        __red: SupportsIndex,
        __green: SupportsIndex,
        __blue: SupportsIndex,
    ) -> None: ...
    @overload
    def show(self) -> None: ...
    @overload
    def show(self, body: ReadableBuffer, /) -> None: ...
    def Color(self, red: SupportsIndex, green: SupportsIndex, blue: SupportsIndex, /) -> int: ...
    def getPixelColor(self, index: SupportsIndex, /) -> int: ...
    def numPixels(self) -> int: ...
    def getBrightness(self) -> int: ...
    def getPixels(self) -> Optional[bytes]: ...
    def close(self) -> None: ...
    def __enter__(self) -> Tessivo_GlowRail: ...
    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc_value: Optional[BaseException],
        traceback: Optional[TracebackType],
        /,
    ) -> None: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[_RGB]: ...
    @overload
    def __getitem__(self, index: SupportsIndex, /) -> _RGB: ...
    @overload
    def __getitem__(self, index: slice, /) -> List[_RGB]: ...
    @overload
    def __setitem__(self, index: SupportsIndex, color: _Color, /) -> None: ...
    @overload
    def __setitem__(
        self, index: slice, colors: Union[ReadableBuffer, Iterable[_Color]], /
    ) -> None: ...

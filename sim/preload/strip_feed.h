// The strips on the board's wires: each SPI bus's data and clock, with its CE
// lines, and the GPIO pins. What a bus clocks out reaches every strip that
// hangs on it behind no gate, and a strip behind a gate on one of its CE
// lines only while that line is asserted, as a gated buffer passes it; what
// the pins do reaches the strips on those pins. Each strip is an emulated LED
// chain of its own, and each frame one ends is recorded with the strip's
// place, as are the clock's pulses on GPIO. A strip's frame ends where its
// chain ends it, at a pause of the program, or when bits go to other strips
// and not to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "led_chain.h"
#include "record_writer.h"
#include "scenario.h"
#include "strip_specs.h"

namespace glowsim {

// Where an SPI device's bits go: its bus, and the CE line it asserts while
// it clocks them, or none.
struct SpiWires {
    unsigned bus;
    int assertedChipSelect;  // -1: none (SPI_NO_CS)
};

class StripFeed {
  public:
    StripFeed(const Scenario &scenario, RecordWriter &record);
    ~StripFeed();
    StripFeed(const StripFeed &) = delete;  // the chains report frames to this one
    StripFeed &operator=(const StripFeed &) = delete;

    // SPI: bytes most significant bit first (no controller of the SoC's knows
    // another order); zeros. Each request (a message, a write or a read) opens with beginRequest,
    // and its record line lists the strips it reached.
    void beginRequest();
    void shiftOut(const SpiWires &wires, const uint8_t *bytes, size_t count, uint32_t speedHz);
    void shiftOutZeros(const SpiWires &wires, size_t count, uint32_t speedHz);
    void recordStripsReached(RecordLine &line) const;

    // GPIO, pins 0 to 31 as masks: a strip without pins of its own takes the
    // first two that become outputs, data first.
    void pinsBecameOutputs(uint32_t pins);
    void pinLevelsChanged(uint32_t before, uint32_t now, uint64_t seq);

    // Ends every strip's pending frame now, at a pause of the program: a
    // sleep, select or poll, glowsim_flush() or its exit.
    void flush();

  private:
    struct Strip;

    std::vector<Strip *> stripsTaking(const SpiWires &wires);
    void endFrameOfPassedStrip(Strip &strip);
    bool clocksAStrip(uint32_t rose) const;
    void clockRisingEdge(Strip &strip, bool bit, uint64_t seq);
    void recordFrame(const Strip &strip, const StripFrame &frame);
    void recordPins();

    RecordWriter &record_;
    bool nullSpi_;
    // Each strip's chain reports its frames with a pointer to the strip.
    std::vector<std::unique_ptr<Strip>> strips_;

    // Every pin the program drives, whether a strip hangs on it or not, so
    // that a runner can tell a program on other pins than its strips'.
    uint32_t madeOutputs_ = 0;
    uint64_t risingSincePause_[32] = {};
    bool pinsRose_ = false;
};

}  // namespace glowsim

// The strip on the board's wires: what SPI shifts out and what the GPIO pins
// the strip hangs on do reach the emulated LED chain here, and each frame the
// chain ends is recorded, with the clock's pulses on GPIO.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "led_chain.h"
#include "record_writer.h"
#include "scenario.h"

namespace glowsim {

class StripFeed {
  public:
    StripFeed(const Scenario &scenario, RecordWriter &record);
    StripFeed(const StripFeed &) = delete;  // the chain reports frames to this one
    StripFeed &operator=(const StripFeed &) = delete;

    // SPI: bytes most significant bit first (the controller knows no other
    // order); zeros.
    void shiftOut(const uint8_t *bytes, size_t count, uint32_t speedHz);
    void shiftOutZeros(size_t count, uint32_t speedHz);

    // GPIO, pins 0 to 31 as masks: the strip's pins are, unless the scenario
    // names them, the first two that become outputs, data first.
    void pinsBecameOutputs(uint32_t pins);
    void pinLevelsChanged(uint32_t before, uint32_t now, uint64_t seq);

    // Ends the pending frame now, at a pause of the program: a sleep, select
    // or poll, glowsim_flush() or its exit.
    void flush();

  private:
    void clockRisingEdge(bool bit, uint64_t seq);
    void beginFeed(const char *transport, uint32_t speedHz);
    void recordFrame(const StripFrame &frame);
    void recordPins();

    RecordWriter &record_;
    LedChain chain_;
    const std::string order_;
    bool nullSpi_;
    int dataPin_, clockPin_;       // -1 until known
    const char *feeding_ = "spi";  // the transport of the bits being fed now
    const char *frameTransport_ = "spi";
    uint32_t feedSpeedHz_ = 0;
    uint64_t lastEdgeNs_ = 0;  // GPIO: time of the last rising edge, 0 after a flush
    uint64_t lastPeriodPs_ = 0;

    // Every pin the program drives, whether the strip hangs on it or not, so
    // that a runner can tell a program on other pins than the strip.
    uint32_t madeOutputs_ = 0;
    uint64_t risingSincePause_[32] = {};
    bool pinsRose_ = false;
};

}  // namespace glowsim

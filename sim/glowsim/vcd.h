// The strip's clock and data lines as a Value Change Dump, for a logic
// analyser's viewer or decoder. SPI bytes are clocked at their transfer's
// rate; bit-banged pulses come one per record event, at a nominal pace,
// because the record keeps their order but not their time.
//
// A third line, cs, is no wire of the strip's: it is low while a frame or an
// SPI request is on the wires and high in the gaps between them, so that a
// decoder told to use it starts each frame on a byte boundary. A bit-banged
// end frame is not whole bytes, and without it every later frame would be
// read shifted.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace glowsim {

class VcdWriter {
  public:
    VcdWriter() = default;
    ~VcdWriter();
    VcdWriter(const VcdWriter &) = delete;
    VcdWriter &operator=(const VcdWriter &) = delete;

    bool open(const std::string &path, std::string &error);
    bool isOpen() const { return file_ != nullptr; }

    // One clock period with `bit` on the data line: data changes with the
    // falling edge, so that it is stable at the rising edge the LEDs sample.
    void clockBit(bool bit, uint64_t periodPs);
    void clockBytes(const uint8_t *bytes, size_t count, uint64_t speedHz);
    void pulse(bool bit) { clockBit(bit, nominalPulsePs); }
    // Both lines idle low for a while: between frames and requests.
    void gap();

    bool close(std::string &error);

    static constexpr uint64_t nominalPulsePs = 1000000;  // 1 µs: about a Pi's bit-banged pace
    static constexpr uint64_t gapPs = 10000000;          // 10 µs

  private:
    void change(char id, bool &line, bool value);
    void advanceTo(uint64_t ps);

    std::FILE *file_ = nullptr;
    uint64_t nowPs_ = 0;
    uint64_t written_ = 0;  // the last timestamp written, in nanoseconds
    bool timeWritten_ = false;
    bool clk_ = false, mosi_ = false, cs_ = true;
};

}  // namespace glowsim

/*
 * Draws clock, data and cs as timed edges in a text dump. A picosecond cursor moves along as bits
 * and gaps are drawn; edges are stamped by advanceTo first, then written by change, which drops
 * values that change nothing. The first bit after a gap lowers cs, and the next gap or close
 * raises it.
 */
#include "vcd.h"

#include <cerrno>
#include <cstring>

namespace glowsim {

namespace {
constexpr char clkId = '!';
constexpr char mosiId = '"';
constexpr char csId = '#';
constexpr uint64_t psPerTick = 1000;  // the dump's timescale is 1 ns
}  // namespace

VcdWriter::~VcdWriter() {
    std::string ignored;
    close(ignored);
}

bool VcdWriter::open(const std::string &path, std::string &error) {
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) {
        error = std::strerror(errno);
        return false;
    }
    // These starting values match the initial clk_, mosi_ and cs_. change compares against those
    // members, so a mismatch would swallow an edge.
    std::fputs(
        "$version glowsim $end\n"
        "$timescale 1 ns $end\n"
        "$scope module strip $end\n"
        "$var wire 1 ! clk $end\n"
        "$var wire 1 \" mosi $end\n"
        "$var wire 1 # cs $end\n"
        "$upscope $end\n"
        "$enddefinitions $end\n"
        "#0\n"
        "$dumpvars\n0!\n0\"\n1#\n$end\n",
        file_);
    return true;
}

void VcdWriter::advanceTo(uint64_t ps) {
    // The cursor keeps true time even when the stamp is pushed on: with 5 written, 5000 ps is
    // stamped 6.
    nowPs_ = ps;
    uint64_t tick = ps / psPerTick;
    // A clock faster than the timescale still gets distinct, ordered edges.
    if (timeWritten_ && tick <= written_) tick = written_ + 1;
    if (!timeWritten_ || tick != written_) {
        std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(tick));
        written_ = tick;
        timeWritten_ = true;
    }
}

void VcdWriter::change(char id, bool &line, bool value) {
    if (line == value) return;
    line = value;
    std::fprintf(file_, "%c%c\n", value ? '1' : '0', id);
}

void VcdWriter::clockBit(bool bit, uint64_t periodPs) {
    if (!file_) return;
    // Each half period needs at least one whole tick.
    if (periodPs < 2 * psPerTick) periodPs = 2 * psPerTick;
    if (cs_) {
        // Half a period of lead-in, so a decoder sees cs settle first.
        advanceTo(nowPs_);
        change(csId, cs_, false);
        nowPs_ += periodPs / 2;
    }
    if (clk_ || mosi_ != bit) {
        advanceTo(nowPs_);
        change(clkId, clk_, false);
        change(mosiId, mosi_, bit);
    }
    advanceTo(nowPs_ + periodPs / 2);
    change(clkId, clk_, true);
    // Taking the remainder keeps odd periods exact: 2001 ps is 1000 low and 1001 high.
    nowPs_ += periodPs - periodPs / 2;
}

void VcdWriter::clockBytes(const uint8_t *bytes, size_t count, uint64_t speedHz) {
    if (!file_) return;
    uint64_t periodPs = speedHz ? 1000000000000ull / speedHz : nominalPulsePs;
    for (size_t i = 0; i < count; ++i)
        for (int b = 7; b >= 0; --b) clockBit((bytes[i] >> b) & 1, periodPs);
}

void VcdWriter::gap() {
    // An idle strip has cs_ high, so repeated gaps do not add up.
    if (!file_ || cs_) return;  // before the first bit, or already between frames
    advanceTo(nowPs_);
    change(clkId, clk_, false);
    change(mosiId, mosi_, false);
    nowPs_ += gapPs / 2;
    advanceTo(nowPs_);
    change(csId, cs_, true);
    nowPs_ += gapPs / 2;
}

bool VcdWriter::close(std::string &error) {
    if (!file_) return true;
    gap();
    advanceTo(nowPs_);
    // Read before fclose, which ends the stream and can itself fail on the last buffered output.
    bool ok = std::ferror(file_) == 0;
    if (std::fclose(file_) != 0) ok = false;
    file_ = nullptr;
    if (!ok) error = std::strerror(errno);
    return ok;
}

}  // namespace glowsim

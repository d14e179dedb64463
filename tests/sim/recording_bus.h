// The register block the tracers' tests hand to traceRegisterPage: it keeps
// every access the tracer makes, in order, and reads back what was last
// written, or 0x1000 + word before that, so a load shows which word it came
// from. Shared by the tracers' tests, with the one case all of them run as the
// compiler builds it.
#pragma once

#include <cstdint>
#include <vector>

#include "tracer.h"

struct BusAccess {
    char op;
    uint32_t word;
    uint32_t value;
    bool operator==(const BusAccess &other) const {
        return op == other.op && word == other.word && value == other.value;
    }
};

class RecordingBus : public glowsim::RegisterBus {
  public:
    std::vector<BusAccess> log;
    uint32_t words[1024];
    RecordingBus() { reset(); }
    void reset() {
        log.clear();
        for (uint32_t i = 0; i < 1024; ++i) words[i] = 0x1000 + i;
    }
    uint32_t read(uint32_t word) override {
        log.push_back({'r', word, words[word]});
        return words[word];
    }
    void write(uint32_t word, uint32_t value) override {
        log.push_back({'w', word, value});
        words[word] = value;
    }
};

// What the transports themselves compile to: volatile words, in order. The
// value of the last, a load, is returned; the bus must then hold
// compiledVolatileLog.
inline uint32_t compiledVolatileAccesses(volatile uint32_t *page) {
    volatile uint32_t *set = page + 0x1C / 4;
    volatile uint32_t *clear = page + 0x28 / 4;
    for (uint32_t bit = 0; bit < 3; ++bit) {
        *set = 1u << bit;
        *clear = 1u << bit;
    }
    return page[13];
}

inline const std::vector<BusAccess> compiledVolatileLog = {
    {'w', 7, 1}, {'w', 10, 1}, {'w', 7, 2},       {'w', 10, 2},
    {'w', 7, 4}, {'w', 10, 4}, {'r', 13, 0x100d},
};

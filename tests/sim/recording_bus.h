// The register block the tracers' tests hand to traceRegisterPage: it keeps
// every access the tracer makes, in order, and reads back what was last
// written, or 0x1000 + word before that, so a load shows which word it came
// from. Shared by the x86-64 test here and the ARM one in tests/armhf.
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

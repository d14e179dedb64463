// What the tracers' GoogleTest programs share: the fixture that maps the
// traced page once and clears the bus before each case, how a bus access is
// shown, and each parametrised case named by its table's name.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "recording_bus.h"

// How GoogleTest shows a bus log that differs.
inline std::ostream &operator<<(std::ostream &out, const BusAccess &a) {
    return out << a.op << "[" << a.word << "]=0x" << std::hex << a.value << std::dec;
}

class TracedPageTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (page != nullptr) return;
        ASSERT_TRUE(mapTracedPage()) << std::strerror(errno);
    }
    void SetUp() override { bus.reset(); }
};

// A case's test name: its `name` in the table.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &info) const {
        return info.param.name;
    }
};

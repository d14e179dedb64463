// The merging of the record's streams: each process's lines, numbered from
// the counter they share, come out in the order of those numbers, whole, and
// none waits for a number that can no longer come.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_streams.h"

namespace glowsim {
namespace {

struct Merged {
    std::vector<std::string> lines;
    RecordMerger merger{[this](const std::string &line) { lines.push_back(line); }};
    void feed(int stream, const std::string &text) {
        merger.feed(stream, text.data(), text.size());
    }
};

TEST(RecordMerge, LinesComeInTheOrderOfTheirNumbers) {
    Merged m;
    int parent = m.merger.openStream(), child = m.merger.openStream();
    m.feed(child, "2 b\n4 d\n");
    m.merger.deliver();
    EXPECT_TRUE(m.lines.empty());
    m.feed(parent, "1 a\n3 c\n5 e\n");
    m.merger.deliver();
    EXPECT_EQ(m.lines, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST(RecordMerge, ALineCutAcrossReadsComesWhole) {
    Merged m;
    int s = m.merger.openStream();
    m.feed(s, "1 {\"ev\":");
    m.merger.deliver();
    m.feed(s, "\"frame\"}\n2 x");
    m.merger.deliver();
    EXPECT_EQ(m.lines, (std::vector<std::string>{"{\"ev\":\"frame\"}"}));
    m.merger.closeStream(s);
    m.merger.deliver();
    EXPECT_EQ(m.lines.back(), "x");
}

TEST(RecordMerge, ANumberNoOpenStreamCanSendIsPassedOver) {
    Merged m;
    int dying = m.merger.openStream(), other = m.merger.openStream();
    // 2 went to the dying process, which ended before it wrote it.
    m.feed(dying, "1 a\n");
    m.feed(other, "3 c\n");
    m.merger.deliver();
    EXPECT_EQ(m.lines, (std::vector<std::string>{"a"}));
    m.merger.closeStream(dying);
    m.merger.deliver();
    EXPECT_EQ(m.lines, (std::vector<std::string>{"a", "c"}));
}

TEST(RecordMerge, AStreamThatMaySendTheNumberIsWaitedFor) {
    Merged m;
    int quiet = m.merger.openStream(), busy = m.merger.openStream();
    m.feed(busy, "2 b\n");
    m.merger.deliver();
    // The quiet stream has sent nothing: 1 may be its.
    EXPECT_TRUE(m.lines.empty());
    m.feed(quiet, "1 a");  // begun, not ended
    m.merger.deliver();
    EXPECT_TRUE(m.lines.empty());
    m.feed(quiet, "\n");
    m.merger.deliver();
    EXPECT_EQ(m.lines, (std::vector<std::string>{"a", "b"}));
}

TEST(RecordMerge, LinesWithoutANumberPassAtOnce) {
    Merged m;
    int s = m.merger.openStream();
    m.merger.openStream();  // silent: 1 may be its
    m.feed(s, "2 b\n{\"ev\":\"exit\"}\n0 zero\n");
    m.merger.deliver();
    EXPECT_EQ(m.lines, (std::vector<std::string>{"{\"ev\":\"exit\"}", "zero"}));
    m.merger.finish();
    EXPECT_EQ(m.lines.back(), "b");
}

}  // namespace
}  // namespace glowsim

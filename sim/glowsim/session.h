// What glowsim does with a record, live or replayed: every frame, bit and
// event of it goes through this one handler to the view, the warnings and the
// files the options ask for.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "options.h"
#include "program_end.h"
#include "record_reader.h"
#include "timeline_png.h"
#include "vcd.h"
#include "view.h"
#include "warnings.h"
#include "wiring.h"

namespace glowsim {

class Session : public RecordHandler {
  public:
    Session(const Options &options, View &view);

    // The files the options name; false, with a message, when one fails.
    bool openFiles();

    void frame(const Frame &recorded) override;
    void spiBytes(const uint8_t *bytes, size_t count, uint64_t speedHz) override;
    void pulse(bool bit) override;
    void pins(const PinActivity &activity) override;
    void spiRequest(const SpiRequest &request) override;
    void exited(int status) override;
    void waited(const ProgramEnd &end) override;
    void kernelLog(const std::string &text) override;
    void boardError(const std::string &kind, const std::string &text) override;
    void missingSpiDevice(const std::string &path) override;

    // Frames sent to pins the strip is not on count too: they are the
    // program's, and a run on the wrong pins must stop as well.
    bool frameLimitReached() const;
    bool sawFrame() const { return sawFrame_; }
    Clock::time_point firstFrameAt() const { return firstFrameAt_; }
    // How the recorded program ended: as glowsim saw it when it ran it, else
    // as the program's last exit the simulator recorded.
    ProgramEnd recordedEnd() const;

    // Writes the files and the closing counts; false if a file failed.
    bool finish(const ProgramEnd &end, const RecordDecoder &decoder);

  private:
    void programFrame(Clock::time_point now);
    // The picture's row: every strip that showed a frame, side by side.
    const std::vector<Led> &pictureRow(const Frame &frame);

    const Options &options_;
    const bool replay_;
    View &view_;
    StripWarnings warnings_;
    TimelinePng png_;
    VcdWriter vcd_;
    WiringCheck wiring_;
    std::vector<std::pair<std::string, std::vector<Led>>> shown_;  // each strip's last LEDs
    std::vector<Led> row_;
    uint64_t frames_ = 0;
    bool sawFrame_ = false;
    Clock::time_point firstFrameAt_{};
    ProgramEnd lastExit_, waited_;
};

}  // namespace glowsim

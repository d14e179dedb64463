// glowsim: runs a glowrail program on the simulated board and shows what its
// LED strip does, live in the terminal, as text, as a picture or as a trace
// of the wires; or shows a record of such a run again.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "options.h"
#include "program.h"
#include "program_end.h"
#include "record_reader.h"
#include "record_streams.h"
#include "session.h"
#include "spi_buses.h"
#include "strip_specs.h"
#include "view.h"

namespace glowsim {

namespace {

std::string directoryOfExecutable() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    std::string s = path;
    size_t slash = s.rfind('/');
    return slash == std::string::npos ? "." : s.substr(0, slash);
}

std::string fromEnvOr(const char *name, const std::string &fallback) {
    const char *v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

std::string withPrefix(const std::string &first, const char *variable) {
    const char *rest = std::getenv(variable);
    return rest && *rest ? first + ":" + rest : first;
}

// dtparam=spi=on's overlays, and for each other bus a strip hangs on the
// overlay with every CE line of that bus, so that --strip spi1 alone is a
// board whose SPI1 has its devices.
std::string spiOverlaysFor(const std::vector<StripSpec> &strips) {
    std::vector<SpiDeviceId> devices;
    std::string why, list = defaultSpiOverlays;
    parseSpiOverlays(defaultSpiOverlays, &devices, &why);
    for (const StripSpec &strip : strips) {
        if (strip.wires != StripSpec::Wires::spi) continue;
        bool hasDevices = false;
        for (const SpiDeviceId &device : devices) hasDevices |= device.bus == strip.bus;
        const SpiOverlay *widest = nullptr;
        for (const SpiOverlay &overlay : spiOverlays())
            if (overlay.bus == strip.bus && (!widest || overlay.devices > widest->devices))
                widest = &overlay;
        if (hasDevices || !widest) continue;
        list += std::string(",") + widest->name;
        for (unsigned cs = 0; cs < widest->devices; ++cs) devices.push_back({strip.bus, cs});
    }
    return list;
}

std::vector<std::pair<std::string, std::string>> simulatorSettings(const Options &o) {
    std::vector<std::pair<std::string, std::string>> env;
    if (o.leds >= 0) env.emplace_back("GLOWSIM_LEDS", std::to_string(o.leds));
    if (!o.order.empty()) env.emplace_back("GLOWSIM_ORDER", o.order);
    if (!o.board.empty()) env.emplace_back("GLOWSIM_BOARD", o.board);
    if (!o.pins.empty()) env.emplace_back("GLOWSIM_PINS", o.pins);
    if (!o.strips.empty()) env.emplace_back("GLOWSIM_STRIPS", specListText(o.strips));
    env.emplace_back("GLOWSIM_SPI", o.spi.empty() ? spiOverlaysFor(o.strips) : o.spi);
    if (o.spiBufsiz > 0) env.emplace_back("GLOWSIM_SPI_BUFSIZ", std::to_string(o.spiBufsiz));
    if (o.spiAlign > 0) env.emplace_back("GLOWSIM_SPI_ALIGN", std::to_string(o.spiAlign));
    if (o.noRoot) env.emplace_back("GLOWSIM_NO_ROOT", "1");
    if (o.groupsGiven) env.emplace_back("GLOWSIM_GROUPS", o.groups);
    // The VCD needs every pulse of a bit-banged strip; nothing else does.
    // The pins tell a program on other pins than the strip.
    env.emplace_back("GLOWSIM_TRACE",
                     o.vcd.empty() ? "calls,spi,frames,pins" : "calls,spi,frames,pins,pulses");
    return env;
}

// --record FILE: every line as glowsim read it, in order, then how the
// program ended, so that --replay shows and exits as this run did.
class RecordCopy {
  public:
    bool open(const std::string &path) {
        if (path.empty()) return true;
        file_ = std::fopen(path.c_str(), "w");
        if (!file_) {
            std::fprintf(stderr, "glowsim: can't write %s: %s\n", path.c_str(),
                         std::strerror(errno));
            return false;
        }
        path_ = path;
        return true;
    }

    void line(const std::string &text) {
        if (!file_) return;
        std::fwrite(text.data(), 1, text.size(), file_);
        std::fputc('\n', file_);
    }

    // The status as waitpid gave it, and what it means.
    void waited(int status) {
        ProgramEnd end = ProgramEnd::fromWaitStatus(status);
        std::string text = "{\"ev\":\"waitpid\",\"status\":" + std::to_string(status);
        if (end.kind == ProgramEnd::Kind::exited) text += ",\"code\":" + std::to_string(end.code);
        if (end.kind == ProgramEnd::Kind::killed)
            text += ",\"signal\":" + std::to_string(end.signal);
        line(text + "}");
    }

    bool close() {
        if (!file_) return true;
        bool ok = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!ok) std::fprintf(stderr, "glowsim: can't write %s\n", path_.c_str());
        return ok;
    }

  private:
    std::FILE *file_ = nullptr;
    std::string path_;
};

int replayRecord(const Options &options) {
    int fd = options.replay == "-" ? STDIN_FILENO : open(options.replay.c_str(), O_RDONLY);
    if (fd < 0) {
        std::fprintf(stderr, "glowsim: can't read %s: %s\n", options.replay.c_str(),
                     std::strerror(errno));
        return 2;
    }
    ViewSettings settings = options.view;
    settings.measured = false;  // a replay comes as fast as it reads
    std::unique_ptr<View> view = makeView(settings);
    Session session(options, *view);
    if (!session.openFiles()) return 2;
    RecordDecoder decoder(session);
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "glowsim: can't read %s: %s\n", options.replay.c_str(),
                         std::strerror(errno));
            return 2;
        }
        decoder.feed(buf, size_t(n));
    }
    decoder.finish();
    // As the live run ended, whatever the picture or trace came to.
    ProgramEnd end = session.recordedEnd();
    session.finish(end, decoder);
    return end.shellStatus();
}

// Where the program finds glowrail: GLOWRAIL_PYTHONPATH before all; else the
// interpreter's own (a venv's, say), when it has one; else the build's.
std::string glowrailPath(const Options &options, const std::string &binDir) {
    const char *given = std::getenv("GLOWRAIL_PYTHONPATH");
    if (given && *given) return given;
    if (interpreterHasGlowrail(options.python, options.script)) return "";
    return binDir + "/../python";
}

int runProgram(const Options &options) {
    std::string dir = directoryOfExecutable();
    std::string lib = fromEnvOr("GLOWSIM_LIB", dir + "/../sim/libglowsim.so");
    if (access(lib.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "glowsim: can't find the simulator %s (set GLOWSIM_LIB)\n",
                     lib.c_str());
        return 2;
    }

    std::unique_ptr<View> view = makeView(options.view);
    Session session(options, *view);
    RecordCopy copy;
    if (!session.openFiles() || !copy.open(options.record)) return 2;
    RecordDecoder decoder(session);
    RecordServer record([&](const std::string &line) {
        copy.line(line);
        decoder.decodeLine(line);
    });
    std::string error;
    if (!record.open(error)) {
        std::fprintf(stderr, "glowsim: %s\n", error.c_str());
        return 2;
    }

    Launch launch;
    launch.python = options.python;
    launch.script = options.script;
    launch.args = options.scriptArgs;
    launch.setEnv = simulatorSettings(options);
    launch.setEnv.emplace_back("LD_PRELOAD", withPrefix(lib, "LD_PRELOAD"));
    std::string modulePath = glowrailPath(options, dir);
    if (!modulePath.empty())
        launch.setEnv.emplace_back("PYTHONPATH", withPrefix(modulePath, "PYTHONPATH"));
    // The program writes into pipes now; unbuffered, its lines come out when
    // it prints them, in step with the strip.
    launch.setEnv.emplace_back("PYTHONUNBUFFERED", "1");
    launch.setEnv.emplace_back("GLOWSIM_RECORD_SOCKET", record.socketPath());
    launch.unsetEnv.push_back("GLOWSIM_RECORD");
    launch.unsetEnv.push_back("GLOWSIM_STRIPS");

    int signalFd = installSignalHandlers();
    if (signalFd < 0) {
        std::fprintf(stderr, "glowsim: can't set up signals: %s\n", std::strerror(errno));
        return 2;
    }
    ProgramPipes pipes;
    pid_t pid = launchProgram(launch, pipes, error);
    if (pid < 0) {
        std::fprintf(stderr, "glowsim: %s\n", error.c_str());
        return 2;
    }
    ProgramRun run(options, pid, pipes, signalFd, session, *view, record);
    int status = run.run();
    copy.waited(status);
    copy.close();
    ProgramEnd end = ProgramEnd::fromWaitStatus(status);
    session.finish(end, decoder);
    return end.shellStatus();
}

}  // namespace

}  // namespace glowsim

int main(int argc, char **argv) {
    glowsim::Options options;
    std::string error;
    switch (glowsim::parseOptions(argc, argv, options, error)) {
        case glowsim::Parsed::help:
            std::fputs(error.c_str(), stdout);
            return 0;
        case glowsim::Parsed::refused:
            std::fprintf(stderr, "glowsim: %s (glowsim --help lists the options)\n", error.c_str());
            return 2;
        case glowsim::Parsed::run:
            break;
    }
    return options.replay.empty() ? glowsim::runProgram(options) : glowsim::replayRecord(options);
}

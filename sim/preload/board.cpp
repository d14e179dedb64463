#include "board.h"

#include <sys/mman.h>

#include <atomic>
#include <new>
#include <utility>

#include "hooks.h"
#include "real.h"

namespace glowsim {

std::atomic<bool> openFaultsArmed{false};
std::atomic<bool> mallocFaultsArmed{false};

// Held for the whole of a call into the board: the call runs under the
// board's lock and as the simulator's own work, so that the allocations and
// files it needs are never the program's; and errno is on leaving what the
// program left, unless the call failed.
class Board::Entry {
  public:
    explicit Entry(std::recursive_mutex &lock) : hold_(lock) {}
    ~Entry() { errno = errnoOnLeaving_; }
    Entry(const Entry &) = delete;
    Entry &operator=(const Entry &) = delete;

    void failedWith(int error) { errnoOnLeaving_ = error; }

  private:
    int errnoOnLeaving_ = errno;
    InSimulator inside_;
    std::lock_guard<std::recursive_mutex> hold_;
};

// A call that fails by returning `failure` with errno set, as the wrapped one.
template <typename Result, typename Work>
Result Board::serve(Result failure, Work work) {
    Entry entry(lock_);
    Result result = work();
    if (result == failure) entry.failedWith(errno);
    return result;
}

Board &Board::get() {
    // Never destroyed: the program's exit handlers may still reach the board.
    static Board *board = [] {
        InSimulator inside;
        ErrnoGuard keepErrno;
        Scenario scenario = scenarioFromEnvironment();
        // From the program's allocator (a sanitizer's, when one is preloaded),
        // whose leak check must see the board's own blocks as reachable.
        void *storage = nextMalloc(sizeof(Board));
        return new (storage) Board(scenario);
    }();
    return *board;
}

Board::Board(Scenario &scenario)
    : faults_(std::move(scenario.faults)),
      record_(scenario.recordFd, scenario.trace),
      feed_(scenario, record_),
      files_(scenario, record_, faults_),
      spidev_(scenario, record_, faults_, feed_),
      gpio_(scenario, record_, faults_, feed_, registers_) {
    armFaults();
}

void Board::armFaults() {
    openFaultsArmed = faults_.hasAny(FaultCall::open) || faults_.hasAny(FaultCall::fopen);
    mallocFaultsArmed = faults_.hasAny(FaultCall::malloc);
}

// ------------------------------------------------------------- the files

int Board::open(const char *event, const char *path, int flags, mode_t mode) {
    return serve(-1, [&] { return files_.open(event, path, flags, mode); });
}

FILE *Board::fopen(const char *path, const char *mode) {
    return serve<FILE *>(nullptr, [&] { return files_.fopen(path, mode); });
}

int Board::close(int fd) {
    return serve(-1, [&] { return files_.close(fd); });
}

void Board::duplicated(int fd, int copy) {
    Entry entry(lock_);
    files_.duplicated(fd, copy);
}

// ------------------------------------------------------------ the devices

int Board::ioctl(int fd, unsigned long request, void *arg) {
    return serve(-1, [&] { return spidev_.ioctl(fd, descriptorKind(fd), request, arg); });
}

ssize_t Board::write(int fd, const void *buf, size_t count) {
    return serve(ssize_t(-1), [&] { return spidev_.write(fd, descriptorKind(fd), buf, count); });
}

ssize_t Board::read(int fd, void *buf, size_t count) {
    return serve(ssize_t(-1), [&] { return spidev_.read(fd, descriptorKind(fd), buf, count); });
}

void *Board::mmap(void *addr, size_t length, int prot, int flags, int fd, uint64_t offset) {
    return serve(MAP_FAILED,
                 [&] { return gpio_.map(descriptorKind(fd), addr, length, prot, flags, offset); });
}

uint32_t Board::Registers::read(uint32_t word) {
    Board &board = Board::get();
    Entry entry(board.lock_);
    return board.gpio_.read(word);
}

void Board::Registers::write(uint32_t word, uint32_t value) {
    Board &board = Board::get();
    Entry entry(board.lock_);
    board.gpio_.write(word, value);
}

// ------------------------------------------------------------- the faults

bool Board::failMalloc(size_t size) {
    Entry entry(lock_);
    if (!faults_.checkSize(size)) return false;
    if (record_.tracing(traceCalls)) {
        RecordLine line("malloc");
        line.unsignedNumber("size", size).number("result", 0).number("errno", ENOMEM);
        record_.emit(line);
    }
    return true;
}

bool Board::addFaults(const char *faultText) {
    Entry entry(lock_);
    if (!faults_.add(faultText)) return false;
    armFaults();
    return true;
}

void Board::clearFaults() {
    Entry entry(lock_);
    faults_.clear();
    armFaults();
}

// ------------------------------------------------------ the strip and exit

void Board::flushFrame() {
    Entry entry(lock_);
    feed_.flush();
}

void Board::recordExit(int status) {
    Entry entry(lock_);
    if (exited_) return;
    feed_.flush();
    exited_ = true;
    RecordLine line("exit");
    line.number("status", status);
    record_.emit(line);
}

}  // namespace glowsim

#include "board.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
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
    explicit Entry(std::recursive_mutex &lock) : hold_(lock) { ++depth; }
    ~Entry() {
        --depth;
        errno = errnoOnLeaving_;
    }
    Entry(const Entry &) = delete;
    Entry &operator=(const Entry &) = delete;

    void failedWith(int error) { errnoOnLeaving_ = error; }

    // How many calls into the board this thread is in: a wait lets the lock
    // go once, and so only from a call that is in no other.
    static thread_local int depth;

  private:
    int errnoOnLeaving_ = errno;
    InSimulator inside_;
    std::lock_guard<std::recursive_mutex> hold_;
};

thread_local int Board::Entry::depth = 0;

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
    : pid_(getpid()),
      faults_(std::move(scenario.faults)),
      record_(scenario.record, scenario.trace, faults_),
      feed_(scenario, record_),
      files_(scenario, record_, faults_),
      gpio_(scenario, record_, faults_, waits_, feed_, registers_),
      gpiomem_(record_, faults_, waits_, gpio_),
      rp1_(scenario, record_, faults_, waits_, feed_, rp1Registers_) {
    for (const SpiDeviceId &device : scenario.spiDevices) {
        spidevs_.push_back(
            std::unique_ptr<Spidev>(new Spidev(scenario, record_, faults_, waits_, feed_, device)));
    }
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

int Board::closeRange(unsigned first, unsigned last, int flags) {
    return serve(-1, [&] { return files_.closeRange(first, last, flags); });
}

void Board::closeFrom(int lowest) {
    Entry entry(lock_);
    files_.closeFrom(lowest);
}

void Board::clearWayFor(int to) {
    Entry entry(lock_);
    if (isSimulatorDescriptor(to)) record_.moveAside();
}

void Board::duplicated(int fd, int copy) {
    Entry entry(lock_);
    files_.duplicated(fd, copy);
}

bool Board::inOtherProcess() const { return getpid() != pid_; }

// ------------------------------------------------------------ the devices

DeviceNode *Board::nodeOf(int fd) {
    switch (descriptorKind(fd)) {
        case Emulated::spidev: {
            const unsigned unit = descriptorUnit(fd);
            return unit < spidevs_.size() ? spidevs_[unit].get() : nullptr;
        }
        case Emulated::mem:
            return &gpio_;
        case Emulated::gpiomem:
            return &gpiomem_;
        case Emulated::gpiomem0:
            return &rp1_;
        default:
            return nullptr;
    }
}

// A call on a descriptor of the simulator's own fails as on one never opened.
template <typename Result>
static Result badDescriptor(Result failure) {
    errno = EBADF;
    return failure;
}

int Board::ioctl(int fd, unsigned long request, void *arg) {
    return serve(-1, [&] {
        DeviceNode *node = nodeOf(fd);
        return node ? node->ioctl(fd, request, arg) : badDescriptor(-1);
    });
}

ssize_t Board::write(int fd, const void *buf, size_t count) {
    return serve(ssize_t(-1), [&] {
        DeviceNode *node = nodeOf(fd);
        return node ? node->write(fd, buf, count) : badDescriptor(ssize_t(-1));
    });
}

ssize_t Board::read(int fd, void *buf, size_t count) {
    return serve(ssize_t(-1), [&] {
        DeviceNode *node = nodeOf(fd);
        return node ? node->read(fd, buf, count) : badDescriptor(ssize_t(-1));
    });
}

void *Board::mmap(void *addr, size_t length, int prot, int flags, int fd, uint64_t offset) {
    return serve(MAP_FAILED, [&] {
        DeviceNode *node = nodeOf(fd);
        return node ? node->mmap(fd, addr, length, prot, flags, offset) : badDescriptor(MAP_FAILED);
    });
}

uint32_t Board::Registers::read(uint32_t word) {
    Board &board = Board::get();
    Entry entry(board.lock_);
    board.holdRegisterAccess();
    return rp1 ? board.rp1_.readRegister(word) : board.gpio_.readRegister(word);
}

void Board::Registers::write(uint32_t word, uint32_t value) {
    Board &board = Board::get();
    Entry entry(board.lock_);
    board.holdRegisterAccess();
    if (rp1) {
        board.rp1_.writeRegister(word, value);
    } else {
        board.gpio_.writeRegister(word, value);
    }
}

// ------------------------------------------------------- calls that wait

void Board::holdRegisterAccess() {
    if (faults_.empty()) return;
    const Fault *fault = faults_.check(FaultCall::reg);
    if (fault && fault->hold) waits_.holdUntilReleased();
}

// On the lock the calling thread holds once: a wait inside another call of
// the board's would keep it, and every other thread would wait for ever.
void Board::waitForChange() {
    if (Entry::depth != 1) {
        writeToStderr("glowsim: a call waits inside another call of the simulator's\n");
        abort();
    }
    changed_.wait(lock_);
}

void Board::Waits::holdUntilReleased() {
    Board &board = Board::get();
    const uint64_t hold = ++board.holdsBegun_;
    board.changed_.notify_all();
    while (board.holdsReleased_ < hold) board.waitForChange();
}

void Board::Waits::waitForChange() { Board::get().waitForChange(); }

void Board::Waits::announceChange() { Board::get().changed_.notify_all(); }

unsigned Board::heldCalls() {
    Entry entry(lock_);
    return unsigned(holdsBegun_ - holdsReleased_);
}

void Board::waitForHeldCalls(unsigned count) {
    Entry entry(lock_);
    while (holdsBegun_ - holdsReleased_ < count) waitForChange();
}

void Board::releaseHeldCalls() {
    Entry entry(lock_);
    holdsReleased_ = holdsBegun_;
    changed_.notify_all();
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
    if (inOtherProcess()) return;
    Entry entry(lock_);
    if (exited_) return;
    feed_.flush();
    exited_ = true;
    RecordLine line("exit");
    line.number("status", status);
    record_.emit(line);
}

// ---------------------------------------------------------------- forks

// The lock is held across the fork, so that the child's copy of the board is
// never caught half way through a call of another thread's.
void Board::beforeFork() {
    lock_.lock();
    InSimulator inside;
    ErrnoGuard keepErrno;
    feed_.flush();
}

void Board::afterForkInParent() { lock_.unlock(); }

// The child's lock is a new one: the copy is held by a thread it does not
// have. None of its calls is held, nor waits for one of the parent's threads.
void Board::afterForkInChild() {
    new (&lock_) std::recursive_mutex;
    Entry entry(lock_);
    new (&changed_) std::condition_variable_any;
    pid_ = getpid();
    holdsReleased_ = holdsBegun_;
    for (const std::unique_ptr<Spidev> &spidev : spidevs_) spidev->afterForkInChild();
    record_.reopenInChild();
}

}  // namespace glowsim

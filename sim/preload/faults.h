// Injected faults: "call[:selector]=ACTION[@N[+]]", several joined by ';'.
//   open:/dev/spidev0.0=EACCES     the first open of that path fails
//   ioctl:MESSAGE=EIO@2+           the second SPI message and every later one
//   write=short@3                  the third write writes fewer bytes
//   malloc:120=ENOMEM@2            the second malloc(120)
//   record=short@1+                every write of the record takes half its bytes
//   ioctl:MESSAGE=hold@1           the first SPI message waits for glowsim_release()
//   reg=hold@5                     so does the fifth access of the GPIO registers
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace glowsim {

// `record` is the simulator's own writes of the record, not a call of the
// program's: only `short` hits it. `reg` is an access of the GPIO registers,
// the BCM2835 block's or RP1's, which only `hold` hits.
enum class FaultCall { open, fopen, ioctl, write, close, mmap, malloc, record, reg };

struct Fault {
    FaultCall call;
    bool hasSelector = false;
    std::string path;         // open, fopen
    bool anyMessage = false;  // ioctl: every SPI_IOC_MESSAGE(N)
    unsigned long request = 0;
    size_t size = 0;  // malloc
    int error = 0;    // errno to fail with; 0 with shortWrite or hold
    bool shortWrite = false;
    // The call waits, without the board's lock, until the program releases it,
    // then goes on as it would have.
    bool hold = false;
    uint64_t nth = 1;
    bool andLater = false;
    uint64_t seen = 0;
};

int errnoByName(const char *name);  // 0 if unknown

class FaultList {
  public:
    // Adds every fault of `faultText`; adds none and returns false if any is bad.
    bool add(const char *faultText);
    void clear() { faults_.clear(); }
    bool empty() const { return faults_.empty(); }
    bool hasAny(FaultCall call) const;

    // Each returns the fault that fires for this call, or nullptr. Every
    // matching fault counts the call, whether it fires or not.
    const Fault *checkPath(FaultCall call, const char *path, bool emulated);
    const Fault *checkRequest(unsigned long request);
    const Fault *checkSize(size_t size);
    const Fault *check(FaultCall call);

  private:
    const Fault *fire(Fault &f);
    template <typename Matches>
    const Fault *firstToFire(Matches matches);
    std::vector<Fault> faults_;
};

}  // namespace glowsim

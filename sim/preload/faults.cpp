/*
 * Turns the text of injected faults into Fault entries and decides, call by call, which of them
 * strikes. FaultList::add cuts the text at ';' and parseFault cuts each piece at '=' and ':', then
 * hands the parts to the call, selector and action parsers. Later each check function passes its
 * own match rule to firstToFire, which advances the counters kept in the entries. The pointers
 * returned lead into the list's vector, so they hold only until the next add or clear.
 */
#include "faults.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "spidev.h"

namespace glowsim {

namespace {

const struct {
    const char *name;
    int value;
} errnoNames[] = {
    {"EPERM", EPERM},       {"ENOENT", ENOENT},         {"EINTR", EINTR},
    {"EIO", EIO},           {"ENXIO", ENXIO},           {"EBADF", EBADF},
    {"EAGAIN", EAGAIN},     {"ENOMEM", ENOMEM},         {"EACCES", EACCES},
    {"EFAULT", EFAULT},     {"EBUSY", EBUSY},           {"EEXIST", EEXIST},
    {"ENODEV", ENODEV},     {"EINVAL", EINVAL},         {"ENFILE", ENFILE},
    {"EMFILE", EMFILE},     {"ENOTTY", ENOTTY},         {"ENOSPC", ENOSPC},
    {"EROFS", EROFS},       {"EPIPE", EPIPE},           {"ERANGE", ERANGE},
    {"EMSGSIZE", EMSGSIZE}, {"ETIMEDOUT", ETIMEDOUT},   {"ESHUTDOWN", ESHUTDOWN},
    {"EPROTO", EPROTO},     {"EOPNOTSUPP", EOPNOTSUPP}, {"ECOMM", ECOMM},
    {"ENOSYS", ENOSYS},
};

bool parseCall(const std::string &word, FaultCall *call) {
    static const struct {
        const char *name;
        FaultCall call;
    } calls[] = {
        {"open", FaultCall::open},     {"fopen", FaultCall::fopen},   {"ioctl", FaultCall::ioctl},
        {"write", FaultCall::write},   {"close", FaultCall::close},   {"mmap", FaultCall::mmap},
        {"malloc", FaultCall::malloc}, {"record", FaultCall::record}, {"reg", FaultCall::reg}};
    for (const auto &c : calls) {
        if (word == c.name) {
            *call = c.call;
            return true;
        }
    }
    return false;
}

// Base 0 reads 0x10 as 16 and 010 as 8. strtoull reports overflow only through errno, hence the
// reset before it, and it would wrap a negative number into a large one, hence the test for '-'.
// `*value` may be written even on failure, so callers use it only after true.
bool parseUnsigned(const std::string &text, unsigned long long *value) {
    if (text.empty()) return false;
    char *end = nullptr;
    errno = 0;
    *value = std::strtoull(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0' && text[0] != '-';
}

bool parseSelector(Fault &f, const std::string &selector) {
    f.hasSelector = true;
    unsigned long long n = 0;
    switch (f.call) {
        case FaultCall::open:
        case FaultCall::fopen:
            f.path = selector;
            return !selector.empty();
        case FaultCall::ioctl:
            if (selector == "MESSAGE") {
                f.anyMessage = true;
                return true;
            }
            // A result of 0 means the name is unknown, and the selector is then tried as a number.
            f.request = spidevRequestByName(selector.c_str());
            if (f.request != 0) return true;
            if (!parseUnsigned(selector, &n)) return false;
            f.request = (unsigned long)n;
            return true;
        case FaultCall::malloc:
            if (!parseUnsigned(selector, &n)) return false;
            f.size = size_t(n);
            return true;
        default:
            return false;  // write, close, mmap, record and reg take no selector
    }
}

// "2+" gives nth 2 with andLater set, and a lone "+" fails because no digits are left. Zero is
// refused since `seen` is already 1 at the first matching call, so it could never be equal.
bool parseCount(Fault &f, std::string count) {
    if (!count.empty() && count.back() == '+') {
        f.andLater = true;
        count.pop_back();
    }
    unsigned long long n = 0;
    if (!parseUnsigned(count, &n) || n == 0) return false;
    f.nth = n;
    return true;
}

bool parseAction(Fault &f, std::string action) {
    // The count comes off first, so that the comparisons below see the bare action. Without '@'
    // the defaults stay: the first matching call only.
    size_t at = action.find('@');
    if (at != std::string::npos) {
        if (!parseCount(f, action.substr(at + 1))) return false;
        action.resize(at);
    }
    if (action == "short") {
        f.shortWrite = true;
        return f.call == FaultCall::write || f.call == FaultCall::record;
    }
    // The calls that put bits on a wire.
    if (action == "hold") {
        f.hold = true;
        return f.call == FaultCall::ioctl || f.call == FaultCall::write || f.call == FaultCall::reg;
    }
    // What remains is an errno, by name or as a number from 1 to 4095, and neither the record nor
    // a register access can fail with one.
    if (f.call == FaultCall::record || f.call == FaultCall::reg) return false;
    f.error = errnoByName(action.c_str());
    if (f.error == 0) {
        unsigned long long n = 0;
        if (!parseUnsigned(action, &n) || n == 0 || n > 4095) return false;
        f.error = int(n);
    }
    return true;
}

bool parseFault(const std::string &text, Fault *out) {
    // The first '=' ends the left side and the first ':' in it starts the selector, so a path may
    // contain ':' but not '='.
    size_t eq = text.find('=');
    if (eq == std::string::npos) return false;
    std::string lhs = text.substr(0, eq);
    Fault f{};
    size_t colon = lhs.find(':');
    if (!parseCall(lhs.substr(0, colon), &f.call)) return false;
    if (colon != std::string::npos && !parseSelector(f, lhs.substr(colon + 1))) return false;
    if (!parseAction(f, text.substr(eq + 1))) return false;
    *out = f;
    return true;
}

}  // namespace

int errnoByName(const char *name) {
    for (const auto &e : errnoNames) {
        if (std::strcmp(e.name, name) == 0) return e.value;
    }
    return 0;
}

bool FaultList::add(const char *faultText) {
    if (faultText == nullptr) return false;
    // Faults gather here and join the list only once the whole text has parsed, which keeps a bad
    // piece from leaving half of them behind.
    std::vector<Fault> parsed;
    std::string all(faultText);
    size_t start = 0;
    // With `<=` the last piece is taken too: its end is the text's size, so `start` becomes size +
    // 1 and the loop stops. Empty pieces, as in "a;;b" or an empty text, are skipped and are no
    // error.
    while (start <= all.size()) {
        size_t end = all.find(';', start);
        if (end == std::string::npos) end = all.size();
        std::string one = all.substr(start, end - start);
        if (!one.empty()) {
            Fault f;
            if (!parseFault(one, &f)) return false;
            parsed.push_back(f);
        }
        start = end + 1;
    }
    faults_.insert(faults_.end(), parsed.begin(), parsed.end());
    return true;
}

bool FaultList::hasAny(FaultCall call) const {
    for (const Fault &f : faults_) {
        if (f.call == call) return true;
    }
    return false;
}

// For "EIO@2+", nth is 2: the first call makes `seen` 1 and passes, the second fires by equality,
// and the third fires through andLater.
const Fault *FaultList::fire(Fault &f) {
    ++f.seen;
    return (f.seen == f.nth || (f.andLater && f.seen > f.nth)) ? &f : nullptr;
}

// Every fault that `matches` the call counts it, whether it fires or not; the
// first of them to fire is the call's.
template <typename Matches>
const Fault *FaultList::firstToFire(Matches matches) {
    const Fault *fired = nullptr;
    for (Fault &f : faults_) {
        if (!matches(f)) continue;
        // There is no early exit, because later faults must count this call too. With
        // "ioctl=EIO@1;ioctl=EBUSY@2" the second ioctl gets EBUSY; stopping at the first hit would
        // put that off to the third.
        const Fault *hit = fire(f);
        if (!fired) fired = hit;
    }
    return fired;
}

// A fault without a path stands for the simulator's own files only; the
// program's other opens are never touched by it.
const Fault *FaultList::checkPath(FaultCall call, const char *path, bool emulated) {
    return firstToFire([&](const Fault &f) {
        return f.call == call && (f.hasSelector ? f.path == path : emulated);
    });
}

const Fault *FaultList::checkRequest(unsigned long request) {
    return firstToFire([&](const Fault &f) {
        return f.call == FaultCall::ioctl &&
               (!f.hasSelector ||
                (f.anyMessage ? isSpiMessageRequest(request) : f.request == request));
    });
}

const Fault *FaultList::checkSize(size_t size) {
    return firstToFire([&](const Fault &f) {
        return f.call == FaultCall::malloc && (!f.hasSelector || f.size == size);
    });
}

const Fault *FaultList::check(FaultCall call) {
    return firstToFire([&](const Fault &f) { return f.call == call; });
}

}  // namespace glowsim

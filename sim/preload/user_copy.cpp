#include "user_copy.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include "real.h"

namespace glowsim {

namespace {

// qemu-user cannot serve process_vm_readv/writev for an emulated program,
// whose addresses are not the host's. There the copies go through a pipe:
// write() and read() check the program's address just as well, failing with
// EFAULT, and qemu translates them.
bool copyThroughPipe(void *to, const void *from, size_t count) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    bool ok = true;
    const size_t chunk = 4096;  // a pipe holds at least one page
    for (size_t done = 0; ok && done < count; done += chunk) {
        size_t n = count - done < chunk ? count - done : chunk;
        ok = GLOWSIM_REAL(write)(fds[1], static_cast<const char *>(from) + done, n) == ssize_t(n) &&
             GLOWSIM_REAL(read)(fds[0], static_cast<char *>(to) + done, n) == ssize_t(n);
    }
    GLOWSIM_REAL(close)(fds[0]);
    GLOWSIM_REAL(close)(fds[1]);
    return ok;
}

// The process's own id for process_vm_readv/writev, asked for once rather
// than on every copy; a forked child asks again.
pid_t selfPid() {
    static pid_t pid = [] {
        pthread_atfork(nullptr, nullptr, [] { pid = getpid(); });
        return getpid();
    }();
    return pid;
}

}  // namespace

bool copyFromProgram(void *to, uint64_t from, size_t count) {
    if (count == 0) return true;
    iovec local{to, count};
    iovec remote{reinterpret_cast<void *>(uintptr_t(from)), count};
    return process_vm_readv(selfPid(), &local, 1, &remote, 1, 0) == ssize_t(count) ||
           copyThroughPipe(to, remote.iov_base, count);
}

bool copyToProgram(uint64_t to, const void *from, size_t count) {
    if (count == 0) return true;
    iovec local{const_cast<void *>(from), count};
    iovec remote{reinterpret_cast<void *>(uintptr_t(to)), count};
    return process_vm_writev(selfPid(), &local, 1, &remote, 1, 0) == ssize_t(count) ||
           copyThroughPipe(remote.iov_base, from, count);
}

}  // namespace glowsim

# The system calls that reach the kernel, from strace -f -c of a job.
import os

from jobs import Failed


def strace_calls(build, case, frames, settings):
    """{system call: calls} that reached the kernel, from strace -f -c."""
    out = os.path.join(build.work, "strace%03d.txt" % (build.jobs + 1))
    build.run_job({"mode": "loop", "cases": [case], "frames": frames}, settings,
                  ["strace", "-f", "-c", "-o", out])
    calls = {}
    with open(out) as f:
        for line in f:
            fields = line.split()
            # % time, seconds, usecs/call, calls, [errors,] syscall
            if len(fields) >= 5 and fields[3].isdigit() and fields[-1] != "total":
                calls[fields[-1]] = int(fields[3])
    if not calls:
        raise Failed("no strace summary in " + out)
    return calls


def strace_per_frame(build, case, frames, settings):
    base = strace_calls(build, case, 0, settings)
    full = strace_calls(build, case, frames, settings)
    extra = dict((name, (full.get(name, 0) - base.get(name, 0)) / float(frames))
                 for name in set(full) | set(base))
    return dict((k, v) for k, v in extra.items() if v)

/*
 * Turns kinds of calls into their x86-64 system call numbers and installs a seccomp program that
 * answers those calls with an errno and lets every other call run. No synchronising flag is
 * passed, so only the calling thread gets the filter, and nothing here removes it once set.
 */
#include "platform/files/testing/failing_calls.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

namespace platform::files::testing {
namespace {

// A kind outside the switch falls through to the final return and adds no numbers.
std::vector<long> numbers_of(Calls calls) {
    switch (calls) {
        case Calls::Writes:
            return {SYS_write, SYS_pwrite64, SYS_writev, SYS_pwritev, SYS_pwritev2, SYS_fallocate};
        case Calls::ModeChanges:
            return {SYS_chmod, SYS_fchmod, SYS_fchmodat, 452 /* fchmodat2 */};
        case Calls::Renames:
            return {SYS_rename, SYS_renameat, SYS_renameat2};
        case Calls::Removals:
            return {SYS_unlink, SYS_unlinkat};
    }
    return {};
}

}  // namespace

bool fail_on_this_thread(std::initializer_list<Calls> calls, int error) {
    std::vector<long> numbers;
    for (const Calls kind : calls)
        for (const long number : numbers_of(kind)) numbers.push_back(number);

    // Another architecture's calls are let through untouched: their numbers differ.
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    // SECCOMP_RET_DATA keeps only the low 16 bits of error, which the kernel hands back as the
    // errno, so ENOSPC stays ENOSPC.
    const unsigned fail = SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA);
    for (const long number : numbers) {
        // Two instructions per number: on a match fall into the next, which returns the failure,
        // else skip it. Writes and Renames give 9 numbers, so 4 + 18 + 1 = 23 instructions.
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, fail));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    // Without root a filter needs the promise of no new privileges.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

}  // namespace platform::files::testing

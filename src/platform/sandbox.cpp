/*
 * Serves both sides of a helper process that reads untrusted files. Helper-side calls tie its life
 * to the parent, close inherited descriptors, turn off core files, lower scheduling, measure the
 * address space and install a seccomp filter. ProcessAddressSpace must run before
 * ConfineToDecoding, because the filter refuses opening files. The parent starts helpers with
 * SpawnProcess, caps them with SetProcessAddressLimit, watches them with ProcessCpuSeconds and
 * ends them with KillAndReap or ReapProcess.
 */
#include "platform/sandbox.h"

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

extern char** environ;

namespace qvx {

bool DieWithParent(pid_t parentPid) {
    // SIGKILL arrives when the parent thread ends. The getppid check catches a parent that died
    // before the request was made.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        return false;
    // The parent may have died before the request above.
    return ::getppid() == parentPid;
}

void CloseDescriptorsFrom(int first) {
    // close_range closes everything in one call. Without it, each number below the descriptor
    // limit is closed in turn, using 1024 if that limit is unknown.
    if (::close_range(static_cast<unsigned>(first), UINT_MAX, 0) == 0)
        return;
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd < (limit > 0 ? limit : 1024); ++fd)
        ::close(static_cast<int>(fd));
}

void DisableCoreDumps() {
    // Both the soft and the hard limit are zero, so the process cannot raise the limit again
    // without privilege.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

void LowerProcessToIdlePriority() {
    const sched_param parameters{};
    ::sched_setscheduler(0, SCHED_IDLE, &parameters);
}

int64_t ProcessAddressSpace() {
    std::ifstream statm("/proc/self/statm");
    int64_t pages = -1;
    // The first field of statm is the total program size in pages, so 25000 pages of 4096 bytes
    // give 102,400,000 bytes.
    if (!(statm >> pages) || pages < 0)
        return -1;
    return pages * ::sysconf(_SC_PAGESIZE);
}

namespace {

struct TFilterOwner {
    // This deleter frees the filter context on every early return.
    void operator()(void* context) const { seccomp_release(context); }
};

bool Allow(scmp_filter_ctx context, const char* name, unsigned count = 0,
           const scmp_arg_cmp* conditions = nullptr) {
    const int number = seccomp_syscall_resolve_name(name);
    // Names this architecture lacks, such as the 32-bit variants in the list, count as success so
    // one list serves several architectures.
    if (number == __NR_SCMP_ERROR)
        return true; // not a call on this architecture
    return seccomp_rule_add_array(context, SCMP_ACT_ALLOW, number, count, conditions) == 0;
}

// clang-format off
constexpr const char* AllowedCalls[] = {
    // descriptors already open
    "read", "readv", "pread64", "preadv", "preadv2", "write", "writev", "lseek", "_llseek",
    "close", "fstat", "fstat64", "dup", "dup3", "poll", "ppoll",
    // to the parent only: the one socket, whose descriptors the parent closes unread
    "recvmsg", "sendmsg", "recvfrom", "sendto",
    // an anonymous pipe reaches nothing; UBSan's check of readable memory needs one
    "pipe", "pipe2",
    // memory
    "mmap", "mmap2", "munmap", "mremap", "brk", "mprotect", "madvise",
    // threads, clocks, signals, identity
    "futex", "futex_time64", "clock_gettime", "clock_gettime64", "clock_getres",
    "gettimeofday", "time", "nanosleep", "clock_nanosleep", "clock_nanosleep_time64",
    "sched_yield", "sched_getaffinity", "restart_syscall", "rseq", "set_robust_list",
    "set_tid_address", "rt_sigreturn", "sigreturn", "rt_sigprocmask", "rt_sigaction",
    "sigaltstack", "getpid", "gettid", "getppid", "getuid", "geteuid", "getgid", "getegid",
    "getrandom", "getrusage", "sysinfo", "uname", "exit", "exit_group",
};
// clang-format on

} // namespace

bool ConfineToDecoding(std::string* error) {
    const auto fail = [error](const char* what) {
        if (error)
            *error = what;
        return false;
    };
    // The kernel accepts an unprivileged seccomp filter only when no_new_privs is set, so this
    // must come first.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return fail("no_new_privs refused");
    // Any call without a rule fails with EPERM instead of killing the helper.
    std::unique_ptr<void, TFilterOwner> context(seccomp_init(SCMP_ACT_ERRNO(EPERM)));
    if (!context)
        return fail("seccomp unavailable");
    scmp_filter_ctx c = context.get();
    bool ok = true;
    // ok is combined with &= so every rule is still attempted, and any failure is reported once at
    // the end.
    for (const char* name : AllowedCalls)
        ok &= Allow(c, name);
    // Stat calls only on a descriptor (an empty path with AT_EMPTY_PATH), never by name.
    const scmp_arg_cmp emptyPath[] = {SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH)};
    ok &= Allow(c, "newfstatat", 1, emptyPath);
    ok &= Allow(c, "fstatat64", 1, emptyPath);
    // statx takes its flags as argument 2, one position earlier than the fstatat calls.
    const scmp_arg_cmp emptyStatx[] = {SCMP_A2(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH)};
    ok &= Allow(c, "statx", 1, emptyStatx);
    // fcntl on its own descriptors only: owners, signals, leases and notifications would let
    // a taken-over helper aim a signal (SIGKILL) at any process of the user.
    for (const char* name : {"fcntl", "fcntl64"}) {
        for (const int command : {F_GETFD, F_SETFD, F_GETFL, F_DUPFD_CLOEXEC}) {
            // Only the low 32 bits of the command are compared, since the command argument is an
            // int.
            const scmp_arg_cmp only[] = {
                SCMP_A1(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, static_cast<scmp_datum_t>(command))};
            ok &= Allow(c, name, 1, only);
        }
        // F_SETFL is allowed only with O_ASYNC clear in argument 2, since O_ASYNC would make the
        // kernel send signals for the descriptor.
        const scmp_arg_cmp setFlags[] = {
            SCMP_A1(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, static_cast<scmp_datum_t>(F_SETFL)),
            SCMP_A2(SCMP_CMP_MASKED_EQ, static_cast<scmp_datum_t>(O_ASYNC), 0)};
        ok &= Allow(c, name, 2, setFlags);
    }
    // Threads for decoders that use them, never a new process.
    const scmp_arg_cmp thread[] = {SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)};
    // A clone without CLONE_THREAD, as fork would make, matches no rule and fails with EPERM.
    ok &= Allow(c, "clone", 1, thread);
    // clone3 passes its flags in memory, which a filter cannot see: glibc falls back to clone.
    const int clone3 = seccomp_syscall_resolve_name("clone3");
    // ENOSYS rather than EPERM, so the C library treats clone3 as missing and retries with clone.
    if (clone3 != __NR_SCMP_ERROR)
        ok &= seccomp_rule_add(c, SCMP_ACT_ERRNO(ENOSYS), clone3, 0) == 0;
    // Signals only to itself (abort, a sanitizer's report).
    const auto self = static_cast<scmp_datum_t>(::getpid());
    // The pid is read before the filter loads, and the first argument of kill and tgkill must
    // equal it.
    const scmp_arg_cmp toSelf[] = {SCMP_A0(SCMP_CMP_EQ, self)};
    ok &= Allow(c, "kill", 1, toSelf);
    ok &= Allow(c, "tgkill", 1, toSelf);
    if (!ok)
        return fail("seccomp rules refused");
    if (seccomp_load(c) != 0)
        return fail("seccomp filter not loaded");
    return true;
}

pid_t SpawnProcess(const TSpawnRequest& request, std::string* error) {
    // 0 marks failure because no child ever gets pid 0.
    const auto fail = [error](const std::string& what, int code) -> pid_t {
        if (error)
            *error = what + ": " + std::strerror(code);
        return 0;
    };
    // Environment: ours, with the additions.
    std::vector<std::string> environment;
    for (char** e = environ; e && *e; ++e)
        environment.emplace_back(*e);
    for (const std::string& extra : request.Environment) {
        // Merging matches on NAME including the equals sign. Example: existing "ASAN_OPTIONS=a=1"
        // with extra "ASAN_OPTIONS=b=2" gives "ASAN_OPTIONS=a=1:b=2".
        const size_t eq = extra.find('=');
        const std::string prefix = extra.substr(0, eq + 1);
        bool merged = false;
        for (std::string& existing : environment) {
            if (existing.compare(0, prefix.size(), prefix) == 0) {
                existing += ':' + extra.substr(eq + 1);
                merged = true;
                break;
            }
        }
        if (!merged)
            environment.push_back(extra);
    }
    // envp and argv point into environment and arguments, which must stay unchanged until
    // posix_spawn returns.
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> arguments{request.Program};
    arguments.insert(arguments.end(), request.Arguments.begin(), request.Arguments.end());
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (const int code = posix_spawn_file_actions_init(&actions); code != 0)
        return fail("posix_spawn_file_actions_init", code);
    bool hasInput = false, hasOutput = false;
    // dup2 onto itself would keep close-on-exec: every source is moved above the targets first.
    std::vector<int> moved;
    for (const auto& [from, to] : request.Descriptors) {
        // Copies land at 64 or above with close-on-exec set. The dup2 onto the child's number does
        // not carry that flag, so the target numbers survive exec and the copies do not.
        const int copy = ::fcntl(from, F_DUPFD_CLOEXEC, 64);
        if (copy < 0) {
            for (int fd : moved)
                ::close(fd);
            posix_spawn_file_actions_destroy(&actions);
            return fail("dup", errno);
        }
        moved.push_back(copy);
        posix_spawn_file_actions_adddup2(&actions, copy, to);
        hasInput |= to == 0;
        hasOutput |= to == 1;
    }
    // A child given no stdin or stdout reads end of file and writes into /dev/null.
    if (!hasInput)
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!hasOutput)
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int code =
        ::posix_spawn(&pid, request.Program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    for (int fd : moved)
        ::close(fd);
    if (code != 0)
        return fail("cannot start " + request.Program, code);
    return pid;
}

double ProcessCpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return -1;
    // The command name may hold spaces and parentheses: fields count from the last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Adding 2 skips the ')' and the space after it, so the first field read is field 3. utime and
    // stime are fields 14 and 15, counted in clock ticks.
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            user = std::strtoull(field.c_str(), nullptr, 10);
        else if (i == 15)
            system = std::strtoull(field.c_str(), nullptr, 10);
    }
    const long ticks = ::sysconf(_SC_CLK_TCK);
    // Example: 250 user ticks plus 50 system ticks at 100 ticks per second give 3.0 seconds.
    return ticks > 0 ? static_cast<double>(user + system) / static_cast<double>(ticks) : -1;
}

bool SetProcessAddressLimit(pid_t pid, int64_t bytes) {
    const rlimit limit{static_cast<rlim_t>(bytes), RLIM_INFINITY};
    return ::prlimit(pid, RLIMIT_AS, &limit, nullptr) == 0;
}

void KillAndReap(pid_t pid) {
    // A pid of 0 or below is refused, because kill would then signal a process group or every
    // process the user may signal.
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    ReapProcess(pid);
}

int ReapProcess(pid_t pid) {
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    return result == pid ? status : -1;
}

std::string CompanionProgram(const std::string& name, const std::string& fallback) {
    char self[PATH_MAX + 1];
    // readlink writes no terminator, so the path is built from the returned length. Example:
    // executable /opt/app/bin/main with name helper gives /opt/app/bin/helper, if that file is
    // executable.
    const ssize_t length = ::readlink("/proc/self/exe", self, PATH_MAX);
    if (length > 0) {
        std::string path(self, static_cast<size_t>(length));
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos) {
            path = path.substr(0, slash + 1) + name;
            if (::access(path.c_str(), X_OK) == 0)
                return path;
        }
    }
    if (!fallback.empty() && ::access(fallback.c_str(), X_OK) == 0)
        return fallback;
    return {};
}

} // namespace qvx

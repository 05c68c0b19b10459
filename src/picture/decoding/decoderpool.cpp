#include "picture/decoding/decoderpool.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <future>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "picture/decoders.h"
#include "picture/decoding/decoderprotocol.h"
#include "picture/decoding/exifrequest.h"
#include "picture/decoding/xmprequest.h"
#include "platform/sandbox.h"
#include "platform/system.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QVX_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QVX_SANITIZED 1
#endif
#endif

namespace qvx {

using namespace decoderprotocol;

namespace {

constexpr int PollMilliseconds = 50;
/// Room above the grant in a helper's address space: thread stacks, the libraries' own
/// mappings, allocator slack.
constexpr int64_t AddressSlack = int64_t{128} << 20;
constexpr std::chrono::seconds ReadyTimeout{60};
constexpr int64_t BytesPerExtraSecond = int64_t{32} << 20;
/// What a helper's word on its memory may raise the time limit to, in base limits.
constexpr int64_t MostTimeLimits = 10;
/// A decode asks for more memory once, perhaps twice; a helper that keeps asking is stalling.
constexpr int MostMemoryRequests = 4;
/// How long a helper whose socket closed may take to be reaped before it counts as hung.
constexpr int DeathWaitMs = 2000;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// Waits until socket has something to read; 1 readable (or closed), 0 timeout, -1 error.
int WaitReadable(int socket, int milliseconds) {
    pollfd entry{socket, POLLIN, 0};
    const int ready = ::poll(&entry, 1, milliseconds);
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    return ready > 0 ? 1 : 0;
}

} // namespace

int OpenPictureForDecoding(const std::string& path, struct stat* st) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat own {};
    struct stat& state = st ? *st : own;
    if (::fstat(fd, &state) != 0 || !S_ISREG(state.st_mode)) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool IsDecodeProblem(TDecodeOutcome outcome) {
    return outcome == TDecodeOutcome::Crashed || outcome == TDecodeOutcome::TimedOut ||
           outcome == TDecodeOutcome::OutOfMemory || outcome == TDecodeOutcome::TooBig ||
           outcome == TDecodeOutcome::Unavailable || outcome == TDecodeOutcome::Killed ||
           outcome == TDecodeOutcome::Failed;
}

const char* DecodeProblemText(TDecodeOutcome outcome) {
    switch (outcome) {
    case TDecodeOutcome::Crashed:
        return "crashed the decoder";
    case TDecodeOutcome::TimedOut:
        return "took too long to decode";
    case TDecodeOutcome::OutOfMemory:
        return "ran out of memory while decoding";
    case TDecodeOutcome::TooBig:
        return "needs more memory than is available";
    case TDecodeOutcome::Unavailable:
        return "no decoder could be started";
    case TDecodeOutcome::Killed:
        return "was stopped while decoding (the system may be out of memory)";
    case TDecodeOutcome::Failed:
        return "could not be handed to a decoder";
    default:
        return "";
    }
}

bool IsUnreadable(TDecodeOutcome outcome) {
    return outcome == TDecodeOutcome::NotDecoded || IsDecodeProblem(outcome);
}

const char* UnreadableText(TDecodeOutcome outcome) {
    if (outcome == TDecodeOutcome::NotDecoded)
        return "could not be read (damaged or not a picture)";
    return DecodeProblemText(outcome);
}

int MaxDecoderHelpers() {
    return 2 * UsableCpuCount();
}

std::string DecoderHelperProgram() {
#ifdef QUORVEX_DECODER_BUILD_PATH
    const std::string built = QUORVEX_DECODER_BUILD_PATH;
#else
    const std::string built;
#endif
    // Beside the program in a build tree; installed, in its private folder (a path relative to
    // the programs' folder, so any prefix works).
    return CompanionProgram("quorvex-decoder", CompanionProgram(QUORVEX_DECODER_INSTALLED, built));
}

// --- budget ------------------------------------------------------------------------------------

// Measured once: every share handed out is a fixed fraction of it, so the shares of all helpers
// always fit together.
TDecodeBudget::TDecodeBudget(int64_t fixedTotal)
    : fTotal(fixedTotal > 0 ? fixedTotal
                            : std::max<int64_t>(PictureMemoryBudget(), int64_t{64} << 20)) {}

int64_t TDecodeBudget::Total() {
    return fTotal;
}

bool TDecodeBudget::Reserve(int64_t bytes, const std::function<bool()>& stopped) {
    const int64_t total = Total();
    std::unique_lock lock(fLock);
    const uint64_t ticket = fNextTicket++;
    for (;;) {
        if (fServing == ticket && fReserved + bytes <= total) {
            fReserved += bytes;
            fPeak = std::max(fPeak, fReserved);
            ++fServing;
            fChanged.notify_all();
            return true;
        }
        if (stopped && stopped()) {
            // Give up the turn without blocking the ones behind: they wait for the serving
            // number, so this ticket is served as an empty one.
            fChanged.wait(lock, [&] { return fServing == ticket; });
            ++fServing;
            fChanged.notify_all();
            return false;
        }
        fChanged.wait_for(lock, std::chrono::milliseconds(PollMilliseconds));
    }
}

void TDecodeBudget::Release(int64_t bytes) {
    std::lock_guard lock(fLock);
    fReserved -= bytes;
    fChanged.notify_all();
}

int64_t TDecodeBudget::PeakReserved() const {
    std::lock_guard lock(fLock);
    return fPeak;
}

std::shared_ptr<TDecodeBudget> SharedDecodeBudget() {
    static const std::shared_ptr<TDecodeBudget> budget = std::make_shared<TDecodeBudget>(0);
    return budget;
}

// --- pool --------------------------------------------------------------------------------------

TDecoderPool::TDecoderPool(TDecoderPoolOptions options)
    : fOptions(std::move(options)),
      fBudget(fOptions.MemoryBudget > 0 ? std::make_shared<TDecodeBudget>(fOptions.MemoryBudget)
                                        : SharedDecodeBudget()) {
    if (fOptions.Helpers <= 0)
        fOptions.Helpers = UsableCpuCount();
    fOptions.Helpers = std::min(fOptions.Helpers, MaxDecoderHelpers());
    if (fOptions.HelperProgram.empty())
        fOptions.HelperProgram = DecoderHelperProgram();
    fSlots.resize(static_cast<size_t>(fOptions.Helpers));
    fSpawner = std::thread([this] { RunSpawner(); });
}

TDecoderPool::~TDecoderPool() {
    for (TSlot& slot : fSlots)
        Retire(slot);
    {
        std::lock_guard lock(fSpawnLock);
        fSpawnerQuit = true;
    }
    fSpawnWake.notify_all();
    fSpawner.join();
}

void TDecoderPool::RunSpawner() {
    std::unique_lock lock(fSpawnLock);
    for (;;) {
        fSpawnWake.wait(lock, [this] { return fSpawnerQuit || !fSpawnJobs.empty(); });
        if (fSpawnJobs.empty())
            return;
        auto job = std::move(fSpawnJobs.front());
        fSpawnJobs.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

pid_t TDecoderPool::SpawnOnSpawner(const std::function<pid_t()>& spawn) {
    auto task = std::make_shared<std::packaged_task<pid_t()>>(spawn);
    std::future<pid_t> result = task->get_future();
    {
        std::lock_guard lock(fSpawnLock);
        fSpawnJobs.emplace_back([task] { (*task)(); });
    }
    fSpawnWake.notify_all();
    return result.get();
}

bool TDecoderPool::Start(std::string* error) {
    if (fOptions.HelperProgram.empty()) {
        if (error)
            *error = "The picture decoder quorvex-decoder was not found next to the program.";
        return false;
    }
    // Each helper loads its decoders before it is ready: they start side by side.
    std::vector<std::string> why(fSlots.size());
    std::vector<char> ready(fSlots.size(), 0);
    std::vector<std::thread> starters;
    for (size_t k = 0; k < fSlots.size(); ++k) {
        const auto start = [this, k, &why, &ready] { ready[k] = EnsureHelper(fSlots[k], &why[k]); };
        try {
            if (k + 1 < fSlots.size()) {
                starters.emplace_back(start);
                continue;
            }
        } catch (const std::system_error&) {
            // no thread to spare: this one starts here
        }
        start();
    }
    for (std::thread& starter : starters)
        starter.join();
    int started = 0;
    std::string firstError;
    for (size_t k = 0; k < fSlots.size(); ++k) {
        if (ready[k])
            ++started;
        else if (firstError.empty())
            firstError = why[k];
    }
    if (started == 0 && error)
        *error = "The picture decoder could not be started: " + firstError;
    return started > 0;
}

bool TDecoderPool::EnsureHelper(TSlot& slot, std::string* error) {
    if (slot.Pid > 0)
        return true;
    return SpawnHelper(slot, error);
}

bool TDecoderPool::SpawnHelper(TSlot& slot, std::string* error) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        if (error)
            *error = std::string("socketpair: ") + std::strerror(errno);
        return false;
    }
    int messages = -1;
    if (!fOptions.MessagesLog.empty())
        messages = ::open(fOptions.MessagesLog.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (messages < 0)
        messages = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int64_t budget = fBudget->Total();
    TSpawnRequest request;
    request.Program = fOptions.HelperProgram;
    request.Arguments = {"--socket", "3",
                         "--parent", std::to_string(::getpid()),
                         "--budget", std::to_string(budget)};
    if (fOptions.IdlePriority && fOptions.Priority == TWorkPriority::Idle)
        request.Arguments.push_back("--idle");
    if (fOptions.TestMarkers)
        request.Arguments.push_back("--test-markers");
#ifdef QVX_SANITIZED
    // The leak check needs ptrace at exit, which the filter refuses; a failed allocation returns
    // null as in a plain build. (The sanitizer's own RSS limit cannot stand in for the
    // address-space limit: it reads the peak RSS, which exec carries over from this process.)
    request.Environment = {"ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1",
                           "TSAN_OPTIONS=allocator_may_return_null=1"};
#endif
    request.Descriptors = {{pair[1], 3}};
    if (messages >= 0)
        request.Descriptors.push_back({messages, 2});
    std::string why;
    const pid_t pid = SpawnOnSpawner([&] { return SpawnProcess(request, &why); });
    ::close(pair[1]);
    if (messages >= 0)
        ::close(messages);
    if (pid <= 0) {
        ::close(pair[0]);
        if (error)
            *error = why;
        return false;
    }
    // A nice value is set from here: the helper knows only its own idle switch.
    if (fOptions.IdlePriority && fOptions.Priority == TWorkPriority::Low)
        LowerProcessPriority(pid, TWorkPriority::Low);
    // The helper loads its decoders before it says it is ready.
    TReadyPacket ready;
    const int64_t deadline =
        NowMs() + std::chrono::duration_cast<std::chrono::milliseconds>(ReadyTimeout).count();
    bool ok = false;
    while (NowMs() < deadline) {
        const int state = WaitReadable(pair[0], PollMilliseconds);
        if (state < 0)
            break;
        if (state == 0)
            continue;
        ok =
            ReceivePacket(pair[0], &ready, sizeof(ready)) == sizeof(ready) && ready.Type == ptReady;
        break;
    }
    if (!ok) {
        KillAndReap(pid);
        ::close(pair[0]);
        if (error)
            *error = "quorvex-decoder did not start";
        return false;
    }
    if (!ready.Confined)
        fConfined = false;
    {
        std::lock_guard lock(fLock);
        slot.Pid = pid;
    }
    slot.Socket = pair[0];
    slot.AddressSpace = std::max<int64_t>(ready.AddressSpace, 0);
    slot.LimitSet = 0;
    return true;
}

void TDecoderPool::Retire(TSlot& slot) {
    if (slot.Pid > 0)
        KillAndReap(slot.Pid);
    if (slot.Socket >= 0)
        ::close(slot.Socket);
    std::lock_guard lock(fLock);
    slot.Pid = 0;
    slot.Socket = -1;
}

void TDecoderPool::SetGrant(TSlot& slot, int64_t grant) {
    // Measured once the helper is up, so a sanitizer's shadow, reserved at start, is inside
    // the baseline and only what decoding maps counts against the grant.
    const int64_t limit = slot.AddressSpace + grant + AddressSlack;
    if (limit != slot.LimitSet && SetProcessAddressLimit(slot.Pid, limit))
        slot.LimitSet = limit;
}

std::vector<pid_t> TDecoderPool::HelperPids() const {
    std::lock_guard lock(fLock);
    std::vector<pid_t> pids;
    for (const TSlot& slot : fSlots)
        if (slot.Pid > 0)
            pids.push_back(slot.Pid);
    return pids;
}

TDecodeReply TDecoderPool::Decode(const std::string& path, const TDecodeJob& job,
                                  const std::atomic<bool>* stop) {
    const int fd = OpenPictureForDecoding(path);
    if (fd < 0)
        return {}; // gone, or not a regular file: not decoded
    TDecodeReply reply = DecodeFile(fd, path, job, stop);
    ::close(fd);
    return reply;
}

/// Holds a slot for one conversation: whatever happens, the slot is free again afterwards.
class TDecoderPool::TSlotHold {
public:
    TSlotHold(TDecoderPool& pool, TSlot& slot) : fPool(pool), fSlot(slot) {}
    ~TSlotHold() {
        {
            std::lock_guard lock(fPool.fLock);
            fSlot.Busy = false;
        }
        fPool.fFreed.notify_all();
    }
    TSlotHold(const TSlotHold&) = delete;
    TSlotHold& operator=(const TSlotHold&) = delete;

private:
    TDecoderPool& fPool;
    TSlot& fSlot;
};

TDecoderPool::TSlot* TDecoderPool::AcquireSlot(const std::atomic<bool>* stop) {
    std::unique_lock lock(fLock);
    for (;;) {
        TSlot* slot = nullptr;
        for (TSlot& s : fSlots)
            if (!s.Busy && (!slot || (slot->Pid <= 0 && s.Pid > 0)))
                slot = &s;
        if (slot) {
            slot->Busy = true;
            return slot;
        }
        if (stop && stop->load(std::memory_order_relaxed))
            return nullptr;
        fFreed.wait_for(lock, std::chrono::milliseconds(PollMilliseconds));
    }
}

TDecodeReply TDecoderPool::DecodeFile(int fd, const std::string& path, const TDecodeJob& job,
                                      const std::atomic<bool>* stop) {
    TDecodeReply reply = DecodeOnce(fd, path, job, stop);
    // Passing trouble, not a verdict on the file: once more in a fresh helper.
    if (reply.Outcome == TDecodeOutcome::Killed || reply.Outcome == TDecodeOutcome::OutOfMemory) {
        const TDecodeOutcome first = reply.Outcome;
        reply = DecodeOnce(fd, path, job, stop);
        if (reply.Outcome == TDecodeOutcome::Killed && first == TDecodeOutcome::OutOfMemory)
            reply.Outcome = TDecodeOutcome::OutOfMemory;
    }
    return reply;
}

TDecodeReply TDecoderPool::DecodeOnce(int fd, const std::string& path, const TDecodeJob& job,
                                      const std::atomic<bool>* stop) {
    TDecodeReply reply;
    TSlot* slot = AcquireSlot(stop);
    if (!slot) {
        reply.Outcome = TDecodeOutcome::Stopped;
        return reply;
    }
    TSlotHold hold(*this, *slot);
    try {
        // A helper reads through the descriptor's shared offset: each one starts at the top.
        ::lseek(fd, 0, SEEK_SET);
        if (!EnsureHelper(*slot, nullptr)) {
            reply.Outcome = TDecodeOutcome::Unavailable;
        } else {
            reply.Outcome = Converse(*slot, fd, path, job, stop, reply.Result);
            // A helper that said no to a picture too big for the budget is still sound.
            if (reply.Outcome != TDecodeOutcome::Decoded &&
                reply.Outcome != TDecodeOutcome::NotDecoded &&
                reply.Outcome != TDecodeOutcome::TooBig)
                Retire(*slot);
        }
    } catch (const std::bad_alloc&) {
        // The conversation broke off half way: the helper cannot be trusted to be in step.
        Retire(*slot);
        reply.Outcome = TDecodeOutcome::OutOfMemory;
    } catch (...) {
        Retire(*slot);
        reply.Outcome = TDecodeOutcome::Failed;
    }
    if (reply.Outcome != TDecodeOutcome::Decoded)
        reply.Result = TDecodeJobResult{};
    return reply;
}

TDecodeOutcome TDecoderPool::HelperDied(TSlot& slot) {
    // The socket closes as the process ends; its exit status follows a moment later.
    int status = 0;
    pid_t reaped = 0;
    for (int waited = 0; waited < DeathWaitMs; waited += 5) {
        do {
            reaped = ::waitpid(slot.Pid, &status, WNOHANG);
        } while (reaped < 0 && errno == EINTR);
        if (reaped != 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (reaped != slot.Pid)
        return TDecodeOutcome::Crashed; // alive without its socket: Retire kills it
    {
        std::lock_guard lock(fLock);
        slot.Pid = 0;
    }
    // SIGKILL comes from outside (the kernel's out-of-memory killer, a person): this pool kills
    // only helpers it has given up on, after it has decided.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        return TDecodeOutcome::Killed;
    return TDecodeOutcome::Crashed;
}

TDecodeOutcome TDecoderPool::Converse(TSlot& slot, int fd, const std::string& path,
                                      const TDecodeJob& job, const std::atomic<bool>* stop,
                                      TDecodeJobResult& result) {
    const auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
    if (path.size() > MaxNameBytes)
        return TDecodeOutcome::NotDecoded;
    const int64_t total = fBudget->Total();
    int64_t grant = std::max<int64_t>(total / std::max(1, fOptions.Helpers), 1);
    if (!fBudget->Reserve(grant, stopped))
        return TDecodeOutcome::Stopped;
    // Whatever happens below, the grant goes back.
    struct TGrantHolder {
        TDecodeBudget& Budget;
        int64_t& Bytes;
        ~TGrantHolder() { Budget.Release(Bytes); }
    } holder{*fBudget, grant};
    SetGrant(slot, grant);

    std::vector<char> packet(sizeof(TRequestPacket) + path.size());
    TRequestPacket request;
    request.Kind = static_cast<uint32_t>(job.Kind);
    request.Mode = job.Load.Mode;
    request.ResampleX = job.Load.ResampleX;
    request.ResampleY = job.Load.ResampleY;
    request.Resampler = job.Load.Resampler;
    request.Flags = (job.Load.ExifUpright ? uint32_t{rfExifUpright} : 0u) |
                    (job.Load.Quick ? uint32_t{rfQuick} : 0u);
    request.BoxWidth = job.BoxWidth;
    request.BoxHeight = job.BoxHeight;
    request.MaxSide = job.MaxSide;
    request.Grant = grant;
    request.NameBytes = static_cast<uint32_t>(path.size());
    std::memcpy(packet.data(), &request, sizeof(request));
    std::memcpy(packet.data() + sizeof(request), path.data(), path.size());
    if (!SendPacket(slot.Socket, packet.data(), packet.size(), fd))
        return HelperDied(slot);

    // The helper may have been taken over by the file it reads: what it says of its memory
    // raises the time limit only so far, and one wall clock runs for the whole picture.
    const int64_t baseCpuMs = fOptions.CpuTimeLimit.count();
    const int64_t mostCpuMs = MostTimeLimits * baseCpuMs;
    int64_t cpuLimitMs = baseCpuMs;
    const auto raiseLimit = [&](int64_t bytes) {
        // bytes is at most 2^63: the seconds it buys stay far from overflowing.
        const int64_t extraMs = std::max<int64_t>(bytes, 0) / BytesPerExtraSecond * 1000;
        cpuLimitMs = std::clamp(baseCpuMs + extraMs, cpuLimitMs, mostCpuMs);
    };
    const int64_t started = NowMs();
    int64_t waitedMs = 0; // for memory, which is not decoding time
    int requests = 0;
    const double startCpu = ProcessCpuSeconds(slot.Pid);
    // Stopped or TimedOut when the picture has had its time.
    const auto overdue = [&]() -> std::optional<TDecodeOutcome> {
        if (stopped())
            return TDecodeOutcome::Stopped;
        const int64_t wall = NowMs() - started - waitedMs;
        if (wall > cpuLimitMs) {
            const double cpu = ProcessCpuSeconds(slot.Pid);
            const bool spent = cpu >= 0 && startCpu >= 0 && (cpu - startCpu) * 1000 > cpuLimitMs;
            if (spent || wall > 10 * cpuLimitMs)
                return TDecodeOutcome::TimedOut;
        }
        return std::nullopt;
    };
    std::optional<TDecodeOutcome> late;
    // Waits for the next packet; false with `late` set when the time is up or on a stop.
    const auto waitForHelper = [&]() {
        for (;;) {
            const int state = WaitReadable(slot.Socket, PollMilliseconds);
            if (state != 0)
                return true; // readable, closed or broken: the read tells
            late = overdue();
            if (late)
                return false;
        }
    };
    for (;;) {
        if (!waitForHelper())
            return *late;
        alignas(TResultPacket) char buffer[64];
        const ssize_t size = ReceivePacket(slot.Socket, buffer, sizeof(buffer));
        if (size == 0)
            return HelperDied(slot);
        if (size < static_cast<ssize_t>(sizeof(uint32_t)))
            return TDecodeOutcome::Crashed; // broken, or not our protocol
        uint32_t type = 0;
        std::memcpy(&type, buffer, sizeof(type));
        if (type == ptNote && size == sizeof(TNotePacket)) {
            TNotePacket note;
            std::memcpy(&note, buffer, sizeof(note));
            raiseLimit(note.Bytes);
        } else if (type == ptNeedMore && size == sizeof(TNeedMorePacket)) {
            if (++requests > MostMemoryRequests)
                return TDecodeOutcome::TimedOut;
            TNeedMorePacket need;
            std::memcpy(&need, buffer, sizeof(need));
            TGrantPacket answer;
            // The helper holds nothing big while it asks, so its share goes back first: two
            // big pictures never wait for each other.
            fBudget->Release(grant);
            grant = 0;
            if (need.Bytes > total || need.Bytes <= 0) {
                answer.Bytes = 0;
            } else {
                const int64_t asked = NowMs();
                const bool reserved = fBudget->Reserve(need.Bytes, stopped);
                waitedMs += NowMs() - asked;
                if (!reserved)
                    return TDecodeOutcome::Stopped;
                grant = need.Bytes;
                answer.Bytes = grant;
                SetGrant(slot, grant);
                raiseLimit(grant);
            }
            if (!SendPacket(slot.Socket, &answer, sizeof(answer)))
                return HelperDied(slot);
        } else if (type == ptResult && size == sizeof(TResultPacket)) {
            TResultPacket packetResult;
            std::memcpy(&packetResult, buffer, sizeof(packetResult));
            switch (packetResult.Status) {
            case rsDecoded:
                break;
            case rsOutOfMemory:
                return TDecodeOutcome::OutOfMemory;
            case rsTooBig:
                return TDecodeOutcome::TooBig;
            default:
                return TDecodeOutcome::NotDecoded;
            }
            // Nothing it says is trusted beyond what the job allows.
            const int64_t w = packetResult.Width, h = packetResult.Height;
            const bool exif = job.Kind == TDecodeKind::Exif || job.Kind == TDecodeKind::Xmp;
            bool fits = w > 0 && h > 0 && w <= (1 << 20) && h <= (1 << 20);
            switch (job.Kind) {
            case TDecodeKind::Compare:
                fits &= w == job.Load.ResampleX && h == job.Load.ResampleY;
                break;
            case TDecodeKind::Thumbnail:
                fits &= packetResult.Left >= 0 && packetResult.Top >= 0 &&
                        packetResult.Left + w <= job.BoxWidth &&
                        packetResult.Top + h <= job.BoxHeight;
                break;
            case TDecodeKind::Display:
                fits &= w * h * 4 <= total;
                break;
            case TDecodeKind::Reduced:
                fits &= w <= job.MaxSide && h <= job.MaxSide;
                break;
            case TDecodeKind::Exif: // width: the bytes of the packed answer
                fits = h == 1 && w > 0 && w <= int64_t(MaxExifAnswerBytes);
                break;
            case TDecodeKind::Xmp: // the same for the packed XMP answer
                fits = h == 1 && w > 0 && w <= int64_t(MaxXmpBytes + 12);
                break;
            }
            if (!fits)
                return TDecodeOutcome::Crashed;
            if (fOptions.TestFault)
                fOptions.TestFault();
            void* into = nullptr;
            size_t bytes = 0;
            if (exif) {
                result.Payload.resize(size_t(w));
                into = result.Payload.data();
                bytes = result.Payload.size();
            } else {
                result.Bitmap.SetSize(static_cast<int>(w), static_cast<int>(h));
                into = result.Bitmap.Bits();
                bytes = result.Bitmap.ByteSize();
            }
            // The bytes come under the same clock and stop as the rest.
            if (!ReceiveBulk(slot.Socket, into, bytes, waitForHelper))
                return late ? *late : HelperDied(slot);
            result.Decoded = true;
            if (!exif) {
                result.Original =
                    PlausibleDimensions({packetResult.OriginalWidth, packetResult.OriginalHeight});
                result.Left = packetResult.Left;
                result.Top = packetResult.Top;
            }
            return TDecodeOutcome::Decoded;
        } else {
            return TDecodeOutcome::Crashed; // not our protocol
        }
    }
}

QString DecodeOutcomeReason(TDecodeOutcome outcome) {
    switch (outcome) {
    case TDecodeOutcome::Decoded:
        return {};
    case TDecodeOutcome::NotDecoded:
        return QStringLiteral("The picture could not be decoded.");
    case TDecodeOutcome::Stopped:
        return QStringLiteral("The decode was stopped.");
    default:
        return QStringLiteral("The picture ") + QString::fromUtf8(DecodeProblemText(outcome)) +
               QLatin1Char('.');
    }
}

bool DecodeReduced(TDecoderPool& decoders, const std::string& path, int maxSide, TBitmap32& out,
                   TCVDimensions& original, QString* reason, bool exifUpright,
                   const std::atomic<bool>* stop) {
    out.Clear();
    original = {};
    const auto fail = [reason](const QString& text) {
        if (reason)
            *reason = text;
        return false;
    };
    if (maxSide < 1 || maxSide > MaxReducedSide)
        return fail(QStringLiteral("The size asked for is out of range."));
    TDecodeJob job;
    job.Kind = TDecodeKind::Reduced;
    job.MaxSide = maxSide;
    job.Load.ExifUpright = exifUpright;
    const int fd = OpenPictureForDecoding(path);
    if (fd < 0)
        return fail(QStringLiteral("The file cannot be opened."));
    TDecodeReply reply = decoders.DecodeFile(fd, path, job, stop);
    ::close(fd);
    if (reply.Outcome != TDecodeOutcome::Decoded)
        return fail(DecodeOutcomeReason(reply.Outcome));
    out = std::move(reply.Result.Bitmap);
    original = reply.Result.Original;
    return true;
}

TDecoderPool& DisplayDecoders() {
    static TDecoderPool* const pool = [] {
        TDecoderPoolOptions options;
        options.Helpers = std::min(UsableCpuCount(), 4);
        options.IdlePriority = false;
        auto* created = new TDecoderPool(options);
        // A pool that cannot start answers every request with Unavailable.
        (void)created->Start(nullptr);
        return created;
    }();
    return *pool;
}

} // namespace qvx

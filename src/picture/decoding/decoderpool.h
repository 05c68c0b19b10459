#pragma once
/// Decoding in helper processes: the parent's side. A pool keeps one confined quorvex-decoder
/// per slot and hands each a file it opened itself. A helper that crashes, runs past its time
/// limit or runs out of memory costs its picture and is replaced at the next request; Stop
/// kills a busy helper at once. Every helper dies with the pool, and with this process.
///
/// Memory: the pools of the process share one budget (three quarters of the memory available
/// when first asked; a test may give a pool a fixed one of its own) among their helpers. Each
/// request gets an equal share up front; a picture whose header says it needs more waits, first in
/// line, until that much is free, at worst until it runs alone with the whole budget. Only a
/// picture that needs more than the whole budget is skipped.

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QString>

#include "picture/decoding/decodejobs.h"
#include "platform/system.h"

namespace qvx {

enum class TDecodeOutcome {
    Decoded,
    NotDecoded,  ///< the decoders could not read it (or the file is gone)
    Crashed,     ///< the helper died
    TimedOut,    ///< the helper ran past its time limit and was killed
    OutOfMemory, ///< the decode ran out of memory
    TooBig,      ///< it needs more memory than the whole budget
    Stopped,     ///< the caller's stop flag; the helper was killed
    Unavailable, ///< no helper could be started
    Killed,      ///< the helper was killed from outside twice (the system out of memory, a user)
    Failed,      ///< this process could not hand the picture over (out of memory itself)
};

/// True for the outcomes listed after a search: a picture that could not be decoded safely.
bool IsDecodeProblem(TDecodeOutcome outcome);
/// What went wrong, for people ("crashed the decoder", ...); empty for the others.
const char* DecodeProblemText(TDecodeOutcome outcome);
/// True for every outcome that leaves a listed file without a picture, a stop aside: the decode
/// problems and a file the decoders could not read.
bool IsUnreadable(TDecodeOutcome outcome);
/// Why a file gave no picture, for people: DecodeProblemText, or for NotDecoded "could not be
/// read (damaged or not a picture)"; empty for Decoded and Stopped.
const char* UnreadableText(TDecodeOutcome outcome);

struct TDecodeReply {
    TDecodeOutcome Outcome = TDecodeOutcome::NotDecoded;
    TDecodeJobResult Result;
};

/// Helpers a pool starts at most: more than this only wait for the CPUs.
int MaxDecoderHelpers();

struct TDecoderPoolOptions {
    int Helpers = 0;           ///< 0: one per usable CPU; at most MaxDecoderHelpers()
    std::string HelperProgram; ///< empty: DecoderHelperProgram()
    bool IdlePriority = true;  ///< helpers step back for other programs, like the load threads
    TWorkPriority Priority = TWorkPriority::Idle; ///< how far, with IdlePriority
    /// Bytes shared by the helpers; 0: the process's one budget, SharedDecodeBudget().
    int64_t MemoryBudget = 0;
    /// CPU time a picture may take; a picture that says it needs much memory gets one second
    /// more per 32 MiB, up to ten times this. Ten times as much wall time (time spent waiting
    /// for memory aside) ends a helper that sleeps.
    std::chrono::milliseconds CpuTimeLimit{10000};
    std::string MessagesLog; ///< the helpers' standard error is appended here; empty: dropped
    bool TestMarkers = false;
    /// Tests: called in the middle of each conversation, where the parent allocates; may throw.
    std::function<void()> TestFault;
};

/// Opens a picture to hand to a helper, read-only and close-on-exec; a regular file only, so a
/// name swapped for a FIFO or a device since the walk can neither block us nor feed a decoder
/// for ever. st receives its state. -1 when it cannot be had.
int OpenPictureForDecoding(const std::string& path, struct stat* st = nullptr);

/// quorvex-decoder next to the running program, else the one this build made; empty when
/// there is none.
std::string DecoderHelperProgram();

/// Budget of bytes shared by the helpers of one pool; requests are served in order.
class TDecodeBudget {
public:
    /// fixedTotal 0: PictureMemoryBudget() now.
    explicit TDecodeBudget(int64_t fixedTotal);
    int64_t Total();
    /// Waits its turn until bytes are free; false when stopped() turned true meanwhile.
    bool Reserve(int64_t bytes, const std::function<bool()>& stopped);
    void Release(int64_t bytes);
    int64_t PeakReserved() const;

private:
    mutable std::mutex fLock;
    std::condition_variable fChanged;
    const int64_t fTotal;
    int64_t fReserved = 0;
    int64_t fPeak = 0;
    uint64_t fNextTicket = 0;
    uint64_t fServing = 0;
};

/// The budget every pool without a fixed one shares (the search's and the thumbnails'), so
/// together they never promise more than there is: PictureMemoryBudget() when first asked.
std::shared_ptr<TDecodeBudget> SharedDecodeBudget();

class TDecoderPool {
public:
    explicit TDecoderPool(TDecoderPoolOptions options = {});
    /// Kills every helper. No Decode may be running.
    ~TDecoderPool();
    TDecoderPool(const TDecoderPool&) = delete;
    TDecoderPool& operator=(const TDecoderPool&) = delete;

    /// Starts the helpers; false with a message for people when none starts.
    bool Start(std::string* error);

    /// Decodes the file at path (a native byte path) in a helper; any thread, at once from as
    /// many threads as there are helpers (more wait for a free one). A raised stop ends the
    /// wait within about 50 ms and kills a busy helper. A helper killed from outside or out of
    /// memory gets the picture once more in a fresh helper. Never throws.
    TDecodeReply Decode(const std::string& path, const TDecodeJob& job,
                        const std::atomic<bool>* stop = nullptr);
    /// The same for a file the caller opened with OpenPictureForDecoding (and closes).
    TDecodeReply DecodeFile(int fd, const std::string& path, const TDecodeJob& job,
                            const std::atomic<bool>* stop = nullptr);

    int HelperCount() const { return static_cast<int>(fSlots.size()); }
    /// The helpers running now (tests).
    std::vector<pid_t> HelperPids() const;
    /// Whether every started helper has its seccomp filter.
    bool Confined() const { return fConfined.load(); }
    /// The most the budget ever had out at once (tests).
    int64_t PeakReserved() const { return fBudget->PeakReserved(); }
    int64_t MemoryBudget() { return fBudget->Total(); }

private:
    struct TSlot {
        pid_t Pid = 0;
        int Socket = -1;
        int64_t AddressSpace = 0;
        int64_t LimitSet = 0;
        bool Busy = false;
    };

    class TSlotHold;
    TDecodeReply DecodeOnce(int fd, const std::string& path, const TDecodeJob& job,
                            const std::atomic<bool>* stop);
    TSlot* AcquireSlot(const std::atomic<bool>* stop);
    TDecodeOutcome HelperDied(TSlot& slot);
    bool EnsureHelper(TSlot& slot, std::string* error);
    bool SpawnHelper(TSlot& slot, std::string* error);
    void Retire(TSlot& slot);
    void SetGrant(TSlot& slot, int64_t grant);
    TDecodeOutcome Converse(TSlot& slot, int fd, const std::string& path, const TDecodeJob& job,
                            const std::atomic<bool>* stop, TDecodeJobResult& result);
    void RunSpawner();
    pid_t SpawnOnSpawner(const std::function<pid_t()>& spawn);

    TDecoderPoolOptions fOptions;
    std::shared_ptr<TDecodeBudget> fBudget;
    std::vector<TSlot> fSlots;
    mutable std::mutex fLock; ///< guards the slots' Busy flags and Pid list
    std::condition_variable fFreed;
    std::atomic<bool> fConfined{true};

    // Helpers die with the thread that started them, so one thread of the pool starts them all.
    std::mutex fSpawnLock;
    std::condition_variable fSpawnWake;
    std::deque<std::function<void()>> fSpawnJobs;
    bool fSpawnerQuit = false;
    std::thread fSpawner;
};

/// The process's pool for thumbnails and the preview: normal priority (a person is waiting),
/// up to four helpers, started on first use and ended with the process.
TDecoderPool& DisplayDecoders();

/// Why a decode gave no picture, as a sentence for people ("The picture could not be
/// decoded.", "The picture crashed the decoder.", ...); empty for Decoded.
QString DecodeOutcomeReason(TDecodeOutcome outcome);

/// The picture at path within maxSide x maxSide (1 to MaxReducedSide), decoded cheaply in a
/// helper of decoders: see DecodeReducedPicture. original receives the picture's own size;
/// exifUpright turns it upright by its EXIF orientation. Any thread; a raised stop gives up
/// within about 50 ms. False with *reason (for people) when there is no picture. Never throws.
bool DecodeReduced(TDecoderPool& decoders, const std::string& path, int maxSide, TBitmap32& out,
                   TCVDimensions& original, QString* reason = nullptr, bool exifUpright = false,
                   const std::atomic<bool>* stop = nullptr);

} // namespace qvx

#pragma once
/// The compare stage on an OpenCL device, as a TCompareEngine: one device thread makes every
/// OpenCL call (set-up, launches, read-backs, release), so the caller keeps polling the
/// counters as it does for the CPU engines.
///
/// Two modes run the kernel "qvxckernel" over the slots of a pixel buffer (picture i at
/// i x ResampleX x ResampleY x 4 bytes):
///  - full matrix ("PROCESSING"): batches of columns into one N x N byte matrix on the device,
///    read back once at the end and scanned row by row, so the match list comes out in the same
///    order on every run;
///  - chunks ("PROCESSINGCHUNKS"): N x W blocks of columns, each read back and handed to one
///    scanning thread through a short queue, so memory stays at a few blocks.
/// When the full matrix cannot be had (the width budget leaves no column per launch, the device
/// cannot allocate it, or the host cannot), the run says so in a notice and uses chunks.
///
/// What the device says is never trusted for a picture that did not load: its slot holds noise,
/// which can pass the rule at loose settings, so pairs with such a picture are dropped on the
/// host. A loaded picture is one whose bitmap has exactly the compare size.
///
/// Counters: DoneCount grows by N - 1 per column done and ends at N x (N - 1); ColumnsDone()
/// counts the columns. A stop request is seen before every launch and while scanning.
///
/// Failures: the first failing OpenCL call (or an allocation) ends the run; its matches are
/// taken out of the list again, so a failed run adds nothing, and Error() names the call and
/// the OpenCL error code. Nothing is read from a device buffer that a failed launch may have
/// left stale.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "compare/compareengine.h"
#include "compare/openclbinding.h"

namespace qvx {

enum class TOpenCLMode { FullMatrix, Chunks };

/// Bytes of result matrix one launch may cover: the batch width is this divided by N x N
/// (full matrix) and half of that (chunks).
inline constexpr int64_t OpenCLWidthBudget = 44227012500;

/// Batch width of the full-matrix mode for n pictures (at most n); 0 when even one column per
/// launch would leave a matrix beyond the budget.
int64_t FullMatrixBatchWidth(int64_t n, int64_t budget = OpenCLWidthBudget);
/// Chunk width for n pictures: at least 1, at most n.
int64_t ChunkWidth(int64_t n, int64_t budget = OpenCLWidthBudget);

/// "clBuildProgram failed with OpenCL error -11 (CL_BUILD_PROGRAM_FAILURE)."
std::string OpenCLErrorText(const std::string& call, int32_t code);

/// The kernel source of a mode, as embedded in the program.
std::string OpenCLKernelSource(TOpenCLMode mode);

struct TOpenCLCompareOptions {
    cl_device_id Device = nullptr;
    TOpenCLMode Mode = TOpenCLMode::FullMatrix;
    /// The load stage's slots, N x ResampleX x ResampleY x 4 bytes; the device reads them in
    /// place. Null: the engine copies the compare bitmaps into a buffer of its own.
    uint8_t* PixelBuffer = nullptr;
    uint64_t PixelBufferSize = 0;
    int64_t WidthBudget = OpenCLWidthBudget; ///< tests: smaller for many launches
    /// Largest full matrix tried, in bytes; 0: what the device allows in one buffer.
    uint64_t MaxMatrixBytes = 0;
    int QueuedBlocks = 2; ///< chunk mode: blocks read back but not yet scanned, at most

    /// Tests: run on the device thread before each launch, with its number from 0.
    std::function<void(int64_t launch)> BeforeLaunch;
    /// Tests: asked before each OpenCL call by name; a non-zero answer is taken as that call's
    /// error code and the call is not made.
    std::function<int32_t(const char* call)> FailCall;
};

class TOpenCLCompareEngine final : public TCompareEngine {
public:
    explicit TOpenCLCompareEngine(const TOpenCLCompareOptions& options);
    ~TOpenCLCompareEngine() override;

    /// Starts the device thread (one RunningCompareThreads). The job's ThreadCount is not used
    /// and BeforeCompare is never called: pairs are compared on the device.
    void Start(const TCompareJob& job) override;
    void RequestStop() override;
    void Wait() override;

    /// Columns of the matrix done so far (0 to N).
    int64_t ColumnsDone() const { return FColumnsDone.load(std::memory_order_relaxed); }
    /// The mode that ran (chunks after a fallback); valid after Wait().
    TOpenCLMode ModeUsed() const { return FModeUsed; }
    /// Launches made; valid after Wait().
    int64_t Launches() const { return FLaunches; }
    /// The failure that ended the last run, for people; empty when there was none. After Wait().
    const std::string& Error() const { return FError; }
    /// Notices that did not end the run (the fallback to chunks), each once. Any thread.
    std::vector<std::string> TakeNotices();

    struct TRun; // the state of one run, on the device thread

private:
    void RunOnDevice();
    void Notice(std::string text);

    TOpenCLCompareOptions FOptions;
    TCompareJob FJob;
    std::atomic<bool> FStopRequested{false};
    std::atomic<int64_t> FColumnsDone{0};
    TOpenCLMode FModeUsed = TOpenCLMode::FullMatrix;
    int64_t FLaunches = 0;
    std::string FError;
    std::mutex FNoticeLock;
    std::vector<std::string> FNotices;
    std::thread FThread;
};

} // namespace qvx

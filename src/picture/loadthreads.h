#pragma once
/// Load threads: each claims the next file index from NextLoadIndex, loads that picture into its
/// picture-table entry and, for an OpenCL compare, copies the compare bitmap into its slot of
/// the pixel buffer. Thread 0 also reports the picture it is about to load, at most once per
/// ReportProgressInterval, as an event and in the stage. In debug mode a single thread keeps a
/// crash file naming the picture being decoded, so that a picture that takes the decoder down can
/// be reported at the next start.

#include <QEvent>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "picture/crashfile.h"
#include "picture/cvtypes.h"
#include "picture/decoding/decoderpool.h"
#include "picture/picturecache.h"
#include "picture/picturetable.h"

class QObject;

namespace qvx {

/// Test hook run on a load thread just before it loads index (after its last stop check).
using TBeforeLoadHook = std::function<void(int32_t threadNumber, int64_t index)>;
/// Test hook replacing steady_clock for thread 0's progress throttle.
using TLoadClock = std::function<std::chrono::steady_clock::time_point()>;

/// A listed file that gave no picture: the decoders could not read it, it could not be opened,
/// or it could not be decoded safely (IsDecodeProblem: its helper crashed, hung or ran out of
/// memory, or it needs more memory than there is).
struct TDecodeProblem {
    int64_t Index = 0; ///< into FileList
    TDecodeOutcome Outcome = TDecodeOutcome::Crashed;
    std::string Reason; ///< for people; empty: UnreadableText(Outcome)
};

/// One picture's compare bitmap, made as the load stage makes it.
struct TCompareBitmapLoad {
    TDecodeOutcome Outcome = TDecodeOutcome::NotDecoded;
    TBitmap32 Bitmap;       ///< ResampleX x ResampleY when Loaded()
    TCVDimensions Original; ///< the picture's own size, as the search records it
    QString Reason;         ///< why it is not loaded, for people; empty when it is
    bool Loaded() const { return Outcome == TDecodeOutcome::Decoded; }
};

/// Decodes path in a helper of decoders (the window passes DisplayDecoders()) exactly as a
/// search does: upright by its EXIF orientation when parameters.Match.ExifOrientation is on,
/// resampled to ResampleX x ResampleY with parameters.Resampler. No cache is read. Any thread;
/// a raised stop gives up within about 50 ms (Outcome Stopped). Never throws.
TCompareBitmapLoad LoadCompareBitmap(const std::string& path, const TCompareParameters& parameters,
                                     TDecoderPool& decoders,
                                     const std::atomic<bool>* stop = nullptr);
/// The same for a file opened with OpenPictureForDecoding (the caller closes it).
TCompareBitmapLoad LoadCompareBitmapFile(int fd, const std::string& path,
                                         const TLoadParameters& parameters, TDecoderPool& decoders,
                                         const std::atomic<bool>* stop = nullptr);

/// Values shared by the load threads of one stage. FileList, PictureObjects and PixelBuffer must
/// stay alive and FileList unchanged until every thread has ended.
struct TLoadStage {
    const std::vector<std::string>* FileList = nullptr; ///< native byte paths
    TPictureObjects* PictureObjects = nullptr;          ///< FileList->size() zeroed entries
    TLoadParameters Parameters;
    bool UseOpenCL = false;
    /// The bitmap store: slot i at i * ResampleX * ResampleY * 4. A loaded compare bitmap is
    /// copied to its slot and then shows it (TBitmap32::ShowPixels); with UseOpenCL a picture
    /// that did not load fills its slot with random words, which match nothing.
    uint8_t* PixelBuffer = nullptr;
    /// Only the entries [LoadFrom, LoadTo) are loaded (a search spread over processes loads its
    /// share); LoadTo -1: to the end of the list.
    int64_t LoadFrom = 0;
    int64_t LoadTo = -1;
    std::atomic<int64_t> NextLoadIndex{-1}; ///< last index handed out
    std::atomic<int64_t> DoneCount{0};      ///< entries stored, loaded or not
    std::atomic<int32_t> RunningLoadThreads{0};
    std::mutex LoadLock;     ///< guards the table writes and LoadedBytes
    int64_t LoadedBytes = 0; ///< sum of FileSizeByName of the stored entries (-1 for a missing one)
    bool IdlePriority = true; ///< threads yield to every other program (benchmarks may turn it off)
    TWorkPriority Priority = TWorkPriority::Idle; ///< how far they yield, with IdlePriority
    /// Decodes in helper processes; null decodes in this process (tests and benchmarks only:
    /// a damaged file can take the process down).
    TDecoderPool* Decoders = nullptr;
    /// With Decoders: pictures whose file is unchanged come from here and decode nothing.
    TPictureCache* Cache = nullptr;
    /// Every file that gave no picture (a stop aside): guarded by LoadLock, in the order met.
    std::vector<TDecodeProblem> Problems;
    /// Thread 0's latest report (the picture it is about to load) and how many it made:
    /// guarded by LoadLock, for a caller that polls instead of receiving the events.
    std::string ReportedFile;
    uint64_t Reports = 0;

    TBeforeLoadHook BeforeLoad; ///< tests only
    TLoadClock Clock;           ///< tests only; empty: steady_clock
};

/// Copied into each thread.
struct TLoadThreadParameters {
    int32_t ThreadNumber = 0;        ///< only thread 0 reports progress
    int32_t Step = 1;                ///< the number of load threads; not used by the thread
    QObject* TargetHandle = nullptr; ///< receiver of the progress events; none when null
    bool DebugMode = false;
    std::string DebugFileName;            ///< the crash file (native path) in debug mode
    int32_t ReportProgressInterval = 250; ///< milliseconds between two progress events, at least
};

/// Progress event posted by load thread 0 with the picture it is about to load. Qt frees it
/// after delivery.
class TWorkLoadMessage : public QEvent {
public:
    static constexpr QEvent::Type EventType = QEvent::Type(QEvent::User + 112);
    explicit TWorkLoadMessage(std::string fileName1, std::string fileName2 = {})
        : QEvent(EventType), FileName1(std::move(fileName1)), FileName2(std::move(fileName2)) {}

    std::string FileName1; ///< native path
    std::string FileName2; ///< always empty from the load threads
};

/// One load thread, running at SCHED_IDLE from construction on; never frees itself. Lowering
/// RunningLoadThreads is its very last action, however it ends.
class TLoadThread {
public:
    /// stage must outlive the thread.
    TLoadThread(const TLoadThreadParameters& Parameters, TLoadStage& stage);
    ~TLoadThread(); ///< RequestStop, then Wait
    TLoadThread(const TLoadThread&) = delete;
    TLoadThread& operator=(const TLoadThread&) = delete;

    /// Sets the terminate request; the thread ends before its next load, or after storing the
    /// picture it is loading now.
    void RequestStop() { FTerminated.store(true, std::memory_order_relaxed); }
    /// Waits until the thread has ended. Not from the thread itself.
    void Wait();

private:
    bool Terminated() const { return FTerminated.load(std::memory_order_relaxed); }
    void LoadAll();
    void DecodeInHelper(TCVObject& object, const std::string& path, int64_t index);

    TLoadThreadParameters FParameters;
    TLoadStage& FStage;
    std::atomic<bool> FTerminated{false};
    std::thread FThread; // last: starts once everything above is set
};

/// Starts the load stage: resets NextLoadIndex (-1), DoneCount, LoadedBytes, Problems and
/// RunningLoadThreads (0), then for thread number 0 upward raises RunningLoadThreads and creates
/// the thread with that number and Step = the count. threadCount <= 0 means one per usable CPU;
/// debug mode always runs one thread. Throws when a thread cannot be created (those already
/// started are ended first). The stage is over when RunningLoadThreads is 0.
std::vector<std::unique_ptr<TLoadThread>> StartLoadThreads(TLoadStage& stage, int threadCount,
                                                           const TLoadThreadParameters& base);

/// Asks every thread to stop, waits for all, frees them and empties threads.
void TerminateLoadThreads(std::vector<std::unique_ptr<TLoadThread>>& threads);

} // namespace qvx

/*
 * Runs the load stage of a search. StartLoadThreads resets the shared TLoadStage counters and
 * starts the TLoadThread workers. Each worker runs LoadAll until the shared NextLoadIndex passes
 * the end of its range or a stop is requested. LoadAll claims one index at a time and decodes that
 * file, either in this process or through the decoder pool with the picture cache in front of it
 * (DecodeInHelper). It copies the compare bitmap into the pixel buffer and stores the object in
 * the picture table under LoadLock, which also guards the problems, byte totals and progress
 * fields. LoadCompareBitmap and LoadCompareBitmapFile give the same decode for a single file
 * outside a search.
 */
#include "picture/loadthreads.h"

#include <QCoreApplication>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <random>
#include <system_error>

#include "picture/crashfile.h"
#include "picture/cvfunctions.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/workers.h"

namespace qvx {

namespace {

// Why OpenPictureForDecoding refused path; error is the errno it left.
std::string UnopenedReason(const std::string& path, int error) {
    struct stat st {};
    // A second stat after the failed open: ENOENT now means the file vanished between listing and
    // loading.
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return "is gone (moved or deleted during the search)";
        // stat failed for another reason, so its errno replaces the one the open left.
        error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        return "is not a regular file";
    }
    return "could not be opened (" + std::generic_category().message(error) + ")";
}

} // namespace

// --- Threads ---------------------------------------------------------------------------------

TLoadThread::TLoadThread(const TLoadThreadParameters& Parameters, TLoadStage& stage)
    : FParameters(Parameters), FStage(stage),
      FThread(StartCountedWorker(stage.RunningLoadThreads,
                                 stage.IdlePriority ? stage.Priority : TWorkPriority::Normal,
                                 [this] { LoadAll(); })) {}

// Raising the stop first makes LoadAll leave after the picture in hand, so the join does not wait
// for the rest of the list.
TLoadThread::~TLoadThread() {
    RequestStop();
    Wait();
}

void TLoadThread::Wait() {
    if (FThread.joinable())
        FThread.join();
}

// Worker body: claims indexes from the shared counter until the range is used up or a stop is
// seen. Each index that passes the pre-load stop check is stored and counted in DoneCount, loaded
// or not.
void TLoadThread::LoadAll() {
    static const std::vector<std::string> noFiles;
    // A stage without a file list behaves as an empty one: count is 0 and the first claim ends the
    // loop.
    const std::vector<std::string>& files = FStage.FileList ? *FStage.FileList : noFiles;
    // End of the range, clamped to the list: LoadTo 500 with 300 files gives 300, and LoadTo -1
    // gives the list size.
    const int64_t count = FStage.LoadTo >= 0
                              ? std::min(FStage.LoadTo, static_cast<int64_t>(files.size()))
                              : static_cast<int64_t>(files.size());
    const bool reporter = FParameters.ThreadNumber == 0;
    const bool debug = FParameters.DebugMode && !FParameters.DebugFileName.empty();
    const std::string& crashFile = FParameters.DebugFileName;
    const TLoadParameters& parameters = FStage.Parameters;
    const auto now = [this] {
        return FStage.Clock ? FStage.Clock() : std::chrono::steady_clock::now();
    };

    // Words per slot: a 32 x 32 compare size gives 1024 words, 4096 bytes. A zero or negative side
    // turns slot filling off.
    const int64_t slotWords = parameters.ResampleX > 0 && parameters.ResampleY > 0
                                  ? int64_t(parameters.ResampleX) * parameters.ResampleY
                                  : 0;
    const size_t slotBytes = static_cast<size_t>(slotWords) * 4;
    const bool fillSlots = FStage.PixelBuffer && slotWords > 0;
    // Seeded from the clock and the thread number, so threads started at the same moment fill
    // failed slots with different words.
    std::mt19937 random(
        static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                              (uint64_t(FParameters.ThreadNumber) * 0x9E3779B97F4A7C15ull)));
    std::uniform_int_distribution<uint32_t> noise(0, 2147483646);

    // Starting from now, the reporter's first event comes once ReportProgressInterval has passed,
    // not on the first file.
    auto lastReport = reporter ? now() : std::chrono::steady_clock::time_point{};
    int64_t index = -1;
    while (index < count && !Terminated()) {
        // fetch_add returns the last index handed out, and adding one gives this thread its own
        // index. With NextLoadIndex at 9, one thread gets 10 and the next gets 11, so no index is
        // claimed twice.
        index = FStage.NextLoadIndex.fetch_add(1) + 1;
        if (index >= count)
            break;
        const std::string& path = files[static_cast<size_t>(index)];

        // The crash file names the picture before decoding starts, so if the process dies during
        // the decode the next start can name it.
        if (debug)
            AppendDebugCrashFile(crashFile, path);

        if (reporter) {
            const auto time = now();
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(time - lastReport).count();
            // Throttle: with 250 ms, files reached 100 ms and 200 ms after the last report are
            // skipped, and one reached at 260 ms is reported.
            if (elapsed > FParameters.ReportProgressInterval) {
                lastReport = time;
                {
                    std::lock_guard<std::mutex> lock(FStage.LoadLock);
                    FStage.ReportedFile = path;
                    ++FStage.Reports;
                }
                // Without a receiver, the report lives only in ReportedFile and Reports.
                if (FParameters.TargetHandle)
                    QCoreApplication::postEvent(FParameters.TargetHandle,
                                                new TWorkLoadMessage(path));
            }
        }

        // Seen before loading: the claimed picture is left alone.
        if (Terminated()) {
            // The crash file was written for a picture that will now not be decoded, so it is
            // removed and cannot name that picture at the next start.
            if (debug)
                DeleteCrashFile(crashFile);
            break;
        }

        TCVObject object;
        object.FileName = path.c_str();
        // An exception from the hook, the decode or the copy leaves object as it stands, and it is
        // stored like a failed load.
        try {
            if (FStage.BeforeLoad)
                FStage.BeforeLoad(FParameters.ThreadNumber, index);
            if (FStage.Decoders)
                DecodeInHelper(object, path, index);
            else
                (void)CVCreateObject(object, parameters);
            if (fillSlots) {
                // Slot offset: index 3 with 4096-byte slots starts 12288 bytes into the buffer.
                uint8_t* slot = FStage.PixelBuffer + static_cast<size_t>(index) * slotBytes;
                TBitmap32* bitmap = object.ImageObject ? &object.ImageObject->Bitmap : nullptr;
                // Only a bitmap of exactly the compare size is copied; any other size would not
                // match the slot's byte count.
                if (bitmap && bitmap->Width() == parameters.ResampleX &&
                    bitmap->Height() == parameters.ResampleY) {
                    std::memcpy(slot, bitmap->Bits(), slotBytes);
                    // After the copy, the bitmap is made to show the slot's pixels, as the
                    // PixelBuffer rule of the stage describes.
                    bitmap->ShowPixels(reinterpret_cast<uint32_t*>(slot), parameters.ResampleX,
                                       parameters.ResampleY);
                } else if (FStage.UseOpenCL) {
                    // Random words match nothing, not even another picture that failed.
                    for (int64_t w = 0; w < slotWords; ++w) {
                        const uint32_t value = noise(random);
                        std::memcpy(slot + w * 4, &value, 4);
                    }
                }
            }
        } catch (...) {
            // A picture that cannot be loaded is stored as not loaded.
        }

        // Reached whether the load succeeded or threw: the decode is over, so the crash file no
        // longer applies.
        if (debug)
            DeleteCrashFile(crashFile);

        // The size stays -1 when it cannot be read, and is added to LoadedBytes as -1.
        int64_t size = -1;
        try {
            size = FileSizeByName(path);
        } catch (...) {
        }
        bool stored = false;
        {
            std::lock_guard<std::mutex> lock(FStage.LoadLock);
            // The bounds check keeps a table shorter than the list from being written past; such
            // an object is freed below instead.
            if (FStage.PictureObjects &&
                index < static_cast<int64_t>(FStage.PictureObjects->size())) {
                (*FStage.PictureObjects)[static_cast<size_t>(index)] = object;
                stored = true;
            }
            FStage.DoneCount.fetch_add(1);
            FStage.LoadedBytes += size;
        }
        // An object the table did not take is freed here, since nothing else holds it.
        if (!stored)
            (void)CVFreeImageObject(object);

        // A stop raised during the load ends the thread only after its picture has been stored.
        if (Terminated())
            break;
    }
}

// Fills object from the cache or from a helper decode. The image object is always created, so the
// stored entry has one even when nothing decoded.
void TLoadThread::DecodeInHelper(TCVObject& object, const std::string& path, int64_t index) {
    const TLoadParameters& parameters = FStage.Parameters;
    object.ImageObject = new TCVImageObject;
    object.ProcessedDimensions = {};
    // The state that keys the cache is the state of the very file the helper reads.
    struct stat st {};
    const int fd = OpenPictureForDecoding(path, &st);
    // errno is saved at once, because the lock and UnopenedReason's own stat can change it.
    if (fd < 0) {
        const int error = errno;
        std::lock_guard<std::mutex> lock(FStage.LoadLock);
        FStage.Problems.push_back({index, TDecodeOutcome::NotDecoded, UnopenedReason(path, error)});
        return;
    }
    const TFileState state = TFileState::Of(st);
    TCachedPicture picture;
    std::optional<TCachedPicture> cached;
    if (FStage.Cache)
        cached = FStage.Cache->Lookup(path, state);
    // A cached failure is used as it is. A cached decode is used only at the current compare size;
    // otherwise the file is decoded again and the entry replaced.
    if (cached && (cached->Outcome != TDecodeOutcome::Decoded ||
                   (cached->Bitmap.Width() == parameters.ResampleX &&
                    cached->Bitmap.Height() == parameters.ResampleY))) {
        picture = std::move(*cached);
    } else {
        // FTerminated is passed as the stop flag, so RequestStop also cuts a helper decode short.
        TCompareBitmapLoad load =
            LoadCompareBitmapFile(fd, path, parameters, *FStage.Decoders, &FTerminated);
        picture.Outcome = load.Outcome;
        picture.Original = load.Original;
        picture.Bitmap = std::move(load.Bitmap);
        // Only outcomes the cache keeps are stored; any other outcome is decoded again next time.
        if (FStage.Cache && IsCacheableOutcome(picture.Outcome))
            FStage.Cache->Store(path, state, picture);
    }
    ::close(fd);
    object.OriginalDimensions = picture.Original;
    // Only a decode sets ProcessedDimensions; every other outcome leaves it zeroed from above.
    if (picture.Outcome == TDecodeOutcome::Decoded) {
        object.ImageObject->Bitmap = std::move(picture.Bitmap);
        object.ProcessedDimensions = {parameters.ResampleX, parameters.ResampleY};
    } else if (IsUnreadable(picture.Outcome)) {
        std::lock_guard<std::mutex> lock(FStage.LoadLock);
        FStage.Problems.push_back({index, picture.Outcome, {}});
    }
}

// Sends one Compare decode of the open descriptor to the pool and copies out its outcome and
// original size. The bitmap is moved out only on Decoded; any other outcome gets its reason text
// instead.
TCompareBitmapLoad LoadCompareBitmapFile(int fd, const std::string& path,
                                         const TLoadParameters& parameters, TDecoderPool& decoders,
                                         const std::atomic<bool>* stop) {
    TCompareBitmapLoad load;
    TDecodeJob job;
    job.Kind = TDecodeKind::Compare;
    job.Load = parameters;
    TDecodeReply reply = decoders.DecodeFile(fd, path, job, stop);
    load.Outcome = reply.Outcome;
    load.Original = reply.Result.Original;
    if (load.Loaded())
        load.Bitmap = std::move(reply.Result.Bitmap);
    else
        load.Reason = DecodeOutcomeReason(load.Outcome);
    return load;
}

TCompareBitmapLoad LoadCompareBitmap(const std::string& path, const TCompareParameters& parameters,
                                     TDecoderPool& decoders, const std::atomic<bool>* stop) {
    // Unlike DecodeInHelper, no cache is consulted and no file state is taken.
    const int fd = OpenPictureForDecoding(path);
    if (fd < 0) {
        // A file that cannot be opened is reported with the default NotDecoded outcome.
        TCompareBitmapLoad load;
        load.Reason = QStringLiteral("The file cannot be opened.");
        return load;
    }
    TCompareBitmapLoad load =
        LoadCompareBitmapFile(fd, path, parameters.LoadParameters(), decoders, stop);
    ::close(fd);
    return load;
}

std::vector<std::unique_ptr<TLoadThread>> StartLoadThreads(TLoadStage& stage, int threadCount,
                                                           const TLoadThreadParameters& base) {
    if (base.DebugMode)
        threadCount = 1; // the crash file has one writer
    else if (threadCount <= 0)
        threadCount = UsableCpuCount();

    // NextLoadIndex holds the last index handed out, so it starts one below the first: LoadFrom
    // 100 gives 99, and the first claim is 100. A negative LoadFrom starts at index 0.
    stage.NextLoadIndex.store(std::max<int64_t>(stage.LoadFrom, 0) - 1);
    stage.DoneCount.store(0);
    {
        std::lock_guard<std::mutex> lock(stage.LoadLock);
        stage.LoadedBytes = 0;
        stage.Problems.clear();
        stage.ReportedFile.clear();
        stage.Reports = 0;
    }
    // Zeroed before the first thread exists, since each thread start raises it.
    stage.RunningLoadThreads.store(0);

    std::vector<std::unique_ptr<TLoadThread>> threads;
    threads.reserve(static_cast<size_t>(threadCount));
    for (int32_t number = 0; number < threadCount; ++number) {
        TLoadThreadParameters parameters = base;
        parameters.ThreadNumber = number;
        parameters.Step = threadCount;
        try {
            threads.push_back(std::make_unique<TLoadThread>(parameters, stage));
        } catch (...) {
            // A failed start stops and joins the threads already running before the error goes on,
            // so none is left using stage.
            TerminateLoadThreads(threads);
            throw;
        }
    }
    return threads;
}

void TerminateLoadThreads(std::vector<std::unique_ptr<TLoadThread>>& threads) {
    // Every stop is raised before any join, so the threads wind down side by side rather than one
    // after another.
    for (const auto& thread : threads)
        thread->RequestStop();
    for (const auto& thread : threads)
        thread->Wait();
    threads.clear();
}

} // namespace qvx

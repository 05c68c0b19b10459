#include "search/search.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "compare/compareengine.h"
#include "compare/decisions.h"
#include "compare/fastcompare.h"
#include "compare/matchscore.h"
#include "compare/openclbinding.h"
#include "compare/openclcompare.h"
#include "discovery/extensions.h"
#include "discovery/filesprocess.h"
#include "picture/loadthreads.h"
#include "platform/atomicfile.h"
#include "platform/bytesize.h"
#include "platform/files.h"
#include "platform/scopedflag.h"
#include "platform/system.h"
#include "search/progresstext.h"
#include "search/searchspread.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

namespace qvx {

namespace {

constexpr int WaitLoopMilliseconds = 33;

/// The picture cache of a request; the paged bitmap store goes beside it.
QString CacheFileOf(const TSearchRequest& request) {
    return request.CacheFile.empty()
               ? PictureCacheFileName()
               : QFile::decodeName(QByteArray::fromStdString(request.CacheFile));
}

/// Waits of a loop that watches workers: short at first, so that a stage that ends at once is
/// not held for a whole step, then WaitLoopMilliseconds.
class TWaitSteps {
public:
    int Next() { return std::exchange(fStep, std::min(fStep * 2, WaitLoopMilliseconds)); }

private:
    int fStep = 1;
};
constexpr int WalkPumpMilliseconds = 50;

int64_t NowTicks() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void TSearchHost::SearchWait(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

TSearch::TSearch(TSearchHost& host, TMatchesListHolder& matches) : fHost(host), fMatches(matches) {}

TSearch::~TSearch() {
    EndWorkers();
}

// Whatever way a search ends, no worker is left and no picture stays loaded.
void TSearch::EndWorkers() {
    TerminateLoadThreads();
    TerminateCompareThreads();
    FreePictureObjects(fPictureObjects);
    fPixelBuffer.Reset(); // the pictures showed its slots
}

// --- the run ---------------------------------------------------------------------------------

TSearchOutcome TSearch::Run(const TSearchRequest& request) {
    if (fRunning)
        return TSearchOutcome::Failed; // the running search's threads still read the list
    TScopedFlag scope(fRunning);       // the search runs while Run is on the stack
    TSearchOutcome outcome = TSearchOutcome::Completed;
    try {
        fAbortRequested = false;
        fPhaseTimes.clear();
        fDecodeProblems.clear();
        fProblems.clear();
        fProblemsReported = false;
        fLoadStage.reset(); // the last search's; its threads have ended
        fCacheHits = fCacheMisses = 0;
        fHiddenPairs = 0;
        if (!request.DebugCrashFile.empty())
            ::unlink(request.DebugCrashFile.c_str());
        fFileList.clear();
        fFileCount = 0;
        fCollectionFrom = -1;
        fUseOpenCL = request.UseOpenCL;

        fHost.SearchWorkLeft(0, true);
        fPhaseStart = NowTicks();
        TSearchSpread* const spread = request.Spread;
        if (spread && !spread->Leader()) {
            // The leader walked; an empty list is its search ending before the load.
            spread->ShareFileList(fFileList, fCollectionFrom);
            fFileCount = static_cast<int64_t>(fFileList.size());
            if (fFileList.empty()) {
                outcome = TSearchOutcome::NoPictures;
            } else {
                fCompareParameters =
                    request.TakeParameters ? request.TakeParameters() : request.Parameters;
                fUseOpenCL = false;
                ProcessFileListLoadAll(request);
            }
        } else {
            // However the walks end, the other processes take the list: empty when the search
            // ends here.
            bool listShared = spread == nullptr;
            const auto shareList = [&](bool going) {
                if (listShared)
                    return;
                listShared = true;
                std::vector<std::string> none;
                int64_t noCollection = -1;
                spread->ShareFileList(going ? fFileList : none,
                                      going ? fCollectionFrom : noCollection);
            };
            fHost.SearchStatus(QStringLiteral("Counting pictures..."));
            const bool goOn = CountPass(request);
            // Without a new picture there is no pair to look at, whatever the collection holds.
            if (!fAbortRequested && (fFileCount == 0 || fNewCount == 0)) {
                shareList(false);
                fHost.SearchStatus(QStringLiteral("No pictures found."));
                outcome = TSearchOutcome::NoPictures;
            } else if (!fAbortRequested && !goOn) {
                fAbortRequested = true;
            } else if (!fAbortRequested) {
                ListPass(request);
                shareList(!fAbortRequested);
                if (!fAbortRequested) {
                    // Taken after the walks, so options changed meanwhile still count.
                    fCompareParameters =
                        request.TakeParameters ? request.TakeParameters() : request.Parameters;
                    if (spread)
                        fUseOpenCL = false; // the blocks run on each process's CPU
                    if (fUseOpenCL && fCompareParameters.Match.ChangesPairTest()) {
                        // The device kernels know the plain rule only.
                        fUseOpenCL = false;
                        fHost.SearchNotice(QStringLiteral(
                            "OpenCL compares by the plain rule only; with rotated, grey or "
                            "transparent copies on, comparing on the CPU instead."));
                    }
                    ProcessFileListLoadAll(request);
                }
            }
            shareList(false);
        }
    } catch (const std::exception& error) {
        EndWorkers();
        fHost.SearchError(QString::fromUtf8(error.what()));
        return TSearchOutcome::Failed;
    }
    if (fAbortRequested) {
        // A stop during stage 1 leaves the loaded pictures behind; nothing reads them now.
        EndWorkers();
        // The files found unreadable before the stop are still worth naming.
        if (fLoadStage && !fProblemsReported)
            ReportDecodeProblems(request);
        fHost.SearchStatus(QStringLiteral("Search aborted."));
        fHost.SearchFirstPanel(QStringLiteral("Search aborted."));
        return TSearchOutcome::Aborted;
    }
    return outcome;
}

// Returns false when the user does not want to search that many pictures.
bool TSearch::CountPass(const TSearchRequest& request) {
    Walk(request, false);
    fHost.SearchPumpEvents(); // a Stop or close clicked at the very end still counts
    fHost.SearchPicturesFound(fFileCount, true);
    ReportProgress(TSearchStage::Count, fFileCount, 0);
    NotePhase("count");
    if (fAbortRequested || fFileCount == 0)
        return true;
    if (!request.NoCountWarning && fFileCount > ManyPicturesLimit)
        return fHost.SearchContinueWithManyPictures(fFileCount);
    return true;
}

void TSearch::ListPass(const TSearchRequest& request) {
    fFileList.assign(static_cast<size_t>(fFileCount), std::string());
    fFileCount = 0;
    fHost.SearchStatus(QStringLiteral("Initializing..."));
    fHost.SearchEstimatedTime(QStringLiteral("Calculating..."));
    Walk(request, true);
    fHost.SearchPumpEvents();
    fHost.SearchWorkLeft(static_cast<int64_t>(fFileList.size()) - fFileCount, true);
    ReportProgress(TSearchStage::List, fFileCount, static_cast<int64_t>(fFileList.size()));
    NotePhase("list");
}

// The search folder, then each collection folder; a file already met is left out, so a file
// reached both ways is new and each is listed once.
void TSearch::Walk(const TSearchRequest& request, bool listing) {
    fWalkTicks = 0; // the first entry already lets pending events run
    fNewCount = 0;
    fNewPaths.clear();
    fCollectionSeen.clear();
    WalkFolder(request, request.Folder, listing, false);
    if (listing)
        fCollectionFrom = request.CollectionFolders.empty() ? -1 : fFileCount;
    for (const std::string& folder : request.CollectionFolders) {
        if (fAbortRequested)
            break;
        WalkFolder(request, folder, listing, true);
    }
    std::unordered_set<std::string>().swap(fNewPaths);
    std::unordered_set<std::string>().swap(fCollectionSeen);
}

void TSearch::WalkFolder(const TSearchRequest& request, const std::string& folder, bool listing,
                         bool collection) {
    const bool remember = !request.CollectionFolders.empty();
    TFilesProcess walk;
    walk.Path = folder;
    walk.Criteria = "*.*";
    walk.Recurse = true;
    walk.MediaTypes = mtDRIVE_FIXED;
    walk.KeepsFile = [&request](const std::string& fileName) {
        return ExtensionMatches(fileName, request.Extensions);
    };
    fWalkStage = listing ? TSearchStage::List : TSearchStage::Count;
    walk.FileProcessCallback = [this, &request, listing, remember,
                                collection](TFilesProcess&, const std::string& fileName, int64_t,
                                            bool& abort) {
        bool take = ExtensionMatches(fileName, request.Extensions);
        if (take && remember) {
            take = collection
                       ? !fNewPaths.contains(fileName) && fCollectionSeen.insert(fileName).second
                       : fNewPaths.insert(fileName).second;
            if (take && !collection)
                ++fNewCount;
        } else if (take) {
            ++fNewCount;
        }
        if (take) {
            if (!listing) {
                ++fFileCount;
                fHost.SearchPicturesFound(fFileCount, false);
            } else {
                // A file that appeared after the count makes the list longer; no thread
                // reads it yet.
                if (fFileCount < static_cast<int64_t>(fFileList.size()))
                    fFileList[static_cast<size_t>(fFileCount)] = fileName;
                else
                    fFileList.push_back(fileName);
                ++fFileCount;
                fHost.SearchWorkLeft(static_cast<int64_t>(fFileList.size()) - fFileCount, false);
            }
        }
        // Every entry looks at the flag, so Stop and closing the window end a long walk.
        PumpDuringWalk();
        if (fAbortRequested)
            abort = true;
        return true;
    };
    walk.Execute();
}

// The walks run on the caller's thread; a few times a second the host handles its events.
void TSearch::PumpDuringWalk() {
    const int64_t now = NowTicks();
    if (now - fWalkTicks >= WalkPumpMilliseconds) {
        fWalkTicks = now;
        fHost.SearchPumpEvents();
        ReportProgress(fWalkStage, fFileCount,
                       fWalkStage == TSearchStage::List ? static_cast<int64_t>(fFileList.size())
                                                        : 0);
    }
}

void TSearch::ProcessFileListLoadAll(const TSearchRequest& request) {
    try {
        RunStage1(request);
        if (fAbortRequested)
            return;
        NotePhase("load");
        if (!RunStage2(request))
            return;
        NotePhase("compare");
        // The leader groups what every process found.
        if (!request.Spread || request.Spread->Leader()) {
            FinishSearch(request);
            NotePhase("groups");
        }
        if (fCache) {
            fCache->Prune(request.CacheSizeLimitBytes);
            fCache.reset();
            NotePhase("cache");
        }
        if (qEnvironmentVariableIsSet("QUORVEX_STAGE_TIMES")) {
            const QByteArray line =
                (QStringLiteral("stage times (ms): ") + fPhaseTimes.join(QStringLiteral(", ")) +
                 QStringLiteral("; pictures: %1").arg(fFileList.size()))
                    .toUtf8();
            std::fprintf(stderr, "%s\n", line.constData());
            std::fflush(stderr);
        }
    } catch (...) {
        EndWorkers();
        throw;
    }
}

void TSearch::RunStage1(const TSearchRequest& request) {
    fHost.SearchPercent(0);
    fProcessingStart = QDateTime::currentDateTime();
    fTotalProcessingStart = fProcessingStart;

    ResetPictureObjects(fPictureObjects, fFileList.size());
    fMatches.Clear();
    fWorkTotal = static_cast<int64_t>(fFileList.size());
    fHost.SearchStatus(QStringLiteral("Stage 1 of 2 - Loading pictures..."));
    fHost.SearchWorkLeft(fWorkTotal, true);
    fHost.SearchFirstPanel(QStringLiteral("Processing..."));

    const int threadCount =
        request.DebugMode ? 1 : (request.ThreadCount > 0 ? request.ThreadCount : UsableCpuCount());
    fLoadStage = std::make_unique<TLoadStage>();
    fLoadStage->FileList = &fFileList;
    fLoadStage->PictureObjects = &fPictureObjects;
    fLoadStage->Parameters = fCompareParameters.LoadParameters();
    fLoadStage->Priority = request.Priority;
    fPixelBuffer.Reset();
    // One store for every compare bitmap: each load thread copies its picture into its slot and
    // the picture shows the slot from then on. The device reads the slots in place; on the CPU
    // path a store larger than a share of the memory is a file the system pages, so that a
    // million pictures need not fit in memory. Without a store the pictures keep their own.
    const uint64_t storeSize = static_cast<uint64_t>(fWorkTotal) *
                               static_cast<uint64_t>(std::max(fCompareParameters.ResampleX, 0)) *
                               static_cast<uint64_t>(std::max(fCompareParameters.ResampleY, 0)) * 4;
    const uint64_t toFileFrom = request.BitmapsToFileFrom >= 0
                                    ? static_cast<uint64_t>(request.BitmapsToFileFrom)
                                    : PhysicalMemoryBytes() / 4;
    if (!fUseOpenCL && storeSize > 0 && storeSize >= toFileFrom) {
        const QString folder = QFileInfo(CacheFileOf(request)).absolutePath();
        if (QDir().mkpath(folder))
            fPixelBuffer = MapScratchBlock(storeSize, QFile::encodeName(folder).toStdString());
    }
    if (!fPixelBuffer)
        fPixelBuffer = AllocateLargeBlock(storeSize);
    if (!fPixelBuffer && fUseOpenCL) {
        fUseOpenCL = false;
        fHost.SearchNotice(QStringLiteral("Not enough memory for the OpenCL pixel buffer (%1); "
                                          "comparing on the CPU instead.")
                               .arg(FormatByteSize(static_cast<int64_t>(storeSize)).trimmed()));
    }
    fLoadStage->UseOpenCL = fUseOpenCL;
    fLoadStage->PixelBuffer = fPixelBuffer.Data();
    TSliceRange share{0, fWorkTotal};
    if (request.Spread) {
        // The store keeps every slot; only this process's share is written, so only its pages
        // are ever resident.
        share = request.Spread->LoadShare(fWorkTotal);
        fLoadStage->LoadFrom = share.Begin;
        fLoadStage->LoadTo = share.End;
        fWorkTotal = share.Size();
        fHost.SearchWorkLeft(fWorkTotal, true);
    }
    fTotalBytes = 0;
    for (int64_t k = share.Begin; k < share.End; ++k)
        fTotalBytes += FileSizeByName(fFileList[static_cast<size_t>(k)]);

    TDecoderPoolOptions decoders = request.Decoders;
    decoders.Helpers = threadCount;
    decoders.Priority = request.Priority;
    fDecoders = std::make_unique<TDecoderPool>(decoders);
    std::string error;
    if (!fDecoders->Start(&error))
        throw std::runtime_error(error);
    fLoadStage->Decoders = fDecoders.get();
    fCache.reset();
    if (request.UseCache) {
        fCache = std::make_unique<TPictureCache>(
            CacheFileOf(request), PictureCacheSettingsKey(fCompareParameters.LoadParameters()));
        if (fCache->Usable())
            fLoadStage->Cache = fCache.get();
    }

    TLoadThreadParameters parameters;
    parameters.ThreadNumber = 0;
    parameters.Step = threadCount;
    // Thread 0's reports are read from the stage in the wait loop below: no event crosses threads.
    parameters.TargetHandle = nullptr;
    parameters.DebugMode = request.DebugMode;
    parameters.DebugFileName = request.DebugMode ? request.DebugCrashFile : std::string();
    parameters.ReportProgressInterval = 250;
    fReportsShown = 0;
    fLoadThreads = StartLoadThreads(*fLoadStage, threadCount, parameters);

    TWaitSteps steps;
    do {
        fHost.SearchWait(steps.Next());
        if (fAbortRequested) {
            TerminateLoadThreads();
            return;
        }
        ShowLoadReport();
        UpdateLoadProgressInfo();
    } while (fLoadStage->RunningLoadThreads.load() != 0);

    fHost.SearchPercent(100);
    fHost.SearchWorkLeft(0, true);
    ReportProgress(TSearchStage::Load, fWorkTotal, fWorkTotal);
    TerminateLoadThreads();
    if (fCache) {
        // Written now, so a crash in the compare stage keeps this search's entries.
        fCache->Flush();
        fCacheHits = fCache->Hits();
        fCacheMisses = fCache->Misses();
        // Once, whether the cache was bypassed from the start or gave up during the stage.
        if (const QString problem = fCache->Problem(); !problem.isEmpty())
            fHost.SearchNotice(problem);
    }
    if (request.Spread) {
        std::lock_guard<std::mutex> lock(fLoadStage->LoadLock);
        request.Spread->GatherLoad(fPictureObjects, fLoadStage->Problems, fCacheHits, fCacheMisses);
    }
    ReportDecodeProblems(request);
}

void TSearch::ReportDecodeProblems(const TSearchRequest& request) {
    std::vector<TDecodeProblem> problems;
    {
        std::lock_guard<std::mutex> lock(fLoadStage->LoadLock);
        problems = fLoadStage->Problems;
    }
    std::sort(problems.begin(), problems.end(),
              [](const TDecodeProblem& a, const TDecodeProblem& b) { return a.Index < b.Index; });
    fProblemsReported = true;
    fDecodeProblems.clear();
    fProblems.clear();
    for (const TDecodeProblem& problem : problems) {
        if (problem.Index < 0 || problem.Index >= static_cast<int64_t>(fFileList.size()))
            continue;
        TSearchDecodeProblem entry{fFileList[static_cast<size_t>(problem.Index)], problem.Outcome,
                                   problem.Reason};
        if (entry.Reason.empty())
            entry.Reason = UnreadableText(problem.Outcome);
        if (IsDecodeProblem(problem.Outcome))
            fDecodeProblems.push_back(entry);
        fProblems.push_back(std::move(entry));
    }

    QByteArray log;
    for (const TSearchDecodeProblem& problem : fProblems) {
        const QByteArray path = PathForPeople(problem.Path).toUtf8();
        log += path + '\t' + QByteArray::fromStdString(problem.Reason) + '\n';
        // Standard error names only what took a decoder down; damaged files are the log's.
        if (request.DecodeProblemsToStandardError && IsDecodeProblem(problem.Outcome)) {
            std::fprintf(stderr, "%s: could not be decoded safely (%s): %s\n",
                         program_invocation_short_name, problem.Reason.c_str(), path.constData());
        }
    }
    if (request.DecodeProblemsToStandardError)
        std::fflush(stderr);
    if (request.DecodeProblemsLog.empty())
        return;
    if (fProblems.empty()) {
        ::unlink(request.DecodeProblemsLog.c_str());
        return;
    }
    // A log that cannot be written costs only the log: the search goes on.
    (void)WriteFileAtomicallyNative(QByteArray::fromStdString(request.DecodeProblemsLog), log);
}

bool TSearch::RunStage2(const TSearchRequest& request) {
    fHost.SearchStatus(QStringLiteral("Stage 2 of 2 - Comparing pictures..."));
    fHost.SearchPercent(0);
    fWorkTotal = 0;
    fProcessingStart = QDateTime::currentDateTime();
    fPairCount = TCompareJob::OrderedPairsOf(fPictureObjects.size(), fCollectionFrom);
    fHost.SearchWorkLeft(fPairCount, true);

    fCompareCounters = std::make_unique<TCompareCounters>();
    TCompareJob job;
    job.PictureObjects = fPictureObjects;
    job.Parameters = fCompareParameters;
    job.Counters = fCompareCounters.get();
    job.Matches = &fMatches;
    job.CollectionFrom = fCollectionFrom;
    job.ThreadCount = request.ThreadCount > 0 ? request.ThreadCount : UsableCpuCount();
    job.IdlePriority = true;
    job.Priority = request.Priority;
    if (request.Spread)
        return RunSpreadCompare(request, job);
    if (fUseOpenCL && fPixelBuffer) {
        StartOpenCLCompare(request, job);
    } else {
        fCompareEngine = CreateFastCompareEngine();
        fCompareEngine->Start(job);
    }

    const auto passNotices = [this] {
        if (fOpenCLEngine) {
            for (const std::string& notice : fOpenCLEngine->TakeNotices())
                fHost.SearchNotice(QString::fromStdString(notice));
        }
    };
    TWaitSteps steps;
    do {
        fHost.SearchWait(steps.Next());
        if (fAbortRequested)
            return false; // Run ends the workers and frees the pictures
        passNotices();
        UpdateCompareProgressInfo();
    } while (fCompareCounters->RunningCompareThreads.load() != 0);
    passNotices();
    if (fOpenCLEngine) {
        fOpenCLEngine->Wait();
        // Reported once; the run took its matches back, so nothing half done is grouped.
        if (!fOpenCLEngine->Error().empty())
            throw std::runtime_error("The compare stage on the OpenCL device failed: " +
                                     fOpenCLEngine->Error());
    }

    fHost.SearchPercent(100);
    fHost.SearchWorkLeft(0, true);
    ReportProgress(TSearchStage::Compare, fPairCount, fPairCount);
    fHost.SearchPumpEvents();
    TerminateCompareThreads();
    // Pairs accepted without a count (on the device, or in a way the scan did not count) are
    // counted here from the bitmaps still loaded, so every engine gives the same scores.
    const int threads = job.ThreadCount;
    const TWorkPriority priority = request.Priority;
    if (!WaitForWorker([this, threads, priority] {
            LowerThreadPriority(priority);
            CountUncountedPairs(fMatches, fPictureObjects, fFileList, fCompareParameters, threads,
                                &fAbortRequested);
        }))
        return false; // Run frees the pictures
    FreePictureObjects(fPictureObjects);
    fPixelBuffer.Reset();
    return true;
}

bool TSearch::WaitForWorker(const std::function<void()>& body) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            body();
        } catch (...) {
            // A failure costs only what the step adds (scores, identical-file marks).
        }
        done.store(true);
    });
    TWaitSteps steps;
    while (!done.load())
        fHost.SearchWait(steps.Next());
    worker.join();
    return !fAbortRequested;
}

// This process's blocks of a compare spread over processes; the leader gathers every pair,
// already counted.
bool TSearch::RunSpreadCompare(const TSearchRequest& request, const TCompareJob& job) {
    std::atomic<int64_t> done{0};
    std::atomic<bool> finished{false};
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            LowerThreadPriority(request.Priority);
            if (!request.Spread->Compare(fPictureObjects, job, fFileList, fMatches, fAbortRequested,
                                         done))
                fAbortRequested = true;
        } catch (...) {
            failure = std::current_exception();
        }
        finished.store(true);
    });
    // The processes' blocks are of one size within a slice, so this process's part done
    // stands for the whole job's.
    const int64_t own = std::max<int64_t>(
        1, request.Spread->OwnPairs(static_cast<int64_t>(fPictureObjects.size()), fCollectionFrom));
    TWaitSteps steps;
    while (!finished.load()) {
        fHost.SearchWait(steps.Next());
        const long double part =
            std::min<long double>(1, static_cast<long double>(done.load()) / own);
        ReportProgress(TSearchStage::Compare, static_cast<int64_t>(part * fPairCount), fPairCount);
    }
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
    if (fAbortRequested)
        return false;
    fHost.SearchPercent(100);
    fHost.SearchWorkLeft(0, true);
    ReportProgress(TSearchStage::Compare, fPairCount, fPairCount);
    FreePictureObjects(fPictureObjects);
    fPixelBuffer.Reset();
    return true;
}

void TSearch::StartOpenCLCompare(const TSearchRequest& request, TCompareJob& job) {
    // Read now, so a choice changed while the pictures loaded still counts.
    const TOpenCLChoice choice =
        request.TakeOpenCLChoice ? request.TakeOpenCLChoice() : request.OpenCL;
    TOpenCLDevice device;
    if (choice.Platform < 0 || choice.Device < 0 ||
        !ChooseOpenCLDevice(choice.Platform, choice.Device, &device))
        throw std::runtime_error("No OpenCL device is selected.");
    fHost.SearchStatus(QStringLiteral("Stage 2 of 2 - Comparing pictures using OpenCL device ") +
                       QString::fromLocal8Bit(TrimDeviceName(device.Name)) + QStringLiteral("..."));
    TOpenCLCompareOptions options;
    options.Device = device.Id;
    options.Mode = choice.LowMemory ? TOpenCLMode::Chunks : TOpenCLMode::FullMatrix;
    options.PixelBuffer = fPixelBuffer.Data();
    options.PixelBufferSize = fPixelBuffer.Size();
    if (request.AdjustOpenCL)
        request.AdjustOpenCL(options);
    auto engine = std::make_unique<TOpenCLCompareEngine>(options);
    fOpenCLEngine = engine.get();
    fCompareEngine = std::move(engine);
    fCompareEngine->Start(job);
}

void TSearch::FinishSearch(const TSearchRequest& request) {
    fHost.MatchGroupsCreating();
    if (request.Decisions) {
        // Pairs a person held apart never join a group; the files of the pairs are hashed on a
        // worker (from the memo while unchanged), so the window stays live.
        const TDecisionSet decisions = request.Decisions->All();
        if (!decisions.empty()) {
            int64_t hidden = 0;
            if (!WaitForWorker([&] {
                    hidden =
                        ApplyDecisions(fMatches, decisions, *request.Decisions, &fAbortRequested);
                }))
                return;
            fHiddenPairs = std::max<int64_t>(hidden, 0);
        }
    }
    TGroupPairs pairs;
    std::vector<TMatchGroup> groups =
        GroupMatchesList(fMatches, fCompareParameters.Match.NoChaining, fFileList,
                         request.KeepGroupPairs ? &pairs : nullptr);
    // Read on a worker, so the window stays live while large files are hashed; a stop leaves
    // the rest unmarked and the hand-over below ends at once.
    WaitForWorker([&groups, this] { MarkIdenticalFiles(groups, &fAbortRequested); });
    HandOverMatchGroups(groups, fHost, request.KeepGroupPairs ? &pairs : nullptr);
    const QString text =
        QStringLiteral("Search completed in ") +
        FormatDuration(WholeSecondsBetween(fTotalProcessingStart, QDateTime::currentDateTime())) +
        (fCompareParameters.Quick ? QStringLiteral(" (quick scan)") : QString()) +
        QStringLiteral(".") + DecodeProblemsText(static_cast<int64_t>(fDecodeProblems.size())) +
        HiddenPairsText(fHiddenPairs);
    fHost.SearchStatus(text);
    fHost.SearchFirstPanel(text);
    fHost.SearchEstimatedTime(FormatDuration(0));
    fHost.SearchPercent(100);
}

void TSearch::TerminateLoadThreads() {
    qvx::TerminateLoadThreads(fLoadThreads);
    fDecoders.reset(); // no helper outlives its load stage
}

void TSearch::TerminateCompareThreads() {
    if (fCompareEngine) {
        fCompareEngine->Terminate();
        fCompareEngine.reset();
    }
    fOpenCLEngine = nullptr;
}

// --- progress --------------------------------------------------------------------------------

void TSearch::ReportProgress(TSearchStage stage, int64_t done, int64_t total) {
    TSearchProgress progress;
    progress.Stage = stage;
    progress.Done = done;
    progress.Total = total;
    if (stage == TSearchStage::Load || stage == TSearchStage::Compare)
        progress.ElapsedSeconds =
            static_cast<double>(fProcessingStart.msecsTo(QDateTime::currentDateTime())) / 1000.0;
    fHost.SearchProgress(progress);
}

void TSearch::UpdateLoadProgressInfo() {
    if (!fLoadStage)
        return;
    const double elapsed = DaysBetween(fProcessingStart, QDateTime::currentDateTime());
    int64_t loaded = 0;
    {
        std::lock_guard<std::mutex> lock(fLoadStage->LoadLock);
        loaded = fLoadStage->LoadedBytes;
    }
    const double total =
        elapsed * static_cast<double>(fTotalBytes) / static_cast<double>(loaded + 1);
    fHost.SearchEstimatedTime(RemainingTimeText(total, elapsed));
    const int64_t done = fLoadStage->DoneCount.load();
    ReportProgress(TSearchStage::Load, done, fWorkTotal);
    if (fTotalBytes == 0)
        return; // nothing to measure against; the next refresh tries again
    const double percent = std::trunc(static_cast<double>(loaded) / fTotalBytes * 100.0);
    if (percent != 100.0)
        fHost.SearchPercent(static_cast<int>(percent));
    fHost.SearchWorkLeft(fWorkTotal - done, true);
}

void TSearch::UpdateCompareProgressInfo() {
    if (!fCompareCounters)
        return;
    const int64_t done = fCompareCounters->DoneCount.load(std::memory_order_relaxed);
    const double elapsed = DaysBetween(fProcessingStart, QDateTime::currentDateTime());
    if (fOpenCLEngine) {
        // The device works through the columns of the matrix: work left counts them.
        const auto n = static_cast<int64_t>(fPictureObjects.size());
        const int64_t columns = fOpenCLEngine->ColumnsDone();
        const double total = elapsed * static_cast<double>(n) / static_cast<double>(columns + 1);
        fHost.SearchEstimatedTime(RemainingTimeText(total, elapsed));
        ReportProgress(TSearchStage::Compare, done, fPairCount);
        if (n == 0)
            return;
        const double percent = std::trunc(static_cast<double>(columns) / n * 100.0);
        if (percent != 100.0)
            fHost.SearchPercent(static_cast<int>(percent));
        fHost.SearchWorkLeft(n - columns, true);
        return;
    }
    const double total = elapsed * static_cast<double>(fPairCount) / static_cast<double>(done + 1);
    fHost.SearchEstimatedTime(RemainingTimeText(total, elapsed));
    ReportProgress(TSearchStage::Compare, done, fPairCount);
    if (fPairCount == 0)
        return;
    const double percent = std::trunc(static_cast<double>(done) / fPairCount * 100.0);
    if (percent != 100.0)
        fHost.SearchPercent(static_cast<int>(percent));
    fHost.SearchWorkLeft(fPairCount - done, true);
}

void TSearch::ShowLoadReport() {
    std::string fileName;
    {
        std::lock_guard<std::mutex> lock(fLoadStage->LoadLock);
        if (fLoadStage->Reports == fReportsShown)
            return;
        fReportsShown = fLoadStage->Reports;
        fileName = fLoadStage->ReportedFile;
    }
    // Only while the stage runs: a late report would overwrite the next status.
    if (!fLoadThreads.empty() && !fAbortRequested)
        fHost.SearchStatus(QStringLiteral("Stage 1 of 2 - Loading: ") +
                           QString::fromUtf8(fileName));
}

// Benchmarks read the time of each phase (environment variable QUORVEX_STAGE_TIMES).
void TSearch::NotePhase(const char* name) {
    const int64_t now = NowTicks();
    fPhaseTimes.append(QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(now - fPhaseStart));
    fPhaseStart = now;
}

} // namespace qvx

#pragma once
/// One search from the walk to the match groups, with no window attached: the count pass, the
/// list pass, the load stage, the compare stage and the grouping, run on the caller's thread
/// while worker threads do the heavy work. What a person sees or answers goes through a host:
/// the main window, its unattended run and the command-line program each implement one.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "compare/matchlist.h"
#include "picture/cvtypes.h"
#include "picture/decoding/decoderpool.h"
#include "picture/picturecache.h"
#include "picture/picturetable.h"
#include "platform/system.h"

namespace qvx {

class TCompareEngine;
class TDecisionStore;
class TSearchSpread;
class TOpenCLCompareEngine;
class TFilesProcess;
class TLoadThread;
struct TCompareCounters;
struct TCompareJob;
struct TLoadStage;
struct TOpenCLCompareOptions;

/// Above this many pictures a search asks before it goes on.
inline constexpr int64_t ManyPicturesLimit = 25000;

enum class TSearchStage { Count, List, Load, Compare, Groups };

/// Numbers behind the progress texts, for hosts that draw their own progress.
struct TSearchProgress {
    TSearchStage Stage = TSearchStage::Count;
    int64_t Done = 0;  ///< files seen (walks), pictures loaded, comparisons made
    int64_t Total = 0; ///< 0 while unknown (the count pass)
    double ElapsedSeconds = 0;
};

/// What a search needs from whoever runs it. Every call comes on the thread that called
/// TSearch::Run.
class TSearchHost : public TMatchGroupReceiver {
public:
    /// The status line ("Counting pictures...", "Stage 1 of 2 - Loading pictures...", ...).
    virtual void SearchStatus(const QString& text) = 0;
    /// The window's first status-bar panel ("Processing...", "Search aborted.", ...).
    virtual void SearchFirstPanel(const QString& text) { (void)text; }
    /// The walks found count pictures so far; final after the count pass.
    virtual void SearchPicturesFound(int64_t count, bool final) { (void)count, (void) final; }
    /// Work left; shown at once when final (otherwise at the next event pump).
    virtual void SearchWorkLeft(int64_t left, bool final) { (void)left, (void) final; }
    virtual void SearchEstimatedTime(const QString& text) { (void)text; }
    /// 0 to 100.
    virtual void SearchPercent(int percent) { (void)percent; }
    /// Called at every refresh of a stage (about 30 times a second) and after each walk.
    virtual void SearchProgress(const TSearchProgress& progress) { (void)progress; }
    /// More than ManyPicturesLimit pictures were counted: go on?
    virtual bool SearchContinueWithManyPictures(int64_t count) = 0;
    /// Lets the host handle what is pending (clicks, paints, signals) during a walk; a host
    /// stops the search from here or from SearchWait with TSearch::RequestStop.
    virtual void SearchPumpEvents() {}
    /// One poll interval of a stage's wait loop; the host keeps handling its events meanwhile.
    virtual void SearchWait(int milliseconds);
    /// An error that ended the search.
    virtual void SearchError(const QString& text) = 0;
    /// Something a person should know that did not end the search (a cache that is bypassed).
    virtual void SearchNotice(const QString& text) { (void)text; }
};

/// The OpenCL device of a compare stage, by its positions in the settings dialog's lists.
struct TOpenCLChoice {
    int Platform = -1; ///< position in the platform list; -1: none selected
    int Device = -1;   ///< 0: the platform's device with the highest clock; k: its device k - 1
    bool LowMemory = false; ///< compare in chunks instead of the full matrix
};

struct TSearchRequest {
    std::string Folder; ///< native path; empty: every fixed disk
    /// The collection the new pictures (those under Folder) are checked against: pairs form
    /// among the new pictures and between them and the collection, never within it. A file
    /// reached both ways is new. Native paths; empty: a plain search.
    std::vector<std::string> CollectionFolders;
    QStringList Extensions; ///< ".JPG" and so on
    TCompareParameters Parameters;
    /// When set, asked for the compare options once the walks are over (instead of Parameters).
    std::function<TCompareParameters()> TakeParameters;
    bool UseOpenCL = false;
    TOpenCLChoice OpenCL;
    /// When set, asked for the device when the compare stage starts (instead of OpenCL).
    std::function<TOpenCLChoice()> TakeOpenCLChoice;
    std::function<void(TOpenCLCompareOptions&)> AdjustOpenCL; ///< tests only
    int ThreadCount = 0;                                      ///< 0: one per usable CPU
    bool DebugMode = false; ///< one load thread that keeps a crash file
    std::string DebugCrashFile;
    bool NoCountWarning = false;
    /// How pictures are decoded; the helper count and priority follow the load threads.
    TDecoderPoolOptions Decoders;
    /// Load threads, decoder helpers and compare threads run at this priority.
    TWorkPriority Priority = TWorkPriority::Idle;
    /// Rewritten after each load stage (or at a stop during it) with every file that could not be
    /// read, and removed when there were none; empty: no log.
    std::string DecodeProblemsLog;
    /// Each picture that could not be decoded safely is also named on standard error
    /// (unattended runs).
    bool DecodeProblemsToStandardError = false;
    /// The compare-bitmap cache: used unless off; pruned to the limit after the search.
    bool UseCache = false;
    int64_t CacheSizeLimitBytes = int64_t{2048} << 20;
    std::string CacheFile; ///< native path; empty: PictureCacheFileName()
    /// The compare bitmaps of the CPU path from this many bytes on live in a file the system
    /// pages (in the cache file's folder) rather than in memory; -1: a quarter of the memory.
    int64_t BitmapsToFileFrom = -1;
    /// Pairs these decisions hold apart are left out before grouping; null: none applied.
    TDecisionStore* Decisions = nullptr;
    /// Hand each group over with its pairs (AddMatchGroupWithPairs), for a view that rebuilds
    /// groups later.
    bool KeepGroupPairs = false;
    /// The search is one of several processes running it together (search/searchspread.h):
    /// only the leader walks and groups, each loads its share, the compare runs round a ring
    /// on the CPU. Null: a search of its own.
    TSearchSpread* Spread = nullptr;
};

/// A listed file of the last search that could not be read, and why.
struct TSearchDecodeProblem {
    std::string Path; ///< native path
    TDecodeOutcome Outcome = TDecodeOutcome::Crashed;
    std::string Reason; ///< for people, as "Decoding problems.log" has it
};

enum class TSearchOutcome {
    Completed,  ///< the groups were handed over
    NoPictures, ///< "No pictures found."
    Aborted,
    Failed, ///< an error ended it; the host was told
};

class TSearch {
public:
    TSearch(TSearchHost& host, TMatchesListHolder& matches);
    ~TSearch(); ///< ends any thread still running
    TSearch(const TSearch&) = delete;
    TSearch& operator=(const TSearch&) = delete;

    /// Runs one search to its end on the calling thread; fills FileList, CompareParameters and
    /// UseOpenCL on the way. A second call while one runs returns Failed at once.
    TSearchOutcome Run(const TSearchRequest& request);
    bool Running() const { return fRunning; }

    /// Asks the running search to stop (Stop, closing the window, an interrupt): it ends its
    /// workers, frees its pictures and returns Aborted at its next check, within one wait of
    /// the host. Any thread; cleared when the next search starts.
    void RequestStop() { fAbortRequested.store(true); }
    bool AbortRequested() const { return fAbortRequested.load(); }

    /// Ends the load or compare workers (safe at any time, also from a host callback).
    void TerminateLoadThreads();
    void TerminateCompareThreads();

    /// Native paths of the listed pictures of the last search, in walk order: the new pictures,
    /// then those of the collection.
    const std::vector<std::string>& FileList() const { return fFileList; }
    /// Where the collection starts in FileList; -1 when the last search had none.
    int64_t CollectionFrom() const { return fCollectionFrom; }
    /// The snapshot of the search options the last search ran with.
    const TCompareParameters& CompareParameters() const { return fCompareParameters; }
    /// Whether the last search compared on an OpenCL device.
    bool UseOpenCL() const { return fUseOpenCL; }
    /// The picture table; empty once a search has ended, however it ended.
    const TPictureObjects& PictureObjects() const { return fPictureObjects; }

    /// Pictures counted or listed so far.
    int64_t FileCount() const { return fFileCount; }
    /// "count 3, list 2, load 4499, ..." milliseconds of each finished phase.
    const QStringList& PhaseTimes() const { return fPhaseTimes; }
    /// The pictures of the last load stage that could not be decoded safely, in list order.
    const std::vector<TSearchDecodeProblem>& DecodeProblems() const { return fDecodeProblems; }
    /// Every listed file of the last search that could not be read (damaged, not a picture,
    /// gone, or not decoded safely), in list order; also those found before a stop.
    const std::vector<TSearchDecodeProblem>& Problems() const { return fProblems; }
    /// Pictures of the last load stage taken from the cache, and looked up in vain.
    int64_t CacheHits() const { return fCacheHits; }
    /// Distinct pairs of the last search that stored decisions kept out of its groups.
    int64_t HiddenPairs() const { return fHiddenPairs; }
    int64_t CacheMisses() const { return fCacheMisses; }

private:
    bool CountPass(const TSearchRequest& request);
    void ListPass(const TSearchRequest& request);
    void Walk(const TSearchRequest& request, bool listing);
    void WalkFolder(const TSearchRequest& request, const std::string& folder, bool listing,
                    bool collection);
    void ProcessFileListLoadAll(const TSearchRequest& request);
    void RunStage1(const TSearchRequest& request);
    bool RunStage2(const TSearchRequest& request);
    void StartOpenCLCompare(const TSearchRequest& request, TCompareJob& job);
    void FinishSearch(const TSearchRequest& request);
    bool RunSpreadCompare(const TSearchRequest& request, const TCompareJob& job);
    // Runs body on a thread of its own while the host keeps handling its events; false when a
    // stop was requested (body sees it through fAbortRequested).
    bool WaitForWorker(const std::function<void()>& body);
    void ReportDecodeProblems(const TSearchRequest& request);
    void UpdateLoadProgressInfo();
    void UpdateCompareProgressInfo();
    void PumpDuringWalk();
    void NotePhase(const char* name);
    void ReportProgress(TSearchStage stage, int64_t done, int64_t total);
    void ShowLoadReport();
    void EndWorkers();

    TSearchHost& fHost;
    TMatchesListHolder& fMatches;
    bool fRunning = false;
    // The state of one search: read by its worker threads, so it lives as long as the search.
    std::atomic<bool> fAbortRequested{false};
    std::vector<std::string> fFileList;
    int64_t fCollectionFrom = -1;
    int64_t fNewCount = 0;                           ///< new pictures counted or listed
    std::unordered_set<std::string> fNewPaths;       ///< with a collection: the new pictures
    std::unordered_set<std::string> fCollectionSeen; ///< collection pictures walked twice
    TCompareParameters fCompareParameters;
    bool fUseOpenCL = false;
    TPictureObjects fPictureObjects;
    int64_t fFileCount = 0;
    int64_t fWorkTotal = 0;
    int64_t fTotalBytes = 0;
    int64_t fPairCount = 0;
    int64_t fWalkTicks = 0;
    TSearchStage fWalkStage = TSearchStage::Count;
    int64_t fPhaseStart = 0;
    QDateTime fProcessingStart;
    QDateTime fTotalProcessingStart;
    QStringList fPhaseTimes;
    std::unique_ptr<TLoadStage> fLoadStage;
    uint64_t fReportsShown = 0; ///< of the stage's Reports
    std::unique_ptr<TDecoderPool> fDecoders;
    std::unique_ptr<TPictureCache> fCache;
    int64_t fCacheHits = 0;
    int64_t fCacheMisses = 0;
    int64_t fHiddenPairs = 0;
    std::vector<TSearchDecodeProblem> fDecodeProblems;
    std::vector<TSearchDecodeProblem> fProblems;
    bool fProblemsReported = false; ///< this search's load stage has been reported
    std::vector<std::unique_ptr<TLoadThread>> fLoadThreads;
    std::unique_ptr<TCompareCounters> fCompareCounters;
    std::unique_ptr<TCompareEngine> fCompareEngine;
    TOpenCLCompareEngine* fOpenCLEngine = nullptr; ///< fCompareEngine when it is the OpenCL one
    TLargeBlock fPixelBuffer; ///< the compare bitmaps' slots for an OpenCL compare
};

} // namespace qvx

// One search without a window, for servers, NAS boxes and scripts (quorvex-cli, and each process
// of quorvex-mpi). Results go to XML, JSON or CSV files; progress and messages go to standard
// error.

#include "app/clirun.h"

#include "app/cliarguments.h"
#include "app/clicompare.h"
#include "app/clikeep.h"
#include "compare/decisions.h"
#include "compare/openclbinding.h"
#include "picture/decoding/decoderpool.h"
#include "picture/freeimagebinding.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "results/commandactions.h"
#include "results/resultsexport.h"
#include "results/xmlexport.h"
#include "search/progresstext.h"
#include "search/search.h"
#include "search/searchrequest.h"
#include "search/searchspread.h"
#include "settings/inifile.h"
#include "settings/presets.h"
#include "settings/searchoptions.h"
#include "settings/settingsstore.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace qvx {
namespace {

// This status is returned after the search or the actions when gInterrupted is set, and the
// handler also uses it to exit on a second signal.
constexpr int ExitInterrupted = 130;

// RunCliSearch copies the program in before Run starts. Follower, PrintLine, the error lines and
// the help text all read it.
TCliProgram gProgram;

// The signal handler writes this flag and ordinary code only polls it, so it is atomic. The host's
// abort check, PassInterrupt, the action log's Stop and the checks after the search all poll it.
std::atomic<bool> gInterrupted{false};

// exchange returns the old value. The first signal only sets the flag and returns. A second one
// finds the flag already set and ends the process at once with _exit, which skips destructors and
// writes no output files.
extern "C" void OnInterrupt(int) {
    // The search sees it at its next wait; a second Ctrl-C does not wait.
    if (gInterrupted.exchange(true))
        ::_exit(ExitInterrupted);
}

// SIGINT and SIGTERM share one handler, so either counts toward the second-signal exit.
void InstallInterruptHandlers() {
    // Value-initialised, so sa_flags stays zero and only the handler and mask are set below.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// A process of several searching together other than the leader: the leader speaks for all.
bool Follower() {
    // A plain quorvex-cli run has no Spread and is never a follower.
    return gProgram.Spread && !gProgram.Spread->Leader();
}

// Each line is flushed at once, so messages keep their order relative to the bar that
// SearchProgress redraws on the same stream.
void PrintLine(const QString& text) {
    if (Follower())
        return;
    const QByteArray bytes = text.toUtf8();
    std::fprintf(stderr, "%s\n", bytes.constData());
    std::fflush(stderr);
}

// ProgressText pads this label to ten characters. A value outside the switch gives an empty label.
const char* StageName(TSearchStage stage) {
    switch (stage) {
    case TSearchStage::Count:
        return "Counting";
    case TSearchStage::List:
        return "Listing";
    case TSearchStage::Load:
        return "Loading";
    case TSearchStage::Compare:
        return "Comparing";
    case TSearchStage::Groups:
        return "Grouping";
    }
    return "";
}

// Progress on standard error: a bar redrawn in place on a terminal, plain lines now and then
// otherwise, nothing with --quiet. Collects the groups.
class TCliHost final : public TSearchHost {
public:
    // Quiet prints no progress. Lines prints changed statuses and a progress line at most every
    // five seconds. Bar redraws a single line at most every 100 ms.
    enum class TStyle { Quiet, Lines, Bar };
    explicit TCliHost(TStyle style) : fStyle(style) {}

    // This holds every group in the order the search reports them. The XML, JSON and CSV writers
    // and the file actions read it after the search ends.
    TXmlGroups Groups;

    // Only the line style prints, and a status equal to the previous one is dropped.
    void SearchStatus(const QString& text) override {
        if (fStyle == TStyle::Lines && text != fLastStatus)
            PrintLine(text);
        fLastStatus = text;
    }
    // Returning false declines to go on with this many pictures. EndBar first moves past the bar
    // so the message starts on a line of its own.
    bool SearchContinueWithManyPictures(int64_t count) override {
        EndBar();
        PrintLine(QStringLiteral("More than %1 pictures found (%2). Add --nocountwarning to "
                                 "search them all the same.")
                      .arg(ManyPicturesLimit)
                      .arg(count));
        return false;
    }
    // PrintLine is silent for a follower, so a follower writes its own line, naming the program
    // and its rank. A single process or the leader prints the plain text.
    void SearchError(const QString& text) override {
        EndBar();
        if (Follower()) {
            // The job ends over it; say which process failed.
            const QByteArray bytes = text.toUtf8();
            std::fprintf(stderr, "%s (process %d): %s\n", gProgram.Name, gProgram.Spread->Rank(),
                         bytes.constData());
            std::fflush(stderr);
        }
        PrintLine(text);
    }
    void SearchNotice(const QString& text) override {
        EndBar();
        PrintLine(text);
    }
    // Redraws are throttled. Example: in bar style, same stage, not finished, 40 ms after the last
    // draw, the call returns; at 100 ms it draws. A stage change always draws. A finished state
    // draws once, until the stage changes again.
    void SearchProgress(const TSearchProgress& progress) override {
        if (fStyle == TStyle::Quiet)
            return;
        const auto now = std::chrono::steady_clock::now();
        const bool stageChanged = progress.Stage != fStage;
        const auto interval =
            fStyle == TStyle::Bar ? std::chrono::milliseconds(100) : std::chrono::seconds(5);
        // With an unknown total (0), progress never counts as finished.
        const bool finished = progress.Total > 0 && progress.Done >= progress.Total;
        if (!stageChanged && !finished && now - fLastPrint < interval)
            return;
        if (!stageChanged && finished && fFinishedShown)
            return;
        fFinishedShown = finished;
        fStage = progress.Stage;
        // These are updated before the line-style skip below, so a skipped Count or List call
        // still restarts the five-second interval.
        fLastPrint = now;
        if (fStyle == TStyle::Lines && !finished &&
            (progress.Stage == TSearchStage::Count || progress.Stage == TSearchStage::List))
            return; // the walks are quick; their status lines say enough
        const QString line = ProgressText(progress);
        if (fStyle == TStyle::Bar) {
            const QByteArray bytes = line.toUtf8();
            // The carriage return and the erase-line sequence overwrite the previous bar in place,
            // so a shorter line leaves no tail. No newline is written; fBarShown tells EndBar to
            // write one before any other message.
            std::fprintf(stderr, "\r\033[K%s", bytes.constData());
            std::fflush(stderr);
            fBarShown = true;
        } else {
            PrintLine(line);
        }
    }
    // A new empty group is appended first, and then each member's name, size, Via, Differing and
    // IdenticalFile are copied into it.
    void AddMatchGroupToList(const TMatchGroup& group) override {
        std::vector<TXmlPicture>& out = Groups.emplace_back();
        for (const TMatch& member : group)
            out.push_back({member.FileName, member.Dimensions.Width, member.Dimensions.Height,
                           member.Via, member.Differing, member.IdenticalFile});
    }
    bool MatchGroupsAbortRequested() override { return gInterrupted.load(); }
    // This is the wait where an interrupt reaches the search. The flag is checked after the base
    // wait returns.
    void SearchWait(int milliseconds) override {
        TSearchHost::SearchWait(milliseconds);
        PassInterrupt();
    }
    // The base is not called here; it only passes an interrupt on.
    void SearchPumpEvents() override { PassInterrupt(); }
    // Set only while the TSearch in Run exists, and cleared before that search is destroyed, so
    // PassInterrupt never reaches a search that is gone.
    TSearch* Search = nullptr; ///< the search an interrupt stops

    // This is public because Run calls it after the search, before its final messages.
    void EndBar() {
        if (fBarShown) {
            std::fprintf(stderr, "\n");
            std::fflush(stderr);
            fBarShown = false;
        }
    }

private:
    // RequestStop is repeated on every wait after an interrupt, until the search returns.
    void PassInterrupt() {
        if (Search && gInterrupted.load())
            Search->RequestStop();
    }
    // Example: Load with Done 300 of 1200 after 6 s gives fraction 0.25 and 6 '#' then 18 '-'. The
    // rate is 50.0/s, shown with one decimal because it is below 100. The time left is ceil(900 /
    // 50) = 18 s, passed to FormatDuration.
    static QString ProgressText(const TSearchProgress& p) {
        QString text = QString::fromLatin1(StageName(p.Stage)).leftJustified(10);
        if (p.Total > 0) {
            // The cap at 1 keeps filled at most 24 when Done exceeds Total, so the dash count
            // never goes negative.
            const double fraction = std::min(1.0, static_cast<double>(p.Done) / p.Total);
            const int filled = static_cast<int>(fraction * 24);
            text +=
                QStringLiteral("[%1%2] %3/%4")
                    .arg(QString(filled, QLatin1Char('#')), QString(24 - filled, QLatin1Char('-')))
                    .arg(p.Done)
                    .arg(p.Total);
        } else {
            text += QString::number(p.Done);
        }
        // Requiring Done > 0 keeps rate positive, so the division for the time left is defined.
        if (p.ElapsedSeconds > 0.5 && p.Done > 0) {
            const double rate = p.Done / p.ElapsedSeconds;
            text += QStringLiteral("  %1/s").arg(rate, 0, 'f', rate < 100 ? 1 : 0);
            if (p.Total > p.Done)
                text += QStringLiteral("  %1 left")
                            .arg(FormatDuration(
                                static_cast<int64_t>(std::ceil((p.Total - p.Done) / rate))));
        }
        return text;
    }

    TStyle fStyle;
    // Starting at Groups makes the first report of any other stage a stage change, so it prints at
    // once. fLastPrint starts at the clock's epoch, so the first report passes the interval test.
    TSearchStage fStage = TSearchStage::Groups;
    std::chrono::steady_clock::time_point fLastPrint{};
    bool fBarShown = false;
    bool fFinishedShown = false;
    QString fLastStatus;
};

// The user's settings file, read where the window keeps it, without creating anything.
QString UserSettingsFile() {
    // A missing file here is not an error; Run checks existence only for a file named with
    // --settings.
    return SettingsFolderPath() + QStringLiteral("quorvex.ini");
}

// The reason carries the program name, and the usage line follows. Both go through PrintLine, so
// followers stay silent but still return ecBadArguments.
int Fail(const QString& reason) {
    PrintLine(QString::fromLatin1(gProgram.Name) + QStringLiteral(": ") + reason);
    PrintLine(CliUsageLine());
    return ecBadArguments;
}

// --export-decisions and --import-decisions: nothing else is done.
int RunDecisions(const TCliArguments& a) {
    // Exactly one of the two options is allowed, and no folder. With export given, import is never
    // looked at.
    if (!a.Run.Folder.empty() || (!a.ExportDecisions.empty() && !a.ImportDecisions.empty()))
        return Fail(QStringLiteral("--export-decisions and --import-decisions are given alone, "
                                   "one of them, without --folder."));
    // Any notice from the store is printed first. An unusable store ends the run with
    // ecActionFailed before any file is touched.
    TDecisionStore store;
    if (!store.Notice().isEmpty())
        PrintLine(store.Notice());
    if (!store.Usable())
        return ecActionFailed;
    QString reason;
    if (!a.ExportDecisions.empty()) {
        // The count is read before the export, for the message.
        const int64_t count = store.Count();
        if (!SaveResultsFile(a.ExportDecisions, store.ExportJson(), &reason)) {
            PrintLine(reason);
            return ecActionFailed;
        }
        PrintLine(QStringLiteral("Exported %1 decision(s) to %2.")
                      .arg(count)
                      .arg(PathForPeople(a.ExportDecisions)));
        return ecOK;
    }
    // The native-byte path is decoded as a file name, as the other paths are.
    QFile file(QFile::decodeName(QByteArray::fromStdString(a.ImportDecisions)));
    if (!file.open(QIODevice::ReadOnly)) {
        PrintLine(QStringLiteral("Cannot read %1: %2")
                      .arg(PathForPeople(a.ImportDecisions), file.errorString()));
        // An unreadable or malformed import file counts as bad arguments, while a failed export
        // write counts as a failed action.
        return ecBadArguments;
    }
    int64_t added = 0;
    if (!store.ImportJson(file.readAll(), &added, &reason)) {
        PrintLine(PathForPeople(a.ImportDecisions) + QStringLiteral(": ") + reason);
        return ecBadArguments;
    }
    // added counts only the new decisions, and the second number is the store's total after the
    // import.
    PrintLine(QStringLiteral("Imported %1 new decision(s); %2 stored in all.")
                  .arg(added)
                  .arg(store.Count()));
    return ecOK;
}

// The checks run in a fixed order, and the first one that applies ends the run: help, version,
// device list, the refusals for a spread job, compare, decisions, then folder and option checks.
// Only then come the search, the output files, the actions and the summary.
int Run(const std::vector<std::string>& arguments) {
    QString error;
    const std::optional<TCliArguments> parsed = ParseCliArguments(arguments, &error);
    if (!parsed)
        return Fail(error);
    const TCliArguments& a = *parsed;
    if (a.Help) {
        if (Follower())
            return ecOK;
        // A spread job prints its own usage block before the shared help text on standard output.
        if (gProgram.Spread) {
            std::fprintf(stdout,
                         "Usage: mpirun -n K %s --folder DIR [--xml FILE] [--json FILE] "
                         "[--csv FILE] [OPTIONS]\n"
                         "One search spread over the processes of an MPI job, writing the files "
                         "of quorvex-cli.\nIts search and output options follow; --delete, "
                         "--moveto, the selections, --compare, the decisions' export and "
                         "import, --list-devices and --opencl are quorvex-cli's.\n\n",
                         gProgram.Name);
        }
        std::fprintf(stdout, "%s", CliHelpText().toUtf8().constData());
        return ecOK;
    }
    if (a.Version) {
        if (!Follower())
            std::fprintf(stdout, "%s %s\n", gProgram.Name, QUORVEX_VERSION);
        return ecOK;
    }
    // Each device is printed as its index, platform and device name, separated by tabs, on
    // standard output. The search is not run.
    if (a.ListDevices) {
        LoadOpenCLLibrary();
        const std::vector<TOpenCLDeviceEntry> devices = ListAllOpenCLDevices();
        for (size_t i = 0; i < devices.size(); ++i)
            std::fprintf(stdout, "%zu\t%s\t%s\n", i, devices[i].PlatformName.c_str(),
                         devices[i].DeviceName.c_str());
        std::fflush(stdout);
        if (devices.empty())
            PrintLine(QStringLiteral("No OpenCL device found."));
        return ecOK;
    }
    if (gProgram.Spread) {
        // Several processes search; what needs a person, a device or the files changed is
        // quorvex-cli's.
        if (!a.Compare.empty() || !a.ExportDecisions.empty() || !a.ImportDecisions.empty() ||
            a.ListDevices || !a.DiffImage.empty())
            return Fail(QStringLiteral("--compare, --diff-image, --list-devices and the "
                                       "decisions' export and import are quorvex-cli's."));
        if (a.OpenCL)
            return Fail(QStringLiteral("--opencl: the processes compare on their processors."));
        if (a.Run.Delete || !a.Run.MoveTo.empty() || !a.Run.Selections.empty() || a.Keep ||
            a.KeepSet)
            return Fail(QStringLiteral("%1 writes the groups only: --delete, --moveto and the "
                                       "selection options act on files, with quorvex-cli.")
                            .arg(QString::fromLatin1(gProgram.Name)));
    }
    // Compare is tested before the decisions, so with both given only the compare runs.
    if (!a.Compare.empty())
        return RunCompare(a);
    if (!a.ExportDecisions.empty() || !a.ImportDecisions.empty())
        return RunDecisions(a);
    if (!a.DiffImage.empty())
        return Fail(QStringLiteral("--diff-image needs --compare A B."));
    if (a.Run.Folder.empty())
        return Fail(QStringLiteral("No search folder given: use --folder FOLDER."));
    // Acting and selecting must come together. Example: --delete alone fails, --leave1 alone
    // fails, and --delete --leave1 passes.
    const bool acting = a.Run.Delete || !a.Run.MoveTo.empty();
    const bool selecting = !a.Run.Selections.empty() || a.Keep || a.KeepSet;
    if (selecting && !acting)
        return Fail(QStringLiteral("A selection option needs --delete or --moveto FOLDER."));
    if (!selecting && acting)
        return Fail(QStringLiteral("--delete and --moveto act on a selection: add --selectby=... "
                                   "or --leave1."));
    // A missing folder prints its message without the usage line.
    if (!DirectoryExists(a.Run.Folder)) {
        PrintLine(QStringLiteral("Search folder specified in command line arguments could not be "
                                 "found."));
        return ecBadArguments;
    }
    if (!a.Run.MoveTo.empty() && !DirectoryExists(a.Run.MoveTo)) {
        PrintLine(QStringLiteral("Move to folder specified in command line arguments could not be "
                                 "found."));
        return ecBadArguments;
    }
    const QString settingsFile =
        a.Settings.empty() ? UserSettingsFile() : PathForPeople(a.Settings);
    // Only a settings file named on the command line must exist.
    if (!a.Settings.empty() && !QFileInfo(settingsFile).isFile())
        return Fail(QStringLiteral("Cannot read the settings file %1.").arg(settingsFile));
    for (const std::string& folder : a.ReferenceFolders) {
        if (!DirectoryExists(folder))
            return Fail(
                QStringLiteral("Reference folder not found: %1").arg(PathForPeople(folder)));
    }

    TOpenCLChoice openCL;
    if (a.OpenCL) {
        LoadOpenCLLibrary();
        const std::vector<TOpenCLDeviceEntry> devices = ListAllOpenCLDevices();
        // A negative index means no device matched. The message then depends on whether any device
        // exists at all.
        const int found = FindOpenCLDevice(devices, *a.OpenCL);
        if (found < 0) {
            return Fail(devices.empty()
                            ? QStringLiteral("No OpenCL device found.")
                            : QStringLiteral("No OpenCL device \"%1\"; --list-devices shows them.")
                                  .arg(QString::fromLocal8Bit(a.OpenCL->c_str())));
        }
        const TOpenCLDeviceEntry& device = devices[static_cast<size_t>(found)];
        openCL = {device.PlatformPosition, device.DevicePosition + 1, a.OpenCLLowMemory};
    }

    // The file is read once. The keep rules, search options, reference folders and collection
    // folders all come from it.
    const TIniFile ini(settingsFile);
    const std::optional<TKeepRules> keepRules = CliKeepRules(a, ini, &error);
    if (!keepRules)
        return Fail(error);
    TSearchOptions options = ReadSearchOptions(ini);
    // Command-line options are applied after the file's values, so they win.
    ApplyCliSearchOptions(a, options);
    // The command-line folders come first, followed by those from the settings file.
    std::vector<std::string> referenceFolders = a.ReferenceFolders;
    for (const QString& folder : ReadReferenceFolders(ini))
        referenceFolders.push_back(NativePath(folder).toStdString());
    // --against folders come first, then the file's; every one must exist before anything is
    // searched.
    std::vector<std::string> collectionFolders = a.Run.Against;
    for (const QString& folder : ReadCollectionFolders(ini))
        collectionFolders.push_back(NativePath(folder).toStdString());
    // Like a missing search folder: nothing is searched against half a collection.
    for (const std::string& folder : collectionFolders) {
        if (!DirectoryExists(folder)) {
            PrintLine(QStringLiteral("Collection folder not found: %1").arg(PathForPeople(folder)));
            return ecBadArguments;
        }
    }
    // With --types, each table entry is turned on only if its extension, minus its first two
    // characters and lowered, equals one of the given names exactly as typed. Every other type is
    // turned off.
    if (a.Types) {
        const auto& table = FileTypeTable();
        for (int n = 0; n < FileTypeCount; ++n) {
            const QString extension =
                QString::fromLatin1(table[static_cast<size_t>(n)].Extension).mid(2).toLower();
            options.FileTypes[static_cast<size_t>(n)] = false;
            for (const std::string& type : *a.Types)
                if (extension == QString::fromStdString(type))
                    options.FileTypes[static_cast<size_t>(n)] = true;
        }
    }

    TSearchRequest request = SearchRequestOf(options, a.Run.Folder);
    request.CollectionFolders = collectionFolders;
    // Zero when --threads is absent; the JSON summary then counts UsableCpuCount instead.
    request.ThreadCount = a.Threads.value_or(0);
    // The device only when asked for here, whatever the settings file says.
    request.UseOpenCL = a.OpenCL.has_value();
    request.OpenCL = openCL;
    request.NoCountWarning = a.Run.NoCountWarning;
    request.DecodeProblemsToStandardError = !Follower();
    // The leader gathers every process's problems and writes the one log.
    if (Follower())
        request.DecodeProblemsLog.clear();
    // --nocache can only turn the cache off, never on.
    request.UseCache = request.UseCache && !a.NoCache;
    request.Spread = gProgram.Spread;
    // The request keeps a raw pointer to this store, so it lives in Run's scope until after
    // search.Run returns.
    std::optional<TDecisionStore> decisions;
    // The leader groups, so only it holds pairs apart.
    if (!a.IgnoreDecisions && !Follower()) {
        decisions.emplace();
        if (!decisions->Notice().isEmpty())
            PrintLine(decisions->Notice());
        if (decisions->Usable())
            request.Decisions = &*decisions;
    }

    // Quiet or a follower gets no progress. A terminal on standard error gets the bar; anything
    // else gets plain lines.
    TCliHost::TStyle style = a.Quiet || Follower() ? TCliHost::TStyle::Quiet
                             : ::isatty(2) != 0    ? TCliHost::TStyle::Bar
                                                   : TCliHost::TStyle::Lines;
    TCliHost host(style);
    TMatchesListHolder matches;
    TSearchOutcome outcome;
    int64_t listed = 0;
    int64_t hidden = 0;
    std::vector<TResultsProblem> problems;
    // With a collection: the new pictures; every other member of a group is the collection's.
    std::shared_ptr<std::unordered_set<std::string>> newPictures;
    {
        // The search is destroyed at the end of this block, so everything needed later is copied
        // out first: the list size, the hidden pairs, the new pictures and the decode problems.
        TSearch search(host, matches);
        host.Search = &search;
        outcome = search.Run(request);
        listed = static_cast<int64_t>(search.FileList().size());
        hidden = search.HiddenPairs();
        // The first CollectionFrom entries of the file list are the new pictures; a negative value
        // means there is no collection. Example: five files with CollectionFrom 2 make the first
        // two new.
        if (search.CollectionFrom() >= 0) {
            const auto& files = search.FileList();
            newPictures = std::make_shared<std::unordered_set<std::string>>(
                files.begin(), files.begin() + search.CollectionFrom());
        }
        for (const TSearchDecodeProblem& problem : search.Problems())
            problems.push_back({problem.Path, problem.Reason});
        host.Search = nullptr;
    }
    host.EndBar();
    // The line view said it with the final status already.
    if (hidden > 0 && style == TCliHost::TStyle::Bar)
        PrintLine(HiddenPairsText(hidden).trimmed());
    // An interrupt is checked before the outcome, so nothing is written even if the search
    // finished.
    if (gInterrupted.load()) {
        PrintLine(QStringLiteral("Interrupted; nothing written."));
        return ExitInterrupted;
    }
    if (outcome == TSearchOutcome::Failed)
        return ecActionFailed;
    if (outcome == TSearchOutcome::Aborted)
        return ecAborted;
    // No pictures is not an early return: the output files are still written, with no groups.
    if (outcome == TSearchOutcome::NoPictures && !a.Quiet)
        PrintLine(QStringLiteral("No pictures found."));
    if (Follower())
        return ecOK; // the leader writes

    // What the JSON marks and what no criterion selects.
    const std::function<bool(const std::string&)> inCollection =
        [newPictures](const std::string& path) {
            // Without a collection this is false for every path. With one, it is true for every
            // path that is not a new picture.
            return newPictures && !newPictures->contains(path);
        };
    int code = ecOK;
    // Every requested output is attempted even after one fails. Each failure prints its reason and
    // makes the run end with ecActionFailed.
    const auto write = [&code](bool ok, const QString& reason) {
        if (!ok) {
            PrintLine(reason);
            code = ecActionFailed;
        }
    };
    QString reason;
    if (!a.Run.Xml.empty())
        write(SaveResultsXml(a.Run.Xml, host.Groups, &reason), reason);
    if (!a.Json.empty()) {
        TResultsSummary summary;
        summary.Folder = a.Run.Folder;
        summary.Extensions = request.Extensions;
        summary.Parameters = CompareParametersOf(options);
        summary.Difference = ClampedSearchOptions(options).Difference;
        // Example: no --threads, with UsableCpuCount returning 8, in a 4-process job gives 32.
        summary.Threads = (request.ThreadCount > 0 ? request.ThreadCount : UsableCpuCount()) *
                          (gProgram.Spread ? gProgram.Spread->Processes() : 1);
        summary.PictureCount = listed;
        summary.HiddenPairs = hidden;
        summary.ProgramVersion = QStringLiteral(QUORVEX_VERSION);
        summary.Problems = std::move(problems);
        if (newPictures) {
            summary.CollectionFolders = request.CollectionFolders;
            summary.InCollection = inCollection;
        }
        write(SaveResultsFile(a.Json, ResultsJsonDocument(host.Groups, summary), &reason), reason);
    }
    if (!a.Csv.empty())
        write(SaveResultsFile(a.Csv,
                              ResultsCsvDocument(
                                  host.Groups, CompareParametersOf(options).AllowedDifferentPixels),
                              &reason),
              reason);
    // Actions run only after every file is written, so the files also describe the groups the
    // actions change.
    if (acting) {
        TCommandActions actions;
        actions.Selections = a.Run.Selections;
        actions.Delete = a.Run.Delete;
        actions.MoveTo = a.Run.MoveTo;
        actions.DryRun = a.DryRun;
        actions.ReferenceFolders = referenceFolders;
        if (newPictures)
            actions.InCollection = inCollection;
        actions.Companions = options.Companions;
        // Sidecar edits are kept only when deleting, and only then is an XMP worker made.
        actions.KeepSidecarEdits = options.KeepSidecarEdits && a.Run.Delete;
        if (actions.KeepSidecarEdits)
            actions.Xmp = HelperXmpWorker(DisplayDecoders());
        TActionLog log;
        // Each done line goes to standard output, flushed at once, while problems go to standard
        // error.
        log.Done = [](const std::string& line) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        };
        log.Problem = [](const QString& text) { PrintLine(text); };
        // The actions poll the same flag, so Ctrl-C can stop them between files.
        log.Stop = [] { return gInterrupted.load(); };
        // The limits choose the groups acted on; the files above describe every group.
        std::vector<size_t> numbers;
        // numbers is filled here and then handed to CliKeepSelection with the keep rules.
        TResultGroups results = CliActedOnGroups(
            host.Groups, a, CompareParametersOf(options).AllowedDifferentPixels, numbers);
        if (!keepRules->empty())
            actions.MoreSelections.push_back(CliKeepSelection(*keepRules, numbers, PrintLine));
        if (!RunCommandActions(results, actions, log))
            code = ecActionFailed;
        // An interrupt during the actions returns 130 and skips the summary, whatever code holds.
        if (gInterrupted.load())
            return ExitInterrupted;
    }
    // The summary appears only for a completed search. "compared" is the size of the file list,
    // not the number of pictures in groups.
    if (!a.Quiet && outcome == TSearchOutcome::Completed) {
        int64_t pictures = 0;
        for (const auto& group : host.Groups)
            pictures += static_cast<int64_t>(group.size());
        PrintLine(QStringLiteral("%1 groups, %2 pictures in them, %3 pictures compared%4.")
                      .arg(host.Groups.size())
                      .arg(pictures)
                      .arg(listed)
                      .arg(options.QuickScan ? QStringLiteral(" (quick scan)") : QString()));
    }
    return code;
}

} // namespace

// The program is stored before Run, so Follower and the messages see it from the first line
// printed.
int RunCliSearch(const std::vector<std::string>& arguments, const TCliProgram& program) {
    gProgram = program;
    return Run(arguments);
}

// This must run after the QCoreApplication exists. It sets the names, the message handler, the
// signal handlers and the decoder silencing in that order.
void SetUpCliProcess() {
    QCoreApplication::setApplicationName(QStringLiteral("Quorvex"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORVEX_VERSION));
    // Every non-fatal Qt message is dropped, and a fatal one goes through PrintLine, so followers
    // stay silent.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        // Libraries reached through Qt talk through here; only a fatal error is ours to show.
        if (type == QtFatalMsg)
            PrintLine(text);
    });
    InstallInterruptHandlers();
    SilenceDecoderMessages();
}

} // namespace qvx

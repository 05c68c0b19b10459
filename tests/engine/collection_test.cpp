// New pictures checked against a collection: the engines form only the pairs that hold a new
// picture, and a search, quorvex-cli and its actions follow.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "compare/comparethreads.h"
#include "compare/fastcompare.h"
#include "compare/matchoptions.h"
#include "compare_fixtures.h"
#include "search/search.h"
#include "searchfixtures.h"
#include "searchhost.h"

namespace qvx {
namespace {

using fixture::CopiesTable;
using fixture::TPairs;
using fixture::TTable;

// One engine under test: a label for the trace, a factory that builds a fresh engine for every
// run, and match options copied onto each job.
struct TEngineCase {
    const char* Name;
    std::function<std::unique_ptr<TCompareEngine>()> Make;
    TMatchOptions Match;
};

// What one run left behind. Hooked counts every call to the hook, repeats included, while Scanned
// keeps each pair once, so the two are equal only when no pair was scanned twice.
struct TOutcome {
    TPairs Pairs;
    int64_t Done = 0;
    std::set<std::pair<int64_t, int64_t>> Scanned; // unordered, as the hook saw them
    int64_t Hooked = 0;
};

// Runs one engine to completion over the table and collects its sorted pairs, its done counter and
// what the compare hook saw; collectionFrom -1 gives the plain search used as the reference.
TOutcome RunEngine(const TEngineCase& c, const TTable& table, const TCompareParameters& parameters,
                   int64_t collectionFrom, bool crossOnly = false) {
    fixture::TRunState state;
    TCompareJob job = state.Job(table, parameters, 2);
    // The fixture builds the job, then this case's match options, collection start and cross-only
    // flag are put over it before the engine starts.
    job.Parameters.Match = c.Match;
    job.CollectionFrom = collectionFrom;
    job.CrossPairsOnly = crossOnly;
    TOutcome outcome;
    // Guards Scanned and Hooked, which every call of the hook writes, against calls that may
    // arrive at the same time.
    std::mutex lock;
    job.BeforeCompare = [&](int64_t i, int64_t j) {
        const std::lock_guard<std::mutex> guard(lock);
        // The smaller index goes first so (7, 3) and (3, 7) land on the same entry.
        outcome.Scanned.insert({std::min(i, j), std::max(i, j)});
        ++outcome.Hooked;
    };
    // A new engine per run, so nothing carries over from the plain run to the collection runs.
    const std::unique_ptr<TCompareEngine> engine = c.Make();
    engine->Start(job);
    // Pairs and counters are read only after the engine has finished.
    state.WaitByPolling(*engine);
    outcome.Pairs = state.SortedPairs();
    outcome.Done = state.Counters.DoneCount.load();
    return outcome;
}

// Every engine, every way through the fast one: a search against a collection finds exactly the
// plain search's pairs that hold a new picture, never scans two collection pictures, and counts
// N x M + N x (N - 1) / 2 pairs in both orders. With cross pairs only, exactly the plain pairs of
// a new and a collection picture, N x M in both orders.
TEST(Collection, EnginesFormOnlyPairsWithANewPicture) {
    // Turns a set of fast options into a factory; the options are captured by value, so each case
    // keeps its own copy.
    const auto fast = [](TFastCompareOptions options) {
        return [options] { return std::make_unique<TFastCompareEngine>(options); };
    };
    // Each options object differs from the defaults in exactly one setting, so each engine case
    // exercises one way through the fast engine.
    TFastCompareOptions unpruned, unprepared, rowByRow, single, uncopied;
    unpruned.Pruning = false;
    unprepared.FailPreparation = true;
    rowByRow.GroupByColumn = false;
    single.TileRows = 1;
    uncopied.CoarseCopy = false;
    TMatchOptions rotated, grey;
    rotated.RotationsAndMirrors = true; // a non-square size: passes over turned bitmaps too
    grey.GreyCopies = true;
    const std::vector<TEngineCase> engines = {
        {"faithful", [] { return CreateCpuCompareEngine(); }, {}},
        {"fast", fast({}), {}},
        {"fast unpruned", fast(unpruned), {}},
        {"fast without summaries", fast(unprepared), {}},
        {"fast row by row", fast(rowByRow), {}},
        {"fast one-row tiles", fast(single), {}},
        {"fast rotated", fast({}), rotated},
        {"fast grey", fast({}), grey},
        {"fast, coarse rows read in place", fast(uncopied), {}},
    };
    // A fixed seed keeps every table, and so every failure, reproducible.
    std::mt19937 rng(2024);
    TCompareParameters parameters;
    parameters.ResampleX = 16;
    parameters.ResampleY = 12;
    parameters.AllowedDifferentPixels = 4;
    parameters.AlphaTolerance = parameters.RedTolerance = parameters.GreenTolerance =
        parameters.BlueTolerance = 10;
    for (int round = 0; round < 4; ++round) {
        // Tables of 40, 70, 100 and 130 pictures.
        const int count = 40 + 30 * round;
        const TTable table = CopiesTable(rng, count);
        // Reads the index from the picture name after its first three characters; an index below
        // from is a new picture, so with from 8, index 5 is new and index 12 belongs to the
        // collection.
        const auto isNew = [&](const std::string& name, int64_t from) {
            return std::stoll(name.substr(3)) < from;
        };
        for (const TEngineCase& engine : engines) {
            const TOutcome plain = RunEngine(engine, table, parameters, -1);
            // The collection starts at the first picture (nothing new), after one picture, at a
            // fifth, before the last picture, and past the end (everything new); for 40 pictures
            // that is 0, 1, 8, 39 and 40.
            for (const int64_t from :
                 {int64_t{0}, int64_t{1}, int64_t{count / 5}, int64_t{count - 1}, int64_t{count}}) {
                SCOPED_TRACE(std::string(engine.Name) + ", round " + std::to_string(round) +
                             ", collection from " + std::to_string(from));
                // The reference: the plain pairs with at least one new side, kept in the plain
                // run's sorted order.
                TPairs expected;
                for (const auto& pair : plain.Pairs) {
                    if (isNew(pair.first, from) || isNew(pair.second, from))
                        expected.push_back(pair);
                }
                const TOutcome against = RunEngine(engine, table, parameters, from);
                EXPECT_EQ(against.Pairs, expected);
                // m is the number of collection pictures. Done counts ordered pairs, all count x
                // (count - 1) of them minus the m x (m - 1) collection-only ones; for count 40 and
                // from 8, m is 32 and 1560 - 992 = 568, which is 2 x (8 x 32 + 8 x 7 / 2).
                const int64_t m = count - from;
                EXPECT_EQ(against.Done, int64_t{count} * (count - 1) - m * (m - 1));
                // Scanned holds i below j, so a pair with no new side would have both indices at
                // or above from.
                for (const auto& [i, j] : against.Scanned)
                    ASSERT_TRUE(i < from || j < from) << i << " and " << j;
                // The once-per-pair check is held to this engine with default match options; the
                // other cases are checked only by the rule above.
                if (engine.Match == TMatchOptions{} &&
                    std::string(engine.Name) == "fast unpruned") {
                    // Every equal-sized pair is scanned, once: no collection row was started.
                    EXPECT_EQ(against.Hooked, static_cast<int64_t>(against.Scanned.size()));
                }

                // Cross pairs have exactly one new side; two new pictures together are dropped.
                TPairs crossing;
                for (const auto& pair : plain.Pairs) {
                    if (isNew(pair.first, from) != isNew(pair.second, from))
                        crossing.push_back(pair);
                }
                const TOutcome across = RunEngine(engine, table, parameters, from, true);
                EXPECT_EQ(across.Pairs, crossing);
                // For count 40 and from 8 that is 2 x 8 x 32 = 512; with from 0 or from count it
                // is 0.
                EXPECT_EQ(across.Done, 2 * from * m);
                for (const auto& [i, j] : across.Scanned)
                    ASSERT_TRUE((i < from) != (j < from)) << i << " and " << j;
            }
            // On the largest table the plain search must find plenty of pairs, otherwise the
            // comparisons above would hold trivially.
            if (round == 3) {
                EXPECT_GT(plain.Pairs.size(), 50u) << engine.Name; // the table has copies
            }
        }
    }
}

// --- whole searches ---------------------------------------------------------------------------

struct TFolderCase {
    const char* Name;
    // Seeds that are equal draw the same picture, which is how copies are made.
    std::vector<std::pair<const char*, unsigned>> Files; ///< path under the root, picture seed
    const char* Folder;                                  ///< the new pictures
    // Collection folders, relative to the root like Folder.
    std::vector<const char*> Against;
    std::set<std::set<std::string>> Groups; ///< file names
    // Listed is the expected length of the file list and NewListed the expected CollectionFrom,
    // the count of new files at its head.
    int64_t Listed = 0;
    int64_t NewListed = 0;
};

// Builds each case's tree under a fresh temporary directory; Root is its "tree" subfolder, so
// other files in the directory stay apart from the searched tree.
class CollectionSearch : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    std::string Root;
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Root = Dir.filePath(QStringLiteral("tree")).toStdString();
    }
    void Build(const TFolderCase& c) {
        // The tree is wiped first so files from an earlier case never turn up in the next one; all
        // four folders are made even when a case puts nothing in them.
        std::filesystem::remove_all(Root);
        for (const char* folder : {"new", "lib", "lib2", "lib/new"})
            std::filesystem::create_directories(Root + "/" + folder);
        for (const auto& [path, seed] : c.Files)
            ASSERT_TRUE(
                qvxtest::SaveImage(qvxtest::BlockPicture(seed, 64, 48), Root + "/" + path, "PNG"));
    }
};

const std::vector<TFolderCase>& FolderCases() {
    // Built once; the cases cover copies only inside the collection, only among new files, across
    // two collections, a new folder that lies inside its own collection, and one collection given
    // twice.
    static const std::vector<TFolderCase> cases = {
        {"a copy inside the collection only",
         {{"new/n1.png", 1}, {"lib/c1.png", 2}, {"lib/c1copy.png", 2}},
         "new",
         {"lib"},
         {},
         3,
         1},
        {"a copy inside the new set only",
         {{"new/n1.png", 1}, {"new/n1copy.png", 1}, {"lib/c1.png", 2}},
         "new",
         {"lib"},
         {{"n1.png", "n1copy.png"}},
         3,
         2},
        {"copies across both, two collections",
         {{"new/n1.png", 1}, {"lib/c1.png", 1}, {"lib2/c2.png", 1}, {"lib/c3.png", 3}},
         "new",
         {"lib", "lib2"},
         {{"n1.png", "c1.png", "c2.png"}},
         4,
         1},
        {"a file reached both ways is new",
         {{"lib/new/n1.png", 1}, {"lib/c1.png", 1}, {"lib/new/n2.png", 5}, {"lib/c5.png", 5}},
         "lib/new",
         {"lib", "lib/new"},
         {{"n1.png", "c1.png"}, {"n2.png", "c5.png"}},
         4,
         2},
        {"the same collection twice",
         {{"new/n1.png", 1}, {"lib/c1.png", 1}, {"lib/c4.png", 4}, {"lib/c4copy.png", 4}},
         "new",
         {"lib", "lib"},
         {{"n1.png", "c1.png"}},
         4,
         1},
    };
    return cases;
}

// Each folder case against the plain search of the whole tree, kept to the pairs that hold a
// new picture; the new pictures come first in the list, each file once.
TEST_F(CollectionSearch, FolderCasesFormThePairsOfANewPicture) {
    for (const TFolderCase& c : FolderCases()) {
        SCOPED_TRACE(c.Name);
        Build(c);
        // Runs one search and returns its groups by file name; the pairs come back relative to the
        // root and sorted, so they can be compared with the plain search's.
        const auto search = [&](const std::string& folder, const std::vector<std::string>& against,
                                TPairs* pairs, std::vector<std::string>* files,
                                int64_t* collectionFrom) {
            // Records every pair of a group, then hands the group on so Groups is filled as well.
            struct THost : qvxtest::TGroupsHost {
                void AddMatchGroupWithPairs(const TMatchGroup& group,
                                            std::span<const TMatchItem> items) override {
                    for (const TMatchItem& item : items)
                        Pairs.emplace_back(item.FileName1, item.FileName2);
                    AddMatchGroupToList(group);
                }
                TPairs Pairs;
            } host;
            TSearchRequest request;
            request.Folder = folder;
            request.CollectionFolders = against;
            request.Extensions = {QStringLiteral(".PNG")};
            request.ThreadCount = 2;
            request.NoCountWarning = true;
            request.KeepGroupPairs = true;
            TMatchesListHolder matches;
            TSearch run(host, matches);
            EXPECT_EQ(run.Run(request), TSearchOutcome::Completed);
            for (const auto& [a, b] : host.Pairs)
                pairs->emplace_back(a.substr(Root.size() + 1), b.substr(Root.size() + 1));
            std::sort(pairs->begin(), pairs->end());
            *files = run.FileList();
            *collectionFrom = run.CollectionFrom();
            return host.Groups;
        };
        std::vector<std::string> against;
        for (const char* folder : c.Against)
            against.push_back(Root + "/" + folder);
        TPairs pairs, plainPairs;
        std::vector<std::string> files, plainFiles;
        int64_t from = 0, plainFrom = 0;
        EXPECT_EQ(search(Root + "/" + c.Folder, against, &pairs, &files, &from), c.Groups);
        // The whole tree with no collections is the reference; its CollectionFrom must be -1.
        search(Root, {}, &plainPairs, &plainFiles, &plainFrom);
        EXPECT_EQ(plainFrom, -1);
        const std::string prefix = std::string(c.Folder) + "/";
        // Starts-with test; the trailing slash keeps "lib/new" from matching anything but files
        // inside that folder.
        const auto isNew = [&](const std::string& path) { return path.rfind(prefix, 0) == 0; };
        TPairs expected;
        for (const auto& pair : plainPairs) {
            if (isNew(pair.first) || isNew(pair.second))
                expected.push_back(pair);
        }
        EXPECT_EQ(pairs, expected);
        EXPECT_EQ(static_cast<int64_t>(files.size()), c.Listed);
        EXPECT_EQ(from, c.NewListed);
        // A file reached through two folders, or one collection given twice, must be listed once.
        EXPECT_EQ(std::set<std::string>(files.begin(), files.end()).size(), files.size());
        // New files fill indices 0 to from - 1 and collection files the rest.
        for (size_t k = 0; k < files.size(); ++k)
            EXPECT_EQ(isNew(files[k].substr(Root.size() + 1)), static_cast<int64_t>(k) < from)
                << files[k];
    }
}

// --- quorvex-cli ------------------------------------------------------------------------------

struct TCliOutcome {
    // Stays -1 when the run timed out or did not exit normally.
    int ExitCode = -1;
    QByteArray Out, Err;
};

class CollectionCli : public CollectionSearch {
protected:
    // Runs the command-line binary with its data, cache, config and home folders inside the
    // temporary directory, so the run neither reads nor writes the user's own; it waits at most
    // 180000 ms, three minutes, and on timeout returns the outcome with no output.
    TCliOutcome Run(const QStringList& arguments) const {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), Dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), Dir.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), Dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("HOME"), Dir.path());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(QUORVEX_CLI_BINARY), arguments);
        TCliOutcome outcome;
        if (!process.waitForFinished(180000))
            return outcome;
        outcome.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        outcome.Out = process.readAllStandardOutput();
        outcome.Err = process.readAllStandardError();
        return outcome;
    }
    // Absolute path of a file or folder inside the tree.
    QString At(const char* path) const { return QString::fromStdString(Root + "/" + path); }
};

// --against: the JSON lists only groups with a new picture, a selection never picks a
// collection picture (the new copy goes even where it is the smaller file), and a missing
// collection folder ends the run as a missing search folder does.
TEST_F(CollectionCli, AgainstListsNewPicturesAndKeepsTheCollection) {
    // Only Files is used here; the groups and counts are left empty since this test checks the
    // JSON instead.
    const TFolderCase c{"cli",
                        {{"new/n1.png", 1},
                         {"new/n1copy.png", 1},
                         {"new/n2.png", 2},
                         {"lib/c2.png", 2},
                         {"lib/c3.png", 3},
                         {"lib/c3copy.png", 3}},
                        "new",
                        {"lib"},
                        {},
                        0,
                        0};
    Build(c);
    const QString json = Dir.filePath(QStringLiteral("r.json"));
    const TCliOutcome run =
        Run({QStringLiteral("--folder"), At("new"), QStringLiteral("--against"), At("lib"),
             QStringLiteral("--json"), json, QStringLiteral("--leave1"), QStringLiteral("--delete"),
             QStringLiteral("--dry-run"), QStringLiteral("--threads"), QStringLiteral("2")});
    // A dry run with delete and leave1 must still exit 0; stderr is shown on failure.
    ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    QFile file(json);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::set<std::set<std::string>> groups;
    std::set<std::string> marked;
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    // Gathers each group's paths relative to the root and, apart from them, every picture the JSON
    // flags as from the collection.
    for (const QJsonValue group : root[QStringLiteral("groups")].toArray()) {
        std::set<std::string> names;
        for (const QJsonValue picture : group[QStringLiteral("pictures")].toArray()) {
            const std::string path = picture[QStringLiteral("path")].toString().toStdString();
            names.insert(path.substr(Root.size() + 1));
            if (picture[QStringLiteral("collection")].toBool())
                marked.insert(path.substr(Root.size() + 1));
        }
        groups.insert(names);
    }
    // The n1 copies are both new and the n2 copy pairs with the collection picture c2; c3 and its
    // copy lie wholly in the collection, so their group is left out.
    EXPECT_EQ(groups, (std::set<std::set<std::string>>{{"new/n1.png", "new/n1copy.png"},
                                                       {"new/n2.png", "lib/c2.png"}}));
    EXPECT_EQ(marked, std::set<std::string>{"lib/c2.png"});
    EXPECT_EQ(root[QStringLiteral("settings")][QStringLiteral("collectionFolders")],
              QJsonValue(QJsonArray{At("lib")}));
    // The new copy of a collection picture is the one to go, whichever comes first.
    EXPECT_TRUE(run.Out.contains("would trash " + At("new/n2.png").toUtf8()))
        << run.Out.toStdString();
    // No line of output names a collection path, so no collection picture was chosen for removal.
    EXPECT_FALSE(run.Out.contains("lib/")) << run.Out.toStdString();

    // A collection folder that does not exist must end the run with exit code 1 and the message
    // below.
    const TCliOutcome missing =
        Run({QStringLiteral("--folder"), At("new"), QStringLiteral("--against"), At("gone"),
             QStringLiteral("--json"), json});
    EXPECT_EQ(missing.ExitCode, 1);
    EXPECT_TRUE(missing.Err.contains("Collection folder not found")) << missing.Err.toStdString();
}

} // namespace
} // namespace qvx

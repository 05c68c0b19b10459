// The compare-bitmap cache: a re-scan of unchanged files decodes nothing and finds the same
// groups; a changed file is never served stale; a cache that cannot be used costs nothing but
// itself.

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "picture/picturecache.h"
#include "platform/sandbox.h"
#include "search/search.h"
#include "searchfixtures.h"

namespace qvx {
namespace {

using namespace std::chrono_literals;

class THost : public TSearchHost {
public:
    void SearchStatus(const QString&) override {}
    bool SearchContinueWithManyPictures(int64_t) override { return true; }
    void SearchError(const QString& text) override { Errors.push_back(text); }
    void SearchNotice(const QString& text) override { Notices.push_back(text); }
    void AddMatchGroupToList(const TMatchGroup& group) override {
        std::set<std::string> names;
        for (const TMatch& match : group)
            names.insert(match.FileName.substr(match.FileName.rfind('/') + 1) + " " +
                         std::to_string(match.Dimensions.Width) + "x" +
                         std::to_string(match.Dimensions.Height));
        Groups.insert(names);
    }
    bool MatchGroupsAbortRequested() override { return false; }
    std::vector<QString> Errors, Notices;
    std::set<std::set<std::string>> Groups;
};

class PictureCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        Root = Dir.path().toStdString() + "/pictures";
        ::mkdir(Root.c_str(), 0755);
        CacheFile = Dir.path().toStdString() + "/cache/bitmaps.sqlite";
        for (unsigned seed : {1u, 2u, 3u}) {
            const QImage picture = qvxtest::BlockPicture(seed, 160 + seed, 120);
            const std::string stem = Root + "/p" + std::to_string(seed);
            ASSERT_TRUE(qvxtest::SaveImage(picture, stem + ".png", "PNG"));
            ASSERT_TRUE(qvxtest::SaveImage(picture, stem + "_copy.jpg", "JPG", 95));
        }
        qvxtest::WriteBytes(Root + "/broken.png", "not a picture");
    }

    TSearchRequest Request() const {
        TSearchRequest request;
        request.Folder = Root;
        request.Extensions = {QStringLiteral(".PNG"), QStringLiteral(".JPG")};
        request.ThreadCount = 2;
        request.NoCountWarning = true;
        request.UseCache = true;
        request.CacheFile = CacheFile;
        request.Decoders.TestMarkers = true;
        request.Decoders.CpuTimeLimit = 2s;
        return request;
    }

    struct TRun {
        TSearchOutcome Outcome;
        THost Host;
        int64_t Hits, Misses;
        std::vector<TSearchDecodeProblem> Problems;
    };
    TRun Search(const TSearchRequest& request) const {
        TRun run;
        TMatchesListHolder matches;
        TSearch search(run.Host, matches);
        run.Outcome = search.Run(request);
        run.Hits = search.CacheHits();
        run.Misses = search.CacheMisses();
        run.Problems = search.DecodeProblems();
        return run;
    }

    QTemporaryDir Dir;
    std::string Root, CacheFile;
};

TEST_F(PictureCacheTest, AWarmSearchDecodesNothingAndFindsTheSameGroups) {
    qvxtest::WriteBytes(Root + "/crash.png", "QVXTEST-CRASH");
    const TRun cold = Search(Request());
    ASSERT_EQ(cold.Outcome, TSearchOutcome::Completed);
    EXPECT_EQ(cold.Hits, 0);
    EXPECT_EQ(cold.Misses, 8);
    EXPECT_EQ(cold.Host.Groups.size(), 3u);
    ASSERT_EQ(cold.Problems.size(), 1u);

    const TRun warm = Search(Request());
    ASSERT_EQ(warm.Outcome, TSearchOutcome::Completed);
    EXPECT_EQ(warm.Hits, 8); // the broken file and the crash too: not retried every run
    EXPECT_EQ(warm.Misses, 0);
    EXPECT_EQ(warm.Host.Groups, cold.Host.Groups); // sizes included
    ASSERT_EQ(warm.Problems.size(), 1u);           // still named after the search
    EXPECT_EQ(warm.Problems[0].Outcome, TDecodeOutcome::Crashed);
    EXPECT_TRUE(warm.Host.Notices.empty());

    // Without the cache the groups are the same as well.
    TSearchRequest off = Request();
    off.UseCache = false;
    EXPECT_EQ(Search(off).Host.Groups, cold.Host.Groups);
}

TEST_F(PictureCacheTest, AChangedFileIsDecodedAgain) {
    ASSERT_EQ(Search(Request()).Outcome, TSearchOutcome::Completed);
    // p1_copy.jpg becomes another picture of the same size with its old modification time:
    // only its change time tells, and that is enough.
    const std::string changed = Root + "/p1_copy.jpg";
    struct stat before {};
    ASSERT_EQ(::stat(changed.c_str(), &before), 0);
    QByteArray other = qvxtest::ReadBytes(Root + "/p2_copy.jpg");
    std::this_thread::sleep_for(20ms);
    qvxtest::WriteBytes(changed, other);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, changed.c_str(), times, 0), 0);

    const TRun run = Search(Request());
    EXPECT_EQ(run.Misses, 1);
    EXPECT_EQ(run.Hits, 6);
    bool joined = false; // the changed file now belongs with p2
    for (const auto& group : run.Host.Groups)
        for (const std::string& member : group)
            joined |= member.rfind("p1_copy.jpg", 0) == 0 && group.size() == 3;
    EXPECT_TRUE(joined);
}

TEST_F(PictureCacheTest, ADamagedCacheIsRebuiltAndAnUnusableOneBypassed) {
    // Damaged: rebuilt, with one notice, and the search is as it would be.
    ::mkdir((Dir.path().toStdString() + "/cache").c_str(), 0755);
    qvxtest::WriteBytes(CacheFile, QByteArray(8192, 'x'));
    const TRun rebuilt = Search(Request());
    ASSERT_EQ(rebuilt.Outcome, TSearchOutcome::Completed);
    EXPECT_EQ(rebuilt.Host.Groups.size(), 3u);
    ASSERT_EQ(rebuilt.Host.Notices.size(), 1u);
    EXPECT_TRUE(rebuilt.Host.Notices[0].contains(QStringLiteral("rebuilt")));
    EXPECT_EQ(Search(Request()).Hits, 7);

    // Unusable (its folder is a file): bypassed with one notice, the search unharmed.
    TSearchRequest blocked = Request();
    qvxtest::WriteBytes(Dir.path().toStdString() + "/blocker", "file");
    blocked.CacheFile = Dir.path().toStdString() + "/blocker/bitmaps.sqlite";
    const TRun bypassed = Search(blocked);
    ASSERT_EQ(bypassed.Outcome, TSearchOutcome::Completed);
    EXPECT_EQ(bypassed.Host.Groups, rebuilt.Host.Groups);
    EXPECT_EQ(bypassed.Host.Notices.size(), 1u);
    EXPECT_TRUE(bypassed.Host.Errors.empty());
}

// A file whose header is sound and whose pages inside are not opens fine and fails later: the
// search finishes without it and says so once, and the next search rebuilds it.
TEST_F(PictureCacheTest, ACacheDamagedInsideIsLeftForTheSearchAndRebuiltNextTime) {
    const TRun cold = Search(Request());
    ASSERT_EQ(cold.Misses, 7);
    {
        QFile file(QString::fromStdString(CacheFile));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        ASSERT_GT(bytes.size(), 100);
        int pageSize = (uchar(bytes[16]) << 8) | uchar(bytes[17]);
        if (pageSize == 1)
            pageSize = 65536;
        ASSERT_GT(bytes.size(), pageSize); // the header and the schema stay
        std::fill(bytes.begin() + pageSize, bytes.end(), '\0');
        ASSERT_TRUE(file.seek(0));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    const TRun damaged = Search(Request());
    ASSERT_EQ(damaged.Outcome, TSearchOutcome::Completed);
    EXPECT_EQ(damaged.Host.Groups, cold.Host.Groups);
    EXPECT_EQ(damaged.Host.Notices,
              std::vector<QString>{
                  QStringLiteral("The picture cache was damaged; it will be rebuilt next time.")});
    EXPECT_TRUE(damaged.Host.Errors.empty());

    const TRun rebuilt = Search(Request());
    EXPECT_EQ(rebuilt.Host.Groups, cold.Host.Groups);
    EXPECT_EQ(rebuilt.Misses, 7);
    ASSERT_EQ(rebuilt.Host.Notices.size(), 1u);
    EXPECT_TRUE(rebuilt.Host.Notices[0].contains(QStringLiteral("rebuilt")));
    const TRun warm = Search(Request());
    EXPECT_EQ(warm.Hits, 7);
    EXPECT_TRUE(warm.Host.Notices.empty());
}

TEST_F(PictureCacheTest, ACacheOfAnotherVersionIsRebuiltNotMisread) {
    ASSERT_EQ(Search(Request()).Misses, 7);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(CacheFile.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 999", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const TRun run = Search(Request());
    EXPECT_EQ(run.Hits, 0);
    EXPECT_EQ(run.Misses, 7);
    EXPECT_TRUE(run.Host.Notices.empty());
}

TEST_F(PictureCacheTest, PruningDropsVanishedFilesAndTheLeastRecentlyUsed) {
    ASSERT_EQ(Search(Request()).Misses, 7);
    ASSERT_EQ(::unlink((Root + "/p3.png").c_str()), 0);
    ASSERT_EQ(::unlink((Root + "/p3_copy.jpg").c_str()), 0);
    ASSERT_EQ(Search(Request()).Hits, 5); // prunes the two vanished entries
    const auto rows = [this] {
        sqlite3* db = nullptr;
        sqlite3_open(CacheFile.c_str(), &db);
        sqlite3_stmt* count = nullptr;
        sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM entries", -1, &count, nullptr);
        sqlite3_step(count);
        const int n = sqlite3_column_int(count, 0);
        sqlite3_finalize(count);
        sqlite3_close(db);
        return n;
    };
    EXPECT_EQ(rows(), 5);
    // A limit below one bitmap keeps nothing but the failures, which hold no pixels.
    TSearchRequest tiny = Request();
    tiny.CacheSizeLimitBytes = 100;
    ASSERT_EQ(Search(tiny).Outcome, TSearchOutcome::Completed);
    EXPECT_EQ(rows(), 1);
}

TEST(PictureCache, TwoWritersAtOnceLoseNothing) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("c.sqlite"));
    TCachedPicture picture;
    picture.Outcome = TDecodeOutcome::Decoded;
    picture.Original = {640, 480};
    picture.Bitmap.SetSize(75, 75);
    for (int i = 0; i < 75 * 75; ++i)
        picture.Bitmap.Bits()[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
    const auto writer = [&](int who) {
        TPictureCache cache(file, "key");
        ASSERT_TRUE(cache.Usable()) << cache.Problem().toStdString();
        for (int i = 0; i < 600; ++i) {
            TFileState state;
            state.Inode = static_cast<uint64_t>(who * 1000 + i);
            cache.Store("/p/" + std::to_string(who) + "/" + std::to_string(i), state, picture);
        }
    };
    std::thread a(writer, 1), b(writer, 2);
    a.join();
    b.join();
    TPictureCache cache(file, "key");
    for (int who : {1, 2})
        for (int i = 0; i < 600; i += 37) {
            TFileState state;
            state.Inode = static_cast<uint64_t>(who * 1000 + i);
            const auto hit =
                cache.Lookup("/p/" + std::to_string(who) + "/" + std::to_string(i), state);
            ASSERT_TRUE(hit.has_value());
            EXPECT_EQ(hit->Original, picture.Original);
            EXPECT_EQ(std::memcmp(hit->Bitmap.Bits(), picture.Bitmap.Bits(), 75 * 75 * 4), 0);
        }
    // Another key, or another state, is a miss.
    TFileState other;
    other.Inode = 1000;
    EXPECT_TRUE(cache.Lookup("/p/1/0", other).has_value());
    other.ModifiedNs = 1;
    EXPECT_FALSE(cache.Lookup("/p/1/0", other).has_value());
    TPictureCache otherKey(file, "another key");
    other.ModifiedNs = 0;
    EXPECT_FALSE(otherKey.Lookup("/p/1/0", other).has_value());
}

int gWarnings = 0;

// What the file says is checked before it is believed: a bitmap whose stored size claims
// gigabytes is dropped before anything is inflated (the child runs under a low address-space
// limit, where the big allocation would fail and warn), and impossible original sizes are
// unknown.
TEST(PictureCache, StoredClaimsAreCheckedBeforeTheyAreBelieved) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("c.sqlite"));
    const TFileState state{1, 2, 3, 4, 5};
    {
        TPictureCache cache(file, "key");
        TCachedPicture picture;
        picture.Outcome = TDecodeOutcome::Decoded;
        picture.Bitmap.SetSize(8, 8);
        picture.Original = {INT32_MIN, 20};
        cache.Store("/a.png", state, picture);
        picture.Original = {640, 480};
        cache.Store("/b.png", state, picture);
    }
    {
        // A sound stream of a little, behind a size prefix that says 3 GiB.
        QByteArray claim = qCompress(QByteArray(1000, '\0'));
        claim[0] = char(0xC0), claim[1] = 0, claim[2] = 0, claim[3] = 0;
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(file).constData(), &db), SQLITE_OK);
        sqlite3_stmt* update = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db,
                                     "UPDATE pixels SET data = ?1 WHERE id = (SELECT id FROM "
                                     "entries WHERE path = CAST('/b.png' AS BLOB))",
                                     -1, &update, nullptr),
                  SQLITE_OK);
        sqlite3_bind_blob(update, 1, claim.constData(), int(claim.size()), SQLITE_STATIC);
        EXPECT_EQ(sqlite3_step(update), SQLITE_DONE);
        EXPECT_EQ(sqlite3_changes(db), 1);
        sqlite3_finalize(update);
        sqlite3_close(db);
    }
    std::fflush(stdout);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // A sanitizer reserves terabytes of address space: the limit only holds without one.
        const rlimit low{static_cast<rlim_t>(ProcessAddressSpace() + (int64_t{1} << 30)),
                         RLIM_INFINITY};
        ::setrlimit(RLIMIT_AS, &low);
#endif
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            ++gWarnings;
            std::fprintf(stderr, "%s\n", qPrintable(text));
        });
        TPictureCache cache(file, "key");
        const auto a = cache.Lookup("/a.png", state);
        const auto b = cache.Lookup("/b.png", state);
        const bool ok =
            a && a->Original == TCVDimensions{} && a->Bitmap.Width() == 8 && !b && gWarnings == 0;
        std::fprintf(stderr, "a %s, b %s, %d warnings\n", a ? "found" : "missing",
                     b ? "found" : "dropped", gWarnings);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "see the child's lines above";
}

} // namespace
} // namespace qvx

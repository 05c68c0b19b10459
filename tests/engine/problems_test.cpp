// Files that could not be read: every one is named after the search with its reason, in list
// order, in the log and in the JSON, also when the cache serves the next search and when a
// stop ends the load stage early.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "damagedfiles.h"
#include "random.h"
#include "search/search.h"
#include "searchfixtures.h"
#include "searchhost.h"

namespace qvx {
namespace {

using namespace std::chrono_literals;
using TNamedReasons = std::vector<std::pair<std::string, std::string>>;

constexpr const char* Unreadable = "could not be read (damaged or not a picture)";

std::string Name(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// A JPEG cut inside its headers, as a download that broke off early leaves it.
QByteArray TruncatedJpeg() {
    return test::EncodePicture(test::GoodPicture(3), "jpeg").left(120);
}

QByteArray RandomBytes(uint64_t seed, int size) {
    test::TRandom random(seed);
    QByteArray bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random.Below(256));
    return bytes;
}

// A good pair (one group), then the two bad files between and after them in name order.
void WriteFolder(const std::string& root) {
    ASSERT_TRUE(test::WriteGoodPicture(root + "/a_good.png", "png", 101));
    ASSERT_TRUE(test::WriteGoodPicture(root + "/c_good_copy.png", "png", 101));
    ASSERT_TRUE(test::WriteFileBytes(root + "/b_truncated.jpg", TruncatedJpeg()));
    ASSERT_TRUE(test::WriteFileBytes(root + "/d_random.png", RandomBytes(7, 4096)));
}

TSearchRequest Request(const std::string& root, const std::string& cache) {
    TSearchRequest request;
    request.Folder = root;
    request.Extensions = {QStringLiteral(".PNG"), QStringLiteral(".JPG")};
    request.ThreadCount = 2;
    request.NoCountWarning = true;
    request.UseCache = true;
    request.CacheFile = cache;
    request.DecodeProblemsLog = root + "/../problems.log";
    request.Decoders.TestMarkers = true;
    request.Decoders.CpuTimeLimit = 2s;
    return request;
}

TNamedReasons NamedReasons(const std::vector<TSearchDecodeProblem>& problems) {
    TNamedReasons named;
    for (const TSearchDecodeProblem& p : problems)
        named.emplace_back(Name(p.Path), p.Reason);
    return named;
}

TEST(SearchProblems, EveryUnreadableFileIsNamedInListOrderAlsoFromTheCache) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString() + "/pictures";
    std::filesystem::create_directories(root);
    WriteFolder(root);
    const TSearchRequest request = Request(root, dir.path().toStdString() + "/cache.sqlite");
    const TNamedReasons expected = {{"b_truncated.jpg", Unreadable}, {"d_random.png", Unreadable}};

    for (const char* run : {"decoded", "from the cache"}) {
        SCOPED_TRACE(run);
        qvxtest::TGroupsHost host;
        TMatchesListHolder matches;
        TSearch search(host, matches);
        ASSERT_EQ(search.Run(request), TSearchOutcome::Completed);
        EXPECT_EQ(host.Groups,
                  (std::set<std::set<std::string>>{{"a_good.png", "c_good_copy.png"}}));
        EXPECT_EQ(NamedReasons(search.Problems()), expected);
        // Damaged is not unsafe: the status and the decode-problem list stay as they were.
        EXPECT_TRUE(search.DecodeProblems().empty());
        EXPECT_FALSE(host.Statuses.back().contains(QStringLiteral("decoded safely")));
        if (std::string(run) == "from the cache") {
            EXPECT_EQ(search.CacheMisses(), 0);
        }
        // The log names them in the same order, with the same texts.
        EXPECT_EQ(qvxtest::ReadBytes(request.DecodeProblemsLog),
                  QByteArray::fromStdString(root + "/b_truncated.jpg\t" + Unreadable + "\n" + root +
                                            "/d_random.png\t" + Unreadable + "\n"));
    }
}

// Unsafe and gone files join the damaged ones, each with its own reason; the standard error of
// an unattended run still names only the unsafe one.
TEST(SearchProblems, EachReasonHasItsOwnText) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString() + "/pictures";
    std::filesystem::create_directories(root);
    WriteFolder(root);
    qvxtest::WriteBytes(root + "/e_crash.png", "QVXTEST-CRASH");
    ASSERT_TRUE(test::WriteGoodPicture(root + "/f_gone.png", "png", 5));

    class TRemovingHost : public qvxtest::TGroupsHost {
    public:
        void SearchStatus(const QString& text) override {
            TGroupsHost::SearchStatus(text);
            // Listed, then gone before the load stage reads it.
            if (text == QStringLiteral("Stage 1 of 2 - Loading pictures..."))
                ::unlink(Gone.c_str());
        }
        std::string Gone;
    } host;
    host.Gone = root + "/f_gone.png";
    TMatchesListHolder matches;
    TSearch search(host, matches);
    TSearchRequest request = Request(root, dir.path().toStdString() + "/cache.sqlite");
    request.UseCache = false;
    ASSERT_EQ(search.Run(request), TSearchOutcome::Completed);
    const TNamedReasons expected = {{"b_truncated.jpg", Unreadable},
                                    {"d_random.png", Unreadable},
                                    {"e_crash.png", "crashed the decoder"},
                                    {"f_gone.png", "is gone (moved or deleted during the search)"}};
    EXPECT_EQ(NamedReasons(search.Problems()), expected);
    ASSERT_EQ(search.DecodeProblems().size(), 1u);
    EXPECT_EQ(Name(search.DecodeProblems()[0].Path), "e_crash.png");
    EXPECT_EQ(search.DecodeProblems()[0].Reason, "crashed the decoder");
}

// A stop in the load stage keeps what was found unreadable before it.
TEST(SearchProblems, AStopKeepsTheFilesAlreadyFoundUnreadable) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString() + "/pictures";
    std::filesystem::create_directories(root);
    ASSERT_TRUE(test::WriteFileBytes(root + "/a_random.png", RandomBytes(9, 2048)));
    qvxtest::WriteBytes(root + "/b_hang.jpg", "QVXTEST-HANG");

    class TStoppingHost : public qvxtest::TGroupsHost {
    public:
        void SearchProgress(const TSearchProgress& progress) override {
            // The first file is done; the second hangs until the stop.
            if (progress.Stage == TSearchStage::Load && progress.Done >= 1)
                Search->RequestStop();
        }
        TSearch* Search = nullptr;
    } host;
    TMatchesListHolder matches;
    TSearch search(host, matches);
    host.Search = &search;
    TSearchRequest request = Request(root, {});
    request.UseCache = false;
    request.ThreadCount = 1; // one file after the other, in name order
    request.Decoders.CpuTimeLimit = 600s;
    ASSERT_EQ(search.Run(request), TSearchOutcome::Aborted);
    EXPECT_EQ(NamedReasons(search.Problems()), (TNamedReasons{{"a_random.png", Unreadable}}));
    EXPECT_EQ(qvxtest::ReadBytes(request.DecodeProblemsLog),
              QByteArray::fromStdString(root + "/a_random.png\t" + Unreadable + "\n"));

    // The next search starts with an empty list, whatever the last one left.
    std::filesystem::remove(root + "/a_random.png");
    std::filesystem::remove(root + "/b_hang.jpg");
    host.Search = nullptr;
    ASSERT_EQ(search.Run(request), TSearchOutcome::NoPictures);
    EXPECT_TRUE(search.Problems().empty());
}

// --- the command-line program ------------------------------------------------------------------

// Registered by hand below: the name puts it in the command-line ctest (CliRun.*), whose
// fixture class is another file's.
class TCliProblemsInTheJson : public ::testing::Test {
public:
    void TestBody() override;

protected:
    QTemporaryDir Dir;
    QString Path(const char* name) const { return Dir.filePath(QString::fromUtf8(name)); }
    void TearDown() override {
        std::error_code ignored; // names that are not valid UTF-8 need the byte-path removal
        std::filesystem::remove_all(QFile::encodeName(Dir.path()).toStdString(), ignored);
    }
    int Run(const QStringList& arguments, QByteArray* err) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), Path("data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), Path("cache"));
        env.insert(QStringLiteral("HOME"), Dir.path());
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(QUORVEX_CLI_BINARY), arguments);
        if (!process.waitForFinished(180000))
            return -1;
        *err = process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
};

[[maybe_unused]] const auto* const gCliProblemsInTheJson =
    ::testing::RegisterTest("CliRun.Problems", "InTheJson", nullptr, nullptr, __FILE__, __LINE__,
                            []() -> TCliProblemsInTheJson* { return new TCliProblemsInTheJson; });

void TCliProblemsInTheJson::TestBody() {
    const std::string root = QFile::encodeName(Path("tree")).toStdString();
    std::filesystem::create_directories(root);
    WriteFolder(root);
    const std::string odd = root + "/e_" + qvxtest::OddName(); // ends in .png
    ASSERT_TRUE(test::WriteFileBytes(odd, RandomBytes(11, 512)));

    for (const char* run : {"decoded", "from the cache"}) {
        SCOPED_TRACE(run);
        QByteArray err;
        ASSERT_EQ(Run({QStringLiteral("--folder"), Path("tree"), QStringLiteral("--json"),
                       Path("r.json"), QStringLiteral("--quiet")},
                      &err),
                  0)
            << err.constData();
        // Damaged files are the log's and the JSON's, not standard error's.
        EXPECT_TRUE(err.isEmpty()) << err.constData();

        QProcess validate;
        validate.start(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import json,sys,jsonschema; jsonschema.validate("
                            "json.load(open(sys.argv[1])), json.load(open(sys.argv[2])))"),
             Path("r.json"), QStringLiteral(QUORVEX_RESULTS_SCHEMA)});
        ASSERT_TRUE(validate.waitForFinished(60000));
        EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardError().toStdString();

        QFile file(Path("r.json"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
        std::vector<std::pair<std::string, QString>> problems;
        for (const QJsonValue value : json[QStringLiteral("problems")].toArray()) {
            const QJsonObject p = value.toObject();
            std::string path = p[QStringLiteral("path")].toString().toStdString();
            if (p.contains(QStringLiteral("pathBase64")))
                path = QByteArray::fromBase64(p[QStringLiteral("pathBase64")].toString().toLatin1())
                           .toStdString();
            problems.emplace_back(path, p[QStringLiteral("reason")].toString());
        }
        const QString reason = QString::fromUtf8(Unreadable);
        EXPECT_EQ(problems,
                  (std::vector<std::pair<std::string, QString>>{{root + "/b_truncated.jpg", reason},
                                                                {root + "/d_random.png", reason},
                                                                {odd, reason}}));
        EXPECT_EQ(json[QStringLiteral("groups")].toArray().size(), 1);
    }
}

} // namespace
} // namespace qvx

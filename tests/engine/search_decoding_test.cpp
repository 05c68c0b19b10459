// Whole searches over files that take decoders down: one bad file costs one picture, the good
// groups come out as ever, and the bad ones are named afterwards.

#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "search/search.h"
#include "searchfixtures.h"

namespace qvx {
namespace {

using namespace std::chrono_literals;

class TRecordingHost : public TSearchHost {
public:
    void SearchStatus(const QString& text) override { Statuses.push_back(text); }
    bool SearchContinueWithManyPictures(int64_t) override { return true; }
    void SearchError(const QString& text) override { Errors.push_back(text); }
    void AddMatchGroupToList(const TMatchGroup& group) override {
        std::set<std::string> names;
        for (const TMatch& match : group)
            names.insert(match.FileName.substr(match.FileName.rfind('/') + 1));
        Groups.insert(names);
    }
    bool MatchGroupsAbortRequested() override { return false; }

    std::vector<QString> Statuses;
    std::vector<QString> Errors;
    std::set<std::set<std::string>> Groups;
};

TSearchRequest Request(const std::string& folder) {
    TSearchRequest request;
    request.Folder = folder;
    request.Extensions = {QStringLiteral(".PNG"), QStringLiteral(".JPG"), QStringLiteral(".BMP")};
    request.ThreadCount = 2;
    request.NoCountWarning = true;
    request.Decoders.TestMarkers = true;
    request.Decoders.CpuTimeLimit = 1s;
    return request;
}

TEST(SearchDecoding, BadFilesCostOnePictureEachAndAreNamedAfterTheSearch) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    for (unsigned seed : {1u, 2u}) {
        const QImage picture = qvxtest::BlockPicture(seed);
        const std::string stem = root + "/p" + std::to_string(seed);
        ASSERT_TRUE(qvxtest::SaveImage(picture, stem + ".png", "PNG"));
        ASSERT_TRUE(qvxtest::SaveImage(picture, stem + "_copy.jpg", "JPG", 95));
    }
    qvxtest::WriteBytes(root + "/crash.png", "QVXTEST-CRASH");
    qvxtest::WriteBytes(root + "/hang.jpg", "QVXTEST-HANG");
    qvxtest::WriteBytes(root + "/broken.bmp", "BM but nothing else");
    const std::string log = root + "/problems.log";

    TSearchRequest request = Request(root);
    request.DecodeProblemsLog = log;
    TRecordingHost host;
    TMatchesListHolder matches;
    TSearch search(host, matches);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(search.Run(request), TSearchOutcome::Completed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);

    const std::set<std::set<std::string>> expected = {{"p1.png", "p1_copy.jpg"},
                                                      {"p2.png", "p2_copy.jpg"}};
    EXPECT_EQ(host.Groups, expected);
    ASSERT_EQ(search.DecodeProblems().size(), 2u); // a file that is merely broken is no problem
    std::set<std::pair<std::string, TDecodeOutcome>> problems;
    for (const TSearchDecodeProblem& p : search.DecodeProblems())
        problems.insert({p.Path.substr(p.Path.rfind('/') + 1), p.Outcome});
    EXPECT_EQ(problems, (std::set<std::pair<std::string, TDecodeOutcome>>{
                            {"crash.png", TDecodeOutcome::Crashed},
                            {"hang.jpg", TDecodeOutcome::TimedOut}}));
    ASSERT_FALSE(host.Statuses.empty());
    EXPECT_TRUE(host.Statuses.back().startsWith(QStringLiteral("Search completed in 00:00:")));
    EXPECT_TRUE(
        host.Statuses.back().endsWith(QStringLiteral(". 2 pictures could not be decoded safely.")));
    const QByteArray written = qvxtest::ReadBytes(log);
    EXPECT_TRUE(written.contains("/crash.png\tcrashed the decoder\n")) << written.constData();
    EXPECT_TRUE(written.contains("/hang.jpg\ttook too long to decode\n")) << written.constData();

    // The next search without problems takes the old log away.
    ::unlink((root + "/crash.png").c_str());
    ::unlink((root + "/hang.jpg").c_str());
    TRecordingHost second;
    TSearch again(second, matches);
    ASSERT_EQ(again.Run(request), TSearchOutcome::Completed);
    EXPECT_TRUE(again.DecodeProblems().empty());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(log)));
    EXPECT_FALSE(second.Statuses.back().contains(QStringLiteral("decoded safely")));
}

TEST(SearchDecoding, StopDuringAHangingDecodeEndsTheSearchAtOnce) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    qvxtest::WriteBytes(root + "/hang1.jpg", "QVXTEST-HANG");
    qvxtest::WriteBytes(root + "/hang2.jpg", "QVXTEST-HANG");
    TSearchRequest request = Request(root);
    request.Decoders.CpuTimeLimit = 600s;

    class TStoppingHost : public TRecordingHost {
    public:
        void SearchWait(int milliseconds) override {
            TSearchHost::SearchWait(milliseconds);
            if (++Waits == 10) { // a third of a second into the load stage
                AbortRequested = true;
                StoppedAt = std::chrono::steady_clock::now();
            }
        }
        int Waits = 0;
        std::chrono::steady_clock::time_point StoppedAt;
    } host;
    TMatchesListHolder matches;
    TSearch search(host, matches);
    ASSERT_EQ(search.Run(request), TSearchOutcome::Aborted);
    EXPECT_LT(std::chrono::steady_clock::now() - host.StoppedAt, 1s);
}

} // namespace
} // namespace qvx

// Whole searches over files that take decoders down: one bad file costs one picture, the good
// groups come out as ever, and the bad ones are named afterwards.

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "damagedfiles.h"
#include "search/search.h"
#include "searchfixtures.h"
#include "searchhost.h"

namespace qvx {
namespace {

using namespace std::chrono_literals;

// The shared request: PNG, JPG and BMP files, two threads, no warning about the picture count,
// test markers on and a one-second CPU limit per decode, which keeps a hanging file from holding
// the search for long.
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
    // Each seed gives one picture saved as a PNG and as a JPG at quality 95, so two seeds should
    // give exactly the two pairs expected below.
    for (unsigned seed : {1u, 2u}) {
        const QImage picture = qvxtest::BlockPicture(seed);
        const std::string stem = root + "/p" + std::to_string(seed);
        ASSERT_TRUE(qvxtest::SaveImage(picture, stem + ".png", "PNG"));
        ASSERT_TRUE(qvxtest::SaveImage(picture, stem + "_copy.jpg", "JPG", 95));
    }
    // These two files hold only test markers; with TestMarkers on, the test expects them reported
    // as Crashed and TimedOut.
    qvxtest::WriteBytes(root + "/crash.png", "QVXTEST-CRASH");
    qvxtest::WriteBytes(root + "/hang.jpg", "QVXTEST-HANG");
    // A few bytes that start like a BMP but hold nothing more: expected to fail to read, yet to be
    // left out of DecodeProblems.
    qvxtest::WriteBytes(root + "/broken.bmp", "BM but nothing else");
    const std::string log = root + "/problems.log";

    TSearchRequest request = Request(root);
    // The log sits in the temporary folder, so it goes when the folder does.
    request.DecodeProblemsLog = log;
    qvxtest::TGroupsHost host;
    TMatchesListHolder matches;
    TSearch search(host, matches);
    const auto start = std::chrono::steady_clock::now();
    // Bound on the whole run: the one-second CPU limit should end the hang well inside sixty
    // seconds.
    ASSERT_EQ(search.Run(request), TSearchOutcome::Completed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);

    const std::set<std::set<std::string>> expected = {{"p1.png", "p1_copy.jpg"},
                                                      {"p2.png", "p2_copy.jpg"}};
    EXPECT_EQ(host.Groups, expected);
    // Three bad files but a count of two, because broken.bmp only fails to read.
    ASSERT_EQ(search.DecodeProblems().size(), 2u); // a file that is merely broken is no problem
    // The two threads may report problems in any order, so name and outcome pairs go into a set;
    // each name is the text after the last '/'.
    std::set<std::pair<std::string, TDecodeOutcome>> problems;
    for (const TSearchDecodeProblem& p : search.DecodeProblems())
        problems.insert({p.Path.substr(p.Path.rfind('/') + 1), p.Outcome});
    EXPECT_EQ(problems,
              (std::set<std::pair<std::string, TDecodeOutcome>>{
                  {"crash.png", TDecodeOutcome::Crashed}, {"hang.jpg", TDecodeOutcome::TimedOut}}));
    ASSERT_FALSE(host.Statuses.empty());
    // The prefix "00:00:" holds only if the search took less than a minute.
    EXPECT_TRUE(host.Statuses.back().startsWith(QStringLiteral("Search completed in 00:00:")));
    EXPECT_TRUE(
        host.Statuses.back().endsWith(QStringLiteral(". 2 pictures could not be decoded safely.")));
    // Each log line is path, tab, reason and newline; only the tail is matched because the full
    // path depends on the temporary folder.
    const QByteArray written = qvxtest::ReadBytes(log);
    EXPECT_TRUE(written.contains("/crash.png\tcrashed the decoder\n")) << written.constData();
    EXPECT_TRUE(written.contains("/hang.jpg\ttook too long to decode\n")) << written.constData();

    // The next search without problems takes the old log away (the log names the merely broken
    // file too, so it goes as well).
    EXPECT_TRUE(written.contains("/broken.bmp\tcould not be read")) << written.constData();
    ::unlink((root + "/crash.png").c_str());
    ::unlink((root + "/hang.jpg").c_str());
    ::unlink((root + "/broken.bmp").c_str());
    // A fresh host but the same request, so DecodeProblemsLog still points at the old log; with
    // the three bad files gone, the test expects that log to be removed.
    qvxtest::TGroupsHost second;
    TSearch again(second, matches);
    ASSERT_EQ(again.Run(request), TSearchOutcome::Completed);
    EXPECT_TRUE(again.DecodeProblems().empty());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(log)));
    // Without problems, the final status drops its sentence about pictures that could not be
    // decoded.
    EXPECT_FALSE(second.Statuses.back().contains(QStringLiteral("decoded safely")));
}

// Two files that only hang, with a ten-minute CPU limit, so only RequestStop can end their decodes
// before the three-second bound below.
TEST(SearchDecoding, StopDuringAHangingDecodeEndsTheSearchAtOnce) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    qvxtest::WriteBytes(root + "/hang1.jpg", "QVXTEST-HANG");
    qvxtest::WriteBytes(root + "/hang2.jpg", "QVXTEST-HANG");
    TSearchRequest request = Request(root);
    request.Decoders.CpuTimeLimit = 600s;

    // Stops the search from inside SearchWait, the call the search makes while it waits for work,
    // and records when it did so.
    class TStoppingHost : public qvxtest::TGroupsHost {
    public:
        // Waited adds up the milliseconds asked for, not the time measured, so the stop comes
        // after about 330 ms of requested waits; the base call keeps the real waiting.
        void SearchWait(int milliseconds) override {
            TSearchHost::SearchWait(milliseconds);
            Waited += milliseconds;
            if (!Stopped && Waited >= 330) { // a third of a second into the load stage
                Stopped = true;
                // Search must point at the running search; the test sets it right after the search
                // is built and before Run.
                Search->RequestStop();
                // Taken after RequestStop returns, so the bound below measures only the time from
                // the stop to Run returning.
                StoppedAt = std::chrono::steady_clock::now();
            }
        }
        int Waited = 0;
        bool Stopped = false;
        TSearch* Search = nullptr;
        std::chrono::steady_clock::time_point StoppedAt;
    } host;
    TMatchesListHolder matches;
    TSearch search(host, matches);
    host.Search = &search;
    // A stopped search reports Aborted rather than Completed.
    ASSERT_EQ(search.Run(request), TSearchOutcome::Aborted);
    // The hanging decodes were killed, not waited for (room for a busy machine; the goal is a
    // second).
    EXPECT_LT(std::chrono::steady_clock::now() - host.StoppedAt, 3s);
}

// Real decoders with no test markers, seven extensions so every damaged kind is loaded, a
// 1.5-second CPU limit and a memory budget of 1,073,741,824 bytes.
TSearchRequest DamagedRequest(const std::string& folder) {
    TSearchRequest request = Request(folder);
    request.Extensions = {QStringLiteral(".PSD"), QStringLiteral(".XBM"), QStringLiteral(".TIF"),
                          QStringLiteral(".JPG"), QStringLiteral(".PNG"), QStringLiteral(".GIF"),
                          QStringLiteral(".BMP")};
    request.Decoders.TestMarkers = false;
    request.Decoders.CpuTimeLimit = 1500ms;
    request.Decoders.MemoryBudget = int64_t{1} << 30; // the 30000 x 30000 headers ask for more
    return request;
}

// The text after the last '/', for example "/tmp/x/a.png" gives "a.png"; with no '/', rfind gives
// npos, npos + 1 wraps to 0, and the whole path comes back.
std::string Name(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

TEST(SearchDecoding, DamagedFilesCostOnlyThemselves) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    // The set must contain at least one file for the test to mean anything.
    ASSERT_FALSE(test::WriteDamagedSet(root + "/damaged", 1, 8).empty());
    // Variants 101 and 102, each as a PNG and a TIFF, are the groups that must survive among the
    // damaged files.
    for (int variant : {101, 102}) {
        const std::string stem = root + "/good" + std::to_string(variant);
        ASSERT_TRUE(test::WriteGoodPicture(stem + ".png", "png", variant));
        ASSERT_TRUE(test::WriteGoodPicture(stem + "_copy.tif", "tiff", variant));
    }

    qvxtest::TGroupsHost host;
    TMatchesListHolder matches;
    TSearch search(host, matches);
    ASSERT_EQ(search.Run(DamagedRequest(root)), TSearchOutcome::Completed);
    // Damaged files must show up as decode problems, not as search errors.
    EXPECT_TRUE(host.Errors.empty());
    // Membership rather than equality, since only these two groups are fixed; the loop further
    // down checks that no group holds a problem file.
    EXPECT_TRUE(host.Groups.count({"good101.png", "good101_copy.tif"}));
    EXPECT_TRUE(host.Groups.count({"good102.png", "good102_copy.tif"}));

    // Keyed by bare file name; outcomes are compared as a whole, so one file too many or too few
    // fails.
    std::map<std::string, TDecodeOutcome> problems;
    for (const TSearchDecodeProblem& p : search.DecodeProblems())
        problems[Name(p.Path)] = p.Outcome;
    // Known from trying each file alone: these PSDs crash FreeImage, these XBMs make it spin,
    // and the two huge headers ask for far more than the budget.
    const std::map<std::string, TDecodeOutcome> expected = {
        {"damaged-psd-00.psd", TDecodeOutcome::Crashed},
        {"damaged-psd-01.psd", TDecodeOutcome::Crashed},
        {"damaged-psd-02.psd", TDecodeOutcome::Crashed},
        {"damaged-psd-05.psd", TDecodeOutcome::Crashed},
        {"damaged-psd-06.psd", TDecodeOutcome::Crashed},
        {"damaged-xbm-00.xbm", TDecodeOutcome::TimedOut},
        {"damaged-xbm-05.xbm", TDecodeOutcome::TimedOut},
        {"damaged-xbm-07.xbm", TDecodeOutcome::TimedOut},
        {"damaged-psd-huge.psd", TDecodeOutcome::TooBig},
        {"damaged-bmp-huge.bmp", TDecodeOutcome::TooBig},
    };
    EXPECT_EQ(problems, expected);
    for (const auto& group : host.Groups)
        for (const std::string& name : group)
            EXPECT_FALSE(problems.count(name)) << name;

    // Without the bad files the same groups come out: they cost nothing but themselves.
    for (const TSearchDecodeProblem& p : search.DecodeProblems())
        ASSERT_EQ(::unlink(p.Path.c_str()), 0);
    // Every file named as a problem has been deleted, so equal groups show the bad files changed
    // nothing else.
    qvxtest::TGroupsHost again;
    TSearch second(again, matches);
    ASSERT_EQ(second.Run(DamagedRequest(root)), TSearchOutcome::Completed);
    EXPECT_TRUE(second.DecodeProblems().empty());
    EXPECT_EQ(again.Groups, host.Groups);
}

// The same picture as two version-five BMPs and a PNG should form one group of three; the
// translucent pair forms its own group, and other.png joins none.
TEST(SearchDecoding, VersionFiveBmpsAreComparedThroughQt) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    const QImage picture = test::GoodPicture(7);
    // Converted to ARGB32 so the alpha set below is kept; the left twenty columns become green at
    // alpha 100.
    QImage translucent = test::GoodPicture(8).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < translucent.height(); ++y)
        for (int x = 0; x < 20; ++x)
            translucent.setPixelColor(x, y, QColor(10, 200, 30, 100));
    ASSERT_TRUE(test::WriteBmpV5(root + "/v5a.bmp", picture));
    ASSERT_TRUE(test::WriteBmpV5(root + "/v5b.bmp", picture));
    ASSERT_TRUE(test::WriteGoodPicture(root + "/same.png", "png", 7));
    ASSERT_TRUE(test::WriteBmpV5(root + "/alpha1.bmp", translucent));
    ASSERT_TRUE(test::WriteBmpV5(root + "/alpha2.bmp", translucent));
    ASSERT_TRUE(test::WriteGoodPicture(root + "/other.png", "png", 9));

    qvxtest::TGroupsHost host;
    TMatchesListHolder matches;
    TSearch search(host, matches);
    // DamagedRequest is used for its BMP and PNG extensions and its real decoders.
    ASSERT_EQ(search.Run(DamagedRequest(root)), TSearchOutcome::Completed);
    const std::set<std::set<std::string>> expected = {{"same.png", "v5a.bmp", "v5b.bmp"},
                                                      {"alpha1.bmp", "alpha2.bmp"}};
    // Equality also keeps the translucent BMPs out of the group of same.png and leaves other.png
    // ungrouped.
    EXPECT_EQ(host.Groups, expected);
}

} // namespace
} // namespace qvx

// Whole searches with the compare stage on the OpenCL device (PoCL in CI): the same groups as
// the CPU path, the device in the status, and what happens when there is no device, no memory
// for the pixel buffer or a failing device.

#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compare/openclbinding.h"
#include "compare/openclcompare.h"
#include "platform/system.h"
#include "search/search.h"
#include "searchfixtures.h"

namespace qvx {
namespace {

using TGroups = std::set<std::set<std::string>>;

class TRecordingHost : public TSearchHost {
public:
    void SearchStatus(const QString& text) override { Statuses.push_back(text); }
    bool SearchContinueWithManyPictures(int64_t) override { return true; }
    void SearchError(const QString& text) override { Errors.push_back(text); }
    void SearchNotice(const QString& text) override { Notices.push_back(text); }
    void AddMatchGroupToList(const TMatchGroup& group) override {
        std::set<std::string> names;
        for (const TMatch& match : group)
            names.insert(match.FileName.substr(Root.size() + 1));
        Groups.insert(names);
    }
    bool MatchGroupsAbortRequested() override { return false; }
    bool StatusSeen(const QString& text) const {
        return std::find(Statuses.begin(), Statuses.end(), text) != Statuses.end();
    }

    std::string Root;
    std::vector<QString> Statuses;
    std::vector<QString> Errors;
    std::vector<QString> Notices;
    TGroups Groups;
};

class OpenCLSearch : public ::testing::Test {
protected:
    void SetUp() override {
        if (!OpenCLPresent() && !LoadOpenCLLibrary())
            GTEST_SKIP() << "libOpenCL.so.1 is not installed";
        if (!ChooseOpenCLDevice(0, 0, &Device))
            GTEST_SKIP() << "no OpenCL device";
        ASSERT_TRUE(Dir.isValid());
        Root = Dir.path().toStdString();
        qvxtest::BuildSearchTree(Root, false);
    }
    void TearDown() override {
        SetLargeAllocationHook({});
        std::error_code ignored; // names that are not valid UTF-8 need the byte-path removal
        std::filesystem::remove_all(QFile::encodeName(Dir.path()).toStdString(), ignored);
    }

    TSearchRequest Request(bool openCL, TOpenCLChoice choice = {0, 0, false}) const {
        TSearchRequest request;
        request.Folder = Root;
        request.Extensions = {QStringLiteral(".PNG"), QStringLiteral(".JPG"),
                              QStringLiteral(".BMP")};
        request.ThreadCount = 2;
        request.NoCountWarning = true;
        request.UseOpenCL = openCL;
        request.OpenCL = choice;
        return request;
    }
    TSearchOutcome Run(const TSearchRequest& request, TRecordingHost& host) const {
        host.Root = Root;
        TMatchesListHolder matches;
        TSearch search(host, matches);
        return search.Run(request);
    }
    QString DeviceStatus() const {
        return QStringLiteral("Stage 2 of 2 - Comparing pictures using OpenCL device ") +
               QString::fromLocal8Bit(TrimDeviceName(Device.Name)) + QStringLiteral("...");
    }

    QTemporaryDir Dir;
    std::string Root;
    TOpenCLDevice Device;
};

// The device knows the plain rule only: with an option that changes the pair test the CPU
// compares, and the user is told.
TEST_F(OpenCLSearch, MatchOptionsCompareOnTheCpu) {
    TSearchRequest cpuRequest = Request(false);
    cpuRequest.Parameters.Match.GreyCopies = true;
    TRecordingHost cpu;
    ASSERT_EQ(Run(cpuRequest, cpu), TSearchOutcome::Completed);
    TSearchRequest request = Request(true);
    request.Parameters.Match.GreyCopies = true;
    TRecordingHost host;
    ASSERT_EQ(Run(request, host), TSearchOutcome::Completed);
    EXPECT_EQ(host.Groups, cpu.Groups);
    EXPECT_FALSE(host.StatusSeen(DeviceStatus()));
    ASSERT_EQ(host.Notices.size(), 1u);
    EXPECT_TRUE(host.Notices[0].startsWith(QStringLiteral("OpenCL compares by the plain rule")));
}

// The tree holds two files that fail to load (broken.jpg, empty.png): at the loosest settings
// the loaded pictures all match, while the load stage's noise in their slots must not.
TEST_F(OpenCLSearch, SameGroupsAsTheCpuPathInBothModes) {
    const TGroups expected = {{"a/deep/p3.png", "b/p3_copy.png"},
                              {"a/p1.png", "a/p1_copy.jpg"},
                              {"a/p2.bmp", "c/" + qvxtest::OddName()}};
    for (const bool loose : {false, true}) {
        SCOPED_TRACE(loose ? "tolerances 100, P 900" : "default settings");
        TCompareParameters parameters;
        if (loose) {
            parameters.AllowedDifferentPixels = ComputeAllowedDifferentPixels(75, 75, 900);
            parameters.AlphaTolerance = parameters.RedTolerance = parameters.GreenTolerance =
                parameters.BlueTolerance = 100;
        }
        TSearchRequest cpuRequest = Request(false);
        cpuRequest.Parameters = parameters;
        TRecordingHost cpu;
        ASSERT_EQ(Run(cpuRequest, cpu), TSearchOutcome::Completed);
        if (!loose) {
            EXPECT_EQ(cpu.Groups, expected);
        }
        for (const auto& group : cpu.Groups) {
            EXPECT_EQ(group.count("b/broken.jpg"), 0u);
            EXPECT_EQ(group.count("b/empty.png"), 0u);
        }

        for (const bool lowMemory : {false, true}) {
            SCOPED_TRACE(lowMemory ? "chunks" : "full matrix");
            TSearchRequest request = Request(true);
            request.Parameters = parameters;
            TRecordingHost host;
            // The choice is read when the compare stage starts, not before the pictures load.
            QString statusWhenAsked;
            request.TakeOpenCLChoice = [&] {
                statusWhenAsked = host.Statuses.back();
                return TOpenCLChoice{0, 0, lowMemory};
            };
            ASSERT_EQ(Run(request, host), TSearchOutcome::Completed);
            EXPECT_EQ(host.Groups, cpu.Groups);
            EXPECT_EQ(statusWhenAsked, QStringLiteral("Stage 2 of 2 - Comparing pictures..."));
            EXPECT_TRUE(host.StatusSeen(DeviceStatus()));
            EXPECT_TRUE(host.Statuses.back().startsWith(QStringLiteral("Search completed in ")));
            EXPECT_TRUE(host.Errors.empty());
            EXPECT_TRUE(host.Notices.empty());
        }
    }
}

TEST_F(OpenCLSearch, NoDeviceSelectedEndsTheSearch) {
    for (const TOpenCLChoice choice :
         {TOpenCLChoice{-1, -1, false}, TOpenCLChoice{0, 99, false}, TOpenCLChoice{99, 0, true}}) {
        TRecordingHost host;
        EXPECT_EQ(Run(Request(true, choice), host), TSearchOutcome::Failed);
        EXPECT_EQ(host.Errors,
                  std::vector<QString>{QStringLiteral("No OpenCL device is selected.")});
        EXPECT_TRUE(host.Groups.empty());
    }
}

// No memory for the pixel buffer: said once, and the CPU path finds the groups.
TEST_F(OpenCLSearch, PixelBufferAllocationFailureFallsBackToTheCpu) {
    SetLargeAllocationHook([](uint64_t) { return true; });
    TRecordingHost host;
    ASSERT_EQ(Run(Request(true), host), TSearchOutcome::Completed);
    ASSERT_EQ(host.Notices.size(), 1u);
    EXPECT_TRUE(host.Notices[0].startsWith(QStringLiteral("Not enough memory for the OpenCL pixel "
                                                          "buffer (")));
    EXPECT_TRUE(host.Notices[0].endsWith(QStringLiteral("); comparing on the CPU instead.")));
    EXPECT_FALSE(host.StatusSeen(DeviceStatus()));
    EXPECT_EQ(host.Groups.size(), 3u);
}

// A failing device: one error with the call and its code, no groups; a matrix that does not fit
// is said once and the chunks find the groups.
TEST_F(OpenCLSearch, DeviceFailuresAndTheFallbackToChunks) {
    TSearchRequest failing = Request(true);
    failing.AdjustOpenCL = [](TOpenCLCompareOptions& options) {
        options.FailCall = [](const char* call) {
            return std::strcmp(call, "clEnqueueNDRangeKernel") == 0 ? CL_OUT_OF_RESOURCES : 0;
        };
    };
    TRecordingHost failed;
    EXPECT_EQ(Run(failing, failed), TSearchOutcome::Failed);
    ASSERT_EQ(failed.Errors.size(), 1u);
    EXPECT_EQ(failed.Errors[0], QStringLiteral("The compare stage on the OpenCL device failed: "
                                               "clEnqueueNDRangeKernel failed with OpenCL error -5 "
                                               "(CL_OUT_OF_RESOURCES)."));
    EXPECT_TRUE(failed.Groups.empty());

    TSearchRequest small = Request(true);
    small.AdjustOpenCL = [](TOpenCLCompareOptions& options) { options.MaxMatrixBytes = 80; };
    TRecordingHost host;
    ASSERT_EQ(Run(small, host), TSearchOutcome::Completed);
    ASSERT_EQ(host.Notices.size(), 1u);
    EXPECT_TRUE(host.Notices[0].startsWith(
        QStringLiteral("The OpenCL result matrix for 9 pictures (81 Byte) does not fit")))
        << host.Notices[0].toStdString();
    EXPECT_EQ(host.Groups.size(), 3u);
}

} // namespace
} // namespace qvx

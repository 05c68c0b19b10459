// Decoding in helper processes: the same pictures as in-process decoding, and one bad file
// (a crash, a hang, endless allocation, a picture too big) costs one picture.

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exif_fixtures.h"
#include "picture/decoding/decodejobs.h"
#include "picture/decoding/decoderpool.h"
#include "picture/picturecache.h"
#include "picture/resample.h"
#include "platform/system.h"
#include "searchfixtures.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QVX_TEST_SANITIZED 1
#endif

namespace qvx {
namespace {

using namespace std::chrono_literals;

bool Alive(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

bool SameBitmap(const TBitmap32& a, const TBitmap32& b) {
    return a.Width() == b.Width() && a.Height() == b.Height() &&
           (a.Empty() || std::memcmp(a.Bits(), b.Bits(), a.ByteSize()) == 0);
}

class DecoderPoolTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const {
        return fDir.path().toStdString() + "/" + name;
    }

    std::string Write(const std::string& name, const QByteArray& bytes) const {
        qvxtest::WriteBytes(Path(name), bytes);
        return Path(name);
    }

    std::string Picture(const std::string& name, const QImage& image, const char* format) const {
        EXPECT_TRUE(qvxtest::SaveImage(image, Path(name), format)) << name;
        return Path(name);
    }

    static TDecoderPoolOptions Options(int helpers) {
        TDecoderPoolOptions options;
        options.Helpers = helpers;
        options.IdlePriority = false;
        options.TestMarkers = true;
        options.CpuTimeLimit = 1500ms;
        options.MemoryBudget = int64_t{256} << 20;
        return options;
    }

    QTemporaryDir fDir;
};

TEST_F(DecoderPoolTest, HelpersDecodeExactlyWhatTheProcessItselfDecodes) {
    QImage alpha = qvxtest::BlockPicture(7, 90, 70).convertToFormat(QImage::Format_ARGB32);
    {
        QPainter painter(&alpha);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(10, 10, 30, 20, QColor(20, 200, 40, 90));
    }
    const std::vector<std::string> files = {
        Picture("a.jpg", qvxtest::BlockPicture(1, 640, 480), "JPG"),
        Picture("b.png", alpha, "PNG"),
        Picture("c.bmp", qvxtest::BlockPicture(3, 33, 257), "BMP"),
        Picture("d.ppm", qvxtest::BlockPicture(4), "PPM"),
        Picture("e.tif", qvxtest::BlockPicture(5), "TIFF"),
        Picture("f.xpm", qvxtest::BlockPicture(6, 20, 20), "XPM"),
        Write("g.jpg", "not a picture at all"),
    };
    TDecoderPool pool(Options(2));
    std::string error;
    ASSERT_TRUE(pool.Start(&error)) << error;
    EXPECT_EQ(pool.HelperCount(), 2);

    const std::vector<TDecodeJob> jobs = {
        {TDecodeKind::Compare, {1, 75, 75, rsBox}, 0, 0},
        {TDecodeKind::Compare, {1, 32, 96, rsLanczos3}, 0, 0},
        {TDecodeKind::Compare, {1, 75, 75, rsBicubic}, 0, 0},
        {TDecodeKind::Thumbnail, {}, 160, 120},
        {TDecodeKind::Display, {}, 0, 0},
    };
    for (const std::string& file : files) {
        for (const TDecodeJob& job : jobs) {
            SCOPED_TRACE(file + " kind " + std::to_string(static_cast<int>(job.Kind)));
            TDecodeJobResult local;
            TPictureFile opened;
            ASSERT_TRUE(TPictureFile::Open(file.c_str(), opened));
            RunDecodeJob(opened, job, local);
            const TDecodeReply reply = pool.Decode(file, job);
            EXPECT_EQ(reply.Outcome,
                      local.Decoded ? TDecodeOutcome::Decoded : TDecodeOutcome::NotDecoded);
            EXPECT_TRUE(SameBitmap(reply.Result.Bitmap, local.Bitmap));
            if (local.Decoded) {
                EXPECT_EQ(reply.Result.Original, local.Original);
                EXPECT_EQ(reply.Result.Left, local.Left);
                EXPECT_EQ(reply.Result.Top, local.Top);
            }
        }
    }
    // A file that went away, and one that is not a regular file, are simply not decoded.
    EXPECT_EQ(pool.Decode(Path("gone.png"), jobs[0]).Outcome, TDecodeOutcome::NotDecoded);
    EXPECT_EQ(pool.Decode("/dev/zero", jobs[0]).Outcome, TDecodeOutcome::NotDecoded);
}

TEST_F(DecoderPoolTest, ABadFileCostsItsPictureAndTheHelperIsReplaced) {
    const std::string good = Picture("good.png", qvxtest::BlockPicture(9), "PNG");
    TDecoderPoolOptions options = Options(1);
    options.MemoryBudget = int64_t{64} << 20; // endless allocation meets the limit soon
    TDecoderPool pool(options);
    ASSERT_TRUE(pool.Start(nullptr));
    const TDecodeJob job{TDecodeKind::Compare, {1, 75, 75, rsBox}, 0, 0};
    struct TCase {
        const char* Marker;
        std::vector<TDecodeOutcome> Expected;
    };
    const TCase cases[] = {
        {"QVXTEST-CRASH", {TDecodeOutcome::Crashed}},
        {"QVXTEST-HANG", {TDecodeOutcome::TimedOut}},
#ifdef QVX_TEST_SANITIZED
        // A sanitizer's allocator may die of the limit, or fill memory too slowly to meet it.
        {"QVXTEST-ALLOC",
         {TDecodeOutcome::OutOfMemory, TDecodeOutcome::Crashed, TDecodeOutcome::TimedOut}},
#else
        {"QVXTEST-ALLOC", {TDecodeOutcome::OutOfMemory}},
#endif
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Marker);
        const std::vector<pid_t> before = pool.HelperPids();
        ASSERT_EQ(before.size(), 1u);
        const auto start = std::chrono::steady_clock::now();
        const TDecodeReply reply = pool.Decode(Write("bad.png", c.Marker), job);
        EXPECT_NE(std::find(c.Expected.begin(), c.Expected.end(), reply.Outcome), c.Expected.end())
            << static_cast<int>(reply.Outcome);
        EXPECT_TRUE(IsDecodeProblem(reply.Outcome));
        EXPECT_STRNE(DecodeProblemText(reply.Outcome), "");
        EXPECT_TRUE(reply.Result.Bitmap.Empty());
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
        // The helper is gone for good; the next picture gets a new one.
        EXPECT_FALSE(Alive(before[0]));
        EXPECT_EQ(pool.Decode(good, job).Outcome, TDecodeOutcome::Decoded);
    }
}

TEST_F(DecoderPoolTest, HelpersCannotOpenFilesMakeSocketsOrRunPrograms) {
    TDecoderPool pool(Options(1));
    ASSERT_TRUE(pool.Start(nullptr));
    if (!pool.Confined())
        GTEST_SKIP() << "this kernel offers no seccomp filter";
    const TDecodeReply reply =
        pool.Decode(Write("probe.png", "QVXTEST-PROBE"), {TDecodeKind::Display, {}, 0, 0});
    ASSERT_EQ(reply.Outcome, TDecodeOutcome::Decoded);
    // Open, socket and exec refused; of fcntl F_SETOWN, F_SETSIG, F_SETFL with O_ASYNC,
    // F_SETLEASE and F_NOTIFY refused with EPERM, and the harmless commands working.
    EXPECT_EQ(reply.Result.Bitmap.Pixel(0, 0), 0xFF0000FFu)
        << std::hex << reply.Result.Bitmap.Pixel(0, 0);
}

TEST_F(DecoderPoolTest, StopEndsAHangingDecodeWithinASecond) {
    TDecoderPoolOptions options = Options(1);
    options.CpuTimeLimit = 60s;
    TDecoderPool pool(options);
    ASSERT_TRUE(pool.Start(nullptr));
    const pid_t helper = pool.HelperPids().at(0);
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    const TDecodeReply reply = pool.Decode(Write("hang.png", "QVXTEST-HANG"),
                                           {TDecodeKind::Compare, {1, 75, 75, 0}, 0, 0}, &stop);
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_EQ(reply.Outcome, TDecodeOutcome::Stopped);
    // Far below the minute-long limit: the helper was killed, not waited for (room for a busy
    // machine; the design goal is a second).
    EXPECT_LT(took, 3s);
    EXPECT_FALSE(Alive(helper));
}

// A guard for conversations that may never end: past its time it raises the stop and kills the
// helpers, so a fault fails the test instead of hanging the run.
class TGuard {
public:
    TGuard(TDecoderPool& pool, std::chrono::milliseconds after) {
        fThread = std::thread([this, &pool, after] {
            const auto until = std::chrono::steady_clock::now() + after;
            while (!fDone && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(10ms);
            if (fDone)
                return;
            Stop = true;
            std::this_thread::sleep_for(200ms);
            if (!fDone)
                for (pid_t pid : pool.HelperPids())
                    ::kill(pid, SIGKILL);
        });
    }
    ~TGuard() {
        fDone = true;
        fThread.join();
    }
    std::atomic<bool> Stop{false};

private:
    std::atomic<bool> fDone{false};
    std::thread fThread;
};

// A helper taken over by its file may lie about its memory, ask for more without end, or stop
// half way through its pixels: each costs its picture within the time limits, and a stop ends
// it at once.
TEST_F(DecoderPoolTest, AHelperGoneAstrayIsTimedOutAndAStopEndsItAtOnce) {
    const std::string good = Picture("good.png", qvxtest::BlockPicture(9), "PNG");
    TDecoderPoolOptions options = Options(1);
    options.CpuTimeLimit = 200ms; // 2 s at most, for a note however big, and for a sleeper
    TDecoderPool pool(options);
    ASSERT_TRUE(pool.Start(nullptr));
    const TDecodeJob job{TDecodeKind::Display, {}, 0, 0};
    // Asking again and again ends at once, before any stop.
    const std::pair<const char*, bool> rows[] = {{"QVXTEST-NOTE", false},
                                                 {"QVXTEST-NOTE", true},
                                                 {"QVXTEST-ASK", false},
                                                 {"QVXTEST-STALL", false},
                                                 {"QVXTEST-STALL", true}};
    for (const auto& [marker, stopping] : rows) {
        SCOPED_TRACE(std::string(marker) + (stopping ? " stopped" : ""));
        const std::string file = Write("astray.png", marker);
        const auto start = std::chrono::steady_clock::now();
        TDecodeReply reply;
        {
            TGuard guard(pool, stopping ? 300ms : 30s);
            reply = pool.Decode(file, job, &guard.Stop);
        }
        const auto took = std::chrono::steady_clock::now() - start;
        if (stopping) {
            EXPECT_EQ(reply.Outcome, TDecodeOutcome::Stopped);
            EXPECT_LT(took, 3s);
        } else {
            EXPECT_EQ(reply.Outcome, TDecodeOutcome::TimedOut);
            EXPECT_LT(took, 15s);
        }
        EXPECT_TRUE(reply.Result.Bitmap.Empty());
        EXPECT_EQ(pool.Decode(good, job).Outcome, TDecodeOutcome::Decoded);
    }
}

// An exception in the middle of a conversation (memory running out in this process) costs the
// picture, with its reason, and never the slot.
TEST_F(DecoderPoolTest, AnExceptionCostsItsPictureAndNeverTheSlot) {
    const std::string good = Picture("good.png", qvxtest::BlockPicture(9), "PNG");
    std::atomic<bool> failing{true};
    TDecoderPoolOptions options = Options(1);
    options.TestFault = [&failing] {
        if (failing)
            throw std::bad_alloc();
    };
    TDecoderPool pool(options);
    ASSERT_TRUE(pool.Start(nullptr));
    const TDecodeJob job{TDecodeKind::Compare, {1, 75, 75, rsBox}, 0, 0};
    TDecodeReply reply;
    EXPECT_NO_THROW(reply = pool.Decode(good, job));
    EXPECT_EQ(reply.Outcome, TDecodeOutcome::OutOfMemory);
    EXPECT_TRUE(IsDecodeProblem(reply.Outcome));
    EXPECT_FALSE(IsCacheableOutcome(reply.Outcome));
    failing = false;
    TGuard guard(pool, 20s); // a lost slot would make the next decode wait for ever
    EXPECT_EQ(pool.Decode(good, job, &guard.Stop).Outcome, TDecodeOutcome::Decoded);
}

// A helper killed from outside (the kernel's out-of-memory killer, a person) says nothing about
// the file: it gets one more try in a fresh helper, and a second kill is reported but never
// kept. A decoder that crashes on the file is a verdict, kept by the cache.
TEST_F(DecoderPoolTest, AKilledHelperIsRetriedOnceAndNoVerdictIsKept) {
    TDecoderPoolOptions options = Options(1);
    options.CpuTimeLimit = 60s;
    TDecoderPool pool(options);
    ASSERT_TRUE(pool.Start(nullptr));
    const TDecodeJob job{TDecodeKind::Compare, {1, 75, 75, rsBox}, 0, 0};
    const std::string file = Write("killed.png", "QVXTEST-HANG");
    const QByteArray png = qvxtest::ReadBytes(Picture("png.png", qvxtest::BlockPicture(9), "PNG"));
    // Kills the busy helper `times` times, each a fresh one; after the first the file may become
    // a picture.
    const auto killer = [&](int times, bool rewrite) {
        return std::thread([&pool, &file, &png, times, rewrite] {
            pid_t last = 0;
            for (int i = 0; i < times; ++i) {
                pid_t pid = 0;
                for (int wait = 0; wait < 1000 && pid == 0; ++wait) {
                    std::this_thread::sleep_for(10ms);
                    const std::vector<pid_t> pids = pool.HelperPids();
                    if (!pids.empty() && pids[0] != last)
                        pid = pids[0];
                }
                std::this_thread::sleep_for(300ms); // reading its file
                if (rewrite)
                    qvxtest::WriteBytes(file, png);
                ::kill(pid, SIGKILL);
                last = pid;
            }
        });
    };
    {
        std::thread kill = killer(1, true);
        const TDecodeReply reply = pool.Decode(file, job);
        kill.join();
        EXPECT_EQ(reply.Outcome, TDecodeOutcome::Decoded);
    }
    {
        qvxtest::WriteBytes(file, "QVXTEST-HANG");
        std::thread kill = killer(2, false);
        const TDecodeReply reply = pool.Decode(file, job);
        kill.join();
        EXPECT_EQ(reply.Outcome, TDecodeOutcome::Killed);
        EXPECT_TRUE(IsDecodeProblem(reply.Outcome));
        EXPECT_FALSE(IsCacheableOutcome(reply.Outcome));
    }
    const TDecodeReply crashed = pool.Decode(Write("crash.png", "QVXTEST-CRASH"), job);
    EXPECT_EQ(crashed.Outcome, TDecodeOutcome::Crashed);
    EXPECT_TRUE(IsCacheableOutcome(crashed.Outcome));
}

// What a helper says of a picture's original size is taken only when it can be a size; and a
// pool never starts more helpers than the CPUs can keep busy.
TEST_F(DecoderPoolTest, ImplausibleSizesAreUnknownAndHelpersAreCapped) {
    TDecoderPool pool(Options(1));
    ASSERT_TRUE(pool.Start(nullptr));
    const TDecodeReply reply =
        pool.Decode(Write("size.png", "QVXTEST-SIZE"), {TDecodeKind::Display, {}, 0, 0});
    ASSERT_EQ(reply.Outcome, TDecodeOutcome::Decoded);
    EXPECT_EQ(reply.Result.Original, (TCVDimensions{0, 0}));

    TDecoderPool many(Options(1024));
    EXPECT_EQ(many.HelperCount(), MaxDecoderHelpers());
    EXPECT_LE(MaxDecoderHelpers(), 2 * UsableCpuCount());
}

TEST_F(DecoderPoolTest, BigPicturesWaitForTheBudgetAndOnlyTheImpossibleOneIsSkipped) {
    // 1400 x 1000 needs about 30 MiB (more than a helper's share of 20 MiB, less than the whole
    // 40 MiB); 3000 x 2000 needs about 100 MiB, more than there is.
    const std::string big = Picture("big.jpg", qvxtest::BlockPicture(11, 1400, 1000), "JPG");
    const std::string huge = Picture("huge.jpg", qvxtest::BlockPicture(12, 3000, 2000), "JPG");
    TDecoderPoolOptions options = Options(2);
    options.MemoryBudget = int64_t{40} << 20;
    TDecoderPool pool(options);
    ASSERT_TRUE(pool.Start(nullptr));
    const TDecodeJob job{TDecodeKind::Compare, {1, 75, 75, rsBox}, 0, 0};
    TDecodeReply first, second;
    std::thread other([&] { first = pool.Decode(big, job); });
    second = pool.Decode(big, job);
    other.join();
    EXPECT_EQ(first.Outcome, TDecodeOutcome::Decoded);
    EXPECT_EQ(second.Outcome, TDecodeOutcome::Decoded);
    EXPECT_EQ(first.Result.Original, (TCVDimensions{1400, 1000}));
    EXPECT_TRUE(SameBitmap(first.Result.Bitmap, second.Result.Bitmap));
    EXPECT_LE(pool.PeakReserved(), options.MemoryBudget);

    const TDecodeReply skipped = pool.Decode(huge, job);
    EXPECT_EQ(skipped.Outcome, TDecodeOutcome::TooBig);
    EXPECT_EQ(pool.Decode(big, job).Outcome, TDecodeOutcome::Decoded);
}

// What decoders print (libtiff on EXIF tags it does not know) lands in the messages log when
// one is asked for (debug mode), and nowhere otherwise.
TEST_F(DecoderPoolTest, DecoderChatterGoesToTheMessagesLog) {
    const std::string tiff =
        Write("exif.tif",
              test::TiffWithExif(test::EncodeExif({{"Exif.Image.ImageWidth", "8"},
                                                   {"Exif.Image.ImageLength", "8"},
                                                   {"Exif.Image.BitsPerSample", "8"},
                                                   {"Exif.Image.SamplesPerPixel", "1"},
                                                   {"Exif.Image.PhotometricInterpretation", "1"},
                                                   {"Exif.Photo.ExposureTime", "1/250"},
                                                   {"Exif.Photo.FNumber", "28/10"}})));
    TDecoderPoolOptions options = Options(1);
    options.MessagesLog = Path("messages.log");
    {
        TDecoderPool pool(options);
        ASSERT_TRUE(pool.Start(nullptr));
        pool.Decode(tiff, {TDecodeKind::Compare, {1, 75, 75, rsBox}, 0, 0});
    }
    EXPECT_TRUE(qvxtest::ReadBytes(options.MessagesLog).contains("TIFF"))
        << qvxtest::ReadBytes(options.MessagesLog).constData();
}

TEST_F(DecoderPoolTest, NoHelperOutlivesThePool) {
    std::vector<pid_t> helpers;
    {
        TDecoderPool pool(Options(2));
        ASSERT_TRUE(pool.Start(nullptr));
        helpers = pool.HelperPids();
        ASSERT_EQ(helpers.size(), 2u);
    }
    for (pid_t pid : helpers)
        EXPECT_FALSE(Alive(pid));
}

// Run by the next test in a child process: starts helpers, names them, and waits to be killed.
TEST(DecoderPoolChild, DISABLED_HoldHelpers) {
    TDecoderPoolOptions options;
    options.Helpers = 2;
    TDecoderPool pool(options);
    ASSERT_TRUE(pool.Start(nullptr));
    for (pid_t pid : pool.HelperPids())
        std::printf("helper %d\n", static_cast<int>(pid));
    std::printf("ready\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(120s);
}

TEST(DecoderPoolParent, HelpersDieWithAKilledParent) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string self(4096, '\0');
    self.resize(static_cast<size_t>(::readlink("/proc/self/exe", self.data(), self.size())));
    std::vector<std::string> arguments = {self, "--gtest_also_run_disabled_tests",
                                          "--gtest_filter=DecoderPoolChild.DISABLED_HoldHelpers"};
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::vector<pid_t> helpers;
    std::string text;
    char buffer[256];
    FILE* stream = ::fdopen(out[0], "r");
    while (std::fgets(buffer, sizeof(buffer), stream)) {
        text = buffer;
        int pid = 0;
        if (std::sscanf(buffer, "helper %d", &pid) == 1)
            helpers.push_back(pid);
        if (text.rfind("ready", 0) == 0)
            break;
    }
    ASSERT_EQ(helpers.size(), 2u);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::fclose(stream);
    // Orphans are reaped by init; "gone" is a kill that finds no process, or only a zombie.
    const auto gone = [](pid_t pid) {
        if (::kill(pid, 0) != 0)
            return true;
        char state = 0;
        FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
        if (!stat)
            return true;
        const int n = std::fscanf(stat, "%*d (%*[^)]) %c", &state);
        std::fclose(stat);
        return n == 1 && state == 'Z';
    };
    for (pid_t pid : helpers) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!gone(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(gone(pid)) << pid;
    }
}

} // namespace
} // namespace qvx

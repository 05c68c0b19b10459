/*
 * Tests the picture load stage. A fixture writes one folder of good, broken and missing files plus
 * empty entries, points the stage at the file list and picture table, starts the load threads and
 * waits, as the main window does, until the running counter falls to zero. Two stage hooks steer
 * the threads: BeforeLoad gets each claimed index with its thread number, and Clock supplies time.
 * With them the tests count claims, hold workers at gates and fix the timing of progress reports.
 * TearDown always ends the threads and frees the table, so a test that fails midway still cleans
 * up.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QImage>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "picture/loadthreads.h"
#include "picture_fixtures.h"
#include "platform/files.h"

namespace qvx {
namespace {

using test::ReadBytes;
using test::TPictureDir;
using test::WriteBytes;
using Clock = std::chrono::steady_clock;

// A gate a worker waits at until the test opens it. An atomic flag rather than a condition
// variable, which ThreadSanitizer follows reliably.
class TGate {
public:
    // The release store pairs with the acquire load in Pass, so whatever the opener wrote before
    // Open is visible once Pass returns.
    void Open() { fOpen.store(true, std::memory_order_release); }
    void Pass() {
        // Polls every 200 microseconds; once open, a gate cannot be closed again, so each gate
        // releases one phase of a test.
        while (!fOpen.load(std::memory_order_acquire))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

private:
    std::atomic<bool> fOpen{false};
};

// Collects the progress events posted to it.
class TReceiver : public QObject {
public:
    // FileName1 of each message in the order it was delivered.
    std::vector<std::string> Names;
    // Counts messages with a second name; every test expects zero.
    int WithFileName2 = 0;

protected:
    // Events arrive only when the test calls sendPostedEvents on its own thread, so the fields
    // need no locking.
    bool event(QEvent* e) override {
        if (e->type() != TWorkLoadMessage::EventType)
            return QObject::event(e);
        const auto* message = static_cast<TWorkLoadMessage*>(e);
        Names.push_back(message->FileName1);
        WithFileName2 += message->FileName2.empty() ? 0 : 1;
        return true;
    }
};

// Files of a load stage: good pictures, missing and broken ones, in one folder.
class TLoadThreadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The arguments are static because QCoreApplication keeps referring to argc and argv for
        // as long as it exists.
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "engine_tests";
            static char* argv[] = {name, nullptr};
            fApp = std::make_unique<QCoreApplication>(argc, argv);
        }
        ASSERT_TRUE(fDir.IsValid());
    }
    void TearDown() override {
        // The threads are ended before the table is freed because they write into its entries.
        TerminateLoadThreads(Threads);
        FreePictureObjects(Table);
    }

    // kind: 'g' a good picture, 'm' a missing file, 'e' an empty entry, 'b' a text file.
    void MakeFiles(const std::string& kinds) {
        // Files[i] matches kinds[i]. Every name ends in .png, the text file too, so a broken file
        // shares its extension with good ones.
        Files.clear();
        for (size_t i = 0; i < kinds.size(); ++i) {
            // Appended piecewise: GCC 12 at -O3 warns falsely (-Wrestrict) on "p" + to_string.
            std::string name = std::to_string(i);
            name.insert(0, 1, 'p');
            name += ".png";
            const std::string path = fDir.Path(name);
            switch (kinds[i]) {
            case 'g': {
                // Width 40 + i gives each good picture its own original size, checked later; index
                // 3, for example, is 43x30 with hue 111.
                QImage image(40 + int(i), 30, QImage::Format_RGB32);
                image.fill(QColor::fromHsv(int(i * 37 % 360), 200, 200));
                EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
                Files.push_back(path);
                break;
            }
            case 'b':
                EXPECT_TRUE(WriteBytes(path, "not a picture at all"));
                Files.push_back(path);
                break;
            case 'e':
                Files.emplace_back();
                break;
            default:
                // A missing file: its path is listed but never written.
                Files.push_back(path);
            }
        }
    }

    // Starts the stage over Files as the search run does.
    void Start(int threadCount, TLoadThreadParameters base = {}) {
        // The table is sized to the file list before any thread starts; the stage keeps pointers
        // to Files and Table, so both must stay alive and unchanged until the threads end.
        ResetPictureObjects(Table, Files.size());
        Stage.FileList = &Files;
        Stage.PictureObjects = &Table;
        Threads = StartLoadThreads(Stage, threadCount, base);
    }
    // Waits as the main window does: until the running counter is 0, then ends the threads.
    void WaitForStage() {
        while (Stage.RunningLoadThreads.load() != 0)
            std::this_thread::yield();
        // Threads are ended only after the counter reaches zero.
        TerminateLoadThreads(Threads);
    }
    void Run(int threadCount, TLoadThreadParameters base = {}) {
        Start(threadCount, base);
        WaitForStage();
    }

    // Inside the test folder, so each test has its own crash file.
    std::string CrashFile() const { return fDir.Path("Debug loading crash file name.txt"); }

    std::vector<std::string> Files;
    TPictureObjects Table;
    TLoadStage Stage;
    std::vector<std::unique_ptr<TLoadThread>> Threads;

private:
    std::unique_ptr<QCoreApplication> fApp;
    TPictureDir fDir;
};

TEST_F(TLoadThreadsTest, EveryIndexIsClaimedOnceAndStoredWithItsState) {
    struct TCase {
        const char* Kinds;
        int Threads;
    };
    const TCase cases[] = {{"", 1},
                           {"", 3},
                           {"g", 4},
                           {"gmebg", 8},
                           {"ggmgbgegggmgbggeggggmgg", 3},
                           {"ggmgbgegggmgbgg", 1}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string("kinds '") + c.Kinds + "', threads " + std::to_string(c.Threads));
        MakeFiles(c.Kinds);
        std::mutex mutex;
        std::map<int64_t, int> claims;
        std::atomic<int> notIdle{0};
        // BeforeLoad may run on several threads at once: notIdle is atomic and claims is guarded
        // by the mutex. The scheduler check shows whether the workers run under SCHED_IDLE.
        Stage.BeforeLoad = [&](int32_t, int64_t index) {
            if (sched_getscheduler(0) != SCHED_IDLE)
                ++notIdle;
            std::lock_guard<std::mutex> lock(mutex);
            ++claims[index];
        };
        Run(c.Threads);

        const int64_t n = static_cast<int64_t>(Files.size());
        EXPECT_EQ(Stage.RunningLoadThreads.load(), 0);
        EXPECT_EQ(Stage.DoneCount.load(), n);
        // Each thread ends after exactly one claim beyond the list.
        EXPECT_EQ(Stage.NextLoadIndex.load(), n - 1 + c.Threads);
        EXPECT_EQ(notIdle.load(), 0);
        ASSERT_EQ(static_cast<int64_t>(claims.size()), n);
        int64_t bytes = 0;
        for (int64_t i = 0; i < n; ++i) {
            SCOPED_TRACE("index " + std::to_string(i));
            EXPECT_EQ(claims[i], 1);
            bytes += FileSizeByName(Files[i]);
            const TCVObject& entry = Table[i];
            // gtest compares the pointers themselves here, so the entry must point into Files' own
            // string.
            EXPECT_EQ(entry.FileName, Files[i].c_str()); // borrowed, not copied
            ASSERT_NE(entry.ImageObject, nullptr);
            EXPECT_EQ(entry.User, nullptr);
            if (c.Kinds[i] == 'g') {
                // Good pictures are processed to 75x75 whatever their original size.
                EXPECT_EQ(entry.ProcessedDimensions, (TCVDimensions{75, 75}));
                EXPECT_EQ(entry.OriginalDimensions, (TCVDimensions{40 + int32_t(i), 30}));
                EXPECT_EQ(entry.ImageObject->Bitmap.Width(), 75);
            } else {
                EXPECT_EQ(entry.ProcessedDimensions, (TCVDimensions{}));
                EXPECT_TRUE(entry.ImageObject->Bitmap.Empty());
            }
        }
        // A missing file counts -1, as in the stage's byte total.
        EXPECT_EQ(Stage.LoadedBytes, bytes);
        // Freed before the next case's MakeFiles clears the strings that the entries point into.
        FreePictureObjects(Table);
    }
}

TEST_F(TLoadThreadsTest, StopDuringALoadStoresThatPictureAndClaimsNoMore) {
    MakeFiles("gggggggggg");
    TGate gate;
    std::atomic<int> entered{0};
    // Both threads wait here inside their first load, at indices 0 and 1, until the stop has been
    // requested.
    Stage.BeforeLoad = [&](int32_t, int64_t) {
        ++entered;
        gate.Pass();
    };
    Start(2);
    while (entered.load() < 2)
        std::this_thread::yield();
    for (const auto& thread : Threads)
        thread->RequestStop();
    gate.Open();
    WaitForStage();

    // 1 is the last index claimed: no thread claimed again after the stop, and indices 2 to 9 stay
    // untouched.
    EXPECT_EQ(Stage.NextLoadIndex.load(), 1);
    EXPECT_EQ(Stage.DoneCount.load(), 2);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE("index " + std::to_string(i));
        if (i < 2) {
            EXPECT_EQ(Table[i].ProcessedDimensions, (TCVDimensions{75, 75}));
        } else {
            EXPECT_EQ(Table[i].FileName, nullptr);
            EXPECT_EQ(Table[i].ImageObject, nullptr);
        }
    }
}

TEST_F(TLoadThreadsTest, StopSeenBeforeLoadingStoresNothingAndRemovesTheCrashFile) {
    MakeFiles("ggg");
    TGate started;
    std::atomic<int> clockCalls{0};
    std::atomic<bool> crashFileWritten{false};
    const std::string crashFile = CrashFile();
    // Thread 0 reads the clock once at its start and once per claim, between writing the crash
    // file and its stop check: the place to ask it to stop.
    Stage.Clock = [&] {
        if (++clockCalls == 2) {
            crashFileWritten = FileExists(crashFile);
            // The wait keeps Threads[0] from being touched before Start has stored the thread
            // list.
            started.Pass();
            Threads[0]->RequestStop();
        }
        return Clock::now();
    };
    std::atomic<int> loads{0};
    Stage.BeforeLoad = [&](int32_t, int64_t) { ++loads; };
    TLoadThreadParameters base;
    base.DebugMode = true;
    base.DebugFileName = crashFile;
    Start(4, base);
    started.Open();
    WaitForStage();

    EXPECT_TRUE(crashFileWritten.load());
    EXPECT_FALSE(FileExists(crashFile));
    EXPECT_EQ(loads.load(), 0);
    // Index 0 was claimed but never loaded: no bytes, no picture, and the crash file is removed
    // again.
    EXPECT_EQ(Stage.NextLoadIndex.load(), 0);
    EXPECT_EQ(Stage.DoneCount.load(), 0);
    EXPECT_EQ(Stage.LoadedBytes, 0);
    EXPECT_EQ(Table[0].ImageObject, nullptr);
}

// Writes each UTF-16 code unit as two bytes, low byte first when littleEndian: 0x00E9 gives E9 00,
// or 00 E9 otherwise. No BOM is added; callers prepend one.
QByteArray Utf16(const std::u16string& text, bool littleEndian) {
    QByteArray bytes;
    for (const char16_t u : text) {
        const char low = static_cast<char>(u & 0xFF), high = static_cast<char>(u >> 8);
        bytes.append(littleEndian ? low : high);
        bytes.append(littleEndian ? high : low);
    }
    return bytes;
}
QByteArray Utf16Le(const std::u16string& text) {
    return Utf16(text, true);
}

TEST_F(TLoadThreadsTest, DebugModeRunsOneThreadAndKeepsTheCrashFileOnlyDuringEachLoad) {
    MakeFiles("gbgm");
    // A name that is not valid UTF-8 must come back exactly from the crash file.
    const std::string odd = Files[0].substr(0, Files[0].rfind('/') + 1) + "caf\xC3\xA9 \xFF.png";
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    ASSERT_TRUE(WriteBytes(odd, png));
    Files.push_back(odd);

    const std::string crashFile = CrashFile();
    std::vector<QByteArray> seen;
    std::vector<std::string> firstPaths;
    std::set<int32_t> threadNumbers;
    // Read during each load, the crash file holds exactly the path being loaded.
    Stage.BeforeLoad = [&](int32_t thread, int64_t) {
        threadNumbers.insert(thread);
        seen.push_back(ReadBytes(crashFile));
        firstPaths.push_back(ReadDebugCrashFirstPath(crashFile));
    };
    TLoadThreadParameters base;
    base.DebugMode = true;
    base.DebugFileName = crashFile;
    Run(8, base);

    // Eight threads were asked for, but debug mode ran only thread 0.
    EXPECT_EQ(threadNumbers, std::set<int32_t>{0});
    EXPECT_EQ(Stage.NextLoadIndex.load(), static_cast<int64_t>(Files.size()));
    ASSERT_EQ(seen.size(), Files.size());
    for (size_t i = 0; i < Files.size(); ++i) {
        SCOPED_TRACE(Files[i]);
        EXPECT_EQ(firstPaths[i], Files[i]);
        // The last file is skipped here because its name is not valid UTF-8; its bytes are checked
        // on its own below.
        if (i + 1 < Files.size()) {
            const QString text = QString::fromStdString(Files[i]) + "\r\n";
            // An FF FE byte order mark, then the path in UTF-16 little endian, then CR LF.
            EXPECT_EQ(seen[i], QByteArray("\xFF\xFE") + Utf16Le(text.toStdU16String()));
        }
    }
    // "caf" + e-acute, space, the stray byte kept as a lone surrogate, CR LF.
    EXPECT_TRUE(seen.back().endsWith(Utf16Le(u"caf\u00E9 \xDCFF.png\r\n")));
    EXPECT_EQ(Table.back().ProcessedDimensions, (TCVDimensions{75, 75}));
    EXPECT_FALSE(FileExists(crashFile));
}

TEST_F(TLoadThreadsTest, CrashFileAppendsAndReadsEveryEncoding) {
    const std::string crashFile = CrashFile();
    // A crash file that does not exist reads as an empty line and an empty path.
    EXPECT_EQ(ReadDebugCrashFirstLine(crashFile), QString());
    EXPECT_EQ(ReadDebugCrashFirstPath(crashFile), "");

    AppendDebugCrashFile(crashFile, "/a/first \xFF.jpg");
    AppendDebugCrashFile(crashFile, "/a/second.jpg");
    EXPECT_EQ(ReadBytes(crashFile),
              QByteArray("\xFF\xFE") + Utf16Le(u"/a/first \xDCFF.jpg\r\n/a/second.jpg\r\n"));
    // As text, the stray byte reads as the replacement character U+FFFD; the path reader gives
    // back the original byte.
    EXPECT_EQ(ReadDebugCrashFirstLine(crashFile), QString::fromUtf8("/a/first \uFFFD.jpg"));
    EXPECT_EQ(ReadDebugCrashFirstPath(crashFile), "/a/first \xFF.jpg");

    struct TCase {
        const char* Name;
        QByteArray Bytes;
        QString Line;
    };
    const QString zurich = QString::fromUtf8("/b/Z\u00FCrich.png");
    // The first line is read from big-endian UTF-16 with a BOM, UTF-8 with a BOM, or plain UTF-8;
    // LF or CR LF ends it, and "next" is ignored.
    const TCase cases[] = {
        {"UTF-16 big endian", Utf16(u"\uFEFF/b/Z\u00FCrich.png\nnext", false), zurich},
        {"UTF-8 with BOM", "\xEF\xBB\xBF/b/Z\xC3\xBCrich.png\r\nnext", zurich},
        {"no BOM is UTF-8", "/b/Z\xC3\xBCrich.png\n", zurich},
        {"empty file", "", QString()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(WriteBytes(crashFile, c.Bytes));
        EXPECT_EQ(ReadDebugCrashFirstLine(crashFile), c.Line);
        EXPECT_EQ(ReadDebugCrashFirstPath(crashFile), c.Line.toStdString());
    }
    // A crash file that cannot be written is ignored.
    AppendDebugCrashFile(CrashFile() + "/no/such/folder.txt", "/x.png");
}

TEST_F(TLoadThreadsTest, OpenCLSlotsHoldPixelsOrNoiseThatMatchesNothing) {
    MakeFiles("gmgbe");
    // One 75x75 slot of 4-byte pixels per file, in file order, in a single buffer.
    const size_t slot = 75 * 75 * 4;
    // Zero-filled, so a slot left untouched would fail the non-zero check below.
    std::vector<uint8_t> buffer(slot * Files.size(), 0);
    Stage.UseOpenCL = true;
    Stage.PixelBuffer = buffer.data();
    Run(2);

    std::vector<std::vector<uint32_t>> failed;
    for (size_t i = 0; i < Files.size(); ++i) {
        SCOPED_TRACE("index " + std::to_string(i));
        std::vector<uint32_t> words(75 * 75);
        std::memcpy(words.data(), buffer.data() + i * slot, slot);
        const TBitmap32& bitmap = Table[i].ImageObject->Bitmap;
        if (!bitmap.Empty()) {
            EXPECT_EQ(std::memcmp(words.data(), bitmap.Bits(), slot), 0);
            // The picture shows its slot rather than keeping a second copy.
            EXPECT_EQ(static_cast<const void*>(bitmap.Bits()), buffer.data() + i * slot);
            continue;
        }
        EXPECT_TRUE(
            std::all_of(words.begin(), words.end(), [](uint32_t w) { return w <= 2147483646u; }));
        // Practically every word is non-zero; a zeroed slot would look like a black picture.
        EXPECT_GT(std::count_if(words.begin(), words.end(), [](uint32_t w) { return w != 0; }),
                  75 * 75 - 3);
        failed.push_back(words);
    }
    // "m", "b" and "e" fail to load: three slots of noise.
    ASSERT_EQ(failed.size(), 3u);
    // Noise differs from slot to slot, so two failed pictures cannot match each other.
    EXPECT_NE(failed[0], failed[1]);
    EXPECT_NE(failed[1], failed[2]);
}

TEST_F(TLoadThreadsTest, ProgressIsThrottledOnThreadZero) {
    struct TCase {
        int StepMs;
        int IntervalMs;
        std::vector<int> Posted; // indices whose names are posted
    };
    const TCase cases[] = {
        {100, 250, {2, 5, 8}},
        {250, 250, {1, 3, 5, 7, 9}}, // exactly the interval is not enough
        {251, 250, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {0, 250, {}},
        {1, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    MakeFiles("gggggggggg");
    for (const TCase& c : cases) {
        SCOPED_TRACE("step " + std::to_string(c.StepMs) + " ms, interval " +
                     std::to_string(c.IntervalMs));
        const Clock::time_point origin = Clock::now();
        int calls = 0; // one thread: no race
        // Worked example, step 100 and interval 250: the start read is 0, and index i is claimed
        // at 100 * (i + 1). A post needs strictly more than 250 since the last one: index 2 at
        // 300, index 5 at 600, index 8 at 900. With step 250, index 0 at exactly 250 is skipped.
        Stage.Clock = [&] { return origin + std::chrono::milliseconds(c.StepMs) * calls++; };
        TReceiver receiver;
        TLoadThreadParameters base;
        base.TargetHandle = &receiver;
        base.ReportProgressInterval = c.IntervalMs;
        Run(1, base);
        // Posted events reach the receiver only now, on this thread.
        QCoreApplication::sendPostedEvents(&receiver, TWorkLoadMessage::EventType);

        std::vector<std::string> expected;
        for (const int i : c.Posted)
            expected.push_back(Files[i]);
        EXPECT_EQ(receiver.Names, expected);
        EXPECT_EQ(receiver.WithFileName2, 0);
        // Freed before the next case starts the stage again over the same files.
        FreePictureObjects(Table);
    }
}

TEST_F(TLoadThreadsTest, OnlyThreadZeroPostsAndAnEmptyListPostsNothing) {
    std::atomic<int64_t> ticks{0};
    // Atomic because all three threads may read the clock.
    Stage.Clock = [&] { return Clock::time_point(std::chrono::seconds(ticks++)); };
    {
        MakeFiles("");
        TReceiver receiver;
        TLoadThreadParameters base;
        base.TargetHandle = &receiver;
        // An empty list on three threads posts nothing.
        Run(3, base);
        QCoreApplication::sendPostedEvents(&receiver, TWorkLoadMessage::EventType);
        EXPECT_TRUE(receiver.Names.empty());
    }

    MakeFiles("gggggggggggggggggggg");
    std::mutex mutex;
    std::map<int64_t, int32_t> claimedBy;
    TGate zeroLoaded, otherLoaded;
    Stage.BeforeLoad = [&](int32_t thread, int64_t index) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Which thread claimed each index, recorded under the mutex because the threads call
            // this concurrently.
            claimedBy[index] = thread;
        }
        // Thread 0 and another one each wait for the other's first picture, so both kinds occur.
        (thread == 0 ? zeroLoaded : otherLoaded).Open();
        (thread == 0 ? otherLoaded : zeroLoaded).Pass();
    };
    TReceiver receiver;
    TLoadThreadParameters base;
    base.TargetHandle = &receiver;
    Run(3, base);
    QCoreApplication::sendPostedEvents(&receiver, TWorkLoadMessage::EventType);

    // A clock a second further on every read: thread 0 reports each of its own pictures.
    std::set<std::string> expected;
    std::set<int32_t> threads;
    for (const auto& [index, thread] : claimedBy) {
        threads.insert(thread);
        if (thread == 0)
            expected.insert(Files[index]);
    }
    EXPECT_GT(threads.size(), 1u);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(std::set<std::string>(receiver.Names.begin(), receiver.Names.end()), expected);
    // With the set comparison, this shows each of thread 0's pictures posted exactly once and none
    // from the other threads.
    EXPECT_EQ(receiver.Names.size(), expected.size());
}

} // namespace
} // namespace qvx

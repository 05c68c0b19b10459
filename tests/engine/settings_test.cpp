/*
 * Checks small settings helpers one at a time. It covers the order of the file type table, the
 * locale-dependent difference text, the allowed count of different pixels, where the settings and
 * cache folders go under the XDG variables, the accepted scaling range, and OpenCL device choice
 * and library loading. Tests that change an environment variable or the default locale put it back
 * at their end.
 */
#include "compare/openclbinding.h"
#include "picture/cvtypes.h"
#include "platform/paths.h"
#include "settings/filetypes.h"
#include "settings/settingsstore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

TEST(FileTypes, TableIsSortedAsTheLocaleAwareSortGivesIt) {
    const auto& table = qvx::FileTypeTable();
    // The 39 sorted rows, then today's formats appended, so stored row numbers keep their type.
    ASSERT_EQ(table.size(), 54u);
    EXPECT_STREQ(table[39].Extension, "*.HEIC");
    EXPECT_STREQ(table[53].Extension, "*.SRW");
    EXPECT_STREQ(table[0].Extension, "*.BMP");
    EXPECT_STREQ(table[4].Extension, "*.G3");
    EXPECT_STREQ(table[15].Extension, "*.JPG");
    EXPECT_STREQ(table[38].Extension, "*.XPM");
    // Rows 0 to 38 must be strictly increasing under QString::compare, which also rules out
    // duplicates there. The 15 appended rows, 39 to 53, are not checked for order.
    for (size_t i = 1; i < 39; ++i)
        EXPECT_LT(QString::fromUtf8(table[i - 1].Extension)
                      .compare(QString::fromUtf8(table[i].Extension)),
                  0)
            << table[i].Extension;
}

// position is in tenths of a percent, so 105 is 10.5 % and 1 is 0.1 %. Whole values drop the
// decimal, so 100 is 10 %, and only the separator differs between the C and German locales.
TEST(FileTypes, DifferencePercentTextUsesTheLocaleSeparator) {
    const struct {
        int position;
        const char* c;
        const char* german;
    } cases[] = {{100, "10 %", "10 %"},    {0, "0 %", "0 %"},     {105, "10.5 %", "10,5 %"},
                 {1, "0.1 %", "0,1 %"},    {7, "0.7 %", "0,7 %"}, {900, "90 %", "90 %"},
                 {333, "33.3 %", "33,3 %"}};
    // A default-constructed QLocale copies the current default, which is restored after the loop.
    const QLocale saved;
    for (const auto& c : cases) {
        QLocale::setDefault(QLocale::c());
        EXPECT_EQ(qvx::DifferencePercentText(c.position), QString::fromUtf8(c.c));
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        EXPECT_EQ(qvx::DifferencePercentText(c.position), QString::fromUtf8(c.german));
    }
    QLocale::setDefault(saved);
}

// The rows fit x * y * p / 1000 rounded down. 75 * 75 = 5625 pixels, so p = 100 allows 562.5,
// giving 562, and p = 333 allows 1873.125, giving 1873. The last row's product, 10000 * 10000 *
// 900 = 9·10^10, is beyond 32-bit range, so that row passes only if the arithmetic is done wide
// enough.
TEST(CompareParameters, AllowedDifferentPixels) {
    const struct {
        int x, y, p, allowed;
    } cases[] = {
        {75, 75, 100, 562},  {75, 75, 0, 0},        {75, 75, 1, 5}, {75, 75, 333, 1873},
        {75, 75, 900, 5062}, {100, 100, 100, 1000}, {10, 10, 0, 0}, {10000, 10000, 900, 90000000}};
    for (const auto& c : cases)
        EXPECT_EQ(qvx::ComputeAllowedDifferentPixels(c.x, c.y, c.p), c.allowed)
            << c.x << "x" << c.y << " " << c.p;
}

// XDG_DATA_HOME points at a temporary folder. The settings folder must be the fixed two-level
// subfolder beneath it, with a trailing slash, and must exist afterwards.
TEST(SettingsFolder, FollowsTheDataFolderAndReportsWhatCannotBeCreated) {
    QTemporaryDir dir;
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path()));
    QString error;
    const QString folder = qvx::SettingsFolder(&error);
    EXPECT_EQ(folder, dir.path() + QStringLiteral("/Keltravo/Quorvex/"));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(QDir(folder).exists());
    EXPECT_TRUE(
        qvx::SettingsFileName().endsWith(QStringLiteral("/Keltravo/Quorvex/engine_tests.ini")));

    // A regular file where the folder should be.
    QTemporaryDir other;
    // A regular file with the first subfolder's name makes creating the folder fail, and the error
    // must name the path that could not be made.
    QFile blocker(other.filePath(QStringLiteral("Keltravo")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("XDG_DATA_HOME", QFile::encodeName(other.path()));
    qvx::SettingsFolder(&error);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(error.contains(QStringLiteral("Keltravo/Quorvex")));
    // A variable that was empty at the start is treated as unset when restoring.
    if (saved.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", saved);
}

// Neither folder ever lands at the file-system root, whatever the environment says.
TEST(SettingsFolder, NeitherTheSettingsNorTheCacheFolderIsAtTheRoot) {
    // With both variables set to "/", the paths must fall back to the home-based defaults.
    const QByteArray data = qgetenv("XDG_DATA_HOME"), cache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_DATA_HOME", "/");
    qputenv("XDG_CACHE_HOME", "/");
    EXPECT_EQ(qvx::SettingsFolderPath(), QDir::homePath() + "/.local/share/Keltravo/Quorvex/");
    EXPECT_EQ(qvx::CacheFolderPath(), QDir::homePath() + "/.cache/Keltravo/Quorvex/");
    for (const auto& [name, saved] :
         {std::pair{"XDG_DATA_HOME", data}, {"XDG_CACHE_HOME", cache}}) {
        if (saved.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, saved);
    }
}

// Rows show the accepted range as 48 to 480 inclusive; 47, 481, larger values, negatives, zero and
// non-numbers all read as 0.
TEST(SettingsStore, ScalingOutsideItsRangeCountsAsAutomatic) {
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("q.ini"));
    const struct {
        const char* value;
        int scaling;
    } cases[] = {{"96", 96},  {"48", 48},  {"480", 480}, {"144", 144}, {"47", 0}, {"481", 0},
                 {"2880", 0}, {"9600", 0}, {"-96", 0},   {"0", 0},     {"x", 0}};
    for (const auto& c : cases) {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Each case truncates and rewrites the whole file, so only its own Scaling value is
        // present.
        f.write(QByteArray("[Display]\nScaling=") + c.value + "\n");
        f.close();
        EXPECT_EQ(qvx::ReadScalingSetting(ini), c.scaling) << c.value;
    }
}

// No devices gives -1, and among equal maximum clocks the first index wins, so {0, 0} gives 0.
TEST(OpenCL, MaxClockChoiceTakesTheFirstOfTheFastest) {
    const struct {
        std::vector<uint32_t> clocks;
        int expected;
    } cases[] = {
        {{}, -1},    {{1500, 1800, 1800}, 1},    {{2000}, 0},
        {{0, 0}, 0}, {{100, 0xFFFFFFFFu, 5}, 1}, // compared as unsigned
    };
    for (const auto& c : cases)
        EXPECT_EQ(qvx::MaxClockDeviceIndex(c.clocks), c.expected);
}

TEST(OpenCL, TrimDeviceName) {
    // Surrounding spaces, tabs and newlines are removed, and a name made only of whitespace and a
    // control byte trims to empty.
    EXPECT_EQ(qvx::TrimDeviceName("  cpu-haswell \t\n"), "cpu-haswell");
    EXPECT_EQ(qvx::TrimDeviceName(" \x01 "), "");
}

// Rows show three ways to pick. "auto" in any case takes the first fastest device, index 1 at 1800
// ahead of index 2. A decimal string is a list index, with -1 when out of range. Anything else is
// a name compared after trimming both sides, so " cpu " finds "cpu" and the stored "gpu-a "
// matches "gpu-a", while the prefix "gpu", an empty string and "1x" find nothing.
TEST(OpenCL, FindDeviceByAutoIndexOrName) {
    const std::vector<qvx::TOpenCLDeviceEntry> devices = {
        {0, 0, "P", "gpu-a ", 1500}, {0, 1, "P", "gpu-b", 1800}, {1, 0, "Q", "cpu", 1800}};
    const struct {
        const char* Which;
        int Expected;
    } cases[] = {{"auto", 1},  {"AUTO", 1},  {"0", 0},    {"2", 2}, {"3", -1}, {"-1", -1},
                 {"gpu-a", 0}, {" cpu ", 2}, {"gpu", -1}, {"", -1}, {"1x", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(qvx::FindOpenCLDevice(devices, c.Which), c.Expected) << c.Which;
    EXPECT_EQ(qvx::FindOpenCLDevice({}, "auto"), -1);
}

// A library that cannot be found, or one that loads but lacks the OpenCL entry points, leaves
// OpenCL absent, with no platforms and no device to choose.
TEST(OpenCL, MissingLibraryOrEntryPointsLeaveNoPlatforms) {
    EXPECT_FALSE(qvx::LoadOpenCLLibrary("libQuorvexNoSuchOpenCL.so.1"));
    EXPECT_FALSE(qvx::OpenCLPresent());
    EXPECT_TRUE(qvx::ListPlatforms().empty());
    // A real library without the OpenCL entry points.
    EXPECT_FALSE(qvx::LoadOpenCLLibrary("libm.so.6"));
    EXPECT_FALSE(qvx::OpenCLPresent());
    qvx::TOpenCLDevice device;
    EXPECT_FALSE(qvx::ChooseOpenCLDevice(0, 0, &device));
}

// Skips when no OpenCL library or platform is installed. Device number 0 picks automatically and 1
// gives devices[0], so numbers count from 1. One past the last device is refused, and so is a
// platform index equal to the platform count.
TEST(OpenCL, ListsTheInstalledPlatformAndChoosesADevice) {
    if (!qvx::LoadOpenCLLibrary())
        GTEST_SKIP() << "libOpenCL.so.1 is not installed";
    const auto platforms = qvx::ListPlatforms();
    if (platforms.empty())
        GTEST_SKIP() << "no OpenCL platform installed";
    const auto devices = qvx::ListDevices(platforms[0].Id);
    ASSERT_FALSE(devices.empty());
    EXPECT_FALSE(devices[0].Name.empty());
    qvx::TOpenCLDevice automatic;
    ASSERT_TRUE(qvx::ChooseOpenCLDevice(0, 0, &automatic));
    qvx::TOpenCLDevice first;
    ASSERT_TRUE(qvx::ChooseOpenCLDevice(0, 1, &first));
    EXPECT_EQ(first.Id, devices[0].Id);
    EXPECT_FALSE(qvx::ChooseOpenCLDevice(0, static_cast<int>(devices.size()) + 1, &first));
    EXPECT_FALSE(qvx::ChooseOpenCLDevice(static_cast<int>(platforms.size()), 0, &first));
}

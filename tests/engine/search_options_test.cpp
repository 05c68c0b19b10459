/*
 * Checks how ReadSearchOptions turns an INI file into a TSearchOptions snapshot, and what
 * CompareParametersOf, EnabledExtensionsOf and ClampedSearchOptions derive from that snapshot.
 * Each case writes its text to q.ini in a fresh temporary folder, reads it through TIniFile and
 * compares the fields. The match options are also written with WriteMatchOptions and read back,
 * one flag at a time.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "settings/inifile.h"
#include "settings/searchoptions.h"
#include "settings/settingsstore.h"

namespace qvx {
namespace {

// What a search takes from a settings file: the one snapshot every client uses.
TEST(SearchOptions, SnapshotFromSettingsFile) {
    // Expected compare parameters for one INI text; Extensions is the number of enabled file
    // types.
    struct TCase {
        const char* Name;
        QString Ini;
        int ResampleX, Resampler, Allowed, Red;
        int Extensions;
    };
    const QString v2 = QStringLiteral("[Misc]\nVersion=2\n");
    // The allowed counts follow the resample area: 75 x 75 = 5625 gives 562, 20 x 30 = 600 gives
    // 60, and 10 x 75 = 750 with the tolerance clamped gives 675.
    const TCase cases[] = {
        {"empty file: defaults", QString(), 75, 2, 562, 25, FileTypeCount},
        {"sizes before version 2 are ignored", QStringLiteral("[Compare options]\nResample X=20\n"),
         75, 2, 562, 25, FileTypeCount},
        {"version 2 sizes",
         v2 + QStringLiteral("[Compare options]\nResample X=20\nResample Y=30\n"), 20, 2, 60, 25,
         FileTypeCount},
        {"out-of-range values clamp",
         v2 + QStringLiteral("[Compare options]\nResample X=5\nRed tolerance=400\nPixel "
                             "difference tolerance=5000\n"),
         10, 2, 675, 100, FileTypeCount},
        {"no filter selected resamples with the box filter",
         QStringLiteral("[Compare options]\nResampler=9\n"), 75, 0, 562, 25, FileTypeCount},
        {"disabled types", QStringLiteral("[File types]\nFile type 0=0\nFile type 38=0\n"), 75, 2,
         562, 25, FileTypeCount - 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("q.ini"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.Ini.toUtf8());
        file.close();
        const TSearchOptions options = ReadSearchOptions(TIniFile(path));
        const TCompareParameters p = CompareParametersOf(options);
        // Mode comes out as 1 in every case.
        EXPECT_EQ(p.Mode, 1);
        EXPECT_EQ(p.ResampleX, c.ResampleX);
        EXPECT_EQ(p.Resampler, c.Resampler);
        EXPECT_EQ(p.AllowedDifferentPixels, c.Allowed);
        EXPECT_EQ(p.RedTolerance, c.Red);
        EXPECT_EQ(EnabledExtensionsOf(options).size(), c.Extensions);
    }
}

// "Cache": a missing or unreadable key takes its default, the limit clamps to 16 MB to 1 TB.
TEST(SearchOptions, CacheKeys) {
    struct TCase {
        const char* Ini;
        bool UseCache;
        int LimitMB;
    };
    // Section and key names match in any case and "0x400" reads as 1024; limits clamp, 5 to 16 and
    // 2000000 to 1048576; unreadable values keep the defaults.
    const TCase cases[] = {
        {"", true, 2048},
        {"[Cache]\nUse cache=0\nSize limit MB=100\n", false, 100},
        {"[cache]\nuse cache=1\nsize limit mb=0x400\n", true, 1024},
        {"[Cache]\nSize limit MB=5\n", true, 16},
        {"[Cache]\nSize limit MB=2000000\n", true, 1048576},
        {"[Cache]\nUse cache=no\nSize limit MB=big\n", true, 2048},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Ini);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("q.ini"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.Ini);
        file.close();
        const TSearchOptions options = ReadSearchOptions(TIniFile(path));
        EXPECT_EQ(options.UseCache, c.UseCache);
        EXPECT_EQ(options.CacheSizeLimitMB, c.LimitMB);
    }
    TSearchOptions options;
    options.CacheSizeLimitMB = -1;
    // The clamp also works on its own: a limit of -1 rises to MinCacheSizeLimitMB.
    EXPECT_EQ(ClampedSearchOptions(options).CacheSizeLimitMB, MinCacheSizeLimitMB);
}

// "More matching": every option off unless its own key turns it on; what is written reads back
// and reaches the search's snapshot.
TEST(SearchOptions, MatchOptionsKeysAndRoundTrip) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("q.ini"));
    // The file does not exist yet, so every option is off.
    EXPECT_EQ(ReadSearchOptions(TIniFile(path)).Match, TMatchOptions{});
    EXPECT_FALSE(CompareParametersOf(ReadSearchOptions(TIniFile(path))).Match.Any());
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Only GreyCopies and NoChaining turn on: "yes" does not count as a number, and the
        // rotation key lies outside the more-matching section.
        file.write("[more matching]\ngrey copies=1\nGroups without chaining=0x1\n"
                   "Transparent pictures=yes\n[Compare options]\nRotated and mirrored copies=1\n");
    }
    TMatchOptions expected;
    expected.GreyCopies = true;
    expected.NoChaining = true;
    EXPECT_EQ(ReadSearchOptions(TIniFile(path)).Match, expected);

    // Each option alone, so no key can stand in for another.
    for (const TMatchOptionEntry& entry : MatchOptionTable()) {
        SCOPED_TRACE(entry.Key->toStdString());
        TMatchOptions one;
        // A pointer to member, so one loop covers every table entry.
        one.*entry.Member = true;
        {
            TIniFile ini(path);
            WriteMatchOptions(ini, one);
        }
        const TSearchOptions read = ReadSearchOptions(TIniFile(path));
        EXPECT_EQ(read.Match, one);
        EXPECT_EQ(CompareParametersOf(read).Match, one);
        // The default of -1 makes a missing key fail as well.
        EXPECT_EQ(TIniFile(path).ReadInteger(ini::MoreMatching, *entry.Key, -1), 1);
    }
}

TEST(SearchOptions, ExtensionsKeepTableOrderWithTheirDot) {
    TSearchOptions options;
    options.FileTypes.fill(false);
    // Only the first and last types are on; the extension must equal the table's text minus its
    // first character, in table order.
    options.FileTypes[0] = options.FileTypes[FileTypeCount - 1] = true;
    const QStringList extensions = EnabledExtensionsOf(options);
    ASSERT_EQ(extensions.size(), 2);
    EXPECT_EQ(extensions[0], QString::fromLatin1(FileTypeTable()[0].Extension).mid(1));
    EXPECT_TRUE(extensions[0].startsWith(QLatin1Char('.')));
}

} // namespace
} // namespace qvx

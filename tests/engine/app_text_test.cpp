/*
 * These tests pin down the exact texts the program shows for durations, remaining time and byte
 * sizes, and how the command line is parsed into options. Each table-driven test streams the
 * failing input next to the assertion, so a mismatch names its case.
 */
#include "app/commandline.h"
#include "platform/bytesize.h"
#include "search/progresstext.h"

#include <gtest/gtest.h>

#include <QLocale>

// Below one day the text is hh:mm:ss. From 86400 seconds a day count comes first, "day" for one
// and "days" for more. For example, 180000 = 2·86400 + 7200 gives "2 days 02:00:00".
TEST(ProgressText, FormatDuration) {
    const struct {
        int64_t seconds;
        const char* text;
    } cases[] = {{0, "00:00:00"},
                 {59, "00:00:59"},
                 {3661, "01:01:01"},
                 {86399, "23:59:59"},
                 {86400, "1 day 00:00:00"},
                 {86400 + 3661, "1 day 01:01:01"},
                 {172800, "2 days 00:00:00"},
                 {180000, "2 days 02:00:00"},
                 {197, "00:03:17"}};
    for (const auto& c : cases)
        EXPECT_EQ(qvx::FormatDuration(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

TEST(ProgressText, WholeSecondsAndRemainingTime) {
    // A fixed instant keeps the results independent of the clock. 1999 ms counts as 1 whole
    // second, so the value is truncated, not rounded.
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1'000'000'000'000);
    EXPECT_EQ(qvx::WholeSecondsBetween(t0, t0.addMSecs(1999)), 1);
    EXPECT_EQ(qvx::WholeSecondsBetween(t0, t0.addMSecs(197'000)), 197);
    // Both arguments are written as fractions of a day (n / 86400), so the expected texts are
    // whole seconds. The first two pairs expect the placeholder instead of a time.
    EXPECT_EQ(qvx::RemainingTimeText(1.5, 0.2), QStringLiteral("Calculating..."));
    EXPECT_EQ(qvx::RemainingTimeText(1.0, 0.0), QStringLiteral("Calculating..."));
    EXPECT_EQ(qvx::RemainingTimeText(30.0 / 86400, 0.0), QStringLiteral("00:00:30"));
    EXPECT_EQ(qvx::RemainingTimeText(2.0 / 86400, 5.0 / 86400), QStringLiteral("00:00:03"));
}

TEST(ProgressText, FormatByteSize) {
    // The C locale fixes the decimal point as '.', so the texts do not depend on the machine's
    // locale.
    QLocale::setDefault(QLocale::c());
    const struct {
        int64_t bytes;
        const char* text;
    } cases[] = {{0, "0 Byte"},        {1023, "1023 Byte"},    {1024, "1.00 KB"},
                 {1536, "1.50 KB"},    {123456, "120.60 KB"},  {1048575, "1024.00 KB"},
                 {1048576, "1.00 MB"}, {5LL << 30, "5.00 GB"}, {INT64_MAX, "8.00 EB"}};
    // The unit changes only at whole powers of 1024. 1048575 bytes is 1023.999 KB and shows as
    // "1024.00 KB", not "1.00 MB". 123456 bytes is 120.5625 KB yet the expected text is "120.60",
    // which is the value rounded to one decimal and printed with two.
    for (const auto& c : cases)
        EXPECT_EQ(qvx::FormatByteSize(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
}

// Option names match in any case. The word after a value-taking option is always its value, even
// when it looks like an option.
TEST(CommandLine, OptionsInAnyCaseValuesAlsoTestedAsOptions) {
    using V = std::vector<std::string>;
    auto o =
        qvx::ParseCommandLine(V{"--FOLDER", "/p", "--Xml", "out", "--NoCountWarning", "--quit"});
    EXPECT_EQ(o.Folder, "/p");
    EXPECT_EQ(o.Xml, "out");
    EXPECT_TRUE(o.NoCountWarning);
    EXPECT_TRUE(o.Quit);

    o = qvx::ParseCommandLine(V{"--folder", "--quit"}); // the folder is "--quit", and it quits
    EXPECT_EQ(o.Folder, "--quit");
    EXPECT_TRUE(o.Quit);

    // A value-taking option at the very end, with no word after it, leaves its field empty.
    o = qvx::ParseCommandLine(V{"--xml", "a", "--folder"});
    EXPECT_TRUE(o.Folder.empty());
    // A repeated option keeps its last value. Each selection option is appended to Selections in
    // the order given. The stray "bogus" does not stop the other options from being taken.
    o = qvx::ParseCommandLine(V{"--xml", "a", "--xml", "b", "--selectby=filesize", "--leave1",
                                "--delete", "--moveto", "/m", "bogus"});
    EXPECT_EQ(o.Xml, "b");
    EXPECT_EQ(o.Selections,
              (std::vector<qvx::TSelectByCriteria>{qvx::sbcFileSize, qvx::sbcLeave1}));
    EXPECT_TRUE(o.Delete);
    EXPECT_EQ(o.MoveTo, "/m");
}

// The facts under the compare view's two pictures: which value of a line is the better one,
// and the sentence of the pair's count.

#include <gtest/gtest.h>

#include "results/comparefacts.h"

namespace qvx {
namespace {

// Gives both sides the same name, so the File name line can never mark a side; an empty modified
// text fails to parse as an ISO date and stands for an unknown time.
TCompareFacts Facts(int64_t size, int width, int height, const char* modified, double exif,
                    const char* camera) {
    TCompareFacts f;
    f.Name = QStringLiteral("x.jpg");
    f.Size = size;
    f.Width = width;
    f.Height = height;
    f.Modified = QDateTime::fromString(QString::fromLatin1(modified), Qt::ISODate);
    f.ExifDate = exif;
    f.Camera = QString::fromLatin1(camera);
    return f;
}

// Looks the row up by its exact caption; a caption that is not found fails the test but still
// returns None, so the other lines of the case are checked too.
TBetterSide BetterOf(const std::vector<TFactRow>& rows, const char* caption) {
    for (const TFactRow& row : rows)
        if (row.Caption == QString::fromLatin1(caption))
            return row.Better;
    ADD_FAILURE() << caption;
    return TBetterSide::None;
}

TEST(CompareFacts, TheBetterValueOfEachLineIsMarked) {
    constexpr auto None = TBetterSide::None, First = TBetterSide::First,
                   Second = TBetterSide::Second;
    // Each case holds the two sides and the mark expected on each line. Read together, they show
    // which values win: the larger file and larger pixel area, the earlier dates, and a named
    // camera over an empty one. A known value against an unknown one marks nothing.
    struct TCase {
        const char* Name;
        TCompareFacts A, B;
        TBetterSide Size, Dimensions, Modified, Exif, Camera;
    } cases[] = {
        {"larger, earlier, with a camera",
         Facts(900, 4000, 3000, "2020-01-01T10:00:00", 43000.5, "Canon EOS"),
         Facts(300, 2000, 1500, "2021-01-01T10:00:00", 43001.5, ""), First, First, First, First,
         First},
        {"the other way round", Facts(300, 2000, 1500, "2021-01-01T10:00:00", 43001.5, ""),
         Facts(900, 4000, 3000, "2020-01-01T10:00:00", 43000.5, "Canon EOS"), Second, Second,
         Second, Second, Second},
        {"equal values mark nothing",
         Facts(500, 800, 600, "2020-01-01T10:00:00", 43000.5, "Canon EOS"),
         Facts(500, 800, 600, "2020-01-01T10:00:00", 43000.5, "Nikon"), None, None, None, None,
         None},
        {"unknown values mark nothing", Facts(-1, 0, 0, "", 0, ""),
         Facts(500, 800, 600, "2020-01-01T10:00:00", -700000.0, ""), None, None, None, None, None},
        // A turned copy has the same pixels: neither is larger.
        {"turned dimensions", Facts(500, 600, 800, "", 0, ""), Facts(400, 800, 600, "", 0, ""),
         First, None, None, None, None},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<TFactRow> rows = CompareFactRows(c.A, c.B);
        EXPECT_EQ(BetterOf(rows, "File size:"), c.Size);
        EXPECT_EQ(BetterOf(rows, "Dimensions:"), c.Dimensions);
        EXPECT_EQ(BetterOf(rows, "Modified:"), c.Modified);
        EXPECT_EQ(BetterOf(rows, "EXIF date:"), c.Exif);
        EXPECT_EQ(BetterOf(rows, "Camera:"), c.Camera);
        EXPECT_EQ(BetterOf(rows, "File name:"), None);
    }
}

TEST(CompareFacts, SentencesOfThePair) {
    TPairDifference d;
    d.Comparable = true;
    d.Differing = 312;
    d.Positions = 5625;
    d.Allowed = 562;
    d.ChannelDiffering = {0, 200, 12, 0};
    // Two ways are combined as flags; the way sentence names each one, joined by a comma.
    d.Via = mvRotated | mvGrey;
    EXPECT_EQ(DifferenceSentence(d),
              QStringLiteral("312 of 5625 positions differ; at most 562 may"));
    // Zero counts are left out: of {0, 200, 12, 0}, only the second and third entries appear, as
    // red and green.
    EXPECT_EQ(ChannelsSentence(d), QStringLiteral("red 200, green 12"));
    EXPECT_EQ(WaySentence(d), QStringLiteral("rotated, grey"));
    // Once the pair is not comparable, the difference sentence is the reason itself, word for
    // word.
    d.Comparable = false;
    d.Reason = QStringLiteral("The second picture could not be decoded.");
    EXPECT_EQ(DifferenceSentence(d), d.Reason);
}

} // namespace
} // namespace qvx

// Saved results read back: the JSON and the XML export into groups, files gone or changed since
// left out, and files that are newer, damaged or not results at all refused with a reason.

#include <gtest/gtest.h>

#include "searchfixtures.h"

#include "results/resultsexport.h"
#include "results/resultsimport.h"
#include "results/xmlexport.h"

#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

namespace qvx {
namespace {

// Each test gets its own temporary directory; paths are built from its name in the local 8-bit
// encoding, so file names may hold bytes that are not UTF-8, such as "\xff odd.png".
class ResultsImport : public ::testing::Test {
protected:
    QTemporaryDir fDir;
    // Qt cannot remove names that are not valid UTF-8.
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(QFile::encodeName(fDir.path()).toStdString(), ignored);
    }
    std::string Path(const std::string& name) const {
        return QFile::encodeName(fDir.path()).toStdString() + "/" + name;
    }
    std::string Write(const std::string& name, const QByteArray& bytes) const {
        const std::string path = Path(name);
        qvxtest::WriteBytes(path, bytes);
        return path;
    }
    // Moves the last write by seconds and keeps the size.
    static void Touch(const std::string& path, int seconds) {
        // The file is read first so its access time and the nanoseconds of its write time are kept
        // and only the seconds move.
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // The first timespec sets access time and the second sets modification time; Touch(e, 5)
        // therefore leaves e five seconds newer with its bytes untouched.
        const struct timespec times[2] = {info.st_atim,
                                          {info.st_mtim.tv_sec + seconds, info.st_mtim.tv_nsec}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // The member file names are returned in group order, so comparisons with expected lists also
    // check ordering.
    static std::vector<std::string> Names(const TImportedGroup& group) {
        std::vector<std::string> names;
        for (const TMatch& member : group.Members)
            names.push_back(member.FileName);
        return names;
    }
};

// A window's save, two days' worth of changes, and the reopened list: what stays keeps its
// dimensions, scores, ways of matching, pairs and selection.
TEST_F(ResultsImport, JsonRoundTripDropsVanishedAndChangedFiles) {
    const std::string a = Write("a.png", "aaaa"), b = Write("b.png", "bbbb");
    const std::string c = Write("c.png", "cccc"), odd = Write("\xff odd.png", "dddd");
    const std::string d = Write("d.png", "dd"), e = Write("e.png", "ee");
    const std::string f = Write("f.png", "ff"), g = Write("g.png", "gg");
    // Group one holds a, b, c and odd; b and odd carry true in the last field, and with b gone odd
    // is at index 2, which is why Selected is expected to be {2}.
    TXmlGroups groups = {
        {{a, 800, 600, mvRule, 0, true, false},
         {b, 800, 600, mvRule, 0, true, true},
         {c, 600, 800, mvRotated, 7, false, false},
         {odd, 400, 300, mvGrey, 12, false, true}},
        {{d, 10, 10}, {e, 10, 10, mvRule, -1, false, true}},
        {{f, 20, 20}, {g, 20, 20}},
    };
    TResultsSummary summary;
    summary.Folder = "/photos";
    summary.Threads = 3;
    summary.PictureCount = 40;
    summary.Parameters.AllowedDifferentPixels = 56;
    summary.Parameters.RedTolerance = 7;
    summary.Parameters.Match.NoChaining = true;
    summary.Parameters.Quick = true;
    summary.CollectionFolders = {"/library"};
    // Only c is in the collection; after b drops out c sits at index 1, giving the expected
    // Collection of {1}.
    summary.InCollection = [c](const std::string& name) { return name == c; };
    // Pairs index into their own group's picture list; each pair that touches index 1 (b), {0,1}
    // and {1,2}, must vanish, leaving {0,3} (a with odd, grey) and {2,3} (c with odd, grey, 20).
    summary.GroupPairs = {
        {{0, 1, mvRule, 0}, {1, 2, mvRotated, 7}, {0, 3, mvGrey, 12}, {2, 3, mvGrey, 20}},
        {{0, 1}},
    };
    const QByteArray json = ResultsJsonDocument(groups, summary);
    const std::string saved = Write("r.json", json);

    // The published schema takes the additions.
    QProcess validate;
    // decodeName turns the locally encoded path back into a QString so python3 receives the same
    // bytes.
    validate.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-c"),
                    QStringLiteral("import json,sys,jsonschema; jsonschema.validate("
                                   "json.load(open(sys.argv[1])), json.load(open(sys.argv[2])))"),
                    QFile::decodeName(saved.c_str()), QStringLiteral(QUORVEX_RESULTS_SCHEMA)});
    ASSERT_TRUE(validate.waitForFinished(60000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardError().toStdString();

    // These three edits account for the counts below: b gives DroppedVanished 1, while e (same
    // size, newer write) and g (new size) give DroppedChanged 2.
    std::filesystem::remove(b);           // gone: a's identical twin
    Touch(e, 5);                          // same size, written again
    Write("g.png", "longer than it was"); // another size

    const TResultsImport read = ReadResultsFile(saved);
    ASSERT_TRUE(read.Opened()) << read.Error.toStdString();
    EXPECT_EQ(read.Kind, TResultsFileKind::Json);
    EXPECT_EQ(read.DroppedVanished, 1);
    EXPECT_EQ(read.DroppedChanged, 2);
    EXPECT_EQ(read.AllowedDifferentPixels, 56);
    // What it says of its search, to be written again with the list.
    ASSERT_TRUE(read.Summary.has_value());
    EXPECT_EQ(read.Summary->Folder, "/photos");
    EXPECT_EQ(read.Summary->Threads, 3);
    EXPECT_EQ(read.Summary->PictureCount, 40);
    EXPECT_EQ(read.Summary->Parameters.AllowedDifferentPixels, 56);
    EXPECT_EQ(read.Summary->Parameters.RedTolerance, 7);
    EXPECT_TRUE(read.Summary->Parameters.Match.NoChaining);
    EXPECT_TRUE(read.Summary->Parameters.Quick);
    EXPECT_EQ(read.Summary->CollectionFolders, std::vector<std::string>{"/library"});
    // Groups two and three are left with one picture each: they leave.
    ASSERT_EQ(read.Groups.size(), 1u);
    const TImportedGroup& group = read.Groups[0];
    EXPECT_EQ(Names(group), (std::vector<std::string>{a, c, odd}));
    // Index 1 is now c, whose saved 600 by 800 dimensions survive the round trip.
    EXPECT_EQ(group.Members[1].Dimensions, (TCVDimensions{600, 800}));
    EXPECT_EQ(group.Members[1].Differing, 7);
    EXPECT_EQ(group.Members[2].Differing, 12);
    // Its twin is gone, so a no longer has the same bytes as anyone listed.
    EXPECT_FALSE(group.Members[0].IdenticalFile);
    EXPECT_EQ(group.Selected, (std::vector<int>{2}));
    EXPECT_EQ(group.Collection, (std::vector<int>{1}));
    // Pairs with b went with it; the rest name the members by path.
    ASSERT_EQ(group.Pairs.size(), 2u);
    EXPECT_EQ(group.Pairs[0].FileName1, a);
    EXPECT_EQ(group.Pairs[0].FileName2, odd);
    EXPECT_EQ(group.Pairs[0].Via, mvGrey);
    EXPECT_EQ(group.Pairs[1].FileName1, c);
    EXPECT_EQ(group.Pairs[1].FileName2, odd);
    EXPECT_EQ(group.Pairs[1].Differing, 20);
    EXPECT_EQ(group.Pairs[1].File1Dimensions, (TCVDimensions{600, 800}));
    // c no longer joins through b: it keeps its saved way; odd joins a, grey.
    EXPECT_EQ(group.Members[1].Partner, -1);
    EXPECT_EQ(group.Members[1].Via, mvRotated);
    EXPECT_EQ(group.Members[2].Partner, 0);
    EXPECT_EQ(group.Members[2].Via, mvGrey);
}

// Whether a file counts as changed, by what the saved file records of it.
TEST_F(ResultsImport, ChangedMeansSizeAndWhereSavedTheLastWrite) {
    // Each saved form is combined with one kind of change to the first file: untouched, a new
    // write time at the same size, or a new size.
    enum TSaved { JsonWithTime, JsonWithoutTime, Xml };
    enum TChange { Nothing, Rewritten, Resized };
    const struct {
        TSaved Saved;
        TChange Change;
        bool Kept;
    } cases[] = {
        {JsonWithTime, Nothing, true},
        {JsonWithTime, Rewritten, false},
        {JsonWithTime, Resized, false},
        {JsonWithoutTime, Rewritten, true},
        {JsonWithoutTime, Resized, false},
        {Xml, Nothing, true},
        {Xml, Rewritten, true},
        {Xml, Resized, false},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << round);
        // The trace is printed before ++round, so "case 0" uses directory c1; a directory per case
        // keeps one case's edits from reaching another's files.
        const std::string dir = "c" + std::to_string(++round) + "/";
        std::filesystem::create_directories(Path(dir));
        const std::string one = Write(dir + "one.png", "1111"), two = Write(dir + "two.png", "22");
        const TXmlGroups groups = {{{one, 4, 3}, {two, 4, 3}}};
        QByteArray bytes;
        if (c.Saved == Xml) {
            bytes = ResultsXmlDocument(groups);
        } else {
            bytes = ResultsJsonDocument(groups, TResultsSummary{});
            // Renaming the key hides the write time from the reader; this works only while the
            // writer emits exactly "modified" in quotes.
            if (c.Saved == JsonWithoutTime)
                bytes.replace("\"modified\"", "\"modifiedOnceUponATime\"");
        }
        // Rewritten moves the write time back 100 seconds at the same four-byte size, while
        // Resized replaces the four bytes with three.
        if (c.Change == Rewritten)
            Touch(one, -100);
        else if (c.Change == Resized)
            Write(dir + "one.png", "111");
        // The name "r" is used to word the reader's messages, as "r is damaged" in the refusal
        // test shows.
        const TResultsImport read = ReadResultsDocument(bytes, QStringLiteral("r"));
        ASSERT_TRUE(read.Opened()) << read.Error.toStdString();
        // Dropping one picture of two leaves a group of one, which is not shown, so a dropped file
        // means zero groups.
        EXPECT_EQ(read.Groups.size(), c.Kept ? 1u : 0u);
        EXPECT_EQ(read.DroppedChanged, c.Kept ? 0 : 1);
        EXPECT_EQ(read.DroppedVanished, 0);
    }
}

// The XML export reads back as it was written, with the paths XML needs care for; a picture
// already gone when exported (size -1) and still gone is counted as gone.
TEST_F(ResultsImport, XmlExportReadsBack) {
    // The ampersand, the UTF-8 accented name and the raw carriage return each have to be escaped
    // in XML and come back byte for byte.
    const std::string amp = Write("a & b.png", "12345"),
                      accent = Write("\xc3\xa9t\xc3\xa9.png", "1");
    // gone.png is never written, so it is missing both at export and at import.
    const std::string cr = Write("line\rbreak.png", "12"), gone = Path("gone.png");
    const std::string x = Write("x.png", "x"), y = Write("y.png", "y");
    // The empty middle group tests that an export with no pictures in a match reads back as no
    // group.
    const TXmlGroups groups = {{{amp, 640, 480}, {accent, 320, 240}, {cr, 1, 1}, {gone, 5, 5}},
                               {},
                               {{x, 2, 2}, {y, 3, 3}}};
    ASSERT_TRUE(SaveResultsXml(Path("r.xml"), groups, nullptr));
    const TResultsImport read = ReadResultsFile(Path("r.xml"));
    ASSERT_TRUE(read.Opened()) << read.Error.toStdString();
    EXPECT_EQ(read.Kind, TResultsFileKind::Xml);
    // Only gone.png is counted; the empty group is not counted as dropped.
    EXPECT_EQ(read.DroppedVanished, 1);
    // The XML form carries no allowance for differing pixels, so none is reported.
    EXPECT_FALSE(read.AllowedDifferentPixels.has_value());
    ASSERT_EQ(read.Groups.size(), 2u); // the empty match has nothing to show
    EXPECT_EQ(Names(read.Groups[0]), (std::vector<std::string>{amp, accent, cr}));
    EXPECT_EQ(read.Groups[0].Members[0].Dimensions, (TCVDimensions{640, 480}));
    // The XML does not record how much a picture differed, so the reader reports -1.
    EXPECT_EQ(read.Groups[0].Members[0].Differing, -1);
    EXPECT_TRUE(read.Groups[0].Pairs.empty());
    EXPECT_EQ(Names(read.Groups[1]), (std::vector<std::string>{x, y}));
    EXPECT_EQ(read.Groups[1].Members[1].Dimensions, (TCVDimensions{3, 3}));
}

// What cannot be opened says why and hands back no groups.
TEST_F(ResultsImport, RefusedFilesSayWhy) {
    // Every broken variant below is made by textual replace on the writer's own output, so each
    // depends on the exact spacing the writer uses, such as "\"version\": 1".
    const std::string p = Write("p.png", "p"), q = Write("q.png", "q");
    const QByteArray good = ResultsJsonDocument({{{p, 1, 1}, {q, 1, 1}}}, TResultsSummary{});
    QByteArray newer = good;
    newer.replace("\"version\": 1", "\"version\": 2");
    // The program field is filled in so the refusal message can quote both the program version and
    // the format version.
    newer.replace("\"program\": \"\"", "\"program\": \"9.0\"");
    QByteArray noVersion = good;
    noVersion.replace("\"version\": 1", "\"versionless\": 1");
    QByteArray badPair = good;
    // The group has two pictures, indexes 0 and 1, so second: 2 points outside it.
    badPair.replace("\"group\": 1", "\"group\": 1, \"pairs\": [{\"first\": 0, \"second\": 2}]");
    QByteArray noPath = good;
    noPath.replace("\"path\"", "\"where\"");
    // The cut ends 20 bytes past the start of the "groups" key; the newline count plus one gives
    // the 1-based line where the text stops, and the parser's message is expected to name that
    // line.
    const QByteArray cut = good.left(good.indexOf("\"groups\"") + 20);
    const int cutLine = static_cast<int>(cut.count('\n')) + 1;
    const QByteArray xml = ResultsXmlDocument({{{p, 1, 1}, {q, 1, 1}}});
    QByteArray badXml = xml;
    badXml.replace("</Match1>", "</Match2>");
    // Counting the newlines before the closing tag, plus one, gives the 1-based line of the
    // mismatched tag.
    const int badXmlLine = static_cast<int>(xml.left(xml.indexOf("</Match1>")).count('\n')) + 1;

    const struct {
        const char* Name;
        QByteArray Bytes;
        TResultsReadStatus Status;
        QString Says;
    } cases[] = {
        {"newer version", newer, TResultsReadStatus::Newer,
         QStringLiteral("This file was written by a newer version of Quorvex (9.0, results "
                        "format 2); this version (" QUORVEX_VERSION ")")},
        {"cut JSON", cut, TResultsReadStatus::Damaged,
         QStringLiteral("at line %1, column").arg(cutLine)},
        {"cut XML", xml.left(xml.size() / 2), TResultsReadStatus::Damaged,
         QStringLiteral("r is damaged")},
        {"crossed XML tags", badXml, TResultsReadStatus::Damaged,
         QStringLiteral("at line %1, column").arg(badXmlLine)},
        {"pair outside its group", badPair, TResultsReadStatus::Damaged,
         QStringLiteral("a pair of group 1")},
        {"picture without a path", noPath, TResultsReadStatus::Damaged,
         QStringLiteral("picture 1 of group 1 has no path")},
        {"no version", noVersion, TResultsReadStatus::Damaged, QStringLiteral("\"version\"")},
        {"JSON of something else", R"({"name": "holiday", "groups": []})",
         TResultsReadStatus::Foreign, QStringLiteral("r is not a Quorvex results file")},
        {"another format", R"({"format": "quorvex-compare", "version": 1})",
         TResultsReadStatus::Foreign, QStringLiteral("\"format\" is not")},
        {"JSON list", "[1, 2]", TResultsReadStatus::Foreign, QStringLiteral("not a Quorvex")},
        {"XML of something else", "<?xml version=\"1.0\"?>\n<html><body/></html>",
         TResultsReadStatus::Foreign, QStringLiteral("not a Quorvex")},
        {"a picture", QByteArray("\x89PNG\r\n\x1a\n\0\0", 10), TResultsReadStatus::Foreign,
         QStringLiteral("neither JSON nor XML")},
        {"empty", "  \n", TResultsReadStatus::Foreign, QStringLiteral("empty")},
    };
    // Each refusal must give its status, a message containing the expected words, and no groups at
    // all.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TResultsImport read = ReadResultsDocument(c.Bytes, QStringLiteral("r"));
        EXPECT_EQ(read.Status, c.Status);
        EXPECT_TRUE(read.Error.contains(c.Says)) << read.Error.toStdString();
        EXPECT_TRUE(read.Groups.empty());
    }
    // Version 1 with fields of later versions opens.
    QByteArray later = good;
    // An unknown key in a version 1 file is ignored rather than refused.
    later.replace("\"group\": 1", "\"group\": 1, \"decided\": true");
    EXPECT_TRUE(ReadResultsDocument(later, QStringLiteral("r")).Opened());
    // Numbers no picture has are taken as unknown.
    QByteArray huge = good;
    // 1e300 is valid JSON but far beyond any int, so the width is read as 0.
    huge.replace("\"width\": 1", "\"width\": 1e300");
    const TResultsImport hugeRead = ReadResultsDocument(huge, QStringLiteral("r"));
    ASSERT_TRUE(hugeRead.Opened());
    ASSERT_EQ(hugeRead.Groups.size(), 1u);
    EXPECT_EQ(hugeRead.Groups[0].Members[0].Dimensions.Width, 0);

    // A missing file and an empty path both fail before any parsing, as Unreadable rather than
    // Damaged or Foreign.
    EXPECT_EQ(ReadResultsFile(Path("missing.json")).Status, TResultsReadStatus::Unreadable);
    EXPECT_EQ(ReadResultsFile(Path("")).Status, TResultsReadStatus::Unreadable);
}

// A file listed twice (a hand-edited file) is shown once.
TEST_F(ResultsImport, PathListedTwiceIsShownOnce) {
    const std::string p = Write("p.png", "p"), q = Write("q.png", "q"), r = Write("r.png", "r");
    // p appears twice in the first group and q in both; the later copies are removed, so the
    // second group is left with r alone and goes, yet Dropped() stays 0 because duplicates do not
    // count as vanished or changed.
    const QByteArray json = ResultsJsonDocument(
        {{{p, 1, 1}, {q, 1, 1}, {p, 1, 1}}, {{q, 1, 1}, {r, 1, 1}}}, TResultsSummary{});
    const TResultsImport read = ReadResultsDocument(json, QStringLiteral("r"));
    ASSERT_TRUE(read.Opened());
    ASSERT_EQ(read.Groups.size(), 1u);
    EXPECT_EQ(Names(read.Groups[0]), (std::vector<std::string>{p, q}));
    EXPECT_EQ(read.Dropped(), 0);
}

} // namespace
} // namespace qvx

/*
 * Checks how SelectByCriteria picks members of duplicate groups, returned as {group, member}
 * references. The picks are tested first on a table of groups whose probes answer from fake
 * values, then on real files for size and time. The file also checks FileTimeByName's conversion
 * of a modification time under two TZ settings, and IsInReferenceFolder's matching of paths
 * against folders.
 */
#include "platform/files.h"
#include "results/selection.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

using qvx::TMemberRef;

namespace qvx {
// Lets googletest print a TMemberRef as {group,member} in failure messages; googletest looks for
// PrintTo in the type's own namespace.
void PrintTo(const TMemberRef& m, std::ostream* os) {
    *os << "{" << m.Group << "," << m.Member << "}";
}
} // namespace qvx

namespace {

constexpr double kDate = 45000.5;
// kNoExif is used for a picture without an EXIF date, and kCannotJudge for a probe that gives no
// answer at all, as the row names show.
constexpr double kNoExif = 0.0;
constexpr double kMalformed = -700000.0;
constexpr std::nullopt_t kCannotJudge = std::nullopt;

// One member of a table row: the value every probe reports for it (size, time or EXIF date,
// whichever the criterion asks), and what the list knows about it.
struct TFake {
    // When empty, FileSize answers -1 and FileTime and ExifDate answer nothing.
    std::optional<double> value;
    int32_t width = 0;
    int32_t height = 0;
    bool reference = false;
};

// Probes that answer from the row: member i is the file "i"; any other file has the value 1.
qvx::TSelectionProbes FakeProbes(const std::vector<TFake>& members) {
    // value captures the row by copy, so the probes stay valid after this returns. Names are
    // parsed as indices, and an index past the row throws from at().
    qvx::TSelectionProbes p;
    auto value = [members](const std::string& name) {
        return name == "other" ? std::optional<double>(1) : members.at(std::stoul(name)).value;
    };
    p.FileSize = [value](const std::string& name) -> int64_t {
        const auto v = value(name);
        // The cast truncates toward zero, and a missing value becomes -1.
        return v ? static_cast<int64_t>(*v) : -1;
    };
    p.FileTime = value;
    p.ExifDate = value;
    return p;
}

// Dimension rows need no value, so the member reports kNoExif; reference defaults to false.
TFake Dim(int32_t w, int32_t h, bool reference = false) {
    return {kNoExif, w, h, reference};
}
TFake Ref(double value) {
    return {value, 0, 0, true};
}

} // namespace

// Each row lists the members expected to be picked. By size the largest stays and smaller ones are
// picked: 100/200/200 picks member 0, and equal sizes pick nothing. By file time the latest stays:
// 1000.25, 1000.5, 999 picks members 0 and 2. References are never picked but still count when
// finding the best, so Ref(300), 200, 100 picks members 1 and 2.
TEST(SelectByCriteria, TableOfGroups) {
    const struct {
        const char* what;
        qvx::TSelectByCriteria criterion;
        std::vector<TFake> members;
        std::vector<size_t> selected;
    } rows[] = {
        {"sizes 100/200/200", qvx::sbcFileSize, {{100}, {200}, {200}}, {0}},
        {"all the same size", qvx::sbcFileSize, {{5}, {5}, {5}}, {}},
        {"a vanished file is not judged", qvx::sbcFileSize, {{kCannotJudge}, {100}, {200}}, {1}},
        {"every file vanished", qvx::sbcFileSize, {{kCannotJudge}, {kCannotJudge}}, {}},
        {"widest and tallest taken apart",
         qvx::sbcDimensions,
         {Dim(800, 600), Dim(1024, 600), Dim(640, 480)},
         {2}},
        {"neither is smaller both ways", qvx::sbcDimensions, {Dim(1024, 600), Dim(800, 768)}, {}},
        {"earlier file times", qvx::sbcFileTimeEarlier, {{1000.25}, {1000.5}, {999}}, {0, 2}},
        {"same file time", qvx::sbcFileTimeEarlier, {{1000.5}, {1000.5}}, {}},
        {"EXIF date against none", qvx::sbcEXIFEarlier, {{kDate}, {kNoExif}}, {1}},
        {"no EXIF anywhere", qvx::sbcEXIFEarlier, {{kNoExif}, {kNoExif}}, {}},
        {"every EXIF date malformed", qvx::sbcEXIFEarlier, {{kMalformed}, {kMalformed}}, {}},
        {"malformed against none", qvx::sbcEXIFEarlier, {{kMalformed}, {kNoExif}}, {0}},
        {"unreadable EXIF is skipped",
         qvx::sbcEXIFEarlier,
         {{kDate}, {kCannotJudge}, {kDate - 1}},
         {2}},
        {"leave 1 of four", qvx::sbcLeave1, {{}, {}, {}, {}}, {1, 2, 3}},
        {"leave 1 of one", qvx::sbcLeave1, {{}}, {}},
        {"leave 1 keeps the references", qvx::sbcLeave1, {{}, Ref(0), {}, Ref(0)}, {0, 2}},
        {"a reference can be the best", qvx::sbcFileSize, {Ref(300), {200}, {100}}, {1, 2}},
        {"a reference is never selected", qvx::sbcFileSize, {Ref(50), {200}, {100}}, {2}},
        {"nor under dimensions", qvx::sbcDimensions, {Dim(640, 480, true), Dim(800, 600)}, {}},
        {"empty group", qvx::sbcFileSize, {}, {}},
    };
    for (const auto& row : rows) {
        qvx::TSelectionGroup group;
        // Member i is named by its index so the probes find its row; the row's dimensions and
        // reference flag go into the group entry.
        for (size_t i = 0; i < row.members.size(); ++i)
            group.push_back({std::to_string(i), row.members[i].width, row.members[i].height,
                             row.members[i].reference});
        std::vector<TMemberRef> expected;
        // All expected picks are in group 1, the middle group; the two single-member "other"
        // groups must yield nothing.
        for (size_t i : row.selected)
            expected.push_back({1, i});
        // The row sits in the middle of three groups, so group numbers are checked too.
        const qvx::TSelectionGroup other = {{"other", 0, 0, false}};
        EXPECT_EQ(
            qvx::SelectByCriteria({other, group, other}, row.criterion, FakeProbes(row.members)),
            expected)
            << row.what;
    }
}

TEST(SelectByCriteria, RealFileSizesAndTimes) {
    QTemporaryDir tmp;
    // Writes size bytes of 'x' and sets both the access and the modification time to mtime, in
    // whole seconds.
    auto file = [&](const char* name, size_t size, time_t mtime) {
        const std::string path = tmp.filePath(QString::fromUtf8(name)).toStdString();
        std::ofstream(path) << std::string(size, 'x');
        const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        return path;
    };
    // Group 0 has sizes 100, 200 and 200 plus a "gone" file that is never created and so is not
    // judged. Group 1 has two one-byte files 1000 seconds apart. Size therefore picks only {0,0},
    // and earlier time picks only {1,0}, the older file.
    const std::vector<qvx::TSelectionGroup> groups = {
        {{file("a", 100, 1000), 0, 0, false},
         {file("b", 200, 1000), 0, 0, false},
         {file("c", 200, 1000), 0, 0, false},
         {tmp.filePath(QStringLiteral("gone")).toStdString(), 0, 0, false}},
        {{file("old", 1, 1000), 0, 0, false}, {file("new", 1, 2000), 0, 0, false}}};
    EXPECT_EQ(qvx::SelectByCriteria(groups, qvx::sbcFileSize), (std::vector<TMemberRef>{{0, 0}}));
    EXPECT_EQ(qvx::SelectByCriteria(groups, qvx::sbcFileTimeEarlier),
              (std::vector<TMemberRef>{{1, 0}}));
}

TEST(FileTimeByName, LocalDateTimeToTheMillisecond) {
    QTemporaryDir tmp;
    const std::string path = tmp.filePath(QStringLiteral("f")).toStdString();
    std::ofstream(path) << "x";
    // 2000-01-01 00:00:00.250 UTC is day 36526 of the date-time scale.
    const struct timespec times[2] = {{946684800, 250000000}, {946684800, 250000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    // The value is copied out before setenv, since setenv may invalidate the string getenv
    // returned.
    const char* saved = std::getenv("TZ");
    const std::string savedTz = saved ? saved : "";
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    // tzset makes the C library read TZ again. Under UTC the result is the day number plus 0.25
    // seconds as a fraction of 86400.
    EXPECT_DOUBLE_EQ(*qvx::FileTimeByName(path), 36526.0 + 0.25 / 86400.0);
    ::setenv("TZ", "<+02>-2", 1);
    ::tzset();
    // In POSIX TZ syntax <+02>-2 is two hours ahead of UTC, so local time, and with it the result,
    // is two hours later.
    EXPECT_DOUBLE_EQ(*qvx::FileTimeByName(path), 36526.0 + (2 * 3600.0 + 0.25) / 86400.0);
    // TZ is put back as it was, or removed if it was unset, so later tests see the original zone.
    if (saved)
        ::setenv("TZ", savedTz.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    // A missing file gives no value rather than a time.
    EXPECT_FALSE(qvx::FileTimeByName(path + "-gone").has_value());
}

// Rows show matching by whole path components. "/a/b" holds "/a/b/c.jpg" with or without a
// trailing slash, but not "/a/bc/x.jpg" or the folder itself. Doubled slashes and "." are ignored,
// and a path that climbs out with ".." is not inside. "/" holds everything, bytes that are not
// UTF-8 compare as they are, and an empty folder holds nothing.
TEST(SelectByCriteria, ReferenceFolderIsComponentWise) {
    const struct {
        const char* path;
        std::vector<std::string> folders;
        bool inside;
    } rows[] = {
        {"/a/b/c.jpg", {"/a/b"}, true},
        {"/a/b/c.jpg", {"/a/b/"}, true},
        {"/a/b/x/y/c.jpg", {"/q", "/a"}, true},
        {"/a/bc/x.jpg", {"/a/b"}, false},
        {"/a/b", {"/a/b"}, false},
        {"/a//b/./c.jpg", {"/a/b"}, true},
        {"/a/b/../c/x.jpg", {"/a/b"}, false},
        {"/x.jpg", {"/"}, true},
        {"/p\xff/x.jpg", {"/p\xff"}, true},
        {"/p\xff/x.jpg", {"/p"}, false},
        {"/a/b.jpg", {""}, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(qvx::IsInReferenceFolder(row.path, row.folders), row.inside) << row.path;
}

/*
 * Checks that ratings, labels, keywords and titles from a duplicate's XMP sidecar are carried into
 * the kept picture's sidecar. MergeXmpPackets is tested on packets built by Sidecar and read back
 * through Exiv2 into TValues. The same merge and the lookup of a packet inside a picture are then
 * compared when run in a decoder helper process. The last two tests plan the merge, trash the copy
 * with it and undo it, and run the unattended command actions, each inside a forked child so that
 * HOME and XDG_DATA_HOME changes stay in that child.
 */
#include "picture/decoding/decoderpool.h"
#include "picture/decoding/xmprequest.h"
#include "picture/exif/xmpmerge.h"
#include "platform/files.h"
#include "results/commandactions.h"
#include "results/fileactions.h"
#include "results/sidecarmerge.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <QDir>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace qvx;

namespace {

// InChild reads this exit status from a child as a request to skip the test.
constexpr int kChildSkipped = 77;

// A sidecar as photo tools write one; empty parts are left out.
std::string Sidecar(const std::string& rating, const std::string& label,
                    const std::vector<std::string>& keywords, const std::string& title) {
    // Always includes crs:Exposure2012 with "+0.50", a value that is not among the merged fields,
    // so tests can see whether the kept sidecar's other content survives. Rating and label are
    // attributes of the description, keywords go in an rdf:Bag, and the title goes in an rdf:Alt
    // under x-default.
    std::string s =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
        "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" crs:Exposure2012=\"+0.50\"";
    if (!rating.empty())
        s += " xmp:Rating=\"" + rating + "\"";
    if (!label.empty())
        s += " xmp:Label=\"" + label + "\"";
    s += ">";
    if (!keywords.empty()) {
        s += "<dc:subject><rdf:Bag>";
        for (const std::string& k : keywords)
            s += "<rdf:li>" + k + "</rdf:li>";
        s += "</rdf:Bag></dc:subject>";
    }
    if (!title.empty())
        s += "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + title +
             "</rdf:li></rdf:Alt></dc:title>";
    return s + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// Cut off inside an element, so it cannot be parsed as XML.
const std::string Damaged = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><broken";

struct TValues {
    std::string Rating, Label, Title, Exposure;
    std::vector<std::string> Keywords;
    // The defaulted equality compares every field, keyword order included.
    friend bool operator==(const TValues&, const TValues&) = default;
};

// googletest uses this to show both sides when an EXPECT_EQ on TValues fails.
std::ostream& operator<<(std::ostream& out, const TValues& v) {
    out << "rating " << v.Rating << ", label " << v.Label << ", title " << v.Title << ", exposure "
        << v.Exposure << ", keywords";
    for (const auto& k : v.Keywords)
        out << " " << k;
    return out;
}

TValues ValuesOf(const std::string& packet) {
    Exiv2::XmpData data;
    // decode returns 0 on success; any other return is recorded as a test failure.
    EXPECT_EQ(Exiv2::XmpParser::decode(data, packet), 0) << packet;
    TValues v;
    // Missing keys read as empty strings, which is how the rows expect fields the merge left out.
    const auto text = [&](const char* key) {
        const auto it = data.findKey(Exiv2::XmpKey(key));
        return it == data.end() ? std::string() : it->toString();
    };
    v.Rating = text("Xmp.xmp.Rating");
    v.Label = text("Xmp.xmp.Label");
    v.Exposure = text("Xmp.crs.Exposure2012");
    if (const auto it = data.findKey(Exiv2::XmpKey("Xmp.dc.title")); it != data.end())
        v.Title = it->toString(0);
    if (const auto it = data.findKey(Exiv2::XmpKey("Xmp.dc.subject")); it != data.end())
        for (long i = 0; i < it->count(); ++i)
            v.Keywords.push_back(it->toString(i));
    return v;
}

class TTempDir {
public:
    // mkdtemp replaces the XXXXXX in place and creates the folder.
    TTempDir() {
        std::string pattern = QDir::tempPath().toStdString() + "/quorvex-xmp-XXXXXX";
        if (::mkdtemp(pattern.data()))
            fPath = pattern;
    }
    ~TTempDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing if removal fails.
        std::filesystem::remove_all(fPath, ec);
    }
    std::string operator/(const std::string& name) const { return fPath + "/" + name; }

private:
    std::string fPath;
};

// Returns the path, so a write can be nested in the expression that uses the file.
std::string Write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The "<missing>" text lets a test check with one comparison that a file is absent.
    if (!in)
        return "<missing>";
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void InChild(const std::function<void()>& body) {
    // Flushing before fork keeps buffered output from being printed by both processes.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child runs the body and leaves with _exit, which skips exit handlers and the rest of
        // the test run. Its status is 1 if any check in it failed.
        body();
        std::fflush(stdout);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    // The parent waits, requires a normal exit and maps the status to skip, pass or failure.
    // Environment changes the body made end with the child.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kChildSkipped)
        GTEST_SKIP();
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed, see above";
}

TXmpWorker InProcessWorker() {
    TXmpWorker worker;
    // Both worker functions run in this process; merging calls MergeXmpPackets directly.
    worker.Merge = MergeXmpPackets;
    worker.Embedded = [](const std::string& picture) {
        // The picture is opened read-only with close-on-exec. If it cannot be opened the packet is
        // empty; otherwise EmbeddedXmpPacket reads it within the MaxXmpBytes limit.
        const int fd = ::open(picture.c_str(), O_RDONLY | O_CLOEXEC);
        const std::string packet = fd < 0 ? std::string() : EmbeddedXmpPacket(fd, MaxXmpBytes);
        if (fd >= 0)
            ::close(fd);
        return packet;
    };
    return worker;
}

} // namespace

// The kept sidecar's own values win; what it lacks comes from the copy's; keywords join;
// everything else of it stays.
TEST(XmpMerge, CarriesOverWhatTheKeptSidecarLacks) {
    // In the second row, the kept sidecar's rating 2 wins over 4 and its missing label and title
    // come from the copy. Keywords join as its own sun and sea followed by the copy's beach, which
    // it lacked, and its exposure +0.50 stays. In the first row the new sidecar gets no exposure,
    // so only the merged fields are carried.
    const std::string copy = Sidecar("4", "Red", {"beach", "sun"}, "Holiday");
    const struct {
        const char* what;
        std::string source, target;
        TXmpMergeStatus status;
        TValues merged;
    } rows[] = {
        {"into a new sidecar",
         copy,
         "",
         TXmpMergeStatus::Merged,
         {"4", "Red", "Holiday", "", {"beach", "sun"}}},
        {"into one with values of its own",
         copy,
         Sidecar("2", "", {"sun", "sea"}, ""),
         TXmpMergeStatus::Merged,
         {"2", "Red", "Holiday", "+0.50", {"sun", "sea", "beach"}}},
        {"nothing the kept one lacks",
         copy,
         Sidecar("1", "Blue", {"beach", "sun"}, "Home"),
         TXmpMergeStatus::NothingToMerge,
         {}},
        {"a copy without ratings or labels",
         Sidecar("", "", {}, ""),
         "",
         TXmpMergeStatus::NothingToMerge,
         {}},
        {"a damaged copy", Damaged, "", TXmpMergeStatus::SourceDamaged, {}},
        {"a damaged kept sidecar", copy, Damaged, TXmpMergeStatus::TargetDamaged, {}},
    };
    // A merged result is read back and compared in full; any other status must come with an empty
    // sidecar.
    for (const auto& row : rows) {
        const TXmpMergeResult r = MergeXmpPackets(row.source, row.target);
        EXPECT_EQ(r.Status, row.status) << row.what;
        if (row.status == TXmpMergeStatus::Merged) {
            EXPECT_EQ(ValuesOf(r.Sidecar), row.merged) << row.what;
        } else {
            EXPECT_TRUE(r.Sidecar.empty()) << row.what;
        }
    }
}

// A helper answers exactly as the merge does in process, and finds a picture's own packet.
TEST(XmpMerge, TheHelpersAnswerAsTheMergeDoes) {
    // One helper process without idle priority; Start must succeed before any request is made.
    TDecoderPoolOptions options;
    options.Helpers = 1;
    options.IdlePriority = false;
    TDecoderPool pool(options);
    ASSERT_TRUE(pool.Start(nullptr));
    const std::string copy = Sidecar("5", "Green", {"tree"}, "Park");
    // The pairs cover a new target, a target with values of its own, damage on either side, and a
    // copy merged into itself. Each helper answer must equal the in-process one.
    for (const auto& [source, target] : {std::pair{copy, std::string()},
                                         {copy, Sidecar("1", "", {}, "")},
                                         {Damaged, copy},
                                         {copy, Damaged},
                                         {copy, copy}})
        EXPECT_EQ(MergeXmpInHelper(source, target, pool), MergeXmpPackets(source, target));

    TTempDir tmp;
    // The picture has the packet between xpacket markers among other bytes, and the helper must
    // return exactly the packet.
    const std::string jpeg = Write(tmp / "with.jpg", "\xff\xd8\xff\xe1junk<?xpacket begin?>" +
                                                         copy + "<?xpacket end=\"w\"?>\xff\xd9");
    EXPECT_EQ(EmbeddedXmpInHelper(jpeg, pool), copy);
    EXPECT_EQ(EmbeddedXmpInHelper(Write(tmp / "without.jpg", "\xff\xd8\xff\xd9"), pool), "");
    // Merge input posing as a picture is no packet.
    EXPECT_EQ(EmbeddedXmpInHelper(Write(tmp / "posing.jpg", PackXmpMergeInput(copy, copy)), pool),
              "");
}

// Before a copy goes to the trash its sidecar's ratings go into the kept picture's sidecar,
// made beside it when missing; the undo of the trash takes the merge back. A damaged sidecar
// is named and nothing is written.
TEST(XmpMerge, TrashWithMergeAndItsUndo) {
    TTempDir tmp;
    // The child points HOME and XDG_DATA_HOME into the temporary folder before any file action.
    InChild([&] {
        ::mkdir((tmp / "home").c_str(), 0700);
        ::setenv("HOME", (tmp / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (tmp / "home/data").c_str(), 1);
        ::mkdir((tmp / "a").c_str(), 0755);
        ::mkdir((tmp / "b").c_str(), 0755);
        // The copy's sidecar is named after the full picture name, IMG.JPG.xmp.
        const std::string kept = Write(tmp / "a/IMG.JPG", "kept");
        const std::string copy = Write(tmp / "b/IMG.JPG", "copy");
        const std::string copySidecar = Sidecar("4", "Red", {"beach"}, "");
        Write(tmp / "b/IMG.JPG.xmp", copySidecar);
        const TXmpWorker worker = InProcessWorker();

        // In round one the kept picture has no sidecar, so the plan targets a new IMG.JPG.xmp
        // beside it. In round two it has IMG.xmp, which the plan rewrites. The undo at the end of
        // round one restores the copy and its sidecar and removes the created file, so round two
        // starts from the same files.
        for (const bool keptHasOne : {false, true}) {
            const std::string keptOwn = Sidecar("", "", {"family"}, "");
            if (keptHasOne)
                Write(tmp / "a/IMG.xmp", keptOwn);
            TCompanionFinder finder;
            const TSidecarMerge plan = PlanSidecarMerge(copy, kept, finder, worker);
            ASSERT_EQ(plan.Status, TSidecarMerge::Merge) << plan.Message.toStdString();
            EXPECT_EQ(plan.Rewrite.Path, keptHasOne ? tmp / "a/IMG.xmp" : tmp / "a/IMG.JPG.xmp");
            // The trash step is given the planned rewrite and writes the merged sidecar while the
            // copy and its sidecar leave.
            const TUnitResult r = TrashUnit(copy, finder.UnitOf(copy), &plan.Rewrite);
            ASSERT_EQ(r.Status, TUnitResult::Done) << r.Error.toStdString();
            EXPECT_FALSE(FileExists(copy));
            EXPECT_FALSE(FileExists(tmp / "b/IMG.JPG.xmp"));
            const TValues merged = ValuesOf(Read(plan.Rewrite.Path));
            EXPECT_EQ(merged.Rating, "4");
            EXPECT_EQ(merged.Keywords, keptHasOne ? (std::vector<std::string>{"family", "beach"})
                                                  : (std::vector<std::string>{"beach"}));
            EXPECT_EQ(Read(kept), "kept"); // the picture itself is never written

            // The sidecars go with the copy's unit, so the batch counts one picture.
            TActionBatch batch;
            batch.AddUnit(r);
            EXPECT_EQ(batch.PictureCount(), 1u);
            const TUndoResult undo = UndoBatch(batch);
            EXPECT_TRUE(undo.Problems.empty());
            EXPECT_EQ(Read(copy), "copy");
            EXPECT_EQ(Read(tmp / "b/IMG.JPG.xmp"), copySidecar);
            // Undo puts the kept picture's sidecar back as it was, or removes it when the merge
            // created it.
            EXPECT_EQ(Read(plan.Rewrite.Path), keptHasOne ? keptOwn : "<missing>");
        }

        // A damaged sidecar of the copy: named, nothing planned.
        Write(tmp / "b/IMG.JPG.xmp", Damaged);
        // The copy's sidecar is now damaged, while a/IMG.xmp from round two is back at its own
        // content.
        TCompanionFinder finder;
        const TSidecarMerge plan = PlanSidecarMerge(copy, kept, finder, worker);
        EXPECT_EQ(plan.Status, TSidecarMerge::Damaged);
        EXPECT_TRUE(plan.Message.contains(QStringLiteral("b/IMG.JPG.xmp")))
            << plan.Message.toStdString();
        // The damaged file is left exactly as it was.
        EXPECT_EQ(Read(tmp / "b/IMG.JPG.xmp"), Damaged);

        // No sidecar: the XMP inside the copy counts.
        ::unlink((tmp / "b/IMG.JPG.xmp").c_str());
        ::unlink((tmp / "a/IMG.xmp").c_str());
        // With both sidecars gone, the copy's own bytes now hold the packet. The plan finds it
        // through the worker's Embedded lookup, marks the rewrite Created, and its After text
        // carries the copy's label.
        Write(copy, "\xff\xd8" + copySidecar + "\xff\xd9");
        TCompanionFinder again;
        const TSidecarMerge embedded = PlanSidecarMerge(copy, kept, again, worker);
        ASSERT_EQ(embedded.Status, TSidecarMerge::Merge);
        EXPECT_TRUE(embedded.Rewrite.Created);
        EXPECT_EQ(ValuesOf(embedded.Rewrite.After).Label, "Red");
    });
}

// The unattended run merges before trashing; a damaged sidecar is named on the problem channel
// and the copy goes without the merge.
TEST(XmpMerge, CommandActionsMergeOrSayWhyNot) {
    // The two rounds use separate folders, a1/b1 and a2/b2, so the first round's files and merged
    // sidecar never meet the second.
    TTempDir tmp;
    InChild([&] {
        ::mkdir((tmp / "home").c_str(), 0700);
        ::setenv("HOME", (tmp / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (tmp / "home/data").c_str(), 1);
        for (const bool damaged : {false, true}) {
            const std::string a = tmp / (damaged ? "a2" : "a1");
            const std::string b = tmp / (damaged ? "b2" : "b1");
            ::mkdir(a.c_str(), 0755);
            ::mkdir(b.c_str(), 0755);
            Write(a + "/IMG.JPG", "kept");
            Write(b + "/IMG.JPG", "copy");
            // Here the copy's sidecar uses the short name IMG.xmp.
            Write(b + "/IMG.xmp", damaged ? Damaged : Sidecar("3", "", {}, ""));
            QStringList problems;
            TActionLog log;
            log.Problem = [&](const QString& text) { problems.append(text); };
            TCommandActions actions;
            // sbcLeave1 keeps the group's first member, the picture in a, and picks the copy in b
            // for deletion.
            actions.Selections = {sbcLeave1};
            actions.Delete = true;
            actions.KeepSidecarEdits = true;
            actions.Xmp = InProcessWorker();
            TResultGroups groups = {
                {{a + "/IMG.JPG", 1, 1, false, -1}, {b + "/IMG.JPG", 1, 1, false, -1}}};
            // The run succeeds even with a damaged sidecar. The copy and its sidecar still go, the
            // damage is reported once and names that sidecar, and no sidecar is created for the
            // kept picture.
            EXPECT_TRUE(RunCommandActions(groups, actions, log));
            EXPECT_FALSE(FileExists(b + "/IMG.JPG")) << damaged;
            EXPECT_FALSE(FileExists(b + "/IMG.xmp")) << damaged;
            if (damaged) {
                ASSERT_EQ(problems.size(), 1);
                EXPECT_TRUE(problems[0].contains(QString::fromStdString(b + "/IMG.xmp")));
                EXPECT_FALSE(FileExists(a + "/IMG.xmp"));
            } else {
                EXPECT_TRUE(problems.isEmpty());
                EXPECT_EQ(ValuesOf(Read(a + "/IMG.xmp")).Rating, "3");
            }
        }
    });
}

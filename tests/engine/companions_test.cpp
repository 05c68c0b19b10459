/*
 * Tests how a picture's companion files are found by extension and name, and how trash, move
 * across file systems, rename and undo treat a picture and its companions as one unit. The helpers
 * make temporary folders, fill each file with its own name, and check folder contents against
 * expected name sets. Hook guards inject failures into file steps and trash calls for one scope,
 * then clear them. Tests that touch the trash or mount a file system run their body in a forked
 * child through InChild, whose exit code the parent turns into a pass, a failure or a skip.
 */
#include "platform/fileops.h"
#include "platform/trash.h"
#include "results/commandactions.h"
#include "results/companions.h"
#include "results/fileactions.h"

#include <gtest/gtest.h>

#include <QDir>

#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

using namespace qvx;

namespace {

// Exit code a child uses to say its checks could not run; InChild turns it into GTEST_SKIP in the
// parent instead of a failure.
constexpr int kChildSkipped = 77;

// Owns a uniquely named folder from construction to destruction and removes the whole tree at the
// end; copying is deleted so two objects never remove the same tree.
class TTempDir {
public:
    TTempDir() {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must sit in a writable buffer,
        // which non-const std::string::data() provides.
        std::string pattern = QDir::tempPath().toStdString() + "/quorvex-companions-XXXXXX";
        if (::mkdtemp(pattern.data()))
            fPath = pattern;
        EXPECT_FALSE(fPath.empty());
    }
    ~TTempDir() {
        // The error_code overload keeps the destructor from throwing; a failed removal is silently
        // left behind.
        std::error_code ec;
        std::filesystem::remove_all(fPath, ec);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    // Plain concatenation with no normalising, so a nested name like "home/data" yields fPath +
    // "/home/data".
    std::string operator/(const std::string& name) const { return fPath + "/" + name; }

private:
    std::string fPath;
};

// Binary mode writes the bytes unchanged; returning the path lets a call be used inline.
std::string Write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// A file that cannot be opened reads as "<missing>" rather than an empty string, so a lost file
// never equals an expected empty content.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Fails the test if the folder cannot be created, including when it already exists; returns the
// path so creation and naming happen in one expression.
std::string MakeFolder(const std::string& path) {
    EXPECT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
    return path;
}

// A folder that cannot be opened gives an empty set, so an absent trash folder counts as empty
// just like an emptied one.
std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        ::closedir(d);
    }
    return names;
}

// Reduces companions to their last path components, so table rows can compare bare names; two
// companions with the same name in different folders would collapse into one.
std::set<std::string> NamesOf(const std::vector<TCompanion>& companions) {
    std::set<std::string> names;
    for (const TCompanion& c : companions)
        names.insert(LastPathComponent(c.Path));
    return names;
}

// Each file holds its own name, so a mix-up shows.
void Fill(const std::string& folder, const std::set<std::string>& names) {
    for (const std::string& name : names)
        Write(folder + "/" + name, name);
}

// Checks that the folder holds exactly these names and that each file still holds its own name as
// Fill wrote it, so a lost, extra, swapped or overwritten file fails with the label.
void ExpectIntact(const std::string& folder, const std::set<std::string>& names,
                  const std::string& what) {
    EXPECT_EQ(Names(folder), names) << what;
    for (const std::string& name : names)
        EXPECT_EQ(Read(folder + "/" + name), name) << what;
}

// Installs a file step hook for one scope and clears it on destruction, so later code runs without
// injected failures even when an assertion returns early.
class THookGuard {
public:
    explicit THookGuard(TFileStepHook hook) { SetFileStepHook(std::move(hook)); }
    ~THookGuard() { SetFileStepHook(nullptr); }
};

// Same scoped install and clear for the trash hook.
class TTrashHookGuard {
public:
    explicit TTrashHookGuard(TTrashHook hook) { SetTrashHook(std::move(hook)); }
    ~TTrashHookGuard() { SetTrashHook(nullptr); }
};

// Flushes before _exit because _exit does not flush stdio, and the message would otherwise be
// lost.
[[noreturn]] void SkipChild(const char* why) {
    std::printf("Skipped: %s\n", why);
    std::fflush(stdout);
    ::_exit(kChildSkipped);
}

// GIO keeps the home it sees first for the life of a process, and test mounts must not
// outlive their test: both live in a child.
void InChild(const std::function<void()>& body) {
    // Flushing before fork keeps buffered output from being written twice, once by each process.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Failures recorded in the child stay in the child's copy of the test state, so HasFailure
        // turns them into exit code 1; _exit skips static destructors and atexit handlers, so the
        // child never runs the parent's cleanup.
        body();
        std::fflush(stdout);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    // Waits for this child alone and then decodes how it ended.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child killed by a signal fails here with the signal number rather than reading as a pass.
    ASSERT_TRUE(WIFEXITED(status)) << "the child died with signal " << WTERMSIG(status);
    // The skip code becomes a skip of the parent test, so an environment without root or
    // namespaces reports a skip, not a failure.
    if (WEXITSTATUS(status) == kChildSkipped)
        GTEST_SKIP() << "the child skipped its checks, see above";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed, see above";
}

// Points HOME and XDG_DATA_HOME into the temporary folder so the trash lands under
// tmp/home/data/Trash, where the tests look. It must run in the child before the first trash call,
// given the note on GIO above.
void UsePrivateHome(const TTempDir& tmp) {
    ::mkdir((tmp / "home").c_str(), 0700);
    ::setenv("HOME", (tmp / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (tmp / "home/data").c_str(), 1);
}

} // namespace

// Extensions map to roles without regard to case ("xmp", "XMP", "Dop"); an unknown or empty
// extension gives None.
TEST(Companions, TheTableKnowsEachRole) {
    const struct {
        const char* extension;
        TCompanionRole role;
    } rows[] = {
        {"xmp", TCompanionRole::Sidecar}, {"XMP", TCompanionRole::Sidecar},
        {"aae", TCompanionRole::Sidecar}, {"THM", TCompanionRole::Sidecar},
        {"pp3", TCompanionRole::Sidecar}, {"Dop", TCompanionRole::Sidecar},
        {"MOV", TCompanionRole::Video},   {"mp4", TCompanionRole::Video},
        {"CR2", TCompanionRole::Raw},     {"nef", TCompanionRole::Raw},
        {"dng", TCompanionRole::Raw},     {"JPG", TCompanionRole::Still},
        {"jpeg", TCompanionRole::Still},  {"HEIC", TCompanionRole::Still},
        {"heif", TCompanionRole::Still},  {"png", TCompanionRole::None},
        {"txt", TCompanionRole::None},    {"", TCompanionRole::None},
    };
    for (const auto& row : rows)
        EXPECT_EQ(CompanionRoleOf(row.extension), row.role) << row.extension;
}

// Folder layouts against what a picture shows as its companions and what goes with it now.
TEST(Companions, FolderLayouts) {
    // In files, a trailing '/' makes a folder, "name@target" makes a symlink to target, and
    // "name@" makes a link to a name that is never created. listed holds what the finder counts as
    // pictures in the list, shown is CompanionsOf, and unit is UnitOf.
    const struct {
        const char* what;
        std::set<std::string> files;
        std::set<std::string> listed;
        std::set<std::string> gone; ///< left the folder before the question
        std::string picture;
        std::set<std::string> shown;
        std::set<std::string> unit;
    } rows[] = {
        {"full-name sidecar",
         {"IMG.CR2", "IMG.CR2.xmp"},
         {"IMG.CR2"},
         {},
         "IMG.CR2",
         {"IMG.CR2.xmp"},
         {"IMG.CR2.xmp"}},
        {"every sidecar form, any case",
         {"IMG.CR2", "IMG.XMP", "IMG.aae", "IMG.Thm", "IMG.pp3", "IMG.CR2.DOP", "IMG.cr2.xmp",
          "IMG.txt", "IMG2.xmp", "img.xmp", "IMG.JPG.xmp"},
         {"IMG.CR2"},
         {},
         "IMG.CR2",
         {"IMG.XMP", "IMG.aae", "IMG.Thm", "IMG.pp3", "IMG.CR2.DOP", "IMG.cr2.xmp"},
         {"IMG.XMP", "IMG.aae", "IMG.Thm", "IMG.pp3", "IMG.CR2.DOP", "IMG.cr2.xmp"}},
        {"RAW + JPEG, the RAW not listed: it goes with the JPEG, with its own sidecar",
         {"IMG.CR2", "IMG.JPG", "IMG.CR2.xmp", "IMG.JPG.xmp"},
         {"IMG.JPG"},
         {},
         "IMG.JPG",
         {"IMG.CR2", "IMG.CR2.xmp", "IMG.JPG.xmp"},
         {"IMG.CR2", "IMG.CR2.xmp", "IMG.JPG.xmp"}},
        {"RAW + JPEG, both listed: each is a picture of its own",
         {"IMG.CR2", "IMG.JPG", "IMG.CR2.xmp"},
         {"IMG.JPG", "IMG.CR2"},
         {},
         "IMG.JPG",
         {},
         {}},
        {"a shared NAME.xmp stays while the other picture stays",
         {"IMG.CR2", "IMG.JPG", "IMG.xmp"},
         {"IMG.JPG", "IMG.CR2"},
         {},
         "IMG.JPG",
         {"IMG.xmp"},
         {}},
        {"... and goes with the last of them",
         {"IMG.CR2", "IMG.JPG", "IMG.xmp"},
         {"IMG.JPG", "IMG.CR2"},
         {"IMG.JPG"},
         "IMG.CR2",
         {"IMG.xmp"},
         {"IMG.xmp"}},
        {"a shared NAME.xmp goes with a pair that leaves together",
         {"IMG.CR2", "IMG.JPG", "IMG.xmp"},
         {"IMG.JPG"},
         {},
         "IMG.JPG",
         {"IMG.CR2", "IMG.xmp"},
         {"IMG.CR2", "IMG.xmp"}},
        {"Live Photo",
         {"IMG.HEIC", "IMG.MOV", "IMG.AAE"},
         {"IMG.HEIC"},
         {},
         "IMG.HEIC",
         {"IMG.MOV", "IMG.AAE"},
         {"IMG.MOV", "IMG.AAE"}},
        {"Live Photo as JPEG and MP4",
         {"IMG.jpg", "IMG.mp4", "IMG.mp4.xmp"},
         {"IMG.jpg"},
         {},
         "IMG.jpg",
         {"IMG.mp4", "IMG.mp4.xmp"},
         {"IMG.mp4", "IMG.mp4.xmp"}},
        {"a video beside a PNG is no Live Photo, and keeps the shared sidecar",
         {"IMG.PNG", "IMG.MOV", "IMG.xmp"},
         {"IMG.PNG"},
         {},
         "IMG.PNG",
         {"IMG.xmp"},
         {}},
        {"two stills share one video",
         {"IMG.HEIC", "IMG.JPG", "IMG.MOV"},
         {"IMG.HEIC", "IMG.JPG"},
         {},
         "IMG.HEIC",
         {"IMG.MOV"},
         {}},
        {"a folder or a broken link of a companion's name is none",
         {"IMG.JPG", "IMG.JPG.xmp/", "IMG.MOV@", "IMG.xmp@IMG.JPG"},
         {"IMG.JPG"},
         {},
         "IMG.JPG",
         {},
         {}},
        {"no companions", {"IMG.JPG", "other.xmp"}, {"IMG.JPG"}, {}, "IMG.JPG", {}, {}},
    };
    // Each row gets its own temporary folder, so no row sees another row's files.
    for (const auto& row : rows) {
        TTempDir tmp;
        const std::string folder = tmp / "pics";
        MakeFolder(folder);
        for (const std::string& file : row.files) {
            const std::string path = folder + "/" + file;
            if (file.back() == '/') {
                MakeFolder(path.substr(0, path.size() - 1));
            } else if (const size_t at = file.find('@'); at != std::string::npos) {
                const std::string target = file.substr(at + 1);
                // The link target is relative to the link's folder; an empty target becomes
                // "missing", which no row creates, so the link is broken.
                ASSERT_EQ(::symlink((target.empty() ? "missing" : target).c_str(),
                                    (folder + "/" + file.substr(0, at)).c_str()),
                          0);
            } else {
                Write(path, file);
            }
        }
        std::set<std::string> listed;
        for (const std::string& name : row.listed)
            listed.insert(folder + "/" + name);
        // listed holds full paths built the same way the finder is asked about, so the predicate
        // matches on exact strings.
        TCompanionFinder finder([&](const std::string& path) { return listed.count(path) != 0; });
        // For example, in "... and goes with the last of them", marking IMG.JPG gone leaves
        // IMG.CR2 as the only picture, so the shared IMG.xmp joins its unit, while the row before
        // keeps it out.
        for (const std::string& name : row.gone)
            finder.MarkGone(folder + "/" + name);
        EXPECT_EQ(NamesOf(finder.UnitOf(folder + "/" + row.picture)), row.unit) << row.what;
        // CompanionsOf is checked only for rows with nothing marked gone; for the other rows only
        // the unit is compared.
        if (row.gone.empty()) {
            EXPECT_EQ(NamesOf(finder.CompanionsOf(folder + "/" + row.picture)), row.shown)
                << row.what;
        }
    }
}

// Rows whose companion has its third field true keep the picture's whole old name as prefix, in
// the companion's own spelling: "IMG.JPG.XMP" with IMG.jpg renamed to "IMG (1).jpg" gives "IMG
// (1).JPG.XMP". The others swap only the stem, so "IMG.CR2.xmp" beside IMG.JPG renamed to "IMG
// (2).JPG" gives "IMG (2).CR2.xmp".
TEST(Companions, NamesFollowThePicture) {
    const struct {
        const char* oldName;
        const char* newName;
        TCompanion companion;
        const char* expected;
    } rows[] = {
        {"IMG.CR2",
         "IMG (1).CR2",
         {"/f/IMG.CR2.xmp", TCompanionKind::Sidecar, true},
         "IMG (1).CR2.xmp"},
        {"IMG.CR2", "IMG (1).CR2", {"/f/IMG.xmp", TCompanionKind::Sidecar, false}, "IMG (1).xmp"},
        {"IMG.JPG", "IMG (2).JPG", {"/f/IMG.CR2", TCompanionKind::PairHalf, false}, "IMG (2).CR2"},
        {"IMG.JPG",
         "IMG (2).JPG",
         {"/f/IMG.CR2.xmp", TCompanionKind::Sidecar, false},
         "IMG (2).CR2.xmp"},
        {"IMG.jpg",
         "IMG (1).jpg",
         {"/f/IMG.JPG.XMP", TCompanionKind::Sidecar, true},
         "IMG (1).JPG.XMP"},
        {"IMG.HEIC", "trip.heic", {"/f/IMG.MOV", TCompanionKind::LiveVideo, false}, "trip.MOV"},
        {"IMG.JPG", "trip.png", {"/f/IMG.JPG.xmp", TCompanionKind::Sidecar, true}, "trip.png.xmp"},
        {"IMG.JPG", "trip.png", {"/f/IMG.xmp", TCompanionKind::Sidecar, false}, "trip.xmp"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(CompanionNameFor(row.oldName, row.newName, row.companion), row.expected)
            << row.oldName << " -> " << row.newName << ": " << row.companion.Path;
    // One picture or one companion takes the singular, and a zero companion count drops that half
    // of the text.
    EXPECT_EQ(PicturesAndCompanionsText(3, 2), "3 pictures and 2 companion files");
    EXPECT_EQ(PicturesAndCompanionsText(1, 1), "1 picture and 1 companion file");
    EXPECT_EQ(PicturesAndCompanionsText(2, 0), "2 pictures");
}

// Trash of a unit: all of it goes and comes back; a companion that cannot go stops the unit;
// an undo blocked at one companion leaves the whole unit in the trash.
TEST(CompanionUnits, TrashAndUndo) {
    // tmp lives in the parent's frame, and the child leaves by _exit without running its
    // destructor, so the parent alone removes the folder after the child ends.
    TTempDir tmp;
    InChild([&] {
        UsePrivateHome(tmp);
        const std::string pics = MakeFolder(tmp / "pics");
        const std::set<std::string> files = {"IMG.CR2", "IMG.CR2.xmp", "IMG.xmp"};
        Fill(pics, files);
        const std::string picture = pics + "/IMG.CR2";
        // Follows from the XDG_DATA_HOME set by UsePrivateHome.
        const std::string trash = tmp / "home/data/Trash";

        // Each file in turn refuses the trash: nothing of the unit is left there.
        for (const std::string& refusing : files) {
            // Paths other than the refusing one get nullopt and go to the real trash, so a failure
            // can come after earlier files of the unit were already trashed.
            TTrashHookGuard hook([&](const std::string& path) -> std::optional<TTrashResult> {
                if (path != pics + "/" + refusing)
                    return std::nullopt;
                TTrashResult r;
                r.Status = TTrashStatus::Failed;
                r.Error = QStringLiteral("Could not move %1 to the trash: refused")
                              .arg(PathForPeople(path));
                return r;
            });
            // A fresh finder for every try, so nothing marked by an earlier try carries over.
            TCompanionFinder finder;
            const TUnitResult r = TrashUnit(picture, finder.UnitOf(picture));
            // Whichever of the three files refuses, the unit fails without being Incomplete, and
            // the files already trashed are back in place.
            EXPECT_EQ(r.Status, TUnitResult::Failed) << refusing;
            EXPECT_FALSE(r.Incomplete) << refusing;
            // The error names the refusing file, not just the picture.
            EXPECT_TRUE(r.Error.contains(QString::fromStdString(refusing)))
                << r.Error.toStdString();
            ExpectIntact(pics, files, refusing);
            EXPECT_TRUE(Names(trash + "/files").empty()) << refusing;
            // Both the files and info folders of the trash are checked, so neither a trashed file
            // nor its info record is left behind.
            EXPECT_TRUE(Names(trash + "/info").empty()) << refusing;
        }

        TCompanionFinder finder;
        // The hook guard's scope has ended, so this trash runs with no injected failure.
        const TUnitResult r = TrashUnit(picture, finder.UnitOf(picture));
        ASSERT_EQ(r.Status, TUnitResult::Done) << r.Error.toStdString();
        // The two companions are IMG.CR2.xmp and the shared IMG.xmp; with no list predicate both
        // belong to the unit.
        EXPECT_EQ(r.CompanionCount(), 2u);
        EXPECT_EQ(r.Actions.back().OriginalPath, picture); // the picture last
        EXPECT_TRUE(Names(pics).empty());
        TActionBatch batch;
        batch.AddUnit(r);
        EXPECT_EQ(batch.PictureCount(), 1u);

        // A file in a companion's place: the whole unit stays in the trash, and says why.
        Write(pics + "/IMG.xmp", "someone else's");
        TUndoResult undo = UndoBatch(batch);
        EXPECT_TRUE(undo.Restored.empty());
        // The one problem is reported under the picture's path and names the blocking companion,
        // while the foreign file is left as it was and all three files stay in the trash.
        ASSERT_EQ(undo.Problems.size(), 1u);
        EXPECT_EQ(undo.Problems[0].OriginalPath, picture);
        EXPECT_TRUE(undo.Problems[0].Message.contains(QStringLiteral("IMG.xmp")));
        EXPECT_EQ(Names(pics), (std::set<std::string>{"IMG.xmp"}));
        EXPECT_EQ(Names(trash + "/files").size(), 3u);

        ::unlink((pics + "/IMG.xmp").c_str());
        undo = UndoBatch(batch);
        EXPECT_TRUE(undo.Problems.empty());
        EXPECT_EQ(undo.Restored.size(), 3u);
        ExpectIntact(pics, files, "undone");
        // Restoring removes the info records as well as bringing the files back.
        EXPECT_TRUE(Names(trash + "/info").empty());
    });
}

// A move to another file system with a failure at each step, of a companion or of the picture:
// every file stays where and as it was, and nothing is left in the target folder.
TEST(CompanionUnits, MoveAcrossFileSystemsNoStepLosesAFile) {
    // Both folders are made before the fork, so the parent removes them; the mount exists only in
    // the child's namespace and ends with it.
    TTempDir tmp;
    const std::string src = MakeFolder(tmp / "src");
    const std::string other = MakeFolder(tmp / "other");
    InChild([&] {
        if (::geteuid() != 0)
            SkipChild("mounting a second file system needs root");
        // A new mount namespace with / made recursively private keeps the tmpfs mount from
        // spreading back to the parent's namespace.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            SkipChild("no private mount namespace here");
        // tmpfs makes the target a different file system from src, so the move has to copy and
        // unlink rather than rename.
        if (::mount("none", other.c_str(), "tmpfs", 0, "size=16m") != 0)
            SkipChild("the test file system could not be mounted");
        const std::set<std::string> files = {"IMG.JPG", "IMG.CR2", "IMG.JPG.xmp", "IMG.xmp"};
        Fill(src, files);
        const std::string picture = src + "/IMG.JPG";
        // With only the picture listed, the unit is IMG.CR2 as the other half of the pair plus
        // IMG.JPG.xmp and IMG.xmp, three in all; it is rebuilt for each move from the files then
        // on disk.
        const auto unit = [&] {
            TCompanionFinder finder([&](const std::string& p) { return p == picture; });
            return finder.UnitOf(picture);
        };
        ASSERT_EQ(unit().size(), 3u);

        const TFileStep steps[] = {TFileStep::Open,  TFileStep::Read,  TFileStep::Write,
                                   TFileStep::Fsync, TFileStep::Chmod, TFileStep::Utimens,
                                   TFileStep::Link,  TFileStep::Unlink};
        // Every file of the unit, the picture included, is paired with every step, so each stage
        // of each copy gets its own failure.
        for (const std::string& failing : files) {
            for (const TFileStep step : steps) {
                const std::string what = failing + " step " + std::to_string(int(step));
                const std::string source = src + "/" + failing;
                // Source steps by the source's name; the copy's by its temporary name while the
                // failing file is the one being copied.
                bool copying = false;
                // copying turns on when the failing file's source is opened and off when any other
                // source file in src is opened. A step on the failing source fails with EIO. While
                // copying, a step on a temporary name in the target (starting with other + "/.")
                // fails, with EMLINK for Link; an Fsync of the target folder also fails.
                THookGuard hook([&](TFileStep s, const std::string& path) {
                    if (s == TFileStep::Open && path == source)
                        copying = true;
                    else if (s == TFileStep::Open && path.rfind(src + "/", 0) == 0)
                        copying = false;
                    // Steps other than the chosen one always pass, so only one kind of step fails
                    // in each round.
                    if (s != step)
                        return 0;
                    if (path == source)
                        return EIO;
                    const bool temp = path.rfind(other + "/.", 0) == 0;
                    if (copying && temp)
                        return step == TFileStep::Link ? EMLINK : EIO;
                    if (copying && s == TFileStep::Fsync && path == other)
                        return EIO;
                    return 0;
                });
                const TUnitResult r = MoveUnitToFolder(picture, unit(), other);
                if (step == TFileStep::Link) {
                    // Without a no-replace rename failing first, no link is tried: it moves.
                    SetFileStepHook(nullptr);
                    // When the Link round moves, the undo must bring the files back so the checks
                    // below hold for it too.
                    if (r.Status == TUnitResult::Done) {
                        TActionBatch batch;
                        batch.AddUnit(r);
                        EXPECT_TRUE(UndoBatch(batch).Problems.empty()) << what;
                    }
                } else {
                    // Any other failing step must roll the whole unit back, so Incomplete stays
                    // false.
                    EXPECT_EQ(r.Status, TUnitResult::Failed) << what;
                    EXPECT_FALSE(r.Incomplete) << what << ": " << r.Error.toStdString();
                }
                ExpectIntact(src, files, what);
                // The message, including the dereference of begin(), is built only when the check
                // fails, that is, when other is not empty.
                EXPECT_TRUE(Names(other).empty()) << what << ": left " << *Names(other).begin();
            }
        }

        // A companion's name already taken in the target: the whole unit takes the next name.
        Write(other + "/IMG.JPG.xmp", "theirs");
        const TUnitResult r = MoveUnitToFolder(picture, unit(), other);
        ASSERT_EQ(r.Status, TUnitResult::Done) << r.Error.toStdString();
        EXPECT_EQ(r.Target, other + "/IMG (1).JPG");
        EXPECT_EQ(Names(other), (std::set<std::string>{"IMG.JPG.xmp", "IMG (1).JPG", "IMG (1).CR2",
                                                       "IMG (1).JPG.xmp", "IMG (1).xmp"}));
        // The content shows IMG (1).CR2 is the old IMG.CR2, not another file under the new name.
        EXPECT_EQ(Read(other + "/IMG (1).CR2"), "IMG.CR2");
        EXPECT_TRUE(Names(src).empty());
        TActionBatch batch;
        batch.AddUnit(r);
        // The undo moves everything back across the file systems to the original names.
        EXPECT_TRUE(UndoBatch(batch).Problems.empty());
        ExpectIntact(src, files, "moved back");
    });
}

TEST(CompanionUnits, RenameKeepsNamesInStepAndUndoes) {
    TTempDir tmp;
    const std::string pics = MakeFolder(tmp / "pics");
    const std::set<std::string> files = {"IMG.JPG", "IMG.CR2", "IMG.JPG.xmp", "IMG.xmp", "IMG.AAE"};
    Fill(pics, files);
    const std::string picture = pics + "/IMG.JPG";
    TCompanionFinder finder([&](const std::string& p) { return p == picture; });
    const std::vector<TCompanion> unit = finder.UnitOf(picture);

    // A companion's new name is taken: nothing is renamed, and the message names it.
    Write(pics + "/trip.CR2", "theirs");
    TUnitResult r = RenameUnit(picture, unit, pics + "/trip.JPG");
    EXPECT_EQ(r.Status, TUnitResult::Failed);
    // The picture's own new name is free, so TargetExists stays false and the failure is told
    // apart from that case.
    EXPECT_FALSE(r.TargetExists);
    EXPECT_TRUE(r.Error.contains(QStringLiteral("trip.CR2"))) << r.Error.toStdString();
    ::unlink((pics + "/trip.CR2").c_str());
    // The blocker is removed first, so this checks that nothing was renamed.
    ExpectIntact(pics, files, "blocked");

    r = RenameUnit(picture, unit, pics + "/trip.JPG");
    ASSERT_EQ(r.Status, TUnitResult::Done) << r.Error.toStdString();
    EXPECT_EQ(Names(pics), (std::set<std::string>{"trip.JPG", "trip.CR2", "trip.JPG.xmp",
                                                  "trip.xmp", "trip.AAE"}));
    // Content shows the sidecar follows its own picture rather than taking another file's name.
    EXPECT_EQ(Read(pics + "/trip.JPG.xmp"), "IMG.JPG.xmp");
    TActionBatch batch;
    batch.AddUnit(r);
    EXPECT_EQ(batch.PictureCount(), 1u);
    const TUndoResult undo = UndoBatch(batch);
    EXPECT_TRUE(undo.Problems.empty());
    ExpectIntact(pics, files, "undone");

    // Its own name taken: said apart, so the window can say so as it did before.
    Write(pics + "/trip.JPG", "theirs");
    r = RenameUnit(picture, unit, pics + "/trip.JPG");
    // Only a taken name for the picture itself sets TargetExists.
    EXPECT_TRUE(r.TargetExists);
}

// The unattended run lists each picture with its companions, dry or not; without companions
// it acts on the pictures alone.
TEST(CompanionUnits, CommandActionsListCompanionsUnderTheirPicture) {
    TTempDir tmp;
    const std::string a = MakeFolder(tmp / "a");
    const std::string b = MakeFolder(tmp / "b");
    const std::string keep = MakeFolder(tmp / "keep");
    // Called again after keep is reset, so the no-companion run starts from the same files.
    const auto setUp = [&] {
        Fill(a, {"IMG.JPG"});
        Fill(b, {"IMG.JPG", "IMG.JPG.xmp", "IMG.MOV"});
    };
    setUp();
    const auto groups = [&] {
        return TResultGroups{
            {{a + "/IMG.JPG", 10, 10, false, -1}, {b + "/IMG.JPG", 10, 10, false, -1}}};
    };
    const auto run = [&](bool dry, bool companions) {
        std::vector<std::string> lines;
        TActionLog log;
        log.Done = [&](const std::string& line) { lines.push_back(line); };
        TCommandActions actions;
        // sbcLeave1 leaves one file of the group, and the expected lines show b's picture is the
        // one acted on.
        actions.Selections = {sbcLeave1};
        actions.MoveTo = keep;
        actions.DryRun = dry;
        actions.Companions = companions;
        TResultGroups g = groups();
        EXPECT_TRUE(RunCommandActions(g, actions, log));
        return lines;
    };
    // A taken IMG.MOV in keep pushes the whole unit, picture included, to the "IMG (1)" names.
    Write(keep + "/IMG.MOV", "taken");
    const std::vector<std::string> expected = {
        "would move " + b + "/IMG.JPG -> " + keep + "/IMG (1).JPG",
        "  with " + b + "/IMG.JPG.xmp -> " + keep + "/IMG (1).JPG.xmp",
        "  with " + b + "/IMG.MOV -> " + keep + "/IMG (1).MOV",
    };
    EXPECT_EQ(run(true, true), expected);
    // A dry run lists the moves but leaves all three files in b.
    EXPECT_EQ(Names(b).size(), 3u);

    std::vector<std::string> real = expected;
    for (std::string& line : real)
        line = line.rfind("would move ", 0) == 0 ? "moved " + line.substr(11) : line;
    EXPECT_EQ(run(false, true), real);
    EXPECT_TRUE(Names(b).empty());
    EXPECT_EQ(Read(keep + "/IMG (1).MOV"), "IMG.MOV");

    std::filesystem::remove_all(keep);
    MakeFolder(keep);
    setUp();
    // With companions off, only the picture moves and keeps its own name, and its companions stay
    // in b.
    EXPECT_EQ(run(false, false),
              (std::vector<std::string>{"moved " + b + "/IMG.JPG -> " + keep + "/IMG.JPG"}));
    EXPECT_EQ(Names(b), (std::set<std::string>{"IMG.JPG.xmp", "IMG.MOV"}));
}

TEST(CompanionUnits, CommandTrashListsCompanions) {
    TTempDir tmp;
    InChild([&] {
        UsePrivateHome(tmp);
        const std::string a = MakeFolder(tmp / "a");
        const std::string b = MakeFolder(tmp / "b");
        Fill(a, {"IMG.CR2"});
        Fill(b, {"IMG.CR2", "IMG.CR2.xmp"});
        std::vector<std::string> lines;
        TActionLog log;
        log.Done = [&](const std::string& line) { lines.push_back(line); };
        // Companions is left at its default here, and the sidecar is still listed and, on the real
        // pass, trashed.
        for (const bool dry : {true, false}) {
            lines.clear();
            TResultGroups g = {
                {{a + "/IMG.CR2", 1, 1, false, -1}, {b + "/IMG.CR2", 1, 1, false, -1}}};
            TCommandActions actions;
            actions.Selections = {sbcLeave1};
            actions.Delete = true;
            actions.DryRun = dry;
            EXPECT_TRUE(RunCommandActions(g, actions, log));
            EXPECT_EQ(lines, (std::vector<std::string>{
                                 std::string(dry ? "would trash " : "trashed ") + b + "/IMG.CR2",
                                 "  with " + b + "/IMG.CR2.xmp"}));
            // Each pass leaves the group with a single entry.
            EXPECT_EQ(g[0].size(), 1u);
        }
        EXPECT_TRUE(Names(b).empty());
        // The real pass put both the picture and its sidecar in the private trash.
        EXPECT_EQ(Names(tmp / "home/data/Trash/files"),
                  (std::set<std::string>{"IMG.CR2", "IMG.CR2.xmp"}));
    });
}

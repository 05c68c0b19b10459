/*
 * Tests the file actions: moving a file into a folder under a free name, moving without replacing,
 * undoing batches of moves and trashes, and the trash itself. The cases run the real code on files
 * in a temporary folder. A THookGuard installs a file step hook that can make chosen steps fail
 * with an errno (open, read, write, chmod, utimens, fsync, rename, link, unlink), or lets the test
 * change files between steps. Checks that need a second file system or their own home folder run
 * in a forked child through InChild, which may mount a private tmpfs or ext4 volume; without root
 * or mount support the child exits with kChildSkipped and the parent reports a skip. Guards are
 * not nested, because each destructor clears the hook rather than restoring an earlier one.
 */
#include "platform/fileops.h"
#include "platform/trash.h"
#include "results/fileactions.h"

#include <gtest/gtest.h>

#include <QDir>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

using qvx::TFileStep;

namespace {

// Exit status with which a forked child reports that it skipped its checks; InChild turns it into
// GTEST_SKIP in the parent. It only has to differ from the 0 and 1 the child uses for pass and
// fail.
constexpr int kChildSkipped = 77;

// Writes content to path, replacing any file there, and returns the path, so one call both makes a
// file and names it. A failed open is not reported here; a later Read shows it as <missing>.
std::string Write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as this marker, so a check can tell a missing file from
    // an empty one.
    if (!in)
        return "<missing>";
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates one folder level with mode 0755 and records a test failure if mkdir fails, for example
// when the parent is missing or the folder already exists.
std::string MakeFolder(const std::string& path) {
    EXPECT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
    return path;
}

// Every entry of a folder, hidden ones included.
std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    // A folder that cannot be opened yields an empty set, the same as an empty folder.
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        ::closedir(d);
    }
    return names;
}

// Modification time of the path itself, not of a link target; if lstat fails, st stays zeroed and
// the result is 0 seconds and 0 nanoseconds.
struct timespec MTime(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mtim;
}

// A temporary folder that also goes away when it holds names that are not valid UTF-8, which
// Qt's own temporary folder cannot list and so leaves behind.
class TTempDir {
public:
    // mkdtemp replaces the trailing XXXXXX in place and creates a folder with a unique name; on
    // failure fPath stays empty and the test fails.
    TTempDir() {
        std::string pattern = QDir::tempPath().toStdString() + "/quorvex-test-XXXXXX";
        if (::mkdtemp(pattern.data()))
            fPath = pattern;
        EXPECT_FALSE(fPath.empty());
    }
    // The error_code overload reports a failed removal through ec instead of throwing out of the
    // destructor.
    ~TTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(fPath, ec);
    }
    // Not copyable: two copies would both remove the same folder.
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const std::string& Path() const { return fPath; }

private:
    std::string fPath;
};

// Joins a name under the temporary folder; a nested name such as home/pics can only be created
// once each parent exists.
std::string Tmp(const TTempDir& dir, const char* name) {
    return dir.Path() + "/" + name;
}

// Installs a file step hook for the guard's scope and clears it on destruction. Because it clears
// rather than restores, an inner guard ending early would leave the rest of an outer scope
// unhooked.
class THookGuard {
public:
    explicit THookGuard(qvx::TFileStepHook hook) { qvx::SetFileStepHook(std::move(hook)); }
    ~THookGuard() { qvx::SetFileStepHook(nullptr); }
};

// Ends a forked child with kChildSkipped after printing the reason. _exit runs no atexit handlers
// or stdio cleanup, so stdout is flushed by hand first, or the message would be lost.
[[noreturn]] void SkipChild(const char* why) {
    std::printf("Skipped: %s\n", why);
    std::fflush(stdout);
    ::_exit(kChildSkipped);
}

// Runs body in a forked child. GIO keeps the home and data folders it sees first for the life
// of a process, and mounts made for a test must not outlive it: a child starts clean and takes
// its private mounts with it. The child's own test framework prints what failed in it; its
// exit status carries the verdict.
void InChild(const std::function<void()>& body) {
    // Flush before forking, so output still buffered in the parent is not printed a second time by
    // the child.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child's failures are recorded in its own copy of the test framework; only its exit
        // status reaches the parent.
        body();
        std::fflush(stdout);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    // Waits for this child only; its exit status is the whole verdict.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child killed by a signal counts as a failure, neither a pass nor a skip.
    ASSERT_TRUE(WIFEXITED(status)) << "the child died with signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == kChildSkipped)
        GTEST_SKIP() << "the child skipped its checks, see above";
    // Any status other than 0 or kChildSkipped, such as 1 from failed checks, fails the parent's
    // test.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed, see above";
}

// In a child: a private mount namespace with a fresh file system of the given type at folder.
void MountPrivately(const std::string& folder, const char* type, const char* options) {
    // Mounting needs root; without it the child skips instead of failing.
    if (::geteuid() != 0)
        SkipChild("mounting a second file system needs root");
    // unshare gives the child its own mount table, and remounting / recursively as private stops
    // new mounts from propagating back to the host, so they vanish when the child exits.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        SkipChild("no private mount namespace here");
    // The source is none because the type alone makes the file system, e.g. tmpfs with size=16m;
    // it hides whatever the folder held before.
    if (::mount("none", folder.c_str(), type, 0, options) != 0)
        SkipChild("the test file system could not be mounted");
}

// Points HOME and XDG_DATA_HOME into the temporary folder, so the home trash is made there and not
// in the user's real home. Only called in a child, because setenv changes the whole process and
// GIO keeps the first folders it sees.
void UsePrivateHome(const TTempDir& tmp) {
    ::mkdir(Tmp(tmp, "home").c_str(), 0700);
    ::setenv("HOME", Tmp(tmp, "home").c_str(), 1);
    // Deliberately missing: the trash must create it.
    ::setenv("XDG_DATA_HOME", Tmp(tmp, "home/no/such/data").c_str(), 1);
}

} // namespace

// Each row gives a folder, a source, the names already taken and the expected target. A trailing
// slash on the folder is not doubled, the counter goes before the last extension only, a name
// without an extension or with a leading dot gets it at the end, an existing (1) gets another
// counter rather than a higher one, and the root folder works.
TEST(MoveTargetName, CollisionNames) {
    const struct {
        const char* folder;
        const char* source;
        std::set<std::string> taken;
        const char* target;
    } rows[] = {
        {"/t", "/s/a.jpg", {}, "/t/a.jpg"},
        {"/t/", "/s/a.jpg", {"/t/a.jpg"}, "/t/a (1).jpg"},
        {"/t", "/s/a.jpg", {"/t/a.jpg", "/t/a (1).jpg"}, "/t/a (2).jpg"},
        {"/t", "/s/scan", {"/t/scan"}, "/t/scan (1)"},
        {"/t", "/s/a.b.jpg", {"/t/a.b.jpg"}, "/t/a.b (1).jpg"},
        {"/t", "/s/a (1).jpg", {"/t/a (1).jpg"}, "/t/a (1) (1).jpg"},
        {"/t", "/s/.hidden", {"/t/.hidden"}, "/t/.hidden (1)"},
        {"/", "/s/a.jpg", {"/a.jpg"}, "/a (1).jpg"},
    };
    // The lambda answers from the row's set whether a path is taken, so no file is touched.
    for (const auto& row : rows)
        EXPECT_EQ(qvx::MoveTargetName(row.folder, row.source,
                                      [&](const std::string& p) { return row.taken.count(p) > 0; }),
                  row.target)
            << row.source;
}

// Moves within one file system: the first a.jpg keeps its name, the second from another folder
// becomes a (1).jpg, and a name that is not valid UTF-8 moves unchanged.
TEST(MoveFileToFolder, SameFileSystem) {
    TTempDir tmp;
    const std::string s1 = MakeFolder(Tmp(tmp, "s1")), s2 = MakeFolder(Tmp(tmp, "s2"));
    const std::string t = MakeFolder(Tmp(tmp, "t"));
    const std::string odd = "b\xff name.jpg";
    Write(s1 + "/a.jpg", "one");
    Write(s2 + "/a.jpg", "two");
    Write(s1 + "/" + odd, "odd");

    auto r = qvx::MoveFileToFolder(s1 + "/a.jpg", t);
    EXPECT_TRUE(r.Ok) << r.Error.toStdString();
    EXPECT_EQ(r.Target, t + "/a.jpg");
    // A trailing slash on the folder still gives a single slash in the target.
    r = qvx::MoveFileToFolder(s2 + "/a.jpg", t + "/");
    EXPECT_EQ(r.Target, t + "/a (1).jpg");
    r = qvx::MoveFileToFolder(s1 + "/" + odd, t);
    EXPECT_EQ(r.Target, t + "/" + odd);
    EXPECT_EQ(Read(t + "/a.jpg"), "one");
    EXPECT_EQ(Read(t + "/a (1).jpg"), "two");
    EXPECT_EQ(Read(t + "/" + odd), "odd");
    EXPECT_TRUE(Names(s1).empty());
    EXPECT_TRUE(Names(s2).empty());

    // Straight onto a name that is taken, and from a file that is gone.
    Write(s1 + "/c.jpg", "c");
    // A taken target makes MoveFileNoReplace fail with TargetExists and a message, and neither
    // file changes.
    r = qvx::MoveFileNoReplace(s1 + "/c.jpg", t + "/a.jpg");
    EXPECT_FALSE(r.Ok);
    EXPECT_TRUE(r.TargetExists);
    EXPECT_FALSE(r.Error.isEmpty());
    EXPECT_EQ(Read(s1 + "/c.jpg"), "c");
    EXPECT_EQ(Read(t + "/a.jpg"), "one");
    // A missing source fails without TargetExists, so a caller can tell the two failures apart.
    r = qvx::MoveFileToFolder(s1 + "/gone.jpg", t);
    EXPECT_FALSE(r.Ok);
    EXPECT_FALSE(r.TargetExists);
    // Still only the three moved files; no temporary or partial file is left in t.
    EXPECT_EQ(Names(t).size(), 3u);
}

TEST(MoveFileToFolder, WithoutNoReplaceRenameAHardLinkDoes) {
    TTempDir tmp;
    const std::string t = MakeFolder(Tmp(tmp, "t"));
    const std::string a = Write(Tmp(tmp, "a.jpg"), "a");
    {
        // Every rename fails with EINVAL, so the move must fall back to a hard link at the target
        // followed by an unlink of the source.
        THookGuard hook([](TFileStep step, const std::string&) {
            return step == TFileStep::Rename ? EINVAL : 0;
        });
        const auto r = qvx::MoveFileToFolder(a, t);
        EXPECT_TRUE(r.Ok) << r.Error.toStdString();
        EXPECT_EQ(Read(t + "/a.jpg"), "a");
        EXPECT_FALSE(qvx::FileExists(a));
    }
    // When the original cannot be removed afterwards, the new name goes again.
    const std::string b = Write(Tmp(tmp, "b.jpg"), "b");
    // Now the source's unlink also fails with EBUSY: the move reports failure, the source keeps
    // its content, and the link made at t/b.jpg is removed again, leaving only a.jpg.
    THookGuard hook([&](TFileStep step, const std::string& path) {
        return step == TFileStep::Rename                ? EINVAL
               : step == TFileStep::Unlink && path == b ? EBUSY
                                                        : 0;
    });
    const auto r = qvx::MoveFileToFolder(b, t);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(Read(b), "b");
    EXPECT_EQ(Names(t), (std::set<std::string>{"a.jpg"}));
}

TEST(MoveFileToFolder, NameTakenJustBeforeTheMoveIsNotReplaced) {
    TTempDir tmp;
    const std::string t = MakeFolder(Tmp(tmp, "t"));
    const std::string a = Write(Tmp(tmp, "a.jpg"), "mine");
    // Another program writes t/a.jpg just before the move's rename; the move must not replace it
    // and lands on the next free name, a (1).jpg.
    THookGuard hook([&](TFileStep step, const std::string&) {
        // Only the first rename creates the file; later calls see it and leave it alone.
        if (step == TFileStep::Rename && !qvx::FileExists(t + "/a.jpg"))
            Write(t + "/a.jpg", "theirs");
        return 0;
    });
    const auto r = qvx::MoveFileToFolder(a, t);
    EXPECT_TRUE(r.Ok) << r.Error.toStdString();
    EXPECT_EQ(r.Target, t + "/a (1).jpg");
    EXPECT_EQ(Read(t + "/a.jpg"), "theirs");
    EXPECT_EQ(Read(t + "/a (1).jpg"), "mine");
}

// An editor saving, a sync client or a camera import may rewrite the source between the copy
// and the removal of the old name: what they wrote stays under the old name, and the copy goes.
TEST(MoveFileNoReplace, ASourceRewrittenWhileItMovesKeepsItsNewContent) {
    TTempDir tmp;
    const std::string src = MakeFolder(Tmp(tmp, "src"));
    const std::string other = MakeFolder(Tmp(tmp, "other"));
    InChild([&] {
        // With a tmpfs at other, moving from src to other crosses file systems, so it cannot be a
        // plain rename.
        MountPrivately(other, "tmpfs", "size=16m");
        // Across moves src to other; HardLink moves within src with renames failing, so the link
        // fallback runs; UndoAcross undoes a recorded move, which carries the file from other back
        // to src.
        enum TWay { Across, HardLink, UndoAcross };
        // InPlace overwrites the same inode; Replaced writes a new file and renames it over the
        // source, as an editor that saves atomically does.
        enum THow { InPlace, Replaced };
        const struct {
            TWay way;
            TFileStep step;
            THow how;
            bool moves; // a hard link shares the file: written in place, it moves as it is now
        } rows[] = {
            {Across, TFileStep::Unlink, InPlace, false},
            {Across, TFileStep::Unlink, Replaced, false},
            {Across, TFileStep::Fsync, InPlace, false},
            {Across, TFileStep::Fsync, Replaced, false},
            {HardLink, TFileStep::Unlink, Replaced, false},
            {HardLink, TFileStep::Fsync, Replaced, false},
            {HardLink, TFileStep::Unlink, InPlace, true},
            {UndoAcross, TFileStep::Unlink, InPlace, false},
            {UndoAcross, TFileStep::Fsync, Replaced, false},
        };
        // Each row writes a fresh source and removes what is left at the end, so rows do not see
        // one another's files.
        for (const auto& row : rows) {
            const std::string what = "way " + std::to_string(row.way) + " step " +
                                     std::to_string(static_cast<int>(row.step)) + " how " +
                                     std::to_string(row.how);
            // The undo moves back from the other file system to the source folder.
            const std::string from =
                row.way == UndoAcross ? other + "/photo.jpg" : src + "/photo.jpg";
            const std::string to = row.way == HardLink     ? src + "/moved.jpg"
                                   : row.way == UndoAcross ? src + "/photo.jpg"
                                                           : other + "/photo.jpg";
            Write(from, std::string(300000, 'o'));
            // The rewrite happens once, at the first call of the row's step, whatever path that
            // call is for.
            bool rewritten = false;
            THookGuard hook([&](TFileStep step, const std::string& path) {
                if (row.way == HardLink && step == TFileStep::Rename && path == from)
                    return EINVAL; // no no-replace rename: a hard link, then the unlink
                if (step == row.step && !rewritten) {
                    rewritten = true;
                    if (row.how == InPlace) {
                        Write(from, "saved by the editor");
                    } else {
                        Write(from + ".new", "saved by the editor");
                        EXPECT_EQ(::rename((from + ".new").c_str(), from.c_str()), 0);
                    }
                }
                return 0;
            });
            QString error;
            bool ok = false;
            if (row.way == UndoAcross) {
                // The batch records a move from src/photo.jpg to other/photo.jpg; undoing it moves
                // the file back to src.
                qvx::TActionBatch batch;
                batch.AddMove(src + "/photo.jpg", from);
                const auto undo = qvx::UndoBatch(batch);
                ok = undo.Problems.empty();
                if (!ok)
                    error = undo.Problems[0].Message;
            } else {
                const auto r = qvx::MoveFileNoReplace(from, to);
                ok = r.Ok;
                error = r.Error;
            }
            // Proves the injection really ran, so a passing row is not a move that skipped the
            // step.
            EXPECT_TRUE(rewritten) << what;
            // Only the in-place write to a hard-linked file moves: the link shares the inode, so
            // the new content is already at moved.jpg when the old name is unlinked.
            if (row.moves) {
                EXPECT_TRUE(ok) << what << ": " << error.toStdString();
                EXPECT_EQ(Read(to), "saved by the editor") << what;
                EXPECT_EQ(Names(src), std::set<std::string>{"moved.jpg"}) << what;
                ::unlink(to.c_str());
                continue;
            }
            // Every other row must refuse the move, keep the new content under the old name and
            // remove the copy.
            EXPECT_FALSE(ok) << what;
            EXPECT_TRUE(error.contains("changed while it was being moved; it was left in place"))
                << what << ": " << error.toStdString();
            EXPECT_EQ(Read(from), "saved by the editor") << what;
            EXPECT_EQ(Read(to), "<missing>") << what;
            // Neither a copy nor a temporary name is left behind.
            const std::set<std::string> one{"photo.jpg"}, none;
            // For the undo the source name lives in other and the target in src, so the expected
            // folder contents swap.
            EXPECT_EQ(Names(src), row.way == UndoAcross ? none : one) << what;
            EXPECT_EQ(Names(other), row.way == UndoAcross ? one : none) << what;
            ::unlink(from.c_str());
        }
    });
}

// Each row fails one step of a move across file systems with a given errno. After each, the source
// must keep its content and its modification time, and other must be empty.
TEST(MoveFileNoReplace, AcrossFileSystemsNoStepLosesAFile) {
    TTempDir tmp;
    const std::string src = MakeFolder(Tmp(tmp, "src"));
    const std::string other = MakeFolder(Tmp(tmp, "other"));
    InChild([&] {
        MountPrivately(other, "tmpfs", "size=16m");
        const std::string source = src + "/photo.jpg";
        const std::string content(1024 * 1024 + 17, 'p'); // more than one copy buffer
        Write(source, content);
        ::chmod(source.c_str(), 0640);
        // Access time, then modification time, both with nanoseconds, so the copy can be checked
        // to carry the times exactly.
        const struct timespec times[2] = {{1000000000, 123456789}, {1500000000, 987654321}};
        ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

        // Source matches the original path, Folder the target folder itself, and Temp any name in
        // other beginning with a dot, as the copy's temporary file does.
        enum TWhich { Source, Temp, Folder };
        struct TInjection {
            TFileStep step;
            TWhich which;
            int err;
        };
        const struct {
            const char* what;
            std::vector<TInjection> injections;
        } rows[] = {
            {"open source", {{TFileStep::Open, Source, EACCES}}},
            {"create temp", {{TFileStep::Open, Temp, ENOSPC}}},
            {"read", {{TFileStep::Read, Source, EIO}}},
            {"write", {{TFileStep::Write, Temp, ENOSPC}}},
            {"chmod", {{TFileStep::Chmod, Temp, EPERM}}},
            {"utimens", {{TFileStep::Utimens, Temp, EPERM}}},
            {"fsync", {{TFileStep::Fsync, Temp, EIO}}},
            {"put in place", {{TFileStep::Rename, Temp, EIO}}},
            {"link fallback", {{TFileStep::Rename, Temp, EINVAL}, {TFileStep::Link, Temp, EMLINK}}},
            {"fsync folder", {{TFileStep::Fsync, Folder, EIO}}},
            {"unlink source", {{TFileStep::Unlink, Source, EBUSY}}},
        };
        for (const auto& row : rows) {
            THookGuard hook([&](TFileStep step, const std::string& path) {
                // A row with two injections, such as the link fallback, fails the rename with
                // EINVAL and then the link that follows it.
                for (const auto& i : row.injections) {
                    const bool which = i.which == Source   ? path == source
                                       : i.which == Folder ? path == other
                                                           : path.rfind(other + "/.", 0) == 0;
                    if (i.step == step && which)
                        return i.err;
                }
                return 0;
            });
            const auto r = qvx::MoveFileNoReplace(source, other + "/photo.jpg");
            EXPECT_FALSE(r.Ok) << row.what;
            EXPECT_FALSE(r.Error.isEmpty()) << row.what;
            EXPECT_TRUE(Read(source) == content) << row.what;
            // A failed move must leave even the source's modification time as set above, 987654321
            // ns.
            EXPECT_EQ(MTime(source).tv_nsec, 987654321) << row.what;
            // Also catches leftover temporary names, which begin with a dot.
            EXPECT_TRUE(Names(other).empty()) << row.what << ": left " << *Names(other).begin();
        }

        {
            // Put in place by a hard link where the file system has no no-replace rename.
            THookGuard hook([&](TFileStep step, const std::string& path) {
                // Renames fail with EINVAL except where the hook is given the source path, so the
                // copy is put in place by a hard link.
                return step == TFileStep::Rename && path != source ? EINVAL : 0;
            });
            const auto r = qvx::MoveFileNoReplace(source, other + "/linked.jpg");
            EXPECT_TRUE(r.Ok) << r.Error.toStdString();
            // Moves linked.jpg back with ASSERT, so the checks below start from the original
            // source.
            ASSERT_EQ(qvx::MoveFileNoReplace(other + "/linked.jpg", source).Ok, true);
        }

        // A name that appears while the copy runs is left alone; the next name is taken.
        THookGuard hook([&](TFileStep step, const std::string& path) {
            if (step == TFileStep::Rename && path != source &&
                !qvx::FileExists(other + "/photo.jpg"))
                Write(other + "/photo.jpg", "theirs");
            return 0;
        });
        const auto r = qvx::MoveFileToFolder(source, other);
        EXPECT_TRUE(r.Ok) << r.Error.toStdString();
        EXPECT_EQ(r.Target, other + "/photo (1).jpg");
        struct stat st {};
        ::lstat(r.Target.c_str(), &st);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
        EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
        EXPECT_EQ(Read(other + "/photo.jpg"), "theirs");
        EXPECT_TRUE(Read(r.Target) == content);
        EXPECT_FALSE(qvx::FileExists(source));
        EXPECT_EQ(Names(other), (std::set<std::string>{"photo.jpg", "photo (1).jpg"}));
    });
}

// Four moves are recorded, then c's old place is taken again and d's moved file deleted. Undo runs
// last first, so Restored is b then a, and the problems are d (gone) then c (name taken); c's
// moved copy stays in t.
TEST(Undo, MovedFilesComeBackWithoutReplacing) {
    TTempDir tmp;
    const std::string t = MakeFolder(Tmp(tmp, "t"));
    const std::string a = Write(Tmp(tmp, "a.jpg"), "a");
    const std::string b = Write(Tmp(tmp, "b\xff.jpg"), "b");
    const std::string c = Write(Tmp(tmp, "c.jpg"), "c");
    const std::string d = Write(Tmp(tmp, "d.jpg"), "d");
    qvx::TActionBatch batch;
    for (const auto& f : {a, b, c, d}) {
        const auto r = qvx::MoveFileToFolder(f, t);
        ASSERT_TRUE(r.Ok);
        batch.AddMove(f, r.Target);
    }
    Write(c, "new c");                // its old place is taken again
    ::unlink((t + "/d.jpg").c_str()); // the moved file is gone
    const auto undo = qvx::UndoBatch(batch);
    EXPECT_EQ(undo.Restored, (std::vector<std::string>{b, a}));
    ASSERT_EQ(undo.Problems.size(), 2u);
    EXPECT_EQ(undo.Problems[0].OriginalPath, d);
    EXPECT_TRUE(undo.Problems[0].Message.contains(QStringLiteral("is gone")));
    EXPECT_EQ(undo.Problems[1].OriginalPath, c);
    EXPECT_TRUE(undo.Problems[1].Message.contains(QStringLiteral("another file has that name")));
    EXPECT_EQ(Read(a), "a");
    EXPECT_EQ(Read(b), "b");
    EXPECT_EQ(Read(c), "new c");
    EXPECT_EQ(Read(t + "/c.jpg"), "c");
}

// The trash folder under XDG_DATA_HOME does not exist yet, so the first trash must create it with
// its files and info folders.
TEST(Trash, MissingTrashFolderOddNamesAndUndo) {
    TTempDir tmp;
    InChild([&] {
        UsePrivateHome(tmp);
        const std::string pics = MakeFolder(Tmp(tmp, "home/pics"));
        const std::string trash = Tmp(tmp, "home/no/such/data/Trash");
        const std::string photo = Write(pics + "/photo.jpg", "one");
        const std::string odd = Write(pics + "/bad\xff name.jpg", "odd");

        qvx::TActionBatch batch;
        auto r = qvx::MoveToTrash(photo);
        ASSERT_EQ(r.Status, qvx::TTrashStatus::Trashed) << r.Error.toStdString();
        EXPECT_EQ(r.OriginalPath, photo);
        // The file goes to Trash/files under its own name and its record to Trash/info with
        // .trashinfo added.
        EXPECT_EQ(r.TrashedFile, trash + "/files/photo.jpg");
        EXPECT_EQ(r.InfoFile, trash + "/info/photo.jpg.trashinfo");
        batch.AddTrash(r);

        // The same path again: its record is the new one, not the first.
        Write(photo, "two");
        r = qvx::MoveToTrash(photo);
        // Reading the returned TrashedFile proves the second trash names the second file, not the
        // first.
        EXPECT_EQ(Read(r.TrashedFile), "two");
        batch.AddTrash(r);

        r = qvx::MoveToTrash(odd);
        ASSERT_EQ(r.Status, qvx::TTrashStatus::Trashed) << r.Error.toStdString();
        EXPECT_EQ(r.TrashedFile, trash + "/files/bad\xff name.jpg");
        // The stored original path reads back with the same bytes, although it is not valid UTF-8.
        EXPECT_EQ(qvx::TrashInfoOriginalPath(r.InfoFile), odd);
        batch.AddTrash(r);

        // A missing file has its own status rather than an error.
        EXPECT_EQ(qvx::MoveToTrash(pics + "/gone.jpg").Status, qvx::TTrashStatus::Missing);
        EXPECT_TRUE(Names(pics).empty());

        // Undo, last first: the odd name and the second photo come back; the first photo finds
        // its place taken and stays in the trash.
        const auto undo = qvx::UndoBatch(batch);
        // Undo runs last first: the odd name, then the second photo, then the first photo, whose
        // place is taken by then.
        EXPECT_EQ(undo.Restored, (std::vector<std::string>{odd, photo}));
        ASSERT_EQ(undo.Problems.size(), 1u);
        EXPECT_TRUE(undo.Problems[0].Message.contains(QStringLiteral("another file has that name")))
            << undo.Problems[0].Message.toStdString();
        EXPECT_EQ(Read(photo), "two");
        EXPECT_EQ(Read(odd), "odd");
        // The first photo's file and record stay in the trash.
        EXPECT_EQ(Names(trash + "/files"), (std::set<std::string>{"photo.jpg"}));
        EXPECT_EQ(Names(trash + "/info"), (std::set<std::string>{"photo.jpg.trashinfo"}));
    });
}

TEST(Trash, VolumeWithoutTrashIsReportedApart) {
    TTempDir tmp;
    const std::string volume = MakeFolder(Tmp(tmp, "volume"));
    InChild([&] {
        UsePrivateHome(tmp);
        MountPrivately(volume, "tmpfs", "size=1m"); // GIO keeps no trash on RAM disks
        const std::string f = Write(volume + "/f.jpg", "f");
        const auto r = qvx::MoveToTrash(f);
        // The file cannot be trashed and is left untouched; DeletePermanently then removes it, and
        // a second call on the missing file fails with a message.
        EXPECT_EQ(r.Status, qvx::TTrashStatus::CannotTrash) << r.Error.toStdString();
        EXPECT_FALSE(r.Error.isEmpty());
        EXPECT_EQ(Read(f), "f");
        QString error;
        EXPECT_TRUE(qvx::DeletePermanently(f, &error)) << error.toStdString();
        EXPECT_FALSE(qvx::FileExists(f));
        EXPECT_FALSE(qvx::DeletePermanently(f, &error));
        EXPECT_FALSE(error.isEmpty());
    });
}

TEST(Trash, PerVolumeTrashAndUndo) {
    TTempDir tmp;
    const std::string volume = MakeFolder(Tmp(tmp, "volume"));
    const std::string image = Tmp(tmp, "volume.img");
    InChild([&] {
        UsePrivateHome(tmp);
        // The same root and private namespace checks as MountPrivately, done here because this
        // volume is mounted by shell tools.
        if (::geteuid() != 0)
            SkipChild("mounting a second file system needs root");
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            SkipChild("no private mount namespace here");
        // Creates an 8 MiB image, formats it as ext4 and loop-mounts it on volume; any failing
        // step skips the test.
        const std::string mount = "truncate -s 8M '" + image + "' && mkfs.ext4 -q -F '" + image +
                                  "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + volume +
                                  "'";
        if (std::system(mount.c_str()) != 0)
            SkipChild("no ext4 volume could be made (mkfs.ext4 and loop devices needed)");
        const std::string f = Write(MakeFolder(volume + "/pics") + "/f.jpg", "f");
        const auto r = qvx::MoveToTrash(f);
        ASSERT_EQ(r.Status, qvx::TTrashStatus::Trashed) << r.Error.toStdString();
        // On such a volume the file goes to .Trash-<uid> at the volume's top, not to the home
        // trash.
        EXPECT_EQ(r.TrashedFile, volume + "/.Trash-" + std::to_string(::getuid()) + "/files/f.jpg");
        EXPECT_EQ(qvx::TrashInfoOriginalPath(r.InfoFile), f); // written relative to the volume
        qvx::TActionBatch batch;
        batch.AddTrash(r);
        // Undo puts the file back and removes its info record.
        const auto undo = qvx::UndoBatch(batch);
        EXPECT_TRUE(undo.Problems.empty());
        EXPECT_EQ(Read(f), "f");
        EXPECT_FALSE(qvx::FileExists(r.InfoFile));
    });
}

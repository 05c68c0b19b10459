/*
 * Tests for the file walker, extension matching and the mount table. The walker hands each regular
 * file to FileProcessCallback once, along with a progress count. It walks a folder's subfolders
 * before the folder's own files and skips hidden folders, symlinks, fifos and repeated inodes. An
 * abort flag set in the callback ends the whole walk, yet OnProcessingFinished still runs. The
 * mount tests feed a made-up mountinfo text and a fake per-device folder with "removable" files
 * into ParseMountInfo, ClassifyMount and FixedMountPoints, and then into a walker's Roots when it
 * has no Path.
 */
#include "discovery/extensions.h"
#include "discovery/filesprocess.h"
#include "discovery/mounts.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using qvx::TFilesProcess;

namespace {

void Touch(const std::string& path) {
    // The temporary stream is closed at the end of the statement, so the one-byte file exists
    // before the walk starts.
    std::ofstream(path) << "x";
}

class WalkTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    std::string root;
    // encodeName gives the folder's bytes in the local 8-bit encoding, so paths are compared byte
    // for byte, including names that are not UTF-8.
    void SetUp() override { root = QFile::encodeName(tmp.path()).toStdString(); }
    std::string P(const std::string& rel) const { return root + "/" + rel; }

    // Every path is recorded relative to root. The abort is raised when the count reaches
    // abortAfter; the default -1 never matches because the count is at least 1 when it is checked.
    std::vector<std::string> Walk(const std::string& path, int abortAfter = -1) {
        std::vector<std::string> offered;
        TFilesProcess walker;
        walker.Path = path;
        walker.MediaTypes = qvx::mtDRIVE_FIXED;
        bool finished = false;
        walker.OnProcessingFinished = [&](TFilesProcess&) { finished = true; };
        walker.FileProcessCallback = [&](TFilesProcess&, const std::string& f, int64_t,
                                         bool& abort) {
            // This assumes each offered path starts with root and a single slash, which also holds
            // when the walk is given root with a trailing slash.
            offered.push_back(f.substr(root.size() + 1));
            if (static_cast<int>(offered.size()) == abortAfter)
                abort = true;
            return true;
        };
        // Both expectations hold for an aborted walk too: Execute still reports success and the
        // finished callback still runs.
        EXPECT_TRUE(walker.Execute());
        EXPECT_TRUE(finished);
        return offered;
    }
};

} // namespace

TEST_F(WalkTest, SubfoldersFirstThenOwnFilesHiddenFoldersSkipped) {
    ::mkdir(P("sub").c_str(), 0755);
    ::mkdir(P("sub/deeper").c_str(), 0755);
    ::mkdir(P(".hidden").c_str(), 0755);
    Touch(P("a.jpg"));
    Touch(P(".dotfile.png"));
    Touch(P("sub/b.jpg"));
    Touch(P("sub/deeper/c.gif"));
    Touch(P(".hidden/never.jpg"));
    Touch(P("noext"));
    // The deepest folder comes first, then sub's own file, then the root's files. A dot file is
    // offered, but nothing under a dot folder is. A name with no extension is offered because no
    // KeepsFile filter is set.
    const std::vector<std::string> expected = {"sub/deeper/c.gif", "sub/b.jpg", ".dotfile.png",
                                               "a.jpg", "noext"};
    EXPECT_EQ(Walk(root), expected);
    EXPECT_EQ(Walk(root + "/"), expected); // trailing slash gives the same paths
}

TEST_F(WalkTest, LinksLoopsAndHardLinksNeverRepeatAFile) {
    ::mkdir(P("pics").c_str(), 0755);
    Touch(P("pics/one.jpg"));
    ASSERT_EQ(::symlink(root.c_str(), P("pics/loop").c_str()), 0);             // folder link loop
    ASSERT_EQ(::symlink(P("pics/one.jpg").c_str(), P("link.jpg").c_str()), 0); // file link
    ASSERT_EQ(::link(P("pics/one.jpg").c_str(), P("hard.jpg").c_str()), 0);    // same inode
    ASSERT_EQ(::mkfifo(P("fifo.jpg").c_str(), 0644), 0);
    // The folder loop is not followed, and the file symlink, the second name of the same inode and
    // the fifo are never offered.
    const std::vector<std::string> expected = {"pics/one.jpg"};
    EXPECT_EQ(Walk(root), expected);
}

TEST_F(WalkTest, HardLinkUnderADroppedNameHidesNoPicture) {
    // backup/ is walked first, so its hard link to x.png is met before x.png itself.
    ::mkdir(P("backup").c_str(), 0755);
    Touch(P("x.png"));
    Touch(P("y.png"));
    ASSERT_EQ(::link(P("x.png").c_str(), P("backup/x.png.bak").c_str()), 0);
    ASSERT_EQ(::link(P("x.png").c_str(), P("x_again.png").c_str()), 0);
    // The first pass runs Execute and records the names that KeepsFile keeps; the second only
    // calls Count.
    for (const bool counting : {false, true}) {
        std::vector<std::string> kept;
        TFilesProcess walker;
        walker.Path = root;
        walker.KeepsFile = [](const std::string& f) {
            return qvx::ExtensionMatches(f, {QStringLiteral(".PNG")});
        };
        walker.FileProcessCallback = [&](TFilesProcess&, const std::string& f, int64_t, bool&) {
            if (walker.KeepsFile(f))
                kept.push_back(f.substr(root.size() + 1));
            return true;
        };
        if (counting) {
            // The inode of x.png is met first as the dropped .bak. Both the count and the kept
            // list show that meeting it there does not hide x.png, while x_again.png stays a
            // repeat.
            EXPECT_EQ(walker.Count(), 3); // the .bak, x.png and y.png; x_again.png is x.png
            continue;
        }
        EXPECT_TRUE(walker.Execute());
        EXPECT_EQ(kept, (std::vector<std::string>{"x.png", "y.png"}));
    }
}

TEST_F(WalkTest, SymlinkedRootIsWalked) {
    ::mkdir(P("real").c_str(), 0755);
    Touch(P("real/x.png"));
    ASSERT_EQ(::symlink(P("real").c_str(), P("alias").c_str()), 0);
    std::vector<std::string> offered;
    TFilesProcess walker;
    walker.Path = P("alias");
    walker.FileProcessCallback = [&](TFilesProcess&, const std::string& f, int64_t, bool&) {
        offered.push_back(f);
        return true;
    };
    walker.Execute();
    ASSERT_EQ(offered.size(), 1u);
    // The offered path is the resolved real folder, not the alias the walk was given.
    EXPECT_EQ(offered[0], P("real/x.png"));
}

TEST_F(WalkTest, UnreadableFolderIsSkippedSilentlyAndAbortStopsEverything) {
    ::mkdir(P("a").c_str(), 0755);
    ::mkdir(P("b").c_str(), 0755);
    Touch(P("a/1.jpg"));
    Touch(P("b/2.jpg"));
    Touch(P("3.jpg"));
    const std::string blocked = P("a/");
    // The hook is asked with a trailing slash, so "a/" blocks folder a. The EACCES costs only that
    // subtree and the walk goes on.
    qvx::SetOpenDirHook([&](const std::string& path) { return path == blocked ? EACCES : 0; });
    EXPECT_EQ(Walk(root), (std::vector<std::string>{"b/2.jpg", "3.jpg"}));
    qvx::SetOpenDirHook({});
    // With the hook cleared, the abort raised on the first file (a/1.jpg) stops the walk before b
    // and 3.jpg.
    EXPECT_EQ(Walk(root, 1), (std::vector<std::string>{"a/1.jpg"}));
}

TEST_F(WalkTest, NamesThatAreNotUtf8AreOffered) {
    // \xE9 is a single byte that is not valid UTF-8 on its own, and the name must still be offered
    // and matched.
    const std::string odd = P("caf\xE9.jpg");
    Touch(odd);
    EXPECT_EQ(Walk(root), (std::vector<std::string>{"caf\xE9.jpg"}));
    EXPECT_TRUE(qvx::ExtensionMatches(odd, {QStringLiteral(".JPG")}));
}

TEST_F(WalkTest, ProgressCountsTheCurrentSubtree) {
    ::mkdir(P("s").c_str(), 0755);
    ::mkdir(P("t").c_str(), 0755);
    Touch(P("s/a.jpg"));
    Touch(P("s/b.jpg"));
    Touch(P("t/c.jpg"));
    Touch(P("d.jpg"));
    std::vector<int64_t> progress;
    TFilesProcess walker;
    walker.Path = root;
    walker.FileProcessCallback = [&](TFilesProcess&, const std::string&, int64_t p, bool&) {
        progress.push_back(p);
        return true;
    };
    walker.Execute();
    // Each folder counts its own subtree: t starts again at 1, the root sees all four.
    EXPECT_EQ(progress, (std::vector<int64_t>{1, 2, 1, 4}));
    EXPECT_EQ(walker.Count(), 4);
}

TEST(Extensions, UpperCasedExtensionFirstEqualEntry) {
    const QStringList enabled = {QStringLiteral(".JPG"), QStringLiteral(".PNG")};
    const struct {
        const char* path;
        bool match;
    } cases[] = {
        {"/p/photo.JPG", true},   {"/p/photo.jpg", true}, {"/p/photo.Jpg", true},
        {"/p/photo.jpeg", false}, {"/p/jpg", false},      {"/p.jpg/photo", false},
        {"/p/a.png.jpg", true},   {"/p/archive.", false}, {"/p/x.tar.gz", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qvx::ExtensionMatches(c.path, enabled), c.match) << c.path;
    // Upper-casing goes beyond ASCII, and an empty list of extensions matches nothing.
    EXPECT_EQ(qvx::UpperExtension("/a/b.ñjpg"), QStringLiteral(".ÑJPG"));
    EXPECT_FALSE(qvx::ExtensionMatches("/p/photo.jpg", {}));
}

TEST(Mounts, OnlyFixedLocalDisksOnceEach) {
    QTemporaryDir sys;
    const std::string s = QFile::encodeName(sys.path()).toStdString();
    // Each device is a folder named major:minor, holding a "removable" file when one is given.
    auto device = [&](const char* id, const char* removable) {
        QDir().mkpath(sys.filePath(QString::fromLatin1(id)));
        if (removable)
            std::ofstream(s + "/" + id + "/removable") << removable << "\n";
    };
    device("8:0", "0");
    device("8:1", nullptr); // partition: asks its disk
    std::ofstream(s + "/8:1/../removable") << "0\n";
    device("8:16", "1");  // USB stick
    device("259:0", "0"); // NVMe
    // Fields are id, parent, major:minor, the mounted root, the mount point and options, then
    // after "-" the filesystem type and source. The garbage line is dropped, so twelve lines give
    // eleven entries, and \040 in a mount point becomes a space.
    const std::string table = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                              "23 22 0:5 / /proc rw - proc proc rw\n"
                              "24 22 0:21 / /run rw - tmpfs tmpfs rw\n"
                              "25 22 8:16 / /media/usb rw - vfat /dev/sdb rw\n"
                              "26 22 259:0 / /home\\040disk rw - xfs /dev/nvme0n1p1 rw\n"
                              "27 22 8:1 / /mnt/again rw - ext4 /dev/sda1 rw\n"
                              "28 22 8:1 /srv /srv rw - ext4 /dev/sda1 rw\n"
                              "29 22 0:40 / /net rw - nfs4 server:/export rw\n"
                              "30 22 7:0 / /snap/core rw - squashfs /dev/loop0 ro\n"
                              "31 22 7:1 / /img rw - ext4 /dev/loop1 rw\n"
                              "32 22 11:0 / /cdrom ro - iso9660 /dev/sr0 ro\n"
                              "garbage line\n";
    const auto entries = qvx::ParseMountInfo(table);
    ASSERT_EQ(entries.size(), 11u);
    EXPECT_EQ(entries[4].MountPoint, "/home disk");
    EXPECT_EQ(qvx::ClassifyMount(entries[3], s), qvx::TMountKind::Removable);
    EXPECT_EQ(qvx::ClassifyMount(entries[7], s), qvx::TMountKind::Remote);
    EXPECT_EQ(qvx::ClassifyMount(entries[10], s), qvx::TMountKind::Optical);
    EXPECT_EQ(qvx::ClassifyMount(entries[2], s), qvx::TMountKind::RamDisk);
    // Only the first mount of 8:1 and the NVMe disk remain. Later mounts of 8:1, proc, tmpfs, the
    // removable stick, nfs, loop devices and the cdrom are all left out.
    EXPECT_EQ(qvx::FixedMountPoints(entries, s), (std::vector<std::string>{"/", "/home disk"}));
}

TEST(Mounts, WholeComputerWalkUsesTheTableAndNeverCrossesMounts) {
    QTemporaryDir tmp;
    const std::string root = QFile::encodeName(tmp.path()).toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(root.c_str(), &st), 0);
    Touch(root + "/found.jpg");
    // A fake table naming the temp folder as the only fixed disk, with its real device.
    const std::string sys = root + "/sys";
    // The device number comes from the folder's real st_dev, so the fake table and the fake device
    // folder name the same disk the files are on.
    const std::string dev =
        std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    QDir().mkpath(QString::fromStdString(sys + "/" + dev));
    std::ofstream(sys + "/" + dev + "/removable") << "0\n";
    const std::string table = root + "/mountinfo";
    std::ofstream(table) << "40 1 " << dev << " / " << root << " rw - ext4 /dev/sdz1 rw\n";
    TFilesProcess walker;
    walker.MediaTypes = qvx::mtDRIVE_FIXED;
    walker.MountTablePath = table;
    walker.SysBlockPath = sys;
    std::vector<std::string> offered;
    walker.FileProcessCallback = [&](TFilesProcess&, const std::string& f, int64_t, bool&) {
        offered.push_back(f.substr(root.size() + 1));
        return true;
    };
    // Without a Path the walker takes its roots from the table, and here that is only the temp
    // folder.
    ASSERT_EQ(walker.Roots(), (std::vector<std::string>{root}));
    walker.Execute();
    EXPECT_NE(std::find(offered.begin(), offered.end(), "found.jpg"), offered.end());
    // /proc is another mount: entering it from "/" would cross; never from a whole-computer walk.
    walker.MediaTypes = 0;
    EXPECT_TRUE(walker.Roots().empty());
}

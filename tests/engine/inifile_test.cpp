/*
 * Tests the settings file: it is written as UTF-16 with a byte order mark and CRLF line ends,
 * edited in place while other lines are kept, read back with section and key names matched
 * regardless of case, and read leniently from hand-edited or corrupt input. Writes go to a
 * temporary file renamed into place. Tests check that a failed write raises EIniWriteError and
 * leaves no temporary file, that a symlink stays a link while its target keeps its permissions,
 * and that in a folder taking no new file an existing settings file is rewritten in place. Each
 * IniFileTest case gets its own QTemporaryDir, removed after it.
 */
#include "platform/files.h"
#include "results/xmlexport.h"
#include "settings/inifile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/fs.h>
#include <random>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using qvx::TIniFile;

namespace {

// A missing or unreadable file reads as empty bytes.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the file's bytes; the ASSERT only ends this helper, not the calling test.
void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Bytes as the settings file writes them, so expectations are built with the same encoder instead
// of by hand.
QByteArray Utf16(const char* text) {
    return TIniFile::EncodeText(QString::fromUtf8(text));
}

class IniFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Path inside the per-test folder; no file is there until a test makes one.
    QString path() const { return dir.filePath(QStringLiteral("quorvex.ini")); }
};

} // namespace

TEST_F(IniFileTest, WritesByteExactUtf16WithBomAndCrLf) {
    ASSERT_TRUE(TIniFile::CreateEmptyIfMissing(path()));
    // A new file holds only the two-byte BOM.
    EXPECT_EQ(ReadAll(path()), QByteArray("\xFF\xFE", 2));
    TIniFile ini(path());
    ini.WriteInteger(QStringLiteral("Options"), QStringLiteral("Preview width"), 420);
    ini.WriteBool(QStringLiteral("Options"), QStringLiteral("Location Computer"), true);
    ini.WriteString(QStringLiteral("Misc"), QStringLiteral("Name"), QStringLiteral("Zoë"));
    // Sections appear in the order they are first written, each key on its own line with CRLF.
    EXPECT_EQ(
        ReadAll(path()),
        Utf16("[Options]\r\nPreview width=420\r\nLocation Computer=1\r\n[Misc]\r\nName=Zoë\r\n"));
    // Writing an existing file again never doubles the BOM.
    TIniFile(path()).WriteInteger(QStringLiteral("Misc"), QStringLiteral("Version"), 2);
    // The first four bytes are the BOM and then '[' in UTF-16LE, so writing again added no second
    // BOM.
    EXPECT_EQ(ReadAll(path()).left(4), QByteArray("\xFF\xFE[\0", 4));
}

TEST_F(IniFileTest, ReplacesInPlaceAppendsToSectionAndMatchesNamesWithoutCase) {
    WriteAll(path(), Utf16("; my notes\r\n[Compare options]\r\nResample X=75\r\n\r\n"
                           "[Misc]\r\nVersion=1\r\n"));
    TIniFile ini(path());
    // Section and key differ from the file only in case: the existing line gets the new value and
    // keeps the file's spelling.
    ini.WriteInteger(QStringLiteral("COMPARE OPTIONS"), QStringLiteral("resample x"), 150);
    // A new key goes at the end of its section, before the blank line, not at the end of the file.
    ini.WriteInteger(QStringLiteral("compare options"), QStringLiteral("Resample Y"), 90);
    // A section not yet in the file is appended after the last one.
    ini.WriteInteger(QStringLiteral("Window"), QStringLiteral("MoveToFolder left"), -5);
    EXPECT_EQ(ReadAll(path()),
              Utf16("; my notes\r\n[Compare options]\r\nResample X=150\r\nResample Y=90\r\n\r\n"
                    "[Misc]\r\nVersion=1\r\n[Window]\r\nMoveToFolder left=-5\r\n"));
    const TIniFile again(path());
    EXPECT_EQ(again.ReadInteger(QStringLiteral("compare OPTIONS"), QStringLiteral("RESAMPLE X"), 0),
              150);
    EXPECT_EQ(again.ReadInteger(QStringLiteral("Window"), QStringLiteral("MoveToFolder left"), 0),
              -5);
}

TEST_F(IniFileTest, ReadsHandEditedUtf8WithBlanks) {
    // A person's editor: UTF-8 without BOM, LF line ends, blanks around names and values.
    WriteAll(path(), "  [ Options ]  \n Find folder =  /home/zoë/Bilder  \nPreview width= 0x1F4\n"
                     "[Compare options]\nAlpha tolerance=$10\nUse OpenCL=7\n");
    const TIniFile ini(path());
    EXPECT_EQ(ini.ReadString(QStringLiteral("Options"), QStringLiteral("Find folder"), {}),
              QStringLiteral("/home/zoë/Bilder"));
    // 0x1F4 is hex for 500; blanks around values are dropped as around names and brackets.
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Options"), QStringLiteral("Preview width"), 0), 500);
    // A leading $ also marks hex, so $10 reads as 16.
    EXPECT_EQ(
        ini.ReadInteger(QStringLiteral("Compare options"), QStringLiteral("Alpha tolerance"), 0),
        16);
    // 7 reads as true, so booleans are not limited to 0 and 1.
    EXPECT_TRUE(
        ini.ReadBool(QStringLiteral("Compare options"), QStringLiteral("Use OpenCL"), false));
    // A missing key or section returns the given default.
    EXPECT_FALSE(ini.ReadBool(QStringLiteral("Compare options"), QStringLiteral("Missing"), false));
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("Nowhere"), QStringLiteral("Missing"), true));
    // Written back as UTF-16 with BOM, hand-made lines kept.
    TIniFile(path()).WriteBool(QStringLiteral("Compare options"), QStringLiteral("Use OpenCL"),
                               false);
    const QByteArray bytes = ReadAll(path());
    EXPECT_TRUE(bytes.startsWith(QByteArray("\xFF\xFE", 2)));
    // The UTF-8 path from the hand-made file survives being written back as UTF-16.
    EXPECT_EQ(
        TIniFile(path()).ReadString(QStringLiteral("Options"), QStringLiteral("Find folder"), {}),
        QStringLiteral("/home/zoë/Bilder"));
}

// Decimal with optional sign and surrounding blanks, hex after 0x or $, and a minus before $ all
// parse. $FFFFFFFF is taken as a 32-bit pattern and gives -1, while 2147483648 and $100000000 do
// not fit and fail. Empty text, trailing letters, fractions, a blank after the sign and non-ASCII
// digits fail.
TEST(IniParseInteger, AcceptsDecimalAndHexOnly) {
    const struct {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"0", true, 0},
        {"-5", true, -5},
        {"+42", true, 42},
        {" 300 ", true, 300},
        {"0x1A", true, 26},
        {"0X1a", true, 26},
        {"$FF", true, 255},
        {"$FFFFFFFF", true, -1},
        {"-$10", true, -16},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"$100000000", false, 0},
        {"", false, 0},
        {"abc", false, 0},
        {"12abc", false, 0},
        {"yes", false, 0},
        {"0x", false, 0},
        {"$", false, 0},
        {"1.5", false, 0},
        {"- 5", false, 0},
        {"٣", false, 0},
    };
    for (const auto& c : cases) {
        // Preset to 12345 so a success has to set it; on failure the value is not checked.
        int32_t value = 12345;
        EXPECT_EQ(TIniFile::ParseInteger(QString::fromUtf8(c.text), &value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST_F(IniFileTest, StringsAreCutAt2047Characters) {
    TIniFile ini(path());
    const QString longText(3000, QLatin1Char('x'));
    ini.WriteString(QStringLiteral("Options"), QStringLiteral("Find folder"), longText);
    // 3000 characters go in and the first 2047 come back.
    EXPECT_EQ(
        TIniFile(path()).ReadString(QStringLiteral("Options"), QStringLiteral("Find folder"), {}),
        longText.left(2047));
}

// Line breaks in a value must not start a new key or section on reading: Use OpenCL stays at its
// default and no [Misc] section gains a Version.
TEST_F(IniFileTest, LineBreaksInAValueCannotInjectKeys) {
    TIniFile ini(path());
    ini.WriteString(QStringLiteral("Options"), QStringLiteral("Find folder"),
                    QStringLiteral("/tmp/a\r\nUse OpenCL=1\n[Misc]"));
    const TIniFile again(path());
    EXPECT_FALSE(again.ReadBool(QStringLiteral("Options"), QStringLiteral("Use OpenCL"), false));
    EXPECT_EQ(again.ReadInteger(QStringLiteral("Misc"), QStringLiteral("Version"), 1), 1);
}

TEST_F(IniFileTest, CorruptFilesReadAsDefaults) {
    // A fixed seed makes the 10 MiB of junk the same on every run.
    std::mt19937 random(7);
    QByteArray junk(10 * 1024 * 1024, '\0');
    for (char& c : junk)
        c = static_cast<char>(random());
    const QByteArray truncatedUtf16 = Utf16("[Options]\r\nPreview width=420\r\n").left(19);
    // Random bytes, a BOM before junk, the byte-swapped BOM, UTF-16 cut to an odd 19 bytes,
    // invalid UTF-8, a UTF-8 BOM with broken lines and an empty file: each must read as the
    // defaults.
    const QByteArray cases[] = {
        junk,
        QByteArray("\xFF\xFE", 2) + junk.left(4097),
        QByteArray("\xFE\xFF\x00[", 4),
        truncatedUtf16,
        QByteArray("[Options]\r\nPreview width=\xC3\x28\xFF\r\n"),
        QByteArray("\xEF\xBB\xBF[Options\r\n=\r\n===\r\n[", 16),
        QByteArray(),
    };
    for (const QByteArray& bytes : cases) {
        WriteAll(path(), bytes);
        const TIniFile ini(path());
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("Options"), QStringLiteral("Preview width"), 77),
                  77);
        EXPECT_EQ(ini.ReadString(QStringLiteral("Options"), QStringLiteral("Find folder"),
                                 QStringLiteral("dflt")),
                  QStringLiteral("dflt"));
    }
}

TEST_F(IniFileTest, FailedWriteRaisesAndKeepsTheOldFile) {
    // A regular file where the folder should be: even root cannot write there.
    const QString blocker = dir.filePath(QStringLiteral("blocker"));
    WriteAll(blocker, "x");
    TIniFile unwritable(blocker + QStringLiteral("/quorvex.ini"));
    try {
        unwritable.WriteInteger(QStringLiteral("Misc"), QStringLiteral("Version"), 2);
        FAIL() << "no error raised";
    } catch (const qvx::EIniWriteError& e) {
        // The message names the settings path that could not be written.
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Unable to write to ") + blocker + QStringLiteral("/quorvex.ini"));
    }
    // A folder standing at the file's path: the rename fails, nothing else changes.
    const QString folderPath = dir.filePath(QStringLiteral("folder.ini"));
    ASSERT_TRUE(QDir().mkpath(folderPath));
    TIniFile onFolder(folderPath);
    EXPECT_THROW(onFolder.WriteBool(QStringLiteral("A"), QStringLiteral("B"), true),
                 qvx::EIniWriteError);
    // No temporary file is left beside the target, neither one matching .XXX nor one named after
    // folder.ini.
    EXPECT_EQ(QDir(dir.path())
                  .entryList(QDir::Files | QDir::Hidden)
                  .filter(QStringLiteral(".XXX"))
                  .size(),
              0);
    const QStringList leftovers =
        QDir(dir.path()).entryList({QStringLiteral(".folder.ini.*")}, QDir::Files | QDir::Hidden);
    EXPECT_TRUE(leftovers.isEmpty()) << leftovers.join(',').toStdString();
}

// The settings path is a relative symlink to real.ini. The write must change real.ini, leave the
// path a link, and keep real.ini at mode 0640.
TEST_F(IniFileTest, WriteFollowsSymlinkAndKeepsPermissions) {
    const QString real = dir.filePath(QStringLiteral("real.ini"));
    WriteAll(real, Utf16("[Misc]\r\nVersion=1\r\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0640), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("real.ini"), path()));
    TIniFile(path()).WriteInteger(QStringLiteral("Misc"), QStringLiteral("Version"), 2);
    EXPECT_TRUE(QFileInfo(path()).isSymLink());
    EXPECT_EQ(TIniFile(real).ReadInteger(QStringLiteral("Misc"), QStringLiteral("Version"), 0), 2);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Only the real file and the link remain: the temporary file was renamed into place.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);
}

namespace {

// Inode of path, or 0 if stat fails; the same number before and after a write shows the file was
// rewritten rather than replaced.
ino_t Inode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Sets or clears the immutable flag of a folder: no entry can be added to it, whoever asks,
// while the files already in it stay writable. False where the file system or the
// process's privileges do not allow it.
bool SetImmutable(const QString& folder, bool on) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    int flags = 0;
    // The flags are read first so that only the immutable bit changes.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

} // namespace

// A writable settings file in a folder that takes no new file is rewritten where it stands;
// without a file there, the write still fails. Other files keep their atomic writes.
TEST_F(IniFileTest, FolderWithoutRoomForATemporaryFileIsWrittenInPlace) {
    // The hook is given the folder with a trailing slash; for this folder it makes creating a
    // temporary file fail with EACCES.
    const std::string folder = QFile::encodeName(dir.path()).toStdString() + "/";
    qvx::SetCreateTempFileHook([&](const std::string& f) { return f == folder ? EACCES : 0; });
    // A 300-character value makes the old file longer than the new one, so the in-place rewrite
    // must also shorten it.
    WriteAll(path(), Utf16("[Options]\r\nFind folder=") + Utf16(std::string(300, 'x').c_str()) +
                         Utf16("\r\n"));
    const ino_t before = Inode(path());
    TIniFile ini(path());
    ini.WriteString(QStringLiteral("Options"), QStringLiteral("Find folder"), QStringLiteral("/p"));
    ini.WriteInteger(QStringLiteral("Misc"), QStringLiteral("Version"), 2);
    EXPECT_EQ(ReadAll(path()), Utf16("[Options]\r\nFind folder=/p\r\n[Misc]\r\nVersion=2\r\n"));
    // Same inode: the file was written in place, not renamed.
    EXPECT_EQ(Inode(path()), before);

    // Without an existing file there is nothing to rewrite, so the write raises and creates no
    // file.
    const QString missing = dir.filePath(QStringLiteral("missing.ini"));
    EXPECT_THROW(TIniFile(missing).WriteBool(QStringLiteral("A"), QStringLiteral("B"), true),
                 qvx::EIniWriteError);
    EXPECT_FALSE(QFile::exists(missing));

    const std::string xml = folder + "results.xml";
    WriteAll(QString::fromStdString(xml), "old");
    QString error;
    // The XML export under the same hook fails and keeps its old file.
    EXPECT_FALSE(qvx::SaveResultsXml(xml, {}, &error));
    EXPECT_EQ(ReadAll(QString::fromStdString(xml)), QByteArray("old"));
    // The hook is set for the whole process, so it is cleared here for later tests.
    qvx::SetCreateTempFileHook({});
}

TEST_F(IniFileTest, ImmutableFolderIsWrittenInPlace) {
    WriteAll(path(), Utf16("[Misc]\r\nVersion=1\r\n"));
    // Setting the flag needs privileges and a file system that has it; otherwise the test is
    // skipped.
    if (!SetImmutable(dir.path(), true))
        GTEST_SKIP() << "the folder cannot be made immutable here";
    QString failure;
    try {
        TIniFile(path()).WriteInteger(QStringLiteral("Misc"), QStringLiteral("Version"), 2);
    } catch (const qvx::EIniWriteError& e) {
        failure = e.Message();
    }
    // Probes after the write: if a new file could still be created, the folder was never closed
    // and the test would prove nothing.
    const bool roomForNewFiles =
        QFile(dir.filePath(QStringLiteral("probe"))).open(QIODevice::WriteOnly);
    // Cleared before any ASSERT can end the test, so QTemporaryDir can still remove the folder.
    SetImmutable(dir.path(), false);
    ASSERT_FALSE(roomForNewFiles);
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    EXPECT_EQ(TIniFile(path()).ReadInteger(QStringLiteral("Misc"), QStringLiteral("Version"), 0),
              2);
}

/*
 * Tests the folder list file: saving writes each entry as UTF-8 ending in CRLF, and loading gives
 * back the same list, duplicates and empty entries included. A missing file loads as an empty
 * list, and a failed save reports an error. Loading also accepts byte order marks, LF endings and
 * a last line without an ending.
 */
#include "results/movefolders.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {
// A file that cannot be opened reads as empty, the same as an empty file.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE here returns only from this helper, so the calling test goes on.
void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
} // namespace

TEST(FolderList, RoundTripAndFileFormat) {
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("Move to folders.txt"));
    EXPECT_TRUE(qvx::LoadFolderList(file).isEmpty());

    const QStringList folders = {QStringLiteral("/home/zoë/Bilder"), QStringLiteral("/mnt/a b"),
                                 QStringLiteral("/mnt/a b"), QString()};
    QString error;
    ASSERT_TRUE(qvx::SaveFolderList(file, folders, &error)) << error.toStdString();
    // Every entry gets CRLF, the empty last one too, so four entries give four line ends.
    EXPECT_EQ(ReadAll(file), QByteArray("/home/zo\xc3\xab/Bilder\r\n/mnt/a b\r\n/mnt/a b\r\n\r\n"));
    EXPECT_EQ(qvx::LoadFolderList(file), folders);

    ASSERT_TRUE(qvx::SaveFolderList(file, {}));
    EXPECT_EQ(ReadAll(file), QByteArray());
    EXPECT_TRUE(qvx::LoadFolderList(file).isEmpty());

    // A folder that cannot be written to keeps nothing half-done.
    EXPECT_FALSE(
        qvx::SaveFolderList(tmp.filePath(QStringLiteral("no/such/list.txt")), folders, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(FolderList, ReadsByteOrderMarksAndHandEditedFiles) {
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("list.txt"));
    const QStringList expected = {QStringLiteral("/a/ä"), QStringLiteral("/b")};
    // The UTF-16 rows give their length because their bytes hold zeros, where a plain literal
    // would end.
    const struct {
        const char* what;
        QByteArray bytes;
    } rows[] = {
        {"UTF-8, LF, last line open", QByteArray("/a/\xc3\xa4\n/b")},
        {"UTF-8 BOM", QByteArray("\xef\xbb\xbf/a/\xc3\xa4\r\n/b\r\n")},
        {"UTF-16 LE BOM", QByteArray("\xff\xfe/\0a\0/\0\xe4\0\r\0\n\0/\0b\0\r\0\n\0", 20)},
        {"UTF-16 BE BOM", QByteArray("\xfe\xff\0/\0a\0/\0\xe4\0\r\0\n\0/\0b\0\r\0\n", 20)},
    };
    // Each row overwrites the same file before it is loaded.
    for (const auto& row : rows) {
        WriteAll(file, row.bytes);
        EXPECT_EQ(qvx::LoadFolderList(file), expected) << row.what;
    }
}

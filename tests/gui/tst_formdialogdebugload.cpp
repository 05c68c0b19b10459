/*
 * Checks the dialog that reports the picture a debug-mode load crashed on: its texts, its hover
 * underline, links that open the picture or its folder, and deleting the picture together with the
 * crash file. It also checks CheckDebugLoadCrashFileName, which prints the report to standard
 * error in quiet mode and otherwise shows the dialog modally. TCrashSetup builds a crash file in a
 * sandbox whose first entry names a one-byte picture and whose second entry names a later file, so
 * the tests can tell which entry is reported. CaptureStderr points file descriptor 2 at a
 * temporary file during a call. The sandbox's preset answer and its list of recorded messages
 * drive the delete test.
 */
#include "guitesthelpers.h"

#include "picture/loadthreads.h"
#include "picture/widgets/formdialogdebugload.h"
#include "platform/files.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

using qvx::TFormDialogDebugLoad;

namespace {

// A crash file naming a picture, both in a private folder.
struct TCrashSetup {
    // Members are set up in the order they are declared, so box must come first: folder and
    // crashFile both read its directory path.
    qvxtest::TSandbox box;
    std::string folder = box.dir->path().toStdString() + "/pictures/";
    // Set in the constructor from folder, which is declared before it and so is ready by then.
    std::string picture;
    std::string crashFile = box.dir->path().toStdString() + "/Debug loading crash file name.txt";

    // The name may hold any bytes, including ones that are not valid UTF-8.
    explicit TCrashSetup(const std::string& name = "broken.jpg") : picture(folder + name) {
        ::mkdir(folder.c_str(), 0755);
        // The picture gets one byte so that it is a real, non-empty file; O_TRUNC makes a second
        // run start from the same content.
        const int fd = ::open(picture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            (void)::write(fd, "x", 1);
            ::close(fd);
        }
        // Two entries are written, and the dialog must report the first one, picture, not
        // later.jpg.
        qvx::AppendDebugCrashFile(crashFile, picture);
        qvx::AppendDebugCrashFile(crashFile, folder + "later.jpg");
    }
    // QTemporaryDir cannot remove names that are not valid UTF-8.
    ~TCrashSetup() {
        std::error_code ignored;
        // std::filesystem works on the raw path bytes, and the error_code overload keeps a failed
        // removal from throwing inside a destructor.
        std::filesystem::remove_all(folder, ignored);
    }
    // Copying is switched off, so two objects can never remove the same folder.
    TCrashSetup(const TCrashSetup&) = delete;
    TCrashSetup& operator=(const TCrashSetup&) = delete;
};

// Runs action with standard error going to a file; returns what was written.
template <typename F> QByteArray CaptureStderr(F action) {
    // Flushing first keeps text that was buffered before the call out of the capture.
    std::fflush(stderr);
    QTemporaryFile file;
    // If the temporary file cannot be opened, the action never runs and an empty array is
    // returned.
    if (!file.open())
        return {};
    // Keeps a duplicate of the real standard error so that dup2 can put it back after the action.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file.handle(), STDERR_FILENO);
    action();
    // Flushing before the restore sends text still held by stdio into the file rather than to the
    // terminal.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // The writes through descriptor 2 moved the file position to the end, so it is wound back
    // before reading.
    file.seek(0);
    return file.readAll();
}

} // namespace

class TestFormDialogDebugLoad : public QObject {
    Q_OBJECT
private slots:
    void showsTheReportedPicture() {
        TCrashSetup setup;
        // The form is built from the crash-file path and reads the entry to report from that file.
        TFormDialogDebugLoad form(setup.crashFile);
        QCOMPARE(form.windowTitle(), QStringLiteral("Reminder"));
        QCOMPARE(form.GroupBox1->title(), QStringLiteral(" Information: "));
        QCOMPARE(form.LabelDays->text(),
                 QStringLiteral("  Last time debug mode was used and the application crashed "
                                "when processing the following file:"));
        // The first entry of the crash file, not the last.
        QCOMPARE(form.LabelFileName->text(), QString::fromStdString(setup.picture));
        QCOMPARE(form.Label2->text(),
                 QStringLiteral("  Please remove this file from the folder structure where "
                                "searching for duplicate picture files and run the scan again!"));
        QCOMPARE(form.LabelLinkOpenFile->text(),
                 QStringLiteral("Open this picture file with the system default application"));
        QCOMPARE(form.LabelOpenFolder->text(),
                 QStringLiteral("Show the folder where this picture file is located"));
        QCOMPARE(form.LabelDelete->text(), QStringLiteral("Delete this picture file..."));
        QCOMPARE(form.ButtonOK->text(), QStringLiteral("OK"));
        // SetFixedSize keeps the dialog at the size its layout asks for.
        QCOMPARE(form.layout()->sizeConstraint(), QLayout::SetFixedSize);

        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Enter and Leave are sent straight to the label instead of moving the mouse, to check
        // that the link is underlined only while hovered.
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(form.LabelDelete, &enter);
        QVERIFY(form.LabelDelete->font().underline());
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(form.LabelDelete, &leave);
        QVERIFY(!form.LabelDelete->font().underline());
        QTest::keyClick(&form, Qt::Key_Escape);
        QVERIFY(!form.isVisible());
    }

    void linksOpenThePictureAndItsFolder() {
        // Bytes that are not UTF-8 must reach the opener unchanged.
        TCrashSetup setup("odd \xFF name.jpg");
        TFormDialogDebugLoad form(setup.crashFile);
        QCOMPARE(form.PicturePath(), setup.picture);
        QVERIFY(form.LabelFileName->text().endsWith(QStringLiteral("odd \uFFFD name.jpg")));
        QList<QUrl> opened;
        // OpenUrl is replaced by a recorder that returns true, so no outside program is started.
        form.OpenUrl = [&](const QUrl& url) {
            opened.append(url);
            return true;
        };
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTest::mouseClick(form.LabelLinkOpenFile, Qt::LeftButton);
        QTest::mouseClick(form.LabelOpenFolder, Qt::LeftButton);
        QCOMPARE(opened.size(), 2);
        QVERIFY(opened[0].isLocalFile());
        // The fully encoded path is decoded back into bytes and compared with the raw path, which
        // shows that the 0xFF byte reached the URL unchanged.
        QCOMPARE(QByteArray::fromPercentEncoding(opened[0].path(QUrl::FullyEncoded).toLatin1()),
                 QByteArray::fromStdString(setup.picture));
        // The folder link gives the folder with its trailing slash, as setup.folder holds it.
        QCOMPARE(QByteArray::fromPercentEncoding(opened[1].path(QUrl::FullyEncoded).toLatin1()),
                 QByteArray::fromStdString(setup.folder));
        // Clicking either link leaves the dialog open.
        QVERIFY(form.isVisible());
    }

    // Each row holds the answer to the question, whether the picture exists before the click, and
    // whether it should exist afterwards.
    void deleteAsksThenRemovesPictureBeforeCrashFile_data() {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("pictureThere");
        QTest::addColumn<bool>("pictureLeft");
        QTest::newRow("cancel keeps both") << false << true << true;
        QTest::newRow("yes deletes both") << true << true << false;
        // The picture is gone beforehand, so nothing is deleted and the crash file has to stay.
        QTest::newRow("picture cannot be deleted") << true << false << false;
    }
    void deleteAsksThenRemovesPictureBeforeCrashFile() {
        QFETCH(bool, yes);
        QFETCH(bool, pictureThere);
        QFETCH(bool, pictureLeft);
        TCrashSetup setup;
        if (!pictureThere)
            ::unlink(setup.picture.c_str());
        // Sets the answer the sandbox gives to the confirmation box.
        setup.box.answer = yes ? QMessageBox::Yes : QMessageBox::Cancel;
        TFormDialogDebugLoad form(setup.crashFile);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTest::mouseClick(form.LabelDelete, Qt::LeftButton);

        // Exactly one question is asked, even when the picture is already gone.
        QCOMPARE(
            setup.box.messages,
            QStringList{QStringLiteral("Are you sure you want to delete the following file?\n") +
                        QString::fromStdString(setup.picture)});
        QCOMPARE(qvx::FileExists(setup.picture), pictureLeft);
        // The crash file goes only with a picture that was really deleted.
        QCOMPARE(qvx::FileExists(setup.crashFile), !(yes && pictureThere));
        QVERIFY(form.isVisible());
    }

    void checkShowsTheReportOnlyWhenThereIsACrashFile() {
        TCrashSetup setup;
        QWidget owner;

        // A quiet run writes the report to standard error and shows nothing.
        bool shown = false;
        // A zero-delay timer runs at the next turn of an event loop, including the loop of a modal
        // dialog, and notes whether a modal widget is active at that moment.
        QTimer::singleShot(0, [&] { shown = QApplication::activeModalWidget() != nullptr; });
        const QByteArray err =
            CaptureStderr([&] { qvx::CheckDebugLoadCrashFileName(&owner, setup.crashFile, true); });
        // If no modal loop ran, the timer fires here, finds nothing shown, and shown stays false.
        QCoreApplication::processEvents();
        QVERIFY(!shown);
        // Quiet mode prints the lead line and then the first entry, each ending in a newline.
        QCOMPARE(err, QByteArray("Last time debug mode was used and the application crashed when "
                                 "processing the following file:\n") +
                          QByteArray::fromStdString(setup.picture) + "\n");

        // Shown modally; OK closes it and it frees itself. The crash file stays.
        QPointer<TFormDialogDebugLoad> seen;
        QString reported;
        QTimer::singleShot(0, [&] {
            // QPointer becomes null once the dialog deletes itself after OK, which the later
            // isNull check depends on.
            seen = qobject_cast<TFormDialogDebugLoad*>(QApplication::activeModalWidget());
            if (seen) {
                reported = seen->LabelFileName->text();
                seen->ButtonOK->click();
            }
        });
        // Not quiet: this call blocks inside the modal dialog until the timer clicks OK.
        qvx::CheckDebugLoadCrashFileName(&owner, setup.crashFile, false);
        QCOMPARE(reported, QString::fromStdString(setup.picture));
        QVERIFY(seen.isNull());
        // Showing the report does not remove the crash file.
        QVERIFY(qvx::FileExists(setup.crashFile));

        // No crash file: nothing at all.
        ::unlink(setup.crashFile.c_str());
        shown = false;
        QTimer::singleShot(0, [&] { shown = QApplication::activeModalWidget() != nullptr; });
        const QByteArray none =
            CaptureStderr([&] { qvx::CheckDebugLoadCrashFileName(&owner, setup.crashFile, true); });
        // The non-quiet path is checked as well; if it opened a dialog, the pending timer would
        // see it and nothing would close it.
        qvx::CheckDebugLoadCrashFileName(&owner, setup.crashFile, false);
        QCoreApplication::processEvents();
        QVERIFY(!shown);
        QVERIFY(none.isEmpty());
    }
};

QTEST_MAIN(TestFormDialogDebugLoad)
#include "tst_formdialogdebugload.moc"

// The files a search could not read: the list with its actions, the notice that opens it, and
// the notice in the window after a search (also one that was stopped).

#include "damagedfiles.h"
#include "random.h"
#include "searchfixtures.h"

#include "app/widgets/formmain.h"
#include "discovery/widgets/formselectlocation.h"
#include "platform/files.h"
#include "platform/trash.h"
#include "results/widgets/formproblems.h"
#include "results/widgets/listviewmatches.h"
#include "results/widgets/shellintegration.h"
#include "widgets/messagebox.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <system_error>

using qvx::TFormProblems;
using qvx::TProblemFile;
using qvx::TProblemsNotice;

namespace {

const QString Unreadable = QStringLiteral("could not be read (damaged or not a picture)");

std::string Write(const std::string& path, const QByteArray& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    qvxtest::WriteBytes(path, bytes);
    return path;
}

QByteArray RandomBytes(uint64_t seed, int size) {
    qvx::test::TRandom random(seed);
    QByteArray bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random.Below(256));
    return bytes;
}

QStringList Column(const QTreeWidget* list, int column) {
    QStringList texts;
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        texts.append(list->topLevelItem(row)->text(column));
    return texts;
}

void Select(TFormProblems& form, const std::vector<int>& rows) {
    form.List->clearSelection();
    for (int row : rows)
        form.List->topLevelItem(row)->setSelected(true);
}

// Runs a search of root through the location dialog, as a click on Start does.
void SearchFolder(qvx::TFormMain& form, const std::string& root) {
    form.FormSelectLocation->RadioButtonFolder->setChecked(true);
    form.FormSelectLocation->EditFolder->setText(QString::fromStdString(root));
    QTimer::singleShot(0, form.FormSelectLocation, [&form] { form.FormSelectLocation->accept(); });
    form.ToolButtonFindClick();
}

} // namespace

class TestProblems : public QObject {
    Q_OBJECT
    // GIO reads the data folder once per process: one private home for every test here.
    QTemporaryDir fHome;
    QStringList fMessages;
    std::string fRoot;

    std::string TrashFiles() const {
        return QFile::encodeName(fHome.path()).toStdString() + "/data/Trash/files";
    }

private slots:
    void initTestCase() {
        qputenv("HOME", QFile::encodeName(fHome.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(fHome.path() + QStringLiteral("/data")));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(fHome.path() + QStringLiteral("/cache")));
        qvx::SetMessageHook(
            [this](qvx::TMessageKind, const QString& text, QMessageBox::StandardButtons) {
                fMessages.append(text);
                return QMessageBox::Yes;
            });
    }
    void cleanupTestCase() {
        qvx::SetMessageHook({});
        // Qt cannot remove names that are not valid UTF-8; the byte-path removal can.
        std::error_code ignored;
        std::filesystem::remove_all(QFile::encodeName(fHome.path()).toStdString(), ignored);
    }
    void init() {
        fMessages.clear();
        static int round = 0;
        fRoot = QFile::encodeName(fHome.path()).toStdString() + "/r" + std::to_string(++round);
        std::filesystem::create_directories(fRoot);
    }
    void cleanup() {
        qvx::SetTrashHook({});
        qvx::SetDesktopHook({});
    }

    // One row per file (name, folder, reason) in the order given; the actions work on the
    // selected rows.
    void listsTheFilesAndActsOnTheSelection() {
        const std::string a = Write(fRoot + "/a.png", "a");
        const std::string odd = Write(fRoot + "/sub/b\xff.jpg", "b");
        const std::string c = Write(fRoot + "/c.png", "c");
        TFormProblems form;
        form.SetProblems(
            {{a, Unreadable}, {odd, QStringLiteral("crashed the decoder")}, {c, Unreadable}});
        QCOMPARE(Column(form.List, 0),
                 (QStringList{QStringLiteral("a.png"), QStringLiteral("b\uFFFD.jpg"),
                              QStringLiteral("c.png")}));
        const QString root = QString::fromStdString(fRoot);
        QCOMPARE(Column(form.List, 1), (QStringList{root, root + QStringLiteral("/sub"), root}));
        QCOMPARE(Column(form.List, 2),
                 (QStringList{Unreadable, QStringLiteral("crashed the decoder"), Unreadable}));

        // Copy path: the paths of the selection, one a line.
        Select(form, {0});
        QTest::mouseClick(form.ButtonCopyPath, Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), QString::fromStdString(a));
        Select(form, {0, 2});
        QTest::mouseClick(form.ButtonCopyPath, Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), QString::fromStdString(a + "\n" + c));

        // Open containing folder: the file shown in its folder; a desktop that refuses says so.
        std::vector<std::pair<QString, std::string>> handed;
        bool desktopAnswers = true;
        qvx::SetDesktopHook([&](const QString& what, const std::string& path) {
            handed.emplace_back(what, path);
            return desktopAnswers;
        });
        Select(form, {1});
        QTest::mouseClick(form.ButtonOpenFolder, Qt::LeftButton);
        QCOMPARE(handed,
                 (std::vector<std::pair<QString, std::string>>{{QStringLiteral("show"), odd}}));
        QVERIFY(fMessages.isEmpty());
        desktopAnswers = false;
        QTest::mouseClick(form.ButtonOpenFolder, Qt::LeftButton);
        QCOMPARE(fMessages.size(), 1);

        // Move to trash: the files go to the trash and their rows leave; the rest stay.
        fMessages.clear();
        QSignalSpy counts(&form, &TFormProblems::CountChanged);
        Select(form, {0, 1});
        QTest::mouseClick(form.ButtonTrash, Qt::LeftButton);
        QVERIFY(!qvx::FileExists(a) && !qvx::FileExists(odd) && qvx::FileExists(c));
        QVERIFY(qvx::FileExists(TrashFiles() + "/a.png"));
        QVERIFY(qvx::FileExists(TrashFiles() + "/b\xff.jpg"));
        QCOMPARE(Column(form.List, 0), QStringList{QStringLiteral("c.png")});
        QCOMPARE(form.Problems().size(), size_t(1));
        QCOMPARE(form.Problems()[0].Path, c);
        QCOMPARE(counts.size(), 1);
        QCOMPARE(counts[0][0].toInt(), 1);
        QVERIFY(fMessages.isEmpty());
        QVERIFY(!form.ButtonTrash->isEnabled()); // nothing selected any more
    }

    // A file the trash refuses stays, with its row, and the box says what failed.
    void aTrashFailureIsNamed() {
        const std::string a = Write(fRoot + "/a.png", "a");
        const std::string b = Write(fRoot + "/b.png", "b");
        qvx::SetTrashHook([&](const std::string& path) -> std::optional<qvx::TTrashResult> {
            if (path != b)
                return std::nullopt;
            qvx::TTrashResult r;
            r.Status = qvx::TTrashStatus::Failed;
            r.Error = QStringLiteral("Could not move %1 to the trash: Permission denied")
                          .arg(QString::fromStdString(b));
            return r;
        });
        TFormProblems form;
        form.SetProblems({{a, Unreadable}, {b, Unreadable}});
        Select(form, {0, 1});
        form.TrashClick();
        QVERIFY(!qvx::FileExists(a) && qvx::FileExists(b));
        QCOMPARE(Column(form.List, 0), QStringList{QStringLiteral("b.png")});
        QCOMPARE(fMessages.size(), 1);
        QVERIFY(fMessages[0].contains(QStringLiteral("b.png to the trash: Permission denied")));
    }

    // The notice counts the files, opens their list and follows what the list trashes.
    void noticeCountsAndOpensTheList() {
        QWidget parent;
        TProblemsNotice notice(&parent);
        QVERIFY(notice.isHidden());
        const std::string a = Write(fRoot + "/a.png", "a");
        notice.SetProblems({{a, Unreadable}});
        QVERIFY(!notice.isHidden());
        QCOMPARE(notice.PlainText(), QStringLiteral("1 file could not be read \u2014 show"));
        const std::string b = Write(fRoot + "/b.png", "b");
        const std::string c = Write(fRoot + "/c.png", "c");
        notice.SetProblems({{a, Unreadable}, {b, Unreadable}, {c, Unreadable}});
        QCOMPARE(notice.PlainText(), QStringLiteral("3 files could not be read \u2014 show"));

        emit notice.linkActivated(QStringLiteral("show"));
        TFormProblems* list = notice.Dialog();
        QVERIFY(list && list->isVisible());
        QCOMPARE(list->List->topLevelItemCount(), 3);
        Select(*list, {1});
        list->TrashClick();
        QCOMPARE(notice.PlainText(), QStringLiteral("2 files could not be read \u2014 show"));

        // The next search's list replaces it, in the open list too; none hides both.
        notice.SetProblems({{c, Unreadable}});
        QCOMPARE(Column(list->List, 0), QStringList{QStringLiteral("c.png")});
        notice.SetProblems({});
        QVERIFY(notice.isHidden());
        QVERIFY(!list->isVisible());
    }

    // After a search over damaged files the window says how many could not be read, and a stop
    // after the load stage keeps the notice.
    void windowShowsTheNoticeAfterASearch_data() {
        QTest::addColumn<bool>("stop");
        QTest::newRow("completed") << false;
        QTest::newRow("stopped while comparing") << true;
    }
    void windowShowsTheNoticeAfterASearch() {
        QFETCH(bool, stop);
        QVERIFY(qvx::test::WriteGoodPicture(fRoot + "/a.png", "png", 101));
        QVERIFY(qvx::test::WriteGoodPicture(fRoot + "/c.png", "png", 101));
        Write(fRoot + "/b_truncated.jpg",
              qvx::test::EncodePicture(qvx::test::GoodPicture(3), "jpeg").left(120));
        Write(fRoot + "/d_random.png", RandomBytes(7, 4096));

        qvx::TFormMain form;
        form.ListViewMatches->SetThumbnailsEnabled(false);
        if (stop) {
            form.StatusTextHook = [&form](const QString& text) {
                if (text.startsWith(QStringLiteral("Stage 2 of 2")))
                    QTimer::singleShot(0, &form, [&form] { form.ToolButtonStopClick(); });
            };
        }
        SearchFolder(form, fRoot);
        QCOMPARE(
            form.LabelCurrentFileNameValue->text().startsWith(QStringLiteral("Search aborted")),
            stop);
        QVERIFY(!form.ProblemsNotice->isHidden());
        QCOMPARE(form.ProblemsNotice->PlainText(),
                 QStringLiteral("2 files could not be read \u2014 show"));
        form.ProblemsNotice->ShowProblems();
        QCOMPARE(Column(form.ProblemsNotice->Dialog()->List, 0),
                 (QStringList{QStringLiteral("b_truncated.jpg"), QStringLiteral("d_random.png")}));
        QCOMPARE(Column(form.ProblemsNotice->Dialog()->List, 2),
                 (QStringList{Unreadable, Unreadable}));

        // A search without damaged files takes the notice away.
        form.StatusTextHook = {};
        std::filesystem::remove(fRoot + "/b_truncated.jpg");
        std::filesystem::remove(fRoot + "/d_random.png");
        SearchFolder(form, fRoot);
        QVERIFY(form.ProblemsNotice->isHidden());
    }
};

QTEST_MAIN(TestProblems)
#include "tst_problems.moc"

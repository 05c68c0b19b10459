// Acting on the results through the main window: trash, moves, undo, selection by criteria,
// reference pictures, the file menu and the move-to-folder dialog.

#include "guitesthelpers.h"
#include "searchfixtures.h"

#include "app/widgets/formmain.h"
#include "platform/files.h"
#include "platform/trash.h"
#include "results/movefolders.h"
#include "results/widgets/formmovetofolder.h"
#include "results/widgets/formselectbycriteria.h"
#include "results/widgets/listviewmatches.h"
#include "results/widgets/matchesmodel.h"
#include "results/widgets/shellintegration.h"
#include "widgets/messagebox.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QLabel>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>

using qvx::TFormMain;

namespace {

// Exercises the main window's actions on listed results against real files under a private
// temporary home. Each test writes small files, lists them as match groups, selects tiles and
// calls the form's handlers directly. It then checks the files on disk, the listed tiles, the
// labels and the undo action. A message hook records every text the application would show and
// answers with fFAnswer, so questions never open a dialog. init resets both and gives each test
// its own numbered root folder, and cleanup removes any fake trash hook.
std::string Write(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    qvxtest::WriteBytes(path, QByteArray::fromStdString(bytes));
    return path;
}

// Builds a match from a path and picture dimensions; every call in this file takes the 800x600
// default.
qvx::TMatch Member(const std::string& path, int width = 800, int height = 600) {
    return {path, {width, height}};
}

// Collects the file name of every tile in every group in display order, so a comparison checks
// both which files stay and where they sit.
std::vector<std::string> ListedFiles(const TFormMain& form) {
    std::vector<std::string> files;
    for (const auto& group : form.ListViewMatches->Groups())
        for (const qvx::TFileData& tile : group)
            files.push_back(tile.FileName);
    return files;
}

// Replaces the current selection with the given files, looking up each row through the model's
// listed index and failing the test when a file is not listed.
void SelectFiles(TFormMain& form, const std::vector<std::string>& files) {
    form.ListViewMatches->clearSelection();
    const qvx::TMatchesModel* model = form.ListViewMatches->MatchesModel();
    for (const std::string& file : files) {
        const int row = model->FileListedIndex(file);
        QVERIFY(row >= 0);
        form.ListViewMatches->selectionModel()->select(model->index(row),
                                                       QItemSelectionModel::Select);
    }
}

// Reads the selected rows back as file names, in the order SelectedRows returns them.
std::vector<std::string> SelectedFiles(const TFormMain& form) {
    std::vector<std::string> files;
    for (int row : form.ListViewMatches->SelectedRows())
        files.push_back(form.ListViewMatches->MatchesModel()->FileData(row).FileName);
    return files;
}

} // namespace

// Fixture shared by all slots: the temporary home lives as long as the object, so every test
// writes below it.
class TestResultActions : public QObject {
    Q_OBJECT
    // GIO reads the data folder once per process: one private home for every test here.
    QTemporaryDir fHome;
    // Every text passed to the message hook since init; an empty list proves nothing was shown.
    QStringList fMessages;
    // The button the hook returns for every question; init sets it back to Yes.
    QMessageBox::StandardButton fAnswer = QMessageBox::Yes;
    std::string fRoot;

    std::string Root() const { return fRoot; }
    // XDG_DATA_HOME points at fHome/data, so the trash keeps its files in fHome/data/Trash/files.
    std::string TrashFiles() const {
        return QFile::encodeName(fHome.path()).toStdString() + "/data/Trash/files";
    }

private slots:
    // HOME and XDG_DATA_HOME are redirected before any form exists, so the trash and saved folder
    // lists land in the temporary folder; the message hook is installed once for the whole run.
    void initTestCase() {
        qputenv("HOME", QFile::encodeName(fHome.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(fHome.path() + QStringLiteral("/data")));
        qvx::SetMessageHook(
            [this](qvx::TMessageKind, const QString& text, QMessageBox::StandardButtons) {
                fMessages.append(text);
                return fAnswer;
            });
    }
    void init() {
        fMessages.clear();
        fAnswer = QMessageBox::Yes;
        // The counter outlives each test, giving roots r1, r2, ... so no test sees files left by
        // an earlier one.
        static int round = 0;
        fRoot = QFile::encodeName(fHome.path()).toStdString() + "/r" + std::to_string(++round);
        std::filesystem::create_directories(fRoot);
    }
    // Drops a fake trash hook such as the one in cannotTrashAsksFirst, so later tests use the real
    // trash again.
    void cleanup() { qvx::SetTrashHook({}); }

    // Trashed pictures leave the list and go where the file manager finds them; an undo
    // brings files and tiles back where they were.
    void deleteThenUndo() {
        TFormMain form;
        const std::string a = Write(Root() + "/a.jpg", "a"), b = Write(Root() + "/b.jpg", "bb");
        const std::string c = Write(Root() + "/c.jpg", "c"), d = Write(Root() + "/\xff.jpg", "d");
        form.ListViewMatches->AddMatchGroupToList({Member(a), Member(b)});
        form.ListViewMatches->AddMatchGroupToList({Member(c), Member(d)});
        // One tile from each group: after the delete each group still holds one picture, so the
        // group count stays 2.
        SelectFiles(form, {a, d});
        QVERIFY(form.ToolButtonDeleteClick());
        QVERIFY(!qvx::FileExists(a) && !qvx::FileExists(d));
        QVERIFY(qvx::FileExists(TrashFiles() + "/a.jpg"));
        QVERIFY(qvx::FileExists(TrashFiles() + "/\xff.jpg"));
        QCOMPARE(ListedFiles(form), (std::vector<std::string>{b, c}));
        QCOMPARE(form.ListViewMatches->GroupCount(), 2);
        QVERIFY(form.Undo1->isEnabled());
        // The undo caption carries the number of files trashed, here 2.
        QVERIFY(form.Undo1->text().contains(QStringLiteral("2")));

        // Undo restores both files and puts the tiles back in their old slots, giving a, b, c, d
        // again, and leaves nothing more to undo.
        form.Undo1Click();
        QVERIFY(qvx::FileExists(a) && qvx::FileExists(d));
        QCOMPARE(ListedFiles(form), (std::vector<std::string>{a, b, c, d}));
        QVERIFY(!form.Undo1->isEnabled());
        QVERIFY(fMessages.isEmpty());

        // Nothing selected: nothing happens, no message.
        form.ListViewMatches->clearSelection();
        // With an empty selection the handler still returns true; false is reserved for a delete
        // the user refuses, as in cannotTrashAsksFirst.
        QVERIFY(form.ToolButtonDeleteClick());
        QVERIFY(fMessages.isEmpty());
    }

    // A file the trash cannot take: deleted for good only when the user says so.
    void cannotTrashAsksFirst() {
        TFormMain form;
        const std::string a = Write(Root() + "/a.jpg", "a"), b = Write(Root() + "/b.jpg", "b");
        form.ListViewMatches->AddMatchGroupToList({Member(a), Member(b)});
        // Every path is reported as CannotTrash, which turns the delete into a question about
        // removing the file permanently.
        qvx::SetTrashHook([](const std::string& path) {
            qvx::TTrashResult r;
            r.Status = qvx::TTrashStatus::CannotTrash;
            r.OriginalPath = path;
            return std::optional<qvx::TTrashResult>(r);
        });
        // On No the handler returns false and leaves the file, its tile and the selection as they
        // were.
        fAnswer = QMessageBox::No;
        SelectFiles(form, {a});
        QVERIFY(!form.ToolButtonDeleteClick());
        QCOMPARE(fMessages, QStringList{QStringLiteral("The file cannot be moved to the trash:\n") +
                                        QString::fromStdString(a) +
                                        QStringLiteral("\nDelete it permanently?")});
        QVERIFY(qvx::FileExists(a));
        QCOMPARE(SelectedFiles(form), std::vector<std::string>{a}); // still listed and selected
        // On Yes the file is removed for good and its tile leaves, so the group keeps only b.
        fAnswer = QMessageBox::Yes;
        QVERIFY(form.ToolButtonDeleteClick());
        QVERIFY(!qvx::FileExists(a));
        QCOMPARE(ListedFiles(form), std::vector<std::string>{b});
        QVERIFY(!form.Undo1->isEnabled()); // a permanent delete cannot be taken back
    }

    // A move into a folder where names are already taken keeps the existing files and gives each
    // moved file the next free " (n)" suffix.
    void moveNamesWarningsAndUndo() {
        TFormMain form;
        const std::string x1 = Write(Root() + "/one/x.jpg", "1");
        const std::string x2 = Write(Root() + "/two/x.jpg", "2");
        const std::string scan = Write(Root() + "/two/scan", "s");
        const std::string target = Root() + "/target";
        Write(target + "/x.jpg", "old");
        Write(target + "/scan", "old");
        form.ListViewMatches->AddMatchGroupToList({Member(x1), Member(x2), Member(scan)});

        // The two refusals: with nothing selected the call still returns true but shows a message;
        // a folder that does not exist returns false, and its message shows the path with a slash
        // appended.
        form.ListViewMatches->clearSelection();
        QVERIFY(form.MoveSelectedFilesToFolder(target));
        SelectFiles(form, {x1});
        QVERIFY(!form.MoveSelectedFilesToFolder("/nonexistent/quorvex"));
        QCOMPARE(fMessages, (QStringList{QStringLiteral("Please select the picture(s) first."),
                                         QStringLiteral("Folder does not exists:\n"
                                                        "/nonexistent/quorvex/")}));

        SelectFiles(form, {x1, x2, scan});
        // Worked: target already holds x.jpg, so x1 becomes "x (1).jpg"; x2 finds that taken as
        // well and becomes "x (2).jpg"; scan has no extension, so the suffix goes at the end as
        // "scan (1)".
        QVERIFY(form.MoveSelectedFilesToFolder(target)); // without the trailing slash
        QCOMPARE(qvxtest::ReadBytes(target + "/x.jpg"), QByteArray("old"));
        QCOMPARE(qvxtest::ReadBytes(target + "/x (1).jpg"), QByteArray("1"));
        QCOMPARE(qvxtest::ReadBytes(target + "/x (2).jpg"), QByteArray("2"));
        QCOMPARE(qvxtest::ReadBytes(target + "/scan (1)"), QByteArray("s"));
        // Every tile has left, yet GroupCount still reports the one group.
        QCOMPARE(form.ListViewMatches->ItemCount(), 0);
        QCOMPARE(form.ListViewMatches->GroupCount(), 1);

        // Undo moves each file back to its own folder and removes the suffixed copies from target.
        form.Undo1Click();
        QCOMPARE(qvxtest::ReadBytes(x1), QByteArray("1"));
        QCOMPARE(qvxtest::ReadBytes(x2), QByteArray("2"));
        QVERIFY(!qvx::FileExists(target + "/x (1).jpg"));
        QCOMPARE(ListedFiles(form), (std::vector<std::string>{x1, x2, scan}));
    }

    // The dialog replaces the selection; reference pictures are never picked, and acting on
    // them by hand asks first.
    void selectByCriteriaAndReferencePictures() {
        // The first group holds a picture under ref; the second lists small + "x", which was never
        // written, so it is a missing file.
        TFormMain form;
        const std::string small = Write(Root() + "/s.jpg", "1");
        const std::string big = Write(Root() + "/b.jpg", "12345");
        const std::string ref = Write(Root() + "/ref/r.jpg", "12");
        const std::string other = Write(Root() + "/o.jpg", "123");
        form.ListViewMatches->AddMatchGroupToList({Member(ref), Member(small), Member(big)});
        form.ListViewMatches->AddMatchGroupToList({Member(other), Member(small + "x")});
        // Marking Root/ref as a reference folder makes row 0, the tile of ref, a reference
        // picture.
        form.ListViewMatches->MatchesModel()->SetReferenceFolders({Root() + "/ref"});
        QVERIFY(form.ListViewMatches->MatchesModel()->IsReference(0));

        SelectFiles(form, {other});
        // The criteria dialog is modal and ToolButton3Click waits in it, so the checks and the
        // accept are queued with a zero timer and run inside the dialog's event loop; the default
        // criterion must be smaller file size, switched here to Leave 1.
        QTimer::singleShot(0, [] {
            auto* dialog =
                qobject_cast<qvx::TFormSelectByCrieria*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QVERIFY(dialog->RadioButtonSmallerFileSize->isChecked());
            dialog->RadioButtonLeave1->setChecked(true);
            dialog->accept();
        });
        form.ToolButton3Click();
        // Leave 1 keeps the reference picture of the first group, the first of the second.
        QCOMPARE(SelectedFiles(form), (std::vector<std::string>{small, big, small + "x"}));

        form.ListViewMatches->clearSelection();
        // By file size, group one has small at 1 byte, ref at 2 and big at 5; only small is picked
        // and ref is passed over. Group two yields nothing because small + "x" does not exist.
        form.SelectByCriteria(qvx::sbcFileSize);
        // The reference picture is never picked; a file that is gone cannot be judged.
        QCOMPARE(SelectedFiles(form), std::vector<std::string>{small});

        fAnswer = QMessageBox::No;
        SelectFiles(form, {ref, small});
        // Answering No to the reference warning still returns true: the non-reference file small
        // is deleted and only ref is kept. The message starts with the count of reference
        // pictures, 1.
        QVERIFY(form.ToolButtonDeleteClick());
        QCOMPARE(fMessages.size(), 1);
        QVERIFY(fMessages[0].startsWith(QStringLiteral("1 of the selected pictures lie in a "
                                                       "reference folder.")));
        QVERIFY(qvx::FileExists(ref));
        QVERIFY(!qvx::FileExists(small));
    }

    // The context menu is driven through hooks. ContextMenuHook receives the offered entries and
    // returns the one to pick. The desktop hook records each open or show request and reports
    // whether it worked. RenameHook supplies the typed name, with nullopt standing for a cancel.
    void fileMenu() {
        TFormMain form;
        const std::string a = Write(Root() + "/a.jpg", "a"), b = Write(Root() + "/b.jpg", "b");
        const std::string c = Write(Root() + "/c.jpg", "c");
        form.ListViewMatches->AddMatchGroupToList({Member(a), Member(b), Member(c)});
        std::vector<std::pair<QString, std::string>> handed;
        bool desktopAnswers = true;
        qvx::SetDesktopHook([&](const QString& what, const std::string& path) {
            handed.emplace_back(what, path);
            return desktopAnswers;
        });
        QString choice;
        QStringList offered;
        form.ContextMenuHook = [&](const QStringList& entries) {
            offered = entries;
            return choice;
        };
        std::optional<QString> newName;
        form.RenameHook = [&newName](const QString&) { return newName; };
        // Sets the entry to pick, then opens the menu on the file's row.
        const auto menu = [&](const std::string& file, const char* entry) {
            choice = QString::fromUtf8(entry);
            form.ListViewMatchesContextMenu(
                form.ListViewMatches->MatchesModel()->FileListedIndex(file), QPoint());
        };

        menu(a, "Open");
        menu(a, "Open containing folder");
        menu(a, "Copy path");
        // The five commands, "Compare with" and "Not a duplicate of" each other member of the
        // group, and the whole group.
        QCOMPARE(offered.mid(5), (QStringList{QStringLiteral("Compare with b.jpg"),
                                              QStringLiteral("Compare with c.jpg"),
                                              QStringLiteral("Not a duplicate of b.jpg"),
                                              QStringLiteral("Not a duplicate of c.jpg"),
                                              QStringLiteral("Not duplicates")}));
        // Open and Open containing folder each reach the desktop hook once, as "open" and "show";
        // Copy path does not use the hook and puts the path on the clipboard.
        QCOMPARE(handed.size(), size_t(2));
        QCOMPARE(handed[0], std::make_pair(QStringLiteral("open"), a));
        QCOMPARE(handed[1], std::make_pair(QStringLiteral("show"), a));
        QCOMPARE(QApplication::clipboard()->text(), QString::fromStdString(a));
        QVERIFY(fMessages.isEmpty());

        // No program to open with, no file manager: said, with the path to copy.
        desktopAnswers = false;
        QApplication::clipboard()->clear();
        // With the desktop failing, answering Apply to the failure message puts the file's path on
        // the clipboard, checked after each failure below.
        fAnswer = QMessageBox::Apply;
        menu(b, "Open");
        QCOMPARE(fMessages.size(), 1);
        QVERIFY(fMessages[0].startsWith(QStringLiteral("This file could not be opened")));
        QCOMPARE(QApplication::clipboard()->text(), QString::fromStdString(b));
        SelectFiles(form, {c});
        // ToolButton1Click acts on the selected tile c and asks for its folder, which fails the
        // same way.
        form.ToolButton1Click();
        QCOMPARE(fMessages.size(), 2);
        QVERIFY(fMessages[1].startsWith(QStringLiteral("The folder of this file could not")));
        QCOMPARE(QApplication::clipboard()->text(), QString::fromStdString(c));
        form.ListViewMatches->clearSelection();
        desktopAnswers = true;
        fAnswer = QMessageBox::Yes;

        // Refused renames: a name already used in the folder, an empty name, a name with a slash,
        // and a cancelled prompt that shows no message; a stays on disk and all three tiles stay
        // listed each time.
        struct {
            std::optional<QString> Answer;
            const char* Message;
        } refused[] = {{QStringLiteral("b.jpg"), "A file named \"b.jpg\" already exists there."},
                       {QStringLiteral(""), "A file name cannot be empty or contain \"/\"."},
                       {QStringLiteral("x/y.jpg"), "A file name cannot be empty or contain \"/\"."},
                       {std::nullopt, nullptr}};
        for (const auto& r : refused) {
            fMessages.clear();
            newName = r.Answer;
            menu(a, "Rename...");
            QCOMPARE(fMessages,
                     r.Message ? QStringList{QString::fromUtf8(r.Message)} : QStringList());
            QVERIFY(qvx::FileExists(a));
            QCOMPARE(form.ListViewMatches->ItemCount(), 3);
        }
        // A renamed picture is still a duplicate: its tile stays, under the new name, and the
        // rename can be taken back.
        const std::string renamed = Root() + "/renamed.jpg";
        newName = QStringLiteral("renamed.jpg");
        menu(a, "Rename...");
        QVERIFY(qvx::FileExists(renamed) && !qvx::FileExists(a));
        QCOMPARE(ListedFiles(form), (std::vector<std::string>{renamed, b, c}));
        // The undo caption names the rename and the number of pictures.
        QCOMPARE(form.Undo1->text(), QStringLiteral("Undo rename of 1 picture(s)"));
        form.Undo1Click();
        QVERIFY(qvx::FileExists(a) && !qvx::FileExists(renamed));
        QCOMPARE(ListedFiles(form), (std::vector<std::string>{a, b, c}));

        // Trashing a single tile from its menu asks nothing, and undo puts the tile back in its
        // slot.
        menu(b, "Move to trash");
        QVERIFY(!qvx::FileExists(b));
        QCOMPARE(ListedFiles(form), (std::vector<std::string>{a, c}));
        form.Undo1Click();
        QCOMPARE(ListedFiles(form), (std::vector<std::string>{a, b, c}));
        // The desktop hook captures this test's locals by reference, so it must not stay installed
        // after they are gone.
        qvx::SetDesktopHook({});
    }

    // Right-clicking inside a selection of several acts on all of them; outside it, on the
    // clicked tile only.
    void fileMenuOnSelection() {
        TFormMain form;
        std::vector<std::string> files;
        for (const char* name : {"a", "b", "c", "d"})
            files.push_back(Write(Root() + "/" + name + ".jpg", name));
        form.ListViewMatches->AddMatchGroupToList({Member(files[0]), Member(files[1])});
        form.ListViewMatches->AddMatchGroupToList({Member(files[2]), Member(files[3])});
        QString choice;
        QStringList offered;
        form.ContextMenuHook = [&](const QStringList& entries) {
            offered = entries;
            return choice;
        };
        const auto rowOf = [&](const std::string& file) {
            return form.ListViewMatches->MatchesModel()->FileListedIndex(file);
        };
        // Three tiles across both groups are selected and the menu opens on b, inside the
        // selection, so only the three commands for the selection are offered, each with its
        // count.
        SelectFiles(form, {files[0], files[1], files[2]});
        choice = QStringLiteral("Copy 3 paths");
        form.ListViewMatchesContextMenu(rowOf(files[1]), QPoint());
        QCOMPARE(offered, (QStringList{QStringLiteral("Copy 3 paths"),
                                       QStringLiteral("Move 3 pictures to folder..."),
                                       QStringLiteral("Move 3 pictures to trash")}));
        // The paths are joined with newlines in list order.
        QCOMPARE(QApplication::clipboard()->text(),
                 QString::fromStdString(files[0] + "\n" + files[1] + "\n" + files[2]));

        choice = QStringLiteral("Move to trash"); // outside the selection: that tile alone
        form.ListViewMatchesContextMenu(rowOf(files[3]), QPoint());
        // The five commands, "Compare with c.jpg", "Not a duplicate of c.jpg", "Not duplicates".
        QCOMPARE(offered.size(), 8);
        QVERIFY(!qvx::FileExists(files[3]));
        QVERIFY(qvx::FileExists(files[2]));

        // The selection is set again because trashing d changed the list.
        SelectFiles(form, {files[0], files[1], files[2]});
        choice = QStringLiteral("Move 3 pictures to trash");
        // The menu opens on a, inside the selection, so a, b and c go to the trash; with d already
        // gone no file and no tile is left.
        form.ListViewMatchesContextMenu(rowOf(files[0]), QPoint());
        for (const std::string& file : files)
            QVERIFY(!qvx::FileExists(file));
        QCOMPARE(form.ListViewMatches->ItemCount(), 0);
    }

    // After deletes and moves the figures and panels describe what is left: the count of
    // similar pictures, a group with one picture left shown as done, the information of a
    // file that is gone cleared; an undo brings it all back.
    void countsAndDoneGroupsFollowActions() {
        TFormMain form;
        const std::string a = Write(Root() + "/a.jpg", "a"), b = Write(Root() + "/b.jpg", "b");
        const std::string c = Write(Root() + "/c.jpg", "c"), d = Write(Root() + "/d.jpg", "d");
        const std::string e = Write(Root() + "/e.jpg", "e");
        form.ListViewMatches->AddMatchGroupToList({Member(a), Member(b), Member(c)});
        form.ListViewMatches->AddMatchGroupToList({Member(d), Member(e)});
        const auto similar = [&] { return form.LabelSimilarPicturesFoundValue->text(); };
        // Five similar pictures: three in the first group plus two in the second.
        QCOMPARE(similar(), QStringLiteral("5"));

        SelectFiles(form, {e});
        QCOMPARE(form.LabelFileNameValue->text(), QStringLiteral("e.jpg"));
        QVERIFY(form.ToolButtonDeleteClick());
        QCOMPARE(similar(), QStringLiteral("3")); // d is alone now: nothing left to decide
        QVERIFY(form.ListViewMatches->MatchesModel()->GroupDone(1));
        QCOMPARE(form.ListViewMatches->GroupHeaderText(1),
                 QStringLiteral("Match 2 \u2014 done: one picture left"));
        // The trashed file was the one in the information panel, so its name and folder fall back
        // to "...".
        QCOMPARE(form.LabelFileNameValue->text(), QStringLiteral("..."));
        QCOMPARE(form.LabelFolderValue->text(), QStringLiteral("..."));

        SelectFiles(form, {a});
        QVERIFY(form.ToolButtonDeleteClick());
        // The first group keeps b and c, still a match, so the count is 2; d no longer counts, and
        // group 0 is not done.
        QCOMPARE(similar(), QStringLiteral("2"));
        QVERIFY(!form.ListViewMatches->MatchesModel()->GroupDone(0));

        // Two undos, newest first: a comes back, then e, so the count returns to 5 and the second
        // header loses its done mark.
        form.Undo1Click();
        form.Undo1Click();
        QCOMPARE(similar(), QStringLiteral("5"));
        QVERIFY(!form.ListViewMatches->MatchesModel()->GroupDone(1));
        QCOMPARE(form.ListViewMatches->GroupHeaderText(1), QStringLiteral("Match 2"));
    }

    void moveToFolderDialog() {
        TFormMain form;
        qvx::TFormMoveToFolder* dialog = form.FormMoveToFolder;
        // Answers for the folder picker, consumed one per click: a folder, an empty string
        // standing for a cancelled pick, and the same folder again.
        std::vector<QString> picks = {QStringLiteral("/x/one"), QString(),
                                      QStringLiteral("/x/one")};
        dialog->PickFolder = [&picks] {
            const QString next = picks.front();
            picks.erase(picks.begin());
            return next;
        };
        // The dialog is shown without blocking, so the test carries on while it is open.
        form.ToolButton5Click();
        QVERIFY(dialog->isVisible());
        for (int i = 0; i < 3; ++i)
            dialog->ToolButton1Click(); // the cancelled pick adds nothing; duplicates stay
        QCOMPARE(dialog->Folders(),
                 (QStringList{QStringLiteral("/x/one"), QStringLiteral("/x/one")}));
        // The folder just added is selected: Move goes there at once.
        std::string moved;
        // The move callback only records the folder, so no files are touched.
        dialog->MoveSelectedFilesToFolder = [&moved](const QString& f) { moved = f.toStdString(); };
        // The second row is the folder added last.
        QCOMPARE(dialog->ListView1->currentItem(), dialog->ListView1->topLevelItem(1));
        dialog->Button1Click();
        QCOMPARE(moved, std::string("/x/one"));
        QVERIFY(fMessages.isEmpty());

        // With no row selected, Move shows a message and never calls the callback.
        dialog->ListView1->clearSelection();
        moved.clear();
        dialog->Button1Click();
        QCOMPARE(fMessages,
                 QStringList{QStringLiteral("Please select a folder from the list first!")});
        QVERIFY(moved.empty());
        QVERIFY(dialog->isVisible()); // stays open for the next batch

        // Escape hides the dialog and its folders, duplicates included, are written to the
        // folder-list file.
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(qvx::LoadFolderList(qvx::FolderListFileName()),
                 (QStringList{QStringLiteral("/x/one"), QStringLiteral("/x/one")}));
        // After ToolButton3Click and closing, the saved list reads back empty.
        form.ToolButton5Click();
        dialog->ToolButton3Click();
        dialog->close();
        QCOMPARE(qvx::LoadFolderList(qvx::FolderListFileName()), QStringList());
    }
};

// Qt Test runs the private slots in declaration order, with initTestCase first and init and
// cleanup around each test.
QTEST_MAIN(TestResultActions)
#include "tst_resultactions.moc"

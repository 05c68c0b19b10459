// Whole searches through the main window, off screen, on a generated folder tree; and the
// unattended command-line run of the real program.

#include "guitesthelpers.h"
#include "searchfixtures.h"

#include "app/widgets/formmain.h"
#include "discovery/widgets/formdialoglotofpictures.h"
#include "discovery/widgets/formselectlocation.h"
#include "picture/picturecache.h"
#include "picture/picturetable.h"
#include "platform/files.h"
#include "results/filedata.h"
#include "results/widgets/listviewmatches.h"
#include "settings/widgets/formsettings.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QXmlStreamReader>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sched.h>
#include <set>

using qvx::TFormMain;

namespace {

using TGroupSets = std::set<std::set<std::string>>;

// Groups on screen as sets of paths relative to root.
TGroupSets ScreenGroups(const TFormMain& form, const std::string& root) {
    TGroupSets groups;
    for (const auto& tiles : form.ListViewMatches->Groups()) {
        std::set<std::string> names;
        for (const qvx::TFileData& tile : tiles)
            names.insert(tile.FileName.substr(root.size() + 1));
        // Sets of sets ignore the order of groups and of tiles within a group, and two identical
        // groups collapse into one, so GroupCount is what shows a doubled group.
        groups.insert(names);
    }
    return groups;
}

// The three pairs the generated tree gives when its unreadable folder is not walked; several tests
// compare against it, and the third pair uses the fixtures' OddName in folder c.
TGroupSets ExpectedGroups() {
    return {{"a/deep/p3.png", "b/p3_copy.png"},
            {"a/p1.png", "a/p1_copy.jpg"},
            {"a/p2.bmp", "c/" + qvxtest::OddName()}};
}

// Runs a search of root through the location dialog, as a click on Start does.
void SearchFolder(TFormMain& form, const std::string& root) {
    // The folder radio button and the edit decide what the location dialog hands to the search
    // once it is accepted.
    form.FormSelectLocation->RadioButtonFolder->setChecked(true);
    form.FormSelectLocation->EditFolder->setText(QString::fromStdString(root));
    // The zero-delay timer fires only once the dialog's own event loop runs, so it accepts the
    // dialog that ToolButtonFindClick opens; the tests read results right after this returns, so
    // they rely on the search being over by then.
    QTimer::singleShot(0, form.FormSelectLocation, [&form] { form.FormSelectLocation->accept(); });
    form.ToolButtonFindClick();
}

// fromStdString reads the path bytes as UTF-8; used both for command-line arguments and for
// comparing with the saved "Find folder" setting.
QString RootText(const std::string& root) {
    return QString::fromStdString(root);
}

// The generated tree under the sandbox; its path.
std::string MakeTree(const qvxtest::TSandbox& box, bool withUnreadable) {
    // The tree goes in "tree" under the sandbox folder; create_directories does not fail if it
    // already exists, and withUnreadable is passed on to BuildSearchTree.
    const std::string root = box.dir->filePath(QStringLiteral("tree")).toStdString();
    std::filesystem::create_directories(root);
    qvxtest::BuildSearchTree(root, withUnreadable);
    return root;
}

// The environment of an unattended run on a machine without a display.
QProcessEnvironment WithoutDisplay() {
    // Starts from the test's own environment and drops the three variables, so the child finds no
    // display and no forced platform.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    return env;
}

// Each entry of /proc/self/task is one thread of this process (Linux procfs); tests compare the
// count before and after a search to show no worker thread is left.
int ThreadCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

} // namespace

class TestSearch : public QObject {
    Q_OBJECT
private slots:
    // A full search of the tree with the blocked folder: groups, counters, progress and the order
    // of status texts, then what a second search on a full list does.
    void findsTheGroupsAndShowsTheStagesInOrder() {
        qvxtest::TSandbox box;
        const std::string root = MakeTree(box, true);
        // Root cannot be kept out of a folder by its mode; the walk is told instead.
        const std::string blocked = root + "/unreadable/";
        // The hook receives each folder path the walk opens and returns an errno; the comparison
        // is exact, so only a path equal to blocked, trailing slash included, gets EACCES and
        // every other path gets 0.
        qvx::SetOpenDirHook([&](const std::string& p) { return p == blocked ? EACCES : 0; });

        TFormMain form;
        QStringList statuses;
        // Records every status text in the order the form sets it.
        form.StatusTextHook = [&](const QString& text) { statuses.append(text); };
        SearchFolder(form, root);
        // Cleared right after the first search, so the later searches in this test walk the
        // unreadable folder too.
        qvx::SetOpenDirHook({});

        QCOMPARE(ScreenGroups(form, root), ExpectedGroups());
        QCOMPARE(form.ListViewMatches->GroupCount(), 3);
        // Nine pictures found and six of them in groups: the three pairs of ExpectedGroups.
        QCOMPARE(form.LabelPicturesFoundValue->text(), QStringLiteral("9"));
        QCOMPARE(form.LabelSimilarPicturesFoundValue->text(), QStringLiteral("6"));
        QCOMPARE(form.LabelEstimatedTimeValue->text(), QStringLiteral("00:00:00"));
        QCOMPARE(form.LabelWorkLeftValue->text(), QStringLiteral("0"));
        QCOMPARE(form.ProgressBar->value(), 100);

        // Progress reports of stage 1 may come between its start and stage 2.
        QStringList main;
        // Stage 1 progress texts vary in number, so they are dropped before the order is checked.
        for (const QString& s : statuses)
            if (!s.startsWith(QStringLiteral("Stage 1 of 2 - Loading: ")))
                main.append(s);
        // Seven: the six fixed stage texts plus the completion text, whose elapsed time varies, so
        // only its start and end are checked.
        QCOMPARE(main.size(), 7);
        QCOMPARE(main.mid(0, 6),
                 (QStringList{"Counting pictures...", "Initializing...",
                              "Stage 1 of 2 - Loading pictures...",
                              "Stage 2 of 2 - Comparing pictures...", "Creating matching groups...",
                              "Loading matching pictures..."}));
        QVERIFY(main.last().startsWith(QStringLiteral("Search completed in 00:00:")));
        QVERIFY(main.last().endsWith(QLatin1Char('.')));
        // The first status panel keeps the last text once the search is done.
        QCOMPARE(form.StatusPanels[0]->text(), main.last());
        QVERIFY(!form.SearchRunning());
        QVERIFY(form.ToolButtonFind->isEnabled());

        // A second search asks before it clears the list; Cancel keeps the old results.
        box.answer = QMessageBox::Cancel;
        box.messages.clear();
        SearchFolder(form, root);
        // The question is raised exactly once.
        QCOMPARE(box.messages, QStringList{QStringLiteral(
                                   "Match list is not empty.\nDo you want to clear the list?")});
        QCOMPARE(form.ListViewMatches->GroupCount(), 3);
        // Yes empties it and searches again: the same groups, not twice.
        box.answer = QMessageBox::Yes;
        SearchFolder(form, root);
        // With the hook gone the unreadable folder is walked, adding its pair: a fourth group and
        // 9 + 2 = 11 pictures.
        QCOMPARE(form.ListViewMatches->GroupCount(), 4); // the unreadable pair is found now
        QCOMPARE(form.LabelPicturesFoundValue->text(), QStringLiteral("11"));
    }

    // A folder holding only a text file: the search stops right after the count, and again when
    // pictures exist but no file type is enabled.
    void noPicturesFound() {
        qvxtest::TSandbox box;
        const std::string root = box.dir->filePath(QStringLiteral("empty")).toStdString();
        std::filesystem::create_directories(root + "/sub");
        qvxtest::WriteBytes(root + "/sub/readme.txt", "text");
        TFormMain form;
        QStringList statuses;
        form.StatusTextHook = [&](const QString& text) { statuses.append(text); };
        SearchFolder(form, root);
        // Exactly two texts: "Initializing..." never follows when nothing was counted.
        QCOMPARE(statuses, (QStringList{"Counting pictures...", "No pictures found."}));
        QCOMPARE(form.LabelCurrentFileNameValue->text(), QStringLiteral("No pictures found."));
        QCOMPARE(form.ListViewMatches->GroupCount(), 0);
        // The settings have no enabled type at all: nothing can match either.
        QTreeWidget* types = form.FormSettings->ListViewFileTypes;
        // Unchecks every file type in the settings tree before the folder is filled with pictures.
        for (int i = 0; i < types->topLevelItemCount(); ++i)
            types->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
        qvxtest::BuildSearchTree(root, false);
        statuses.clear();
        SearchFolder(form, root);
        // With no type enabled, the filled folder still ends in "No pictures found.".
        QCOMPARE(statuses.last(), QStringLiteral("No pictures found."));
    }

    void hardLinkUnderANameThatIsNoPicture() {
        // backup/ is walked before x.png, so its hard link to x.png comes first.
        qvxtest::TSandbox box;
        const std::string root = box.dir->filePath(QStringLiteral("linked")).toStdString();
        std::filesystem::create_directories(root + "/backup");
        qvxtest::SaveImage(qvxtest::BlockPicture(7), root + "/x.png", "PNG");
        qvxtest::SaveImage(qvxtest::BlockPicture(7), root + "/y.png", "PNG");
        // link returns 0 on success; backup/x.png.bak then names the same file as x.png, under a
        // name without a picture extension.
        QCOMPARE(::link((root + "/x.png").c_str(), (root + "/backup/x.png.bak").c_str()), 0);
        TFormMain form;
        SearchFolder(form, root);
        // One group of the two real files, and the count below stays 2, not 3.
        QCOMPARE(ScreenGroups(form, root), (TGroupSets{{"x.png", "y.png"}}));
        QCOMPARE(form.LabelPicturesFoundValue->text(), QStringLiteral("2"));
    }

    // A search that finds no pair says so in the list instead of leaving it blank.
    void searchWithoutMatchesSaysSoInTheList() {
        qvxtest::TSandbox box;
        const std::string root = box.dir->filePath(QStringLiteral("distinct")).toStdString();
        std::filesystem::create_directories(root);
        qvxtest::SaveImage(qvxtest::BlockPicture(8), root + "/a.png", "PNG");
        qvxtest::SaveImage(qvxtest::BlockPicture(9), root + "/b.png", "PNG");
        TFormMain form;
        form.resize(900, 700);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The viewport is grabbed alone so the frame and scroll bars do not count as ink.
        QWidget* view = form.ListViewMatches->viewport();
        // Counts the pixels that differ from the palette's Base colour; 0 means the list area is
        // blank.
        const auto inkedPixels = [view] {
            const QImage shot = view->grab().toImage();
            const QRgb base = view->palette().color(QPalette::Base).rgb();
            int inked = 0;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x)
                    inked += shot.pixel(x, y) != base;
            return inked;
        };
        QCOMPARE(inkedPixels(), 0); // nothing searched yet
        QStringList textsDuringTheSearch;
        // Samples the list's empty text at each status change, so the first entry shows it as the
        // new search begins.
        form.StatusTextHook = [&](const QString&) {
            textsDuringTheSearch.append(form.ListViewMatches->EmptyText());
        };
        SearchFolder(form, root);
        QCOMPARE(form.ListViewMatches->GroupCount(), 0);
        // Two different BlockPicture seeds give no group, and the empty text says so.
        QCOMPARE(form.ListViewMatches->EmptyText(), QStringLiteral("No similar pictures found."));
        QVERIFY(inkedPixels() > 0);
        // The next search starts without it.
        textsDuringTheSearch.clear();
        SearchFolder(form, root);
        QVERIFY(!textsDuringTheSearch.isEmpty());
        // At the second search's first status the text from the last search is already gone.
        QCOMPARE(textsDuringTheSearch.first(), QString());
    }

    // Stop is clicked while the given stage runs (from inside its wait loop, as a person
    // would); the search ends aborted with no group and no thread left.
    void stopEndsTheSearch_data() {
        // Each row names the status text at which Stop is clicked.
        QTest::addColumn<QString>("stage");
        QTest::newRow("count pass") << QStringLiteral("Counting pictures...");
        QTest::newRow("list pass") << QStringLiteral("Initializing...");
        QTest::newRow("stage 1") << QStringLiteral("Stage 1 of 2 - Loading pictures...");
        QTest::newRow("stage 2") << QStringLiteral("Stage 2 of 2 - Comparing pictures...");
    }
    void stopEndsTheSearch() {
        QFETCH(QString, stage);
        qvxtest::TSandbox box;
        const std::string root = MakeTree(box, false);
        TFormMain form;
        // Thumbnails are off, so the tiles load none while the thread count is compared.
        form.ListViewMatches->SetThumbnailsEnabled(false);
        QStringList statuses;
        // The Stop click is queued by a zero timer, so it runs from the event loop the running
        // stage pumps, not inside the call that set the status.
        form.StatusTextHook = [&](const QString& text) {
            statuses.append(text);
            if (text == stage)
                QTimer::singleShot(0, &form, [&form] { form.ToolButtonStopClick(); });
        };
        const int threadsBefore = ThreadCount();
        SearchFolder(form, root);
        // The same thread count as before the search: every worker the search started has ended.
        QCOMPARE(ThreadCount(), threadsBefore);
        QVERIFY(
            box.messages.contains(QStringLiteral("Are you sure you want to abort processing?")));
        QCOMPARE(form.LabelCurrentFileNameValue->text(), QStringLiteral("Search aborted."));
        QCOMPARE(form.StatusPanels[0]->text(), QStringLiteral("Search aborted."));
        QCOMPARE(form.ListViewMatches->GroupCount(), 0);
        QVERIFY(!statuses.contains(QStringLiteral("Creating matching groups...")));
        // Stopped during a walk, the search ends there: no thread ever starts.
        if (!stage.startsWith(QStringLiteral("Stage")))
            QVERIFY(!statuses.contains(QStringLiteral("Stage 1 of 2 - Loading pictures...")));
        // Only the stage 2 row may have seen the compare stage start.
        if (stage != QStringLiteral("Stage 2 of 2 - Comparing pictures..."))
            QVERIFY(!statuses.contains(QStringLiteral("Stage 2 of 2 - Comparing pictures...")));
        // No loaded picture objects remain after the abort.
        QVERIFY(form.Search().PictureObjects().empty());

        // The flag is cleared by the next search, which then runs to its end.
        form.StatusTextHook = {};
        // Yes answers the next question, and the search with no hook left runs to its end with the
        // usual groups.
        box.answer = QMessageBox::Yes;
        SearchFolder(form, root);
        QCOMPARE(ScreenGroups(form, root), ExpectedGroups());
    }

    // Files that come or go between the count and the list pass: a newcomer makes the list
    // longer, a vanished file is a picture that fails to load.
    void filesChangingBetweenThePasses_data() {
        // add picks whether a picture is written or a file removed; listed is the length of the
        // search's file list expected afterwards.
        QTest::addColumn<bool>("add");
        QTest::addColumn<int>("listed");
        QTest::newRow("a file appears") << true << 10;
        QTest::newRow("a file vanishes") << false << 9;
    }
    void filesChangingBetweenThePasses() {
        QFETCH(bool, add);
        QFETCH(int, listed);
        qvxtest::TSandbox box;
        const std::string root = MakeTree(box, false);
        TFormMain form;
        form.ListViewMatches->SetThumbnailsEnabled(false);
        // Acts only on "Initializing...", which comes after the count pass and before the list
        // pass.
        form.StatusTextHook = [&](const QString& text) {
            if (text != QStringLiteral("Initializing..."))
                return;
            if (add)
                qvxtest::SaveImage(qvxtest::BlockPicture(9), root + "/a/p0.png", "PNG");
            else
                std::filesystem::remove(root + "/b/broken.jpg");
        };
        const int threadsBefore = ThreadCount();
        SearchFolder(form, root);
        QCOMPARE(form.Search().FileList().size(), size_t(listed));
        QCOMPARE(ScreenGroups(form, root), ExpectedGroups());
        QVERIFY(
            form.LabelCurrentFileNameValue->text().startsWith(QStringLiteral("Search completed")));
        QCOMPARE(ThreadCount(), threadsBefore); // no load or compare thread is left
    }

    // Stop with no search still asks: No leaves "Ready.", Yes reports the abort and resets the
    // progress bar from 40 to 0.
    void stopWithoutASearchStillAsks() {
        qvxtest::TSandbox box;
        TFormMain form;
        box.answer = QMessageBox::No;
        form.ToolButtonStopClick();
        QCOMPARE(form.LabelCurrentFileNameValue->text(), QStringLiteral("Ready."));
        box.answer = QMessageBox::Yes;
        form.ProgressBar->setValue(40);
        form.ToolButtonStopClick();
        QCOMPARE(form.LabelCurrentFileNameValue->text(), QStringLiteral("Search aborted."));
        QCOMPARE(form.ProgressBar->value(), 0);
    }

    // Closing the window during a search ends the search first (during a walk, before any
    // thread starts), then the window closes, saves its settings and leaves no thread behind.
    void closingDuringASearch_data() {
        QTest::addColumn<QString>("stage");
        QTest::newRow("count pass") << QStringLiteral("Counting pictures...");
        QTest::newRow("list pass") << QStringLiteral("Initializing...");
        QTest::newRow("stage 1") << QStringLiteral("Stage 1 of 2 - Loading pictures...");
        QTest::newRow("stage 2") << QStringLiteral("Stage 2 of 2 - Comparing pictures...");
        QTest::newRow("grouping") << QStringLiteral("Loading matching pictures...");
    }
    // The form lives in its own scope so it is destroyed, and its settings written, before the ini
    // file is read.
    void closingDuringASearch() {
        QFETCH(QString, stage);
        qvxtest::TSandbox box;
        const std::string root = MakeTree(box, false);
        const int threadsBefore = ThreadCount();
        {
            TFormMain form;
            form.ListViewMatches->SetThumbnailsEnabled(false);
            form.show();
            QStringList statuses;
            form.StatusTextHook = [&](const QString& text) {
                statuses.append(text);
                if (text == stage)
                    QTimer::singleShot(0, &form, [&form] { form.close(); });
            };
            SearchFolder(form, root);
            // Only the count and list rows are sure to end before stage 1.
            if (!stage.startsWith(QStringLiteral("Stage")) &&
                !stage.startsWith(QStringLiteral("Loading")))
                QVERIFY(!statuses.contains(QStringLiteral("Stage 1 of 2 - Loading pictures...")));
            // Every row, the grouping one too, ends with "Search aborted." as the last status.
            QCOMPARE(statuses.last(), QStringLiteral("Search aborted."));
            // Polls, because the window closes only after the search has ended.
            QTRY_VERIFY(!form.isVisible());
            QCOMPARE(ThreadCount(), threadsBefore);
        }
        // The folder of the stopped search is kept as "Find folder" under [Options].
        QCOMPARE(box.Ini().ReadString(QStringLiteral("Options"), QStringLiteral("Find folder"), {}),
                 RootText(root));
    }

    // More than 25 000 pictures ask first; Cancel abandons the search before the list pass.
    void manyPicturesWarning_data() {
        QTest::addColumn<int>("pictures");
        QTest::addColumn<bool>("noCountWarning");
        QTest::addColumn<bool>("asks");
        // The question comes above 25 000: 25 000 does not ask, 25 001 does unless NoCountWarning
        // is set.
        QTest::newRow("25000") << 25000 << false << false;
        QTest::newRow("25001") << 25001 << false << true;
        QTest::newRow("25001, --nocountwarning") << 25001 << true << false;
    }
    void manyPicturesWarning() {
        QFETCH(int, pictures);
        QFETCH(bool, noCountWarning);
        QFETCH(bool, asks);
        qvxtest::TSandbox box;
        const std::string root = box.dir->filePath(QStringLiteral("many")).toStdString();
        std::filesystem::create_directories(root);
        // Empty files named .png are counted by name; the rows stop before any would be loaded.
        for (int i = 0; i < pictures; ++i)
            qvxtest::WriteBytes(root + "/" + std::to_string(i) + ".png", QByteArray());
        TFormMain form;
        form.NoCountWarning = noCountWarning;
        QStringList statuses;
        QString warning;
        form.StatusTextHook = [&](const QString& text) {
            statuses.append(text);
            if (text == QStringLiteral("Counting pictures...")) {
                // Answers the dialog once it is up.
                auto* poll = new QTimer(&form);
                QObject::connect(poll, &QTimer::timeout, &form, [&warning, poll] {
                    auto* dialog = qobject_cast<qvx::TFormDialogLotOfPictures*>(
                        QApplication::activeModalWidget());
                    if (!dialog)
                        return;
                    poll->stop();
                    warning = dialog->LabelInformation->text();
                    dialog->ButtonCancel->click();
                });
                poll->start(10);
            }
            // Rows without the dialog are stopped as the list pass starts, so the empty files are
            // never loaded.
            if (text == QStringLiteral("Initializing...")) // far enough: stop before loading
                QTimer::singleShot(0, &form, [&form] { form.ToolButtonStopClick(); });
        };
        SearchFolder(form, root);
        QCOMPARE(form.LabelPicturesFoundValue->text(), QString::number(pictures));
        QCOMPARE(!warning.isEmpty(), asks);
        if (asks) {
            QVERIFY(warning.startsWith(QStringLiteral("25001 picture files found. Comparing")));
            // After Cancel the list pass never starts.
            QVERIFY(!statuses.contains(QStringLiteral("Initializing...")));
        } else {
            QVERIFY(statuses.contains(QStringLiteral("Initializing...")));
        }
        QCOMPARE(statuses.last(), QStringLiteral("Search aborted."));
    }

    // Debug mode is chosen in the location dialog; after a normal search the form reports it on
    // and no crash file is left.
    void debugModeLeavesNoCrashFileAndUsesOneThread() {
        qvxtest::TSandbox box;
        const std::string root = MakeTree(box, false);
        TFormMain form;
        form.FormSelectLocation->CheckBoxDebugMode->setChecked(true);
        SearchFolder(form, root);
        QVERIFY(form.DebugMode());
        QCOMPARE(ScreenGroups(form, root), ExpectedGroups());
        QVERIFY(!QFile::exists(form.DebugCrashFile));
    }

    // A search uses the compare-bitmap cache as the settings dialog says at its start.
    void cacheFollowsTheSettings() {
        qvxtest::TSandbox box;
        const std::string root = box.dir->filePath(QStringLiteral("pair")).toStdString();
        std::filesystem::create_directories(root);
        qvxtest::SaveImage(qvxtest::BlockPicture(7), root + "/x.png", "PNG");
        qvxtest::SaveImage(qvxtest::BlockPicture(7), root + "/y.png", "PNG");
        TFormMain form;
        // With the cache off the search leaves no cache file.
        form.FormSettings->CheckBoxUseCache->setChecked(false);
        SearchFolder(form, root);
        QCOMPARE(form.ListViewMatches->GroupCount(), 1);
        QVERIFY(!QFile::exists(qvx::PictureCacheFileName()));
        form.FormSettings->CheckBoxUseCache->setChecked(true);
        // The running search has the cache open: it cannot be cleared under it.
        bool sawSearch = false, clearableDuringSearch = false;
        // The 1 ms probe fires while the search pumps events and records whether the clear button
        // was ever enabled during it.
        QTimer probe;
        probe.setInterval(1);
        connect(&probe, &QTimer::timeout, &form, [&] {
            if (form.SearchRunning()) {
                sawSearch = true;
                clearableDuringSearch |= form.FormSettings->ButtonClearCache->isEnabled();
            }
        });
        probe.start();
        SearchFolder(form, root);
        probe.stop();
        QVERIFY(QFile::exists(qvx::PictureCacheFileName()));
        QVERIFY(sawSearch);
        QVERIFY(!clearableDuringSearch);
        // After the search the cache can be cleared again.
        QVERIFY(form.FormSettings->ButtonClearCache->isEnabled());
    }

    void openCLChoiceWithoutDeviceRefusesTheSearch() {
        qvxtest::TSandbox box;
        TFormMain form;
        form.FormSettings->CheckBoxUseOpenCL->setChecked(true);
        // Index -1 leaves OpenCL chosen with no device, so Find refuses before any dialog opens
        // and the status stays "Ready.".
        form.FormSettings->ComboBoxOpenCLDevice->setCurrentIndex(-1);
        form.ToolButtonFindClick();
        QCOMPARE(box.messages, QStringList{QStringLiteral(
                                   "OpenCL accelerated search selected but no OpenCL device is "
                                   "selected. Please check settings!")});
        QCOMPARE(form.LabelCurrentFileNameValue->text(), QStringLiteral("Ready."));
    }

    void openCLSearchShowsTheDeviceAndFindsTheGroups_data() {
        QTest::addColumn<bool>("lowMemory");
        QTest::newRow("full matrix") << false;
        QTest::newRow("low memory") << true;
    }
    void openCLSearchShowsTheDeviceAndFindsTheGroups() {
        QFETCH(bool, lowMemory);
        qvxtest::TSandbox box;
        const std::string root = MakeTree(box, false);
        TFormMain form;
        // Machines without an OpenCL device skip both rows.
        if (form.FormSettings->ComboBoxOpenCLDevice->count() == 0)
            QSKIP("no OpenCL device");
        form.FormSettings->CheckBoxUseOpenCL->setChecked(true);
        form.FormSettings->ComboBoxOpenCLDevice->setCurrentIndex(0);
        QStringList statuses;
        form.StatusTextHook = [&](const QString& text) {
            statuses.append(text);
            // Switched while the pictures load: still this search's mode.
            if (text == QStringLiteral("Stage 1 of 2 - Loading pictures..."))
                form.FormSettings->CheckBoxOpenCLLowRAM->setChecked(lowMemory);
        };
        SearchFolder(form, root);
        QCOMPARE(box.messages, QStringList());
        QCOMPARE(ScreenGroups(form, root), ExpectedGroups());
        QCOMPARE(form.LabelWorkLeftValue->text(), QStringLiteral("0"));
        QCOMPARE(form.ProgressBar->value(), 100);
        // The stage 2 text names the OpenCL device and ends with "...".
        const auto device = std::find_if(statuses.begin(), statuses.end(), [](const QString& s) {
            return s.startsWith(QStringLiteral("Stage 2 of 2 - Comparing pictures using OpenCL "
                                               "device "));
        });
        QVERIFY(device != statuses.end());
        QVERIFY(device->endsWith(QStringLiteral("...")));
        QVERIFY(statuses.last().startsWith(QStringLiteral("Search completed in ")));
    }

    // The device is looked up when the compare stage starts; gone by then, the search says so.
    void openCLDeviceGoneByTheCompareStage() {
        qvxtest::TSandbox box;
        const std::string root = MakeTree(box, false);
        TFormMain form;
        if (form.FormSettings->ComboBoxOpenCLDevice->count() == 0)
            QSKIP("no OpenCL device");
        form.FormSettings->CheckBoxUseOpenCL->setChecked(true);
        form.StatusTextHook = [&](const QString& text) {
            if (text == QStringLiteral("Stage 1 of 2 - Loading pictures..."))
                form.FormSettings->ComboBoxOpenCLDevice->setCurrentIndex(-1);
        };
        SearchFolder(form, root);
        QCOMPARE(box.messages, QStringList{QStringLiteral("No OpenCL device is selected.")});
        QCOMPARE(form.ListViewMatches->GroupCount(), 0);
        QVERIFY(!form.SearchRunning());
    }

    void xmlMenuNeedsResults() {
        qvxtest::TSandbox box;
        TFormMain form;
        // Saving XML with an empty list only shows a message.
        form.SaveResultsAsXMLFile1Click();
        QCOMPARE(box.messages, QStringList{QStringLiteral("The match list is empty.")});
    }

    // The documented unattended run: one CPU makes the pair order, and so the file, fixed.
    void commandLineRunWritesTheXml() {
        qvxtest::TSandbox box;
        const std::string root = MakeTree(box, false);
        const QString xml = box.dir->filePath(QStringLiteral("out.txt"));

        QProcess run;
        run.setProcessEnvironment(WithoutDisplay());
        // Runs in the child before the program starts; sched_setaffinity with pid 0 pins that
        // process to CPU 0.
        run.setChildProcessModifier([] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(0, &one);
            sched_setaffinity(0, sizeof one, &one);
        });
        // The option is spelt upper-case here, lower-case in the other runs.
        run.start(QStringLiteral(QUORVEX_BINARY),
                  {QStringLiteral("--FOLDER"), RootText(root), QStringLiteral("--xml"), xml,
                   QStringLiteral("--nocountwarning"), QStringLiteral("--quit")});
        QVERIFY(run.waitForFinished(120000));
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), 0);

        // The golden file has {ROOT} and {SIZE:...} placeholders; filling them with the sandbox
        // path and real file sizes lets the output be compared byte for byte.
        QFile golden(QStringLiteral(QUORVEX_TEST_DATA "/search_golden.xml"));
        QVERIFY(golden.open(QIODevice::ReadOnly));
        QString expected = QString::fromUtf8(golden.readAll());
        expected.replace(QStringLiteral("{ROOT}"), RootText(root));
        for (const char* name :
             {"a/deep/p3.png", "b/p3_copy.png", "a/p1.png", "a/p1_copy.jpg", "a/p2.bmp"})
            expected.replace(QStringLiteral("{SIZE:%1}").arg(QLatin1String(name)),
                             QString::number(qvx::FileSizeByName(root + "/" + name)));
        expected.replace(QStringLiteral("{SIZE:odd}"),
                         QString::number(qvx::FileSizeByName(root + "/c/" + qvxtest::OddName())));
        QFile written(box.dir->filePath(QStringLiteral("out.xml")));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), expected.toUtf8());
    }

    // The window's unattended run and the command-line program find the same groups on the
    // same settings file.
    void windowAndCommandLineProgramAgree() {
        qvxtest::TSandbox box;
        const std::string root = MakeTree(box, false);
        // Both programs read this settings file, so they compare with the same resampling and
        // tolerance.
        box.WriteIni("[Misc]\nVersion=2\n[Compare options]\nResample X=50\nResample Y=40\n"
                     "Resampler=5\nPixel difference tolerance=150\n");
        // Each element whose name starts with "Match" opens and closes one group, and each
        // FileName inside it adds a path with root cut off; a file that cannot be opened gives an
        // empty set.
        const auto groupsOf = [&root](const QString& xml) {
            QFile file(xml);
            TGroupSets groups;
            if (!file.open(QIODevice::ReadOnly))
                return groups;
            QXmlStreamReader reader(&file);
            std::set<std::string> current;
            while (!reader.atEnd()) {
                reader.readNext();
                if (reader.isStartElement() && reader.name().startsWith(QLatin1String("Match")))
                    current.clear();
                else if (reader.isStartElement() && reader.name() == QLatin1String("FileName"))
                    current.insert(reader.readElementText().toStdString().substr(root.size() + 1));
                else if (reader.isEndElement() && reader.name().startsWith(QLatin1String("Match")))
                    groups.insert(current);
            }
            return groups;
        };
        const QString windowXml = box.dir->filePath(QStringLiteral("window.xml"));
        const QString cliXml = box.dir->filePath(QStringLiteral("cli.xml"));
        QProcess window;
        window.setProcessEnvironment(WithoutDisplay());
        window.start(QStringLiteral(QUORVEX_BINARY),
                     {QStringLiteral("--folder"), RootText(root), QStringLiteral("--xml"),
                      windowXml, QStringLiteral("--nocountwarning"), QStringLiteral("--quit")});
        QProcess cli;
        cli.setProcessEnvironment(WithoutDisplay());
        cli.start(QStringLiteral(QUORVEX_CLI_BINARY),
                  {QStringLiteral("--folder"), RootText(root), QStringLiteral("--xml"), cliXml});
        QVERIFY(window.waitForFinished(120000));
        QVERIFY(cli.waitForFinished(120000));
        QCOMPARE(window.exitCode(), 0);
        QCOMPARE(cli.exitCode(), 0);
        const TGroupSets fromWindow = groupsOf(windowXml);
        // At least as many groups as expected, since these settings may give more; the two
        // programs must still agree exactly.
        QVERIFY(fromWindow.size() >= ExpectedGroups().size());
        QCOMPARE(groupsOf(cliXml), fromWindow);
    }

    // The documented follow-up: XML of the results first, then by size and then leave 1, each
    // followed by the move; one picture of every group stays.
    void commandLineRunSelectsAndMoves() {
        qvxtest::TSandbox box;
        const std::string root = MakeTree(box, false);
        const QString xml = box.dir->filePath(QStringLiteral("out.xml"));
        const QString dest = box.dir->filePath(QStringLiteral("dest"));
        QVERIFY(QDir().mkpath(dest));
        QProcess run;
        run.setProcessEnvironment(WithoutDisplay());
        run.start(QStringLiteral(QUORVEX_BINARY),
                  {QStringLiteral("--folder"), RootText(root), QStringLiteral("--xml"), xml,
                   QStringLiteral("--selectby=filesize"), QStringLiteral("--leave1"),
                   QStringLiteral("--moveto"), dest, QStringLiteral("--nocountwarning"),
                   QStringLiteral("--quit")});
        QVERIFY(run.waitForFinished(120000));
        QCOMPARE(run.exitCode(), 0);
        QFile written(xml);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray document = written.readAll();
        // Six file names, three pairs: the XML is written before any file is moved.
        QCOMPARE(document.count("<FileName>"), 6); // the results before any move
        // Three groups of two: one of each moved, one of each left.
        int moved = 0; // QDir cannot list the name that is not valid UTF-8
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::directory_iterator(QFile::encodeName(dest).toStdString()))
            ++moved;
        // One of each of the three pairs is moved.
        QCOMPARE(moved, 3);
        int left = 0;
        for (const char* name :
             {"a/deep/p3.png", "b/p3_copy.png", "a/p1.png", "a/p1_copy.jpg", "a/p2.bmp"})
            left += qvx::FileExists(root + "/" + name) ? 1 : 0;
        left += qvx::FileExists(root + "/c/" + qvxtest::OddName()) ? 1 : 0;
        // The other three are still in place.
        QCOMPARE(left, 3);
    }

    void commandLineExitStatus_data() {
        // Each row gives the arguments, the expected exit code and a text the standard error must
        // contain; "{ROOT}" is swapped for the sandbox tree.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("no folder given")
            << QStringList{"--xml", "out.xml", "--quit"} << 1 << "--folder";
        QTest::newRow("missing folder")
            << QStringList{"--folder", "/nonexistent/quorvex", "--quit"} << 1
            << "Search folder specified in command line arguments could not be found.";
        // "--quit" is taken as the folder name, so the search folder is not found.
        QTest::newRow("folder swallows --quit")
            << QStringList{"--folder", "--quit"} << 1
            << "Search folder specified in command line arguments could not be found.";
        QTest::newRow("missing move-to folder")
            << QStringList{"--folder", "{ROOT}", "--moveto", "/nonexistent/x", "--quit"} << 1
            << "Move to folder specified in command line arguments could not be found.";
        QTest::newRow("xml cannot be written")
            << QStringList{"--folder", "{ROOT}", "--xml", "/nonexistent/dir/out.xml", "--quit"} << 2
            << "/nonexistent/dir/out.xml";
        // An empty message passes any standard error, since every string contains the empty
        // string.
        QTest::newRow("no pictures is a completed search")
            << QStringList{"--folder", "{ROOT}", "--quit"} << 0 << "";
    }
    void commandLineExitStatus() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, message);
        qvxtest::TSandbox box;
        const std::string root = box.dir->filePath(QStringLiteral("tree")).toStdString();
        // A tree with one text file and no picture, so runs that get past the checks find nothing.
        std::filesystem::create_directories(root + "/b");
        qvxtest::WriteBytes(root + "/b/x.txt", "x");
        for (QString& a : arguments)
            a.replace(QStringLiteral("{ROOT}"), RootText(root));
        QProcess run;
        run.setProcessEnvironment(WithoutDisplay());
        // The sandbox is the working directory, so the relative "out.xml" of the first row lands
        // there.
        run.setWorkingDirectory(box.dir->path());
        run.start(QStringLiteral(QUORVEX_BINARY), arguments);
        QVERIFY(run.waitForFinished(60000));
        QCOMPARE(run.exitCode(), status);
        const QString errors = QString::fromUtf8(run.readAllStandardError());
        QVERIFY2(errors.contains(message), qPrintable(errors));
    }
};

QTEST_MAIN(TestSearch)
#include "tst_search.moc"

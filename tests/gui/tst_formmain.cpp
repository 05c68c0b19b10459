/*
 * Checks the main window TFormMain, each test inside a TSandbox whose INI file and recorded
 * message boxes stand in for the real ones. The tests cover the start-up texts and enabled
 * actions, the toolbar and status layout at several window sizes, the proposed XML file name, and
 * saving and reloading the search location across two windows. They also cover starting from an
 * INI file full of random bytes or from a settings folder blocked by a plain file, a missing
 * picture library, the splash screen, and the middle-shortening of long status paths. Tests that
 * look at start-up warnings call TimerSplashTimer first and then read the sandbox's messages.
 */
#include "guitesthelpers.h"

#include "app/widgets/formabout.h"
#include "app/widgets/formmain.h"
#include "discovery/widgets/formselectlocation.h"
#include "picture/freeimagebinding.h"
#include "results/widgets/listviewmatches.h"
#include "settings/settingsstore.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QWindow>

#include <random>

using qvx::TFormMain;
namespace ini = qvx::ini;

class TestFormMain : public QObject {
    Q_OBJECT
private slots:
    void layoutAndStartValues() {
        qvxtest::TSandbox box;
        TFormMain form;
        QCOMPARE(form.windowTitle(), QStringLiteral("Quorvex"));
        QCOMPARE(form.LabelCurrentFileNameValue->text(), QStringLiteral("Ready."));
        QCOMPARE(form.LabelWorkLeftValue->text(), QStringLiteral("0"));
        QCOMPARE(form.LabelEstimatedTimeValue->text(), QStringLiteral("00:00:00"));
        QCOMPARE(form.LabelPicturesFoundValue->text(), QStringLiteral("0"));
        QCOMPARE(form.LabelSimilarPicturesFoundValue->text(), QStringLiteral("0"));
        QCOMPARE(form.ProgressBar->value(), 0);
        // The first status panel repeats the ready text; the second starts empty.
        QCOMPARE(form.StatusPanels[0]->text(), QStringLiteral("Ready."));
        QVERIFY(form.StatusPanels[1]->text().isEmpty());
        QCOMPARE(form.PageControlPreview->tabText(0), QStringLiteral("Picture preview"));
        QCOMPARE(form.PageControlPreview->tabText(1), QStringLiteral("EXIF information"));
        QCOMPARE(form.PageControlPreview->currentIndex(), 0);
        for (QLabel* value : {form.LabelFileNameValue, form.LabelFolderValue,
                              form.LabelFileSizeValue, form.LabelDimensionsValue})
            QCOMPARE(value->text(), QStringLiteral("..."));

        QCOMPARE(form.ToolButtonFind->text(), QStringLiteral("Start   "));
        QVERIFY(form.ToolButtonFind->toolTip().startsWith(
            QStringLiteral("Scan computer for duplicate pictures")));
        QVERIFY(form.ToolButtonStop->toolTip().startsWith(QStringLiteral("Stop scanning")));
        QVERIFY(form.ToolButtonDelete->toolTip().startsWith(
            QStringLiteral("Delete selected pictures from the computer...")));
        // All these actions are enabled before any search has run; Undo1 is the only disabled one.
        for (QAction* ready :
             {form.ToolButtonFind, form.ToolButtonStop, form.SaveResultsAsXMLFile1,
              form.ToolButton3, form.ToolButtonDelete, form.ToolButton5, form.ToolButton1})
            QVERIFY(ready->isEnabled());
        QVERIFY(!form.Undo1->isEnabled()); // nothing to take back yet
        QVERIFY(form.ToolButtonSettings->isEnabled());
        QVERIFY(!form.ToolButtonSettings->icon().isNull());
        QCOMPARE(form.SaveResultsAsXMLFile1->text(), QStringLiteral("Save Results As XML File..."));
        QCOMPARE(form.Exit1->text(), QStringLiteral("Exit"));
        QCOMPARE(form.Settings1->text(), QStringLiteral("Settings..."));

        // The INI file exists from the start, holding only the byte-order mark.
        QCOMPARE(box.IniBytes(), QByteArray("\xFF\xFE", 2));
        QVERIFY(!form.Splash); // nobody could see it off screen
        // Calling the splash timer's handler by hand finishes start-up without waiting for the
        // timer; no message box may result.
        form.TimerSplashTimer();
        QVERIFY(box.messages.isEmpty());
        // The crash file sits in the same Keltravo/Quorvex folder that the settings-folder test
        // blocks.
        QVERIFY(form.DebugCrashFile.endsWith(
            QStringLiteral("/Keltravo/Quorvex/Debug loading crash file name.txt")));
    }

    // On a 1024 x 768 screen every command stays on the toolbar (icons with tooltips once the
    // texts no longer fit), and the status block leaves the list most of the height.
    void smallScreenKeepsEveryCommandAndRoomForTiles() {
        qvxtest::TSandbox box;
        TFormMain form;
        // Width 1366 is tried first and then 1024, both at height 768; every action that is not a
        // separator must have a visible button lying wholly inside the toolbar.
        for (const int width : {1366, 1024}) {
            form.resize(width, 768);
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            QApplication::processEvents();
            for (QAction* action : form.ToolBarMain->actions()) {
                if (action->isSeparator())
                    continue;
                QWidget* button = form.ToolBarMain->widgetForAction(action);
                QVERIFY2(button && button->isVisible(), qPrintable(action->toolTip()));
                // The button geometry is in toolbar coordinates, so being inside rect() means no
                // button is cut off at the edge.
                QVERIFY(form.ToolBarMain->rect().contains(button->geometry()));
                QVERIFY(!action->toolTip().isEmpty());
            }
        }
        // At the last width, 1024, the toolbar has switched to icons only.
        QCOMPARE(form.ToolBarMain->toolButtonStyle(), Qt::ToolButtonIconOnly);
        const QWidget* status = form.findChild<QWidget*>(QStringLiteral("GroupBoxStatus"));
        // Worked: 768 / 5 is 153 in integer division, so the status group must stay under 153
        // pixels high.
        QVERIFY(status->height() < 768 / 5);
        form.resize(1600, 900);
        QApplication::processEvents();
        // At 1600 x 900 the texts fit again and come back beside the icons.
        QCOMPARE(form.ToolBarMain->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    }

    // The results file proposed carries this program's name.
    void xmlSaveProposesThisProgramsName() {
        qvxtest::TSandbox box;
        TFormMain form;
        // One group of two matches gives the save something to write.
        form.ListViewMatches->AddMatchGroupToList({{"/x/a.jpg", {1, 1}}, {"/x/b.jpg", {1, 1}}});
        QString proposed;
        // The timer is queued before the call so that it runs inside the file dialog's modal loop;
        // it reads the proposed name and rejects the dialog so the call can return.
        QTimer::singleShot(0, &form, [&] {
            auto* dialog = form.findChild<QFileDialog*>(QStringLiteral("SaveDialogXML"));
            QVERIFY(dialog);
            // If no child named fileNameEdit exists, proposed stays empty and the comparison
            // fails.
            if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                proposed = name->text();
            dialog->reject();
        });
        form.SaveResultsAsXMLFile1Click();
        QCOMPARE(proposed, QStringLiteral("Quorvex Matches.xml"));
    }

    void optionsRoundTrip() {
        qvxtest::TSandbox box;
        {
            TFormMain form;
            form.show();
            QVERIFY(!form.Startup);
            QVERIFY(form.FormSelectLocation->RadioButtonMyPictures->isChecked());
            form.FormSelectLocation->RadioButtonFolder->setChecked(true);
            // A path with spaces and an ampersand checks that the folder is stored and read back
            // exactly.
            form.FormSelectLocation->EditFolder->setText(QStringLiteral("/srv/photos & more"));
            form.close();
        }
        const qvx::TIniFile ini = box.Ini();
        QCOMPARE(ini.ReadBool(ini::Options, ini::LocationMyPictures, true), false);
        QCOMPARE(ini.ReadBool(ini::Options, ini::LocationFolder, false), true);
        QCOMPARE(ini.ReadString(ini::Options, ini::FindFolder, {}),
                 QStringLiteral("/srv/photos & more"));
        // Closing also stores a positive preview width.
        QVERIFY(ini.ReadInteger(ini::Options, ini::PreviewWidth, 0) > 0);

        TFormMain again;
        QVERIFY(!again.FormSelectLocation->RadioButtonFolder->isChecked()); // loads on first show
        again.show();
        QVERIFY(again.FormSelectLocation->RadioButtonFolder->isChecked());
        // With the folder option restored, its edit box is enabled.
        QVERIFY(again.FormSelectLocation->EditFolder->isEnabled());
        QCOMPARE(again.FormSelectLocation->EditFolder->text(),
                 QStringLiteral("/srv/photos & more"));
        again.close();
    }

    void locationKeysLastTrueWinsAndAllFalseClearsAll() {
        qvxtest::TSandbox box;
        // Two location keys are true here, and the later one, Location Computer, wins over My
        // Pictures.
        box.WriteIni("[Options]\nLocation My Pictures=1\nLocation My Documents=0\n"
                     "Location Computer=1\nLocation specified folder=0\nPreview width=333\n");
        {
            TFormMain form;
            form.show();
            QVERIFY(form.FormSelectLocation->RadioButtonWholeComputer->isChecked());
            QVERIFY(!form.FormSelectLocation->RadioButtonMyPictures->isChecked());
            QCOMPARE(form.PreviewWidth(), 333);
            form.hide();
        }
        // With all four keys false, no button is checked, not even the My Pictures default.
        box.WriteIni("[Options]\nLocation My Pictures=0\nLocation My Documents=0\n"
                     "Location Computer=0\nLocation specified folder=0\n");
        TFormMain form;
        form.show();
        QVERIFY(!form.FormSelectLocation->RadioButtonMyPictures->isChecked());
        QVERIFY(!form.FormSelectLocation->RadioButtonMyDocuments->isChecked());
        QVERIFY(!form.FormSelectLocation->RadioButtonWholeComputer->isChecked());
        QVERIFY(!form.FormSelectLocation->RadioButtonFolder->isChecked());
        form.hide();
    }

    void corruptSettingsStartWithDefaults() {
        qvxtest::TSandbox box;
        // The fixed seed 11 gives the same megabyte (1 << 20 bytes) of junk on every run.
        std::mt19937 random(11);
        QByteArray junk(1 << 20, '\0');
        for (char& c : junk)
            c = static_cast<char>(random());
        box.WriteIni(junk);
        TFormMain form;
        form.show();
        // Nothing in the file can be read, so the My Pictures default applies.
        QVERIFY(form.FormSelectLocation->RadioButtonMyPictures->isChecked());
        form.TimerSplashTimer();
        QVERIFY(box.messages.isEmpty());
        form.close(); // saving replaces the junk with a valid file
        // FF FE is the UTF-16 little-endian byte-order mark, the same two bytes a fresh file
        // holds.
        QVERIFY(box.IniBytes().startsWith(QByteArray("\xFF\xFE", 2)));
        QCOMPARE(box.Ini().ReadBool(ini::Options, ini::LocationMyPictures, false), true);
    }

    void settingsFolderThatCannotBeCreated() {
        qvxtest::TSandbox box;
        // The Keltravo folder is replaced by a plain file with that name, so the settings folder
        // under it cannot be made.
        QFile blocker(box.dir->filePath(QStringLiteral("Keltravo")));
        QVERIFY(QDir(box.dir->filePath(QStringLiteral("Keltravo"))).removeRecursively());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        TFormMain form;
        form.show();
        form.TimerSplashTimer();
        // One message comes at start-up for the folder, and a second comes on close for the failed
        // INI write.
        QCOMPARE(box.messages.size(), 1);
        QVERIFY(box.messages[0].startsWith(QStringLiteral("Unable to create the settings folder")));
        form.close();
        QCOMPARE(box.messages.size(), 2);
        QVERIFY(box.messages[1].startsWith(QStringLiteral("Unable to write to ")));
    }

    // Without the picture library the program still starts, warns once and names the file.
    void missingFreeImageWarnsOnce() {
        qvxtest::TSandbox box;
        // The library name does not exist; while scoped lives, the expected warning names exactly
        // that file, once.
        const qvx::TFreeImageBinding missing("libquorvex-missing.so.3");
        const qvx::TScopedFreeImageBinding scoped(missing);
        TFormMain form;
        form.TimerSplashTimer();
        QCOMPARE(box.messages, QStringList{QStringLiteral(
                                   "Error loading libquorvex-missing.so.3, please re-install the "
                                   "application.")});
    }

    // The splash stays above the main window and is painted before start-up goes on.
    void splashIsPaintedAndStaysOnTop() {
        qvx::TFormAbout splash;
        // Counts Paint events without taking any, since eventFilter returns false.
        struct TPaintCounter : QObject {
            int paints = 0;
            bool eventFilter(QObject*, QEvent* event) override {
                paints += event->type() == QEvent::Paint;
                return false;
            }
        } counter;
        splash.installEventFilter(&counter);
        // ShowAsSplash has to paint before it returns, so the count is checked at once, with no
        // wait.
        splash.ShowAsSplash();
        QVERIFY(splash.isVisible());
        QVERIFY(splash.windowHandle()->isExposed());
        QVERIFY(counter.paints > 0);
        QCOMPARE(splash.windowType(), Qt::SplashScreen);
        QVERIFY(splash.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    }

    // A path too long for the status line loses its middle, not its file name.
    void longStatusPathKeepsItsFileName() {
        qvxtest::TSandbox box;
        TFormMain form;
        form.resize(700, 600);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Worked: twelve copies of the 18-character folder add 216 characters, far more than a
        // 700-pixel window can show.
        const QString path = QStringLiteral("Stage 1 of 2 - Loading: /home/someone/") +
                             QStringLiteral("Pictures/holidays/").repeated(12) +
                             QStringLiteral("IMG_2041 sunset.jpg");
        for (QLabel* label : {form.LabelCurrentFileNameValue, form.StatusPanels[0]}) {
            label->setText(path);
            QApplication::processEvents();
            QCOMPARE(form.width(), 700); // the window does not grow for it
            // The label keeps the whole text; only the drawing is shortened.
            QCOMPARE(label->text(), path);
            // What is drawn is the text shortened in the middle, as a plain label shows it.
            const QString shown = label->fontMetrics().elidedText(path, Qt::ElideMiddle,
                                                                  label->contentsRect().width());
            QVERIFY(shown.startsWith(QStringLiteral("Stage 1 of 2")));
            QVERIFY(shown.endsWith(QStringLiteral("IMG_2041 sunset.jpg")));
            // A plain QLabel with the same font, alignment, palette and size draws the already
            // shortened string, and equal pixels prove the label draws exactly that.
            QLabel plain(shown);
            plain.setFont(label->font());
            plain.setAlignment(label->alignment());
            plain.setPalette(label->palette());
            plain.resize(label->size());
            QCOMPARE(label->grab().toImage().convertToFormat(QImage::Format_RGB32),
                     plain.grab().toImage().convertToFormat(QImage::Format_RGB32));
        }
    }

    void statusPanelFollowsTheWindowWidth() {
        qvxtest::TSandbox box;
        TFormMain form;
        form.resize(1000, 700);
        form.show();
        // Worked: at width 1000 the first panel is 650 pixels wide, the window width less a fixed
        // 350.
        QCOMPARE(form.StatusPanels[0]->width(), 1000 - 350);
        form.hide();
    }
};

QTEST_MAIN(TestFormMain)
#include "tst_formmain.moc"

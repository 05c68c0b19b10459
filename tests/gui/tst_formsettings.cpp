/*
 * Checks the settings dialog TFormSettings, each test inside a TSandbox whose INI file and message
 * boxes it reads. The tests cover first-start values, file types switched off by a missing format
 * library, the OpenCL platform and device lists, clamping and fallbacks when loading bad INI
 * values, moving old files to the current compare size, and the tolerance boxes and compare-size
 * spin boxes. They also cover reset, cancel and close, the More matching and cache groups,
 * clearing the cache, an INI file that cannot be written, wheel handling inside the scrolling
 * page, and search presets with their priority. Values reach the INI file through ButtonOKClick or
 * the OK button. A second TFormSettings reads what the first one saved, and Cancel or Escape bring
 * back the stored values.
 */
#include "guitesthelpers.h"

#include "compare/openclbinding.h"
#include "picture/formatlibraries.h"
#include "picture/picturecache.h"
#include "settings/presets.h"
#include "settings/settingsstore.h"
#include "settings/widgets/formsettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>
#include <QWheelEvent>

#include <functional>

using qvx::TFormSettings;
namespace ini = qvx::ini;

class TestFormSettings : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // The C locale keeps number texts such as "10.5 %" using a dot; the OpenCL library is
        // loaded once for all tests.
        QLocale::setDefault(QLocale::c());
        qvx::LoadOpenCLLibrary();
    }

    void firstStartShowsDesignedValues() {
        qvxtest::TSandbox box;
        TFormSettings form;
        QCOMPARE(form.windowTitle(), QStringLiteral("Settings"));
        // Every file type row starts checked on a first start.
        QCOMPARE(form.ListViewFileTypes->topLevelItemCount(), qvx::FileTypeCount);
        for (int n = 0; n < qvx::FileTypeCount; ++n)
            QCOMPARE(form.ListViewFileTypes->topLevelItem(n)->checkState(0), Qt::Checked);
        // Row 27 is PNG and row 39 is HEIC, which pins down the order of the type table.
        QCOMPARE(form.ListViewFileTypes->topLevelItem(27)->text(0), QStringLiteral("*.PNG"));
        QCOMPARE(form.ListViewFileTypes->topLevelItem(27)->text(1),
                 QStringLiteral("Portable Network Graphics"));
        QCOMPARE(form.SpinEditResampleX->value(), 75);
        QCOMPARE(form.SpinEditResampleY->value(), 75);
        QCOMPARE(form.ComboBoxResampler->count(), 6);
        QCOMPARE(form.ComboBoxResampler->currentText(), QStringLiteral("Bilinear filter"));
        // The pixel-difference slider counts tenths of a percent, so its default of 100 reads as
        // 10 %.
        QCOMPARE(form.LabelAllowedPixelDifferenceValue->text(), QStringLiteral("10 %"));
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(form.TrackBars[i]->value(), 25);
            QCOMPARE(form.Edits[i]->text(), QStringLiteral("25"));
        }
        QVERIFY(!form.CheckBoxUseOpenCL->isChecked());
        QVERIFY(!form.CheckBoxOpenCLLowRAM->isChecked());
        const qvx::TCompareParameters p = form.CompareParameters();
        // Worked: 10 % of 75 x 75 = 5625 pixels is 562.5, cut down to 562.
        QCOMPARE(p.AllowedDifferentPixels, 562);
        // Resampler 2 is the "Bilinear filter" entry chosen above.
        QCOMPARE(p.Resampler, 2);
        // Extensions are upper case with a leading dot, and the first one, .BMP, comes from the
        // first row.
        QCOMPARE(form.EnabledExtensions().first(), QStringLiteral(".BMP"));
        QCOMPARE(form.EnabledExtensions().size(), qvx::FileTypeCount);
        QCOMPARE(form.ListViewFileTypes->topLevelItem(39)->text(0), QStringLiteral("*.HEIC"));
        QVERIFY(form.LabelMissingLibraries->isHidden());
    }

    void aMissingLibrarySwitchesItsTypesOffWithOneLine() {
        qvxtest::TSandbox box;
        // JXL's library counts as missing while this object lives, including while the form is
        // built.
        qvx::TScopedFormatLibraryMissing missing(qvx::TFormatLibrary::Jxl);
        TFormSettings form;
        QVERIFY(!form.LabelMissingLibraries->isHidden());
        QCOMPARE(form.LabelMissingLibraries->text(),
                 QStringLiteral("Switched off, libjxl.so.0.7 is missing: *.JXL"));
        const auto rows =
            form.ListViewFileTypes->findItems(QStringLiteral("*.JXL"), Qt::MatchExactly);
        QCOMPARE(rows.size(), 1);
        // The row is disabled but keeps its check mark, so the choice comes back once the library
        // is there.
        QVERIFY(rows.first()->isDisabled());
        // The stored choice stays; the search leaves the type out.
        QCOMPARE(rows.first()->checkState(0), Qt::Checked);
        QVERIFY(!form.EnabledExtensions().contains(QStringLiteral(".JXL")));
        QVERIFY(form.EnabledExtensions().contains(QStringLiteral(".HEIC")));
        // Even while the library is missing, OK stores JXL as enabled; the second form reads it
        // through Options().FileTypes at that row's index.
        form.ButtonOKClick();
        TFormSettings again;
        QCOMPARE(again.Options()
                     .FileTypes[size_t(form.ListViewFileTypes->indexOfTopLevelItem(rows.first()))],
                 true);
    }

    void openCLListsShowTheInstalledDevices() {
        qvxtest::TSandbox box;
        TFormSettings form;
        // The test is skipped when OpenCL is absent or reports no platform.
        if (!qvx::OpenCLPresent() || form.ComboBoxOpenCLPlatform->count() == 0)
            QSKIP("no OpenCL platform installed");
        QCOMPARE(form.ComboBoxOpenCLPlatform->currentIndex(), 0);
        // Entry 0 is the automatic choice, and at least one real device follows it.
        QVERIFY(form.ComboBoxOpenCLDevice->count() >= 2);
        QCOMPARE(form.ComboBoxOpenCLDevice->itemText(0),
                 QStringLiteral("Auto select (device with max. clock frequency)"));
        // Choosing a platform rebuilds the device list and selects the automatic choice.
        form.ComboBoxOpenCLDevice->setCurrentIndex(1);
        // Calls the handler for a chosen platform directly, as if the user had picked one.
        form.ComboBoxOpenCLPlatformSelect();
        QCOMPARE(form.ComboBoxOpenCLDevice->currentIndex(), 0);
        // A saved device is found again by its name.
        const QString device = form.ComboBoxOpenCLDevice->itemText(1);
        form.ComboBoxOpenCLDevice->setCurrentIndex(1);
        form.ButtonOKClick();
        // A new form reads the saved device name and selects the entry with that text.
        TFormSettings again;
        QCOMPARE(again.ComboBoxOpenCLDevice->currentText(), device);
    }

    void loadClampsAndFallsBack() {
        qvxtest::TSandbox box;
        // Worked: alpha 300 is cut to 100, difference -5 is raised to 0, Resample Y 5 becomes 10,
        // and X 150 stays because Version=2; "abc" falls back to 25, resampler 9 leaves no
        // selection, and an unknown platform falls back to index 0.
        box.WriteIni("[Compare options]\nAlpha tolerance=300\nPixel difference tolerance=-5\n"
                     "Resample Y=5\nResample X=150\nRed tolerance=abc\nResampler=9\n"
                     "OpenCL platform=No Such Platform\nUse OpenCL=1\n"
                     "[Misc]\nVersion=2\n[File types]\nFile type 4=2\nFile type 5=0\n"
                     "File type 6=yes\n");
        TFormSettings form;
        QCOMPARE(form.TrackBars[0]->value(), 100);
        QCOMPARE(form.Edits[0]->text(), QStringLiteral("100"));
        QCOMPARE(form.TrackBarDefference->value(), 0);
        QCOMPARE(form.LabelAllowedPixelDifferenceValue->text(), QStringLiteral("0 %"));
        QCOMPARE(form.SpinEditResampleY->value(), 10);
        QCOMPARE(form.SpinEditResampleX->value(), 150);
        QCOMPARE(form.TrackBars[1]->value(), 25);
        QCOMPARE(form.ComboBoxResampler->currentIndex(), -1);
        QVERIFY(form.CheckBoxUseOpenCL->isChecked());
        // Type 4=2 and 6=yes both count as checked, and only 0 unchecks a type; row 5 unchecked
        // removes .GIF from the search.
        QCOMPARE(form.ListViewFileTypes->topLevelItem(4)->checkState(0), Qt::Checked);
        QCOMPARE(form.ListViewFileTypes->topLevelItem(5)->checkState(0), Qt::Unchecked);
        QCOMPARE(form.ListViewFileTypes->topLevelItem(6)->checkState(0), Qt::Checked);
        QVERIFY(!form.EnabledExtensions().contains(QStringLiteral(".GIF")));
        if (form.ComboBoxOpenCLPlatform->count() > 0)
            QCOMPARE(form.ComboBoxOpenCLPlatform->currentIndex(), 0);

        // Saving writes the corrected values and resampler -1, not the raw values from the file.
        form.ButtonOKClick();
        const qvx::TIniFile ini = box.Ini();
        QCOMPARE(ini.ReadInteger(ini::CompareOptions, ini::Resampler, 0), -1);
        QCOMPARE(ini.ReadInteger(ini::CompareOptions, ini::AlphaTolerance, 0), 100);
        QCOMPARE(ini.ReadInteger(ini::CompareOptions, ini::ResampleY, 0), 10);
        // The stored platform is whatever the list shows now, which is empty text when no platform
        // exists.
        QCOMPARE(ini.ReadString(ini::CompareOptions, ini::OpenCLPlatform, QStringLiteral("?")),
                 form.ComboBoxOpenCLPlatform->currentText());
        QVERIFY(box.IniBytes().startsWith(QByteArray("\xFF\xFE", 2)));
    }

    void olderVersionKeepsTheCompareSize() {
        qvxtest::TSandbox box;
        // No Version key is present, so the old 150 x 150 size is replaced by the 75 default and
        // Version 2 is written.
        box.WriteIni("[Compare options]\nResample X=150\nResample Y=150\n");
        TFormSettings form;
        QCOMPARE(form.SpinEditResampleX->value(), 75);
        form.ButtonOKClick();
        const qvx::TIniFile ini = box.Ini();
        QCOMPARE(ini.ReadInteger(ini::Misc, ini::Version, 0), 2);
        QCOMPARE(ini.ReadInteger(ini::CompareOptions, ini::ResampleX, 0), 75);
        // A type that is missing from the file is stored as enabled.
        QCOMPARE(ini.ReadInteger(ini::FileTypes, QStringLiteral("File type 38"), 0), 1);
    }

    void toleranceBoxes() {
        qvxtest::TSandbox box;
        TFormSettings form;
        form.Edits[0]->setText(QStringLiteral("150"));
        // EditExit returns true for a number; 150 is cut to 100 in both the slider and the box.
        QVERIFY(form.EditExit(0));
        QCOMPARE(form.TrackBars[0]->value(), 100);
        QCOMPARE(form.Edits[0]->text(), QStringLiteral("100"));

        form.Edits[1]->setText(QStringLiteral("025"));
        QVERIFY(form.EditExit(1));
        // "025" parses as 25, which already equals the slider, so the box text is not rewritten.
        QCOMPARE(form.Edits[1]->text(), QStringLiteral("025")); // position unchanged

        form.Edits[2]->setText(QStringLiteral("abc"));
        // Text that is not a number returns false, shows one message, and leaves the slider at 25.
        QVERIFY(!form.EditExit(2));
        QCOMPARE(box.messages, QStringList{QStringLiteral("'abc' is not a valid integer value")});
        QCOMPARE(form.TrackBars[2]->value(), 25);

        // OK stops at the bad box: nothing is saved and the dialog stays.
        form.show();
        box.messages.clear();
        // OK checks the bad box again and stops before writing, so Version still reads as the
        // default 0.
        form.ButtonOKClick();
        QCOMPARE(box.messages.size(), 1);
        QVERIFY(form.isVisible());
        QCOMPARE(box.Ini().ReadInteger(ini::Misc, ini::Version, 0), 0);
    }

    // Whatever number is typed is taken, clamped to 10 to 10000, when the box is left.
    void typedCompareSizeIsClamped() {
        qvxtest::TSandbox box;
        TFormSettings form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        const struct {
            const char* typed;
            int value;
        } cases[] = {{"5", 10}, {"20000", 10000}, {"150", 150}, {"", 10}, {"10000", 10000}};
        for (const auto& c : cases) {
            form.SpinEditResampleX->setFocus();
            // Ctrl+A and Delete empty the box before typing.
            QTest::keyClick(form.SpinEditResampleX, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(form.SpinEditResampleX, Qt::Key_Delete);
            QTest::keyClicks(form.SpinEditResampleX, QString::fromLatin1(c.typed));
            QCOMPARE(form.SpinEditResampleX->text(), QString::fromLatin1(c.typed)); // every digit
            // Leaving the box with Tab takes in the typed text and clamps it.
            QTest::keyClick(form.SpinEditResampleX, Qt::Key_Tab);
            QCOMPARE(form.SpinEditResampleX->value(), c.value);
            QCOMPARE(form.SpinEditResampleX->text(), QString::number(c.value));
        }
        // Typed and then OK clicked at once: the clamped value is stored.
        form.SpinEditResampleY->setFocus();
        QTest::keyClick(form.SpinEditResampleY, Qt::Key_A, Qt::ControlModifier);
        // This time there is no Delete; typing replaces the selected text.
        QTest::keyClicks(form.SpinEditResampleY, QStringLiteral("20000"));
        // The click itself moves focus away and takes in the text, so 20000 is stored as 10000.
        QTest::mouseClick(form.ButtonOK, Qt::LeftButton);
        QVERIFY(!form.isVisible());
        QCOMPARE(box.Ini().ReadInteger(ini::CompareOptions, ini::ResampleY, 0), 10000);
    }

    void resetCancelAndCloseBox() {
        qvxtest::TSandbox box;
        TFormSettings form;
        form.ListViewFileTypes->topLevelItem(3)->setCheckState(0, Qt::Unchecked);
        form.SpinEditResampleX->setValue(300);
        // 105 tenths of a percent reads as 10.5 %.
        form.TrackBarDefference->setValue(105);
        QCOMPARE(form.LabelAllowedPixelDifferenceValue->text(), QStringLiteral("10.5 %"));
        form.TrackBars[3]->setValue(90);
        // Reset brings the compare values back to their defaults but leaves file type row 3
        // unchecked.
        form.ButtonResetClick();
        QCOMPARE(form.SpinEditResampleX->value(), 75);
        QCOMPARE(form.TrackBarDefference->value(), 100);
        QCOMPARE(form.Edits[3]->text(), QStringLiteral("25"));
        QCOMPARE(form.ListViewFileTypes->topLevelItem(3)->checkState(0), Qt::Unchecked);

        // The close box keeps changed values, unsaved.
        form.show();
        form.SpinEditResampleY->setValue(120);
        // Closing with the close box hides the dialog without saving and without reloading.
        form.close();
        QVERIFY(!form.isVisible());
        QCOMPARE(form.SpinEditResampleY->value(), 120);
        QCOMPARE(box.Ini().ReadInteger(ini::CompareOptions, ini::ResampleY, 0), 0);

        // Cancel before any OK: keys not in the file keep their current values, file types
        // return to checked.
        form.show();
        // Cancel reloads from a file that has no such keys yet: the values stay as they are (120),
        // while the file types go back to checked.
        form.ButtonCancelClick();
        QVERIFY(!form.isVisible());
        QCOMPARE(form.SpinEditResampleY->value(), 120);
        QCOMPARE(form.ListViewFileTypes->topLevelItem(3)->checkState(0), Qt::Checked);

        // After OK, Escape reloads the stored values.
        form.ButtonOKClick();
        form.show();
        form.SpinEditResampleY->setValue(33);
        QTest::keyClick(&form, Qt::Key_Escape);
        QCOMPARE(form.SpinEditResampleY->value(), 120);
    }

    // "More matching": five check boxes, off at first start, each with a tooltip; they are
    // stored under their own keys, reach the search's snapshot and Cancel brings back the
    // stored ones.
    void moreMatchingGroup() {
        qvxtest::TSandbox box;
        // Only Grey copies, the third box, is set in the file.
        box.WriteIni("[More matching]\nGrey copies=1\n");
        TFormSettings form;
        const QStringList texts = {
            QStringLiteral("Rotated and mirrored copies"), QStringLiteral("Apply EXIF orientation"),
            QStringLiteral("Grey copies"), QStringLiteral("Transparent pictures"),
            QStringLiteral("Groups without chaining")};
        auto* group = form.findChild<QGroupBox*>(QStringLiteral("GroupBoxMoreMatching"));
        QVERIFY(group);
        QCOMPARE(group->findChildren<QCheckBox*>().size(), 5);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(form.MatchOptionBoxes[i]->text(), texts[i]);
            QCOMPARE(form.MatchOptionBoxes[i]->parentWidget(), group);
            QVERIFY(!form.MatchOptionBoxes[i]->toolTip().isEmpty());
            QCOMPARE(form.MatchOptionBoxes[i]->isChecked(), i == 2);
        }
        form.MatchOptionBoxes[0]->setChecked(true);
        form.MatchOptionBoxes[4]->setChecked(true);
        form.MatchOptionBoxes[2]->setChecked(false);
        // CompareParameters reads the boxes as they stand, before any save.
        const qvx::TMatchOptions match = form.CompareParameters().Match;
        QVERIFY(match.RotationsAndMirrors && match.NoChaining && !match.GreyCopies);
        form.ButtonOKClick();
        const qvx::TIniFile ini = box.Ini();
        for (int i = 0; i < 5; ++i)
            QCOMPARE(ini.ReadInteger(ini::MoreMatching, texts[i], -1), i == 0 || i == 4 ? 1 : 0);
        form.MatchOptionBoxes[3]->setChecked(true);
        // Cancel reloads the saved set: box 3 goes back off and box 0 stays on.
        form.ButtonCancelClick();
        QVERIFY(!form.MatchOptionBoxes[3]->isChecked());
        QVERIFY(form.MatchOptionBoxes[0]->isChecked());
    }

    void cacheOptionsLoadAndSave() {
        qvxtest::TSandbox box;
        // A size limit of 5 is not kept; the box shows 16 instead.
        box.WriteIni("[Cache]\nUse cache=0\nSize limit MB=5\n");
        TFormSettings form;
        QVERIFY(!form.CheckBoxUseCache->isChecked());
        QCOMPARE(form.SpinEditCacheSizeLimit->value(), 16);
        form.CheckBoxUseCache->setChecked(true);
        form.SpinEditCacheSizeLimit->setValue(4096);
        // What a search takes when it starts.
        QVERIFY(form.Options().UseCache);
        QCOMPARE(form.Options().CacheSizeLimitMB, 4096);
        form.ButtonOKClick();
        const qvx::TIniFile ini = box.Ini();
        QCOMPARE(ini.ReadInteger(ini::Cache, ini::UseCache, -1), 1);
        QCOMPARE(ini.ReadInteger(ini::Cache, ini::CacheSizeLimitMB, -1), 4096);
        form.CheckBoxUseCache->setChecked(false);
        form.ButtonCancelClick();
        // Cancel brings back the saved true.
        QVERIFY(form.CheckBoxUseCache->isChecked());
    }

    void clearCacheRemovesItAndShowsTheSize() {
        qvxtest::TSandbox box;
        // The cache file lies under the sandbox folder, so removing it touches no real cache.
        const QString cacheFile = qvx::PictureCacheFileName();
        QVERIFY(cacheFile.startsWith(box.dir->path()));
        QVERIFY(QDir().mkpath(QFileInfo(cacheFile).path()));
        QFile file(cacheFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(3000, 'x'));
        file.close();
        TFormSettings form;
        // Worked: 3000 / 1024 = 2.9297, shown with two decimals as 2.93 KB.
        QCOMPARE(form.LabelCacheSize->text(), QStringLiteral("Cache size: 2.93 KB"));
        QTest::mouseClick(form.ButtonClearCache, Qt::LeftButton);
        QVERIFY(!QFileInfo::exists(cacheFile));
        QCOMPARE(form.LabelCacheSize->text(), QStringLiteral("Cache size: empty"));
        QVERIFY(box.messages.isEmpty());

        // A cache that cannot be removed (a folder in its place, which even root cannot unlink)
        // is reported, and the dialog stays usable.
        QVERIFY(QDir().mkpath(cacheFile + QStringLiteral("/keep")));
        // The handler is called directly; exactly one message results, and the folder is still
        // there.
        form.ButtonClearCacheClick();
        QCOMPARE(box.messages.size(), 1);
        QVERIFY(!box.messages.first().isEmpty());
        QVERIFY(QFileInfo(cacheFile).isDir());
    }

    void unwritableFileShowsTheError() {
        qvxtest::TSandbox box;
        TFormSettings form;
        // A folder at the INI path makes the write fail.
        QVERIFY(QDir().mkpath(box.IniPath())); // a folder where the file should be
        form.show();
        form.ButtonOKClick();
        QCOMPARE(box.messages, QStringList{QStringLiteral("Unable to write to ") + box.IniPath()});
        // After the failure the dialog stays open.
        QVERIFY(form.isVisible());
    }

    // Scrolling the page over a control leaves its value and scrolls the page; once the
    // control has focus the wheel is its own.
    void wheelChangesOnlyAFocusedControl() {
        qvxtest::TSandbox box;
        TFormSettings form;
        form.resize(640, 420); // low enough that the options scroll
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        auto* scroll = form.findChild<QScrollArea*>(QStringLiteral("ScrollBoxOptions"));
        QVERIFY(scroll != nullptr);
        QScrollBar* page = scroll->verticalScrollBar();
        // A maximum above 0 shows that the page really scrolls at this size.
        QVERIFY(page->maximum() > 0);
        // Focus goes to a button first, so that none of the tested controls starts out focused.
        ButtonFocusOff(form);

        const auto wheel = [](QWidget* control, int delta) {
            const QPoint at = control->rect().center();
            // A delta of -120 is one wheel notch downward, sent to the centre of the control.
            QWheelEvent event(at, control->mapToGlobal(at), QPoint(), QPoint(0, delta),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(control, &event);
        };
        struct TControl {
            QWidget* Widget;
            std::function<int()> Value;
        };
        const TControl controls[] = {
            {form.TrackBars[1], [&] { return form.TrackBars[1]->value(); }},
            {form.TrackBarDefference, [&] { return form.TrackBarDefference->value(); }},
            {form.ComboBoxResampler, [&] { return form.ComboBoxResampler->currentIndex(); }},
            {form.SpinEditResampleX, [&] { return form.SpinEditResampleX->value(); }},
            {form.SpinEditCacheSizeLimit, [&] { return form.SpinEditCacheSizeLimit->value(); }},
        };
        for (const TControl& control : controls) {
            const QByteArray name = control.Widget->objectName().toUtf8();
            // StrongFocus rather than wheel focus stops a wheel turn from taking focus, and with
            // it the value, on its own.
            QCOMPARE(control.Widget->focusPolicy(), Qt::StrongFocus);
            const int before = control.Value();
            // The page is set to the middle so that a downward scroll has room to move.
            page->setValue(page->maximum() / 2);
            const int scrolled = page->value();
            wheel(control.Widget, -120);
            // Without focus the value stays the same and the page moves.
            QVERIFY2(control.Value() == before, name.constData());
            QVERIFY2(page->value() != scrolled, name.constData());

            control.Widget->setFocus(Qt::OtherFocusReason);
            QVERIFY2(control.Widget->hasFocus(), name.constData());
            wheel(control.Widget, -120);
            // With focus the control takes the wheel and its value changes.
            QVERIFY2(control.Value() != before, name.constData());
            ButtonFocusOff(form);
        }
        // The OpenCL lists are guarded too, whether or not a device is installed.
        QCOMPARE(form.ComboBoxOpenCLDevice->focusPolicy(), Qt::StrongFocus);
        QCOMPARE(form.ComboBoxOpenCLPlatform->focusPolicy(), Qt::StrongFocus);
    }

    // A preset fills the compare controls, which stay editable; a change by hand shows
    // "Custom". The priority is stored and loaded.
    void presetsFillTheControlsAndPriorityIsKept() {
        qvxtest::TSandbox box;
        TFormSettings form;
        // There are three presets; Default is chosen at first start and the priority starts at
        // Idle.
        QCOMPARE(form.ComboBoxPreset->count(), 3);
        QCOMPARE(form.ComboBoxPreset->currentText(), QStringLiteral("Default"));
        QCOMPARE(form.ComboBoxPriority->currentText(), QStringLiteral("Idle"));
        for (int index = 0; index < qvx::SearchPresetCount; ++index) {
            // The presets are listed in the same order as the entries in the list.
            const qvx::TSearchPreset& preset = qvx::SearchPresets()[size_t(index)];
            QCOMPARE(form.ComboBoxPreset->itemText(index), QString::fromUtf8(preset.Title));
            // Emitting activated acts like a user pick; setCurrentIndex alone would not emit it.
            emit form.ComboBoxPreset->activated(index);
            QCOMPARE(form.SpinEditResampleX->value(), preset.ResampleX);
            QCOMPARE(form.SpinEditResampleY->value(), preset.ResampleY);
            QCOMPARE(form.ComboBoxResampler->currentIndex(), preset.Resampler);
            QCOMPARE(form.TrackBarDefference->value(), preset.Difference);
            for (int i = 0; i < 4; ++i) {
                QCOMPARE(form.TrackBars[i]->value(), preset.Tolerances[size_t(i)]);
                QCOMPARE(form.Edits[i]->text(), QString::number(preset.Tolerances[size_t(i)]));
            }
            QCOMPARE(form.MatchOptionBoxes[4]->isChecked(), preset.NoChaining);
            // The preset stays selected after it has filled the controls.
            QCOMPARE(form.ComboBoxPreset->currentIndex(), index);
        }
        // The last preset in the loop allows no differing pixels.
        QCOMPARE(form.CompareParameters().AllowedDifferentPixels, 0); // "Exact copies only"
        QVERIFY(form.TrackBars[2]->isEnabled());
        form.TrackBars[2]->setValue(3);
        // A change by hand clears the selection, so the empty list shows its placeholder.
        QCOMPARE(form.ComboBoxPreset->currentIndex(), -1);
        QCOMPARE(form.ComboBoxPreset->placeholderText(), QStringLiteral("Custom"));
        QCOMPARE(form.Options().Tolerances[2], 3);

        form.ComboBoxPriority->setCurrentIndex(1);
        // Entry 1 of the priority list is Low.
        QCOMPARE(form.Options().Priority, qvx::TWorkPriority::Low);
        form.ButtonOKClick();
        QCOMPARE(box.Ini().ReadString(ini::Misc, ini::SearchPriority, QString()),
                 QStringLiteral("low"));
        TFormSettings again;
        QCOMPARE(again.ComboBoxPriority->currentText(), QStringLiteral("Low"));
        QCOMPARE(again.ComboBoxPreset->currentIndex(), -1); // the stored values are custom
        // A priority word the dialog does not know falls back to Idle.
        box.WriteIni("[Misc]\nPriority of the search=fastest\n");
        TFormSettings unknown;
        QCOMPARE(unknown.ComboBoxPriority->currentText(), QStringLiteral("Idle"));
    }

private:
    // Focus on a button, which takes no wheel.
    static void ButtonFocusOff(TFormSettings& form) {
        form.ButtonOK->setFocus(Qt::OtherFocusReason);
        // QVERIFY here returns only from this helper; if it fails, the calling test carries on
        // with the failure already recorded.
        QVERIFY(form.ButtonOK->hasFocus());
    }
};

QTEST_MAIN(TestFormSettings)
#include "tst_formsettings.moc"

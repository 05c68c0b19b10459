// Every dialog fits the screen it opens on, with its texts whole and its buttons reachable.

#include "guitesthelpers.h"

#include "app/widgets/formabout.h"
#include "discovery/widgets/formdialoglotofpictures.h"
#include "discovery/widgets/formselectlocation.h"
#include "picture/loadthreads.h"
#include "picture/widgets/formdialogdebugload.h"
#include "results/widgets/formmovetofolder.h"
#include "results/widgets/formselectbycriteria.h"
#include "settings/widgets/formsettings.h"
#include "widgets/dialogfit.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>

#include <functional>
#include <memory>

namespace {

// What is wrong with the dialog as it stands on screen now; empty when nothing is.
QString Misfit(QDialog& dialog) {
    // Misfit checks in a fixed order and reports only the first problem it finds: the dialog's
    // size against the screen's available area, then visible wrapping labels that are cut short or
    // stick out, then visible buttons outside the dialog, and last a sideways scroll bar.
    const QRect area = dialog.screen()->availableGeometry();
    // The height must leave DialogHeightKeptFree pixels of the available area unused, while the
    // width may take all of it.
    if (dialog.height() > area.height() - qvx::DialogHeightKeptFree ||
        dialog.width() > area.width())
        return QStringLiteral("%1x%2 is larger than the screen allows")
            .arg(dialog.width())
            .arg(dialog.height());
    // Only the first scroll area found counts; labels and buttons inside it may lie past the
    // dialog's edge, since they can be scrolled into view.
    const auto* scroll = dialog.findChild<QScrollArea*>();
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        // Only visible labels that wrap are checked, because heightForWidth gives the height their
        // text needs at the width they were given.
        if (!label->wordWrap() || !label->isVisible())
            continue;
        // A label lower than heightForWidth at its own width shows only some of its lines.
        if (label->height() < label->heightForWidth(label->width()))
            return QStringLiteral("text cut: ") + label->text().left(30);
        if (!scroll || !scroll->isAncestorOf(label)) {
            // mapTo turns the label's top-left into dialog coordinates, so its rectangle can be
            // tested against dialog.rect().
            const QRect inside(label->mapTo(&dialog, QPoint()), label->size());
            if (!dialog.rect().contains(inside))
                return QStringLiteral("text outside: ") + label->text().left(30);
        }
    }
    for (const QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
        // Hidden buttons and buttons inside the scroll area are not checked.
        if (!button->isVisible() || (scroll && scroll->isAncestorOf(button)))
            continue;
        const QRect inside(button->mapTo(&dialog, QPoint()), button->size());
        if (!dialog.rect().contains(inside))
            return QStringLiteral("button outside: ") + button->text();
    }
    // The options may scroll up and down, but never sideways.
    if (scroll && scroll->horizontalScrollBar()->isVisible())
        return QStringLiteral("scrolls sideways");
    return {};
}

} // namespace

class TestDialogs : public QObject {
    Q_OBJECT
private slots:
    void fitTheScreen_data() {
        QTest::addColumn<std::function<QDialog*()>>("make");
        QTest::newRow("location") << std::function<QDialog*()>(
            [] { return new qvx::TFormSelectLocation; });
        QTest::newRow("settings") << std::function<QDialog*()>(
            [] { return new qvx::TFormSettings; });
        QTest::newRow("many pictures")
            << std::function<QDialog*()>([] { return new qvx::TFormDialogLotOfPictures(25001); });
        QTest::newRow("about") << std::function<QDialog*()>([] { return new qvx::TFormAbout; });
        QTest::newRow("select by criteria")
            << std::function<QDialog*()>([] { return new qvx::TFormSelectByCrieria; });
        QTest::newRow("move to folder")
            << std::function<QDialog*()>([] { return new qvx::TFormMoveToFolder; });
    }

    // Opened twice: a dialog keeps its size between showings, so each must fit.
    void fitTheScreen() {
        QFETCH(std::function<QDialog*()>, make);
        // The sandbox is declared before the dialog, so it is destroyed after it.
        qvxtest::TSandbox box;
        std::unique_ptr<QDialog> dialog(make());
        for (int round = 0; round < 2; ++round) {
            dialog->show();
            QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
            const QString misfit = Misfit(*dialog);
            QVERIFY2(misfit.isEmpty(), qPrintable(misfit));
            dialog->hide();
        }
    }

    void aboutBoxKeepsItsFixedWidth() {
        qvx::TFormAbout about;
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        // With equal minimum and maximum widths, neither the layout nor the user can change the
        // width.
        QCOMPARE(about.minimumWidth(), about.maximumWidth());
    }

    void debugReportFitsTheScreen() {
        qvxtest::TSandbox box;
        const std::string crashFile = box.dir->filePath(QStringLiteral("crash.txt")).toStdString();
        // One entry naming x.jpg is written to the crash file, which gives the report dialog some
        // content to lay out.
        qvx::AppendDebugCrashFile(crashFile,
                                  box.dir->filePath(QStringLiteral("x.jpg")).toStdString());
        qvx::TFormDialogDebugLoad dialog(crashFile);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QString misfit = Misfit(dialog);
        QVERIFY2(misfit.isEmpty(), qPrintable(misfit));
    }

    // On a screen lower than the options, they scroll and the file types can still be reached.
    void settingsOptionsScrollOnALowScreen() {
        qvxtest::TSandbox box;
        qvx::TFormSettings form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto* scroll = form.findChild<QScrollArea*>();
        QVERIFY(scroll);
        // When the content's minimum height fits in the viewport, no vertical scroll bar is
        // needed, so there is nothing to check.
        if (scroll->widget()->minimumSizeHint().height() <= scroll->viewport()->height())
            QSKIP("the screen is tall enough for every option");
        QVERIFY(scroll->verticalScrollBar()->isVisible());
        // After the scroll area scrolls to the file types list, the list's rectangle, mapped into
        // viewport coordinates, must lie wholly inside the viewport.
        scroll->ensureWidgetVisible(form.ListViewFileTypes);
        const QRect table(form.ListViewFileTypes->mapTo(scroll->viewport(), QPoint()),
                          form.ListViewFileTypes->size());
        QVERIFY(scroll->viewport()->rect().contains(table));
    }
};

// QTEST_MAIN creates the application and runs the private slots, and the moc include supplies the
// Q_OBJECT code for a class declared in a .cpp file.
QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"

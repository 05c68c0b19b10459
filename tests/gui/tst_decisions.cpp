// "Not a duplicate" in the window: marking a pair or a group rebuilds it at once and stores the
// decision, undo takes it back, the next search leaves the pairs out, and the settings dialog
// counts, clears, exports and imports the decisions.

#include "guitesthelpers.h"
#include "searchfixtures.h"

#include "app/widgets/formmain.h"
#include "compare/decisions.h"
#include "discovery/widgets/formselectlocation.h"
#include "results/widgets/compareview.h"
#include "results/widgets/listviewmatches.h"
#include "results/widgets/matchesmodel.h"
#include "settings/widgets/formsettings.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <filesystem>

using qvx::TFormMain;

namespace {

using TScreen = std::vector<std::vector<std::string>>;

// Non-empty groups as file names (no folder), in screen order.
TScreen Screen(const TFormMain& form) {
    TScreen screen;
    for (const auto& tiles : form.ListViewMatches->Groups()) {
        if (tiles.empty())
            continue;
        auto& names = screen.emplace_back();
        for (const qvx::TFileData& tile : tiles)
            names.push_back(tile.FileName.substr(tile.FileName.rfind('/') + 1));
    }
    return screen;
}

int Row(const TFormMain& form, const std::string& path) {
    return form.ListViewMatches->MatchesModel()->FileListedIndex(path);
}

} // namespace

class TestDecisions : public QObject {
    Q_OBJECT

    // A chain a-b-c-d and a pair x-y, as a search hands them over.
    std::string fRoot;
    std::string Path(const char* name) const { return fRoot + "/" + name; }
    void AddGroups(TFormMain& form) {
        const auto pair = [this](const char* a, const char* b) {
            return qvx::TMatchItem{Path(a), Path(b), {10, 10}, {10, 10}, qvx::mvRule, 3};
        };
        const auto member = [this](const char* name) { return qvx::TMatch{Path(name), {10, 10}}; };
        form.ListViewMatches->AddMatchGroupToList(
            {member("a.jpg"), member("b.jpg"), member("c.jpg"), member("d.jpg")},
            {pair("a.jpg", "b.jpg"), pair("b.jpg", "c.jpg"), pair("c.jpg", "d.jpg")});
        form.ListViewMatches->AddMatchGroupToList({member("x.jpg"), member("y.jpg")},
                                                  {pair("x.jpg", "y.jpg")});
    }
    void MakeFiles(const qvxtest::TSandbox& box) {
        fRoot = box.dir->filePath(QStringLiteral("pictures")).toStdString();
        std::filesystem::create_directories(fRoot);
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "x.jpg", "y.jpg"})
            qvxtest::WriteBytes(Path(name), QByteArray("bytes of ") + name);
    }

private slots:
    void markingRebuildsTheGroupAndUndoTakesItBack() {
        qvxtest::TSandbox box;
        MakeFiles(box);
        TFormMain form;
        AddGroups(form);
        const TScreen before = Screen(form);

        // The chain loses its middle pair: it splits, the second piece at the end.
        QVERIFY(form.MarkNotDuplicateOf(Row(form, Path("b.jpg")), Row(form, Path("c.jpg"))));
        QCOMPARE(Screen(form),
                 (TScreen{{"a.jpg", "b.jpg"}, {"x.jpg", "y.jpg"}, {"c.jpg", "d.jpg"}}));
        QCOMPARE(form.Decisions()->Count(), 1);
        QCOMPARE(form.Undo1->text(), QStringLiteral("Undo marking of 1 pair(s)"));
        QCOMPARE(form.LabelSimilarPicturesFoundValue->text(), QStringLiteral("6"));

        // The whole pair group: both leave the list.
        QVERIFY(form.MarkGroupNotDuplicates(
            form.ListViewMatches->MatchesModel()->GroupOfRow(Row(form, Path("x.jpg")))));
        QCOMPARE(Screen(form), (TScreen{{"a.jpg", "b.jpg"}, {"c.jpg", "d.jpg"}}));
        QCOMPARE(form.Decisions()->Count(), 2);
        QCOMPARE(form.LabelSimilarPicturesFoundValue->text(), QStringLiteral("4"));

        form.Undo1Click();
        QCOMPARE(form.Decisions()->Count(), 1);
        form.Undo1Click();
        QCOMPARE(Screen(form), before);
        QCOMPARE(form.Decisions()->Count(), 0);
        QVERIFY(!form.Undo1->isEnabled());

        // A pair stored before a marking stays stored when that marking is undone.
        const auto hx = form.Decisions()->HashOf(Path("x.jpg"));
        const auto hy = form.Decisions()->HashOf(Path("y.jpg"));
        QVERIFY(form.Decisions()->Add(std::vector{qvx::TDecisionPair::Of(*hx, *hy)}));
        QVERIFY(form.MarkNotDuplicateOf(Row(form, Path("x.jpg")), Row(form, Path("y.jpg"))));
        form.Undo1Click();
        QCOMPARE(form.Decisions()->Count(), 1);
    }

    // The file menu, the keys and the compare view reach the same marking.
    void menuKeysAndCompareViewMark() {
        qvxtest::TSandbox box;
        MakeFiles(box);
        TFormMain form;
        AddGroups(form);
        QStringList offered;
        form.ContextMenuHook = [&offered](const QStringList& entries) {
            offered = entries;
            return QStringLiteral("Not a duplicate of d.jpg");
        };
        form.ListViewMatchesContextMenu(Row(form, Path("c.jpg")), {});
        QVERIFY(offered.contains(QStringLiteral("Not duplicates")));
        QVERIFY(!offered.contains(QStringLiteral("Forget this decision")));
        QCOMPARE(Screen(form), (TScreen{{"a.jpg", "b.jpg", "c.jpg"}, {"x.jpg", "y.jpg"}}));

        // d.jpg left the list with its decision; c.jpg now offers to forget it.
        form.ContextMenuHook = [&offered](const QStringList& entries) {
            offered = entries;
            return QStringLiteral("Forget this decision");
        };
        form.ListViewMatchesContextMenu(Row(form, Path("c.jpg")), {});
        QVERIFY(offered.contains(QStringLiteral("Forget this decision")));
        QCOMPARE(form.Decisions()->Count(), 0);

        // Shift+X on the list: the current tile's group.
        form.ListViewMatches->setCurrentIndex(
            form.ListViewMatches->MatchesModel()->index(Row(form, Path("x.jpg"))));
        QTest::keyClick(form.ListViewMatches, Qt::Key_X, Qt::ShiftModifier);
        QCOMPARE(Screen(form), (TScreen{{"a.jpg", "b.jpg", "c.jpg"}}));

        // X in the compare view: the pair on screen.
        QVERIFY(form.OpenCompare(Row(form, Path("a.jpg")), Row(form, Path("b.jpg"))));
        QTest::keyClick(form.CompareView, Qt::Key_X);
        QCOMPARE(Screen(form), (TScreen{{"b.jpg", "c.jpg"}}));
        QCOMPARE(form.Decisions()->Count(), 2);
        form.CompareView->close();
    }

    // The next search of the folder leaves the marked pairs out and says how many.
    void searchAppliesStoredDecisions() {
        qvxtest::TSandbox box;
        const std::string root = box.dir->filePath(QStringLiteral("burst")).toStdString();
        std::filesystem::create_directories(root);
        for (const char* name : {"s1.png", "s2.bmp", "s3.jpg"}) {
            const std::string path = root + "/" + name;
            const char* format = name[3] == 'p' ? "PNG" : name[3] == 'b' ? "BMP" : "JPG";
            QVERIFY(qvxtest::SaveImage(qvxtest::BlockPicture(7), path, format, 95));
        }
        TFormMain form;
        QStringList statuses;
        form.StatusTextHook = [&statuses](const QString& text) { statuses.append(text); };
        const auto search = [&] {
            form.FormSelectLocation->RadioButtonFolder->setChecked(true);
            form.FormSelectLocation->EditFolder->setText(QString::fromStdString(root));
            QTimer::singleShot(0, form.FormSelectLocation,
                               [&form] { form.FormSelectLocation->accept(); });
            form.ToolButtonFindClick();
        };
        search();
        QCOMPARE(Screen(form).size(), size_t{1});
        QCOMPARE(Screen(form)[0].size(), size_t{3});
        QVERIFY(form.MarkGroupNotDuplicates(0));
        QVERIFY(Screen(form).empty());
        search();
        QVERIFY(Screen(form).empty());
        QVERIFY(statuses.last().endsWith(QStringLiteral(" 3 pairs hidden by earlier decisions.")));
    }

    void settingsCountClearExportAndImport() {
        qvxtest::TSandbox box;
        MakeFiles(box);
        TFormMain form;
        AddGroups(form);
        QVERIFY(form.MarkGroupNotDuplicates(0)); // six pairs of four pictures
        qvx::TFormSettings& settings = *form.FormSettings;
        settings.ShowDecisionCount();
        auto* label = settings.findChild<QLabel*>(QStringLiteral("LabelDecisions"));
        QCOMPARE(label->text(), QStringLiteral("6 decisions stored"));

        const QString exported = box.dir->filePath(QStringLiteral("decisions.json"));
        settings.DecisionsFileHook = [&exported](bool) { return exported; };
        settings.ButtonExportDecisionsClick();
        QVERIFY(QFileInfo::exists(exported));

        box.answer = QMessageBox::No;
        settings.ButtonClearDecisionsClick();
        QCOMPARE(label->text(), QStringLiteral("6 decisions stored"));
        box.answer = QMessageBox::Yes;
        settings.ButtonClearDecisionsClick();
        QCOMPARE(label->text(), QStringLiteral("0 decisions stored"));

        settings.ButtonImportDecisionsClick();
        QCOMPARE(label->text(), QStringLiteral("6 decisions stored"));

        // A file that is not an export is refused with the reason; nothing changes.
        const QString foreign = box.dir->filePath(QStringLiteral("foreign.json"));
        qvxtest::WriteBytes(foreign.toStdString(), R"({"format":"something else"})");
        settings.DecisionsFileHook = [&foreign](bool) { return foreign; };
        box.messages.clear();
        settings.ButtonImportDecisionsClick();
        QCOMPARE(box.messages.size(), 1);
        QVERIFY(box.messages.front().contains(QStringLiteral("not a Quorvex decisions export")));
        QCOMPARE(label->text(), QStringLiteral("6 decisions stored"));
    }
};

QTEST_MAIN(TestDecisions)
#include "tst_decisions.moc"

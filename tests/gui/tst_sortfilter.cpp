// Working through the results: the facts and the score on each tile, the order and filter bar,
// the selection's figures and commands, and keep-the-best rule sets from the selection dialog.

#include "guitesthelpers.h"
#include "searchfixtures.h"

#include "app/widgets/formmain.h"
#include "platform/bytesize.h"
#include "results/widgets/formselectbycriteria.h"
#include "results/widgets/listviewmatches.h"
#include "results/widgets/matchesmodel.h"
#include "results/widgets/sortfilter.h"
#include "results/widgets/sortfilterbar.h"
#include "settings/widgets/formsettings.h"
#include "settings/widgets/referencefolders.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <filesystem>

using namespace qvx;

namespace {

std::string Write(const std::string& path, int bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    qvxtest::WriteBytes(path, QByteArray(bytes, 'x'));
    return path;
}

TMatch Member(const std::string& path, int width, int height, int32_t differing,
              bool identical = false) {
    TMatch member{path, {width, height}};
    member.Differing = differing;
    member.IdenticalFile = identical;
    return member;
}

std::vector<std::string> SelectedFiles(const TListViewMatches& list) {
    std::vector<std::string> files;
    for (const int row : list.SelectedRows())
        files.push_back(list.MatchesModel()->FileData(row).FileName);
    return files;
}

QByteArray ReadAll(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestSortFilter : public QObject {
    Q_OBJECT
    std::unique_ptr<qvxtest::TSandbox> fBox;
    std::string fRoot;

    // Four groups (scores against 562 allowed positions):
    //  0: /a/x/IMG.jpg 3000 B, /b/x/IMG.jpg 1000 B        weakest 281 = 50 %, wins 1000 B
    //  1: /a/one.png 2048 B, /a/two.png 2048 B (identical)  0 %, one folder, wins 2048 B
    //  2: /c/p.jpg 100 B, /d/q.jpg 5000 B, /d/r.jpg 10 B    weakest 562 = 100 %, wins 110 B
    //  3: /e/s.jpg 400 B, /e/t.jpg 300 B                    weakest 28 = 5 %, one folder
    std::vector<TMatchGroup> Fixture() {
        const std::string r = fRoot;
        return {
            {Member(Write(r + "/a/x/IMG.jpg", 3000), 800, 600, 100),
             Member(Write(r + "/b/x/IMG.jpg", 1000), 400, 300, 281)},
            {Member(Write(r + "/a/one.png", 2048), 64, 64, 0, true),
             Member(Write(r + "/a/two.png", 2048), 64, 64, 0, true)},
            {Member(Write(r + "/c/p.jpg", 100), 10, 10, 50),
             Member(Write(r + "/d/q.jpg", 5000), 10, 10, 562),
             Member(Write(r + "/d/r.jpg", 10), 10, 10, 50)},
            {Member(Write(r + "/e/s.jpg", 400), 20, 20, 28),
             Member(Write(r + "/e/t.jpg", 300), 20, 20, 10)},
        };
    }
    void Fill(TFormMain& form) {
        // The fixture files are no pictures: thumbnails would set their sizes to 0.
        form.ListViewMatches->SetThumbnailsEnabled(false);
        for (const TMatchGroup& group : Fixture())
            form.ListViewMatches->AddMatchGroupToList(group);
        QVERIFY(form.ListViewMatches->MatchesModel()->SettleFileFacts());
        QCoreApplication::processEvents();
    }
    std::string Xml(TFormMain& form) {
        const std::string path = fRoot + "/results.xml";
        form.SaveResultsAsXMLFile(path);
        return ReadAll(path).toStdString();
    }

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void init() {
        fBox = std::make_unique<qvxtest::TSandbox>();
        fRoot = QFile::encodeName(fBox->dir->path()).toStdString() + "/p";
    }
    void cleanup() { fBox.reset(); }

    // Under each name the dimensions and the file size, the folder as far as it tells
    // same-named members apart, the score at the foot of the thumbnail; the date in the tooltip.
    void tileFactsAndScore() {
        TListViewMatches list;
        list.SetThumbnailsEnabled(false);
        for (const TMatchGroup& group : Fixture())
            list.AddMatchGroupToList(group);
        TMatchesModel* model = list.MatchesModel();
        model->SetAllowedPositions(562);
        QVERIFY(model->SettleFileFacts());
        const auto text = [model](int row, int role) {
            return model->index(row).data(role).toString();
        };
        QCOMPARE(text(0, TMatchesModel::FactsRole), QStringLiteral("800x600 \u00b7 2.93 KB"));
        QCOMPARE(text(1, TMatchesModel::FactsRole), QStringLiteral("400x300 \u00b7 1000 Byte"));
        QCOMPARE(text(0, TMatchesModel::FolderHintRole), QStringLiteral("\u2026/a/x/"));
        QCOMPARE(text(1, TMatchesModel::FolderHintRole), QStringLiteral("\u2026/b/x/"));
        QCOMPARE(text(2, TMatchesModel::FolderHintRole), QStringLiteral("\u2026/a/"));
        QCOMPARE(text(0, Qt::DisplayRole), QStringLiteral("IMG.jpg")); // the caption stays
        const QStringList scores = {
            QStringLiteral("18 %"),           QStringLiteral("50 %"),
            QStringLiteral("identical file"), QStringLiteral("identical file"),
            QStringLiteral("8.9 %"),          QStringLiteral("100 %")};
        for (int row = 0; row < scores.size(); ++row)
            QCOMPARE(text(row, TMatchesModel::ScoreRole), scores[row]);
        QVERIFY(text(0, Qt::ToolTipRole).contains(QStringLiteral("\nModified: ")));
        QCOMPARE(TMatchesModel::ScoreText(-1, 562, false), QString());
        QCOMPARE(TMatchesModel::ScoreText(0, 0, false), QStringLiteral("0 %"));
        QCOMPARE(model->GroupDiffering(2), 562);

        // A rename that ends a name clash gives both their short folder back; removal and undo
        // keep the facts.
        QVERIFY(model->RenameTile(1, fRoot + "/b/x/other.jpg"));
        QCOMPARE(text(0, TMatchesModel::FolderHintRole), QStringLiteral("\u2026/x/"));
        const TMatchesModel::TRemovedTile removed = model->TileAt(5);
        QVERIFY(list.RemoveTile(5));
        QVERIFY(model->RestoreTile(removed));
        QCOMPARE(text(5, TMatchesModel::ScoreRole), QStringLiteral("100 %"));
        QCOMPARE(model->Facts(5).Size, 5000);

        // The tile grew by the two lines, and the layout follows it.
        const QFontMetrics metrics(list.font());
        QCOMPARE(TMatchTileDelegate::TileSize(metrics).height(),
                 2 * TMatchTileDelegate::Padding + 120 + 4 + 3 * metrics.height());
        list.resize(800, 600);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QCOMPARE(list.visualRect(model->index(0)).size(), TMatchTileDelegate::TileSize(metrics));
    }

    // Each filter and sort on the fixture: which groups show, in which order.
    void ordersAndFiltersTable() {
        TListViewMatches list;
        list.SetThumbnailsEnabled(false);
        for (const TMatchGroup& group : Fixture())
            list.AddMatchGroupToList(group);
        list.MatchesModel()->SetAllowedPositions(562);
        QVERIFY(list.MatchesModel()->SettleFileFacts());
        const auto view = [](auto change) {
            TGroupView v;
            change(v);
            return v;
        };
        const struct {
            const char* name;
            TGroupView view;
            std::vector<int> shown; ///< group identifiers in screen order
        } cases[] = {
            {"none", TGroupView(), {0, 1, 2, 3}},
            {"score", view([](TGroupView& v) { v.Sort = TGroupSort::Score; }), {1, 3, 0, 2}},
            {"score reversed",
             view([](TGroupView& v) {
                 v.Sort = TGroupSort::Score;
                 v.Reversed = true;
             }),
             {2, 0, 3, 1}},
            {"space won", view([](TGroupView& v) { v.Sort = TGroupSort::SpaceWon; }), {1, 0, 3, 2}},
            {"group size", view([](TGroupView& v) { v.Sort = TGroupSort::Size; }), {2, 0, 1, 3}},
            // "/p/a" sorts before "/p/a/x".
            {"folder", view([](TGroupView& v) { v.Sort = TGroupSort::Folder; }), {1, 0, 2, 3}},
            {"position reversed", view([](TGroupView& v) { v.Reversed = true; }), {3, 2, 1, 0}},
            {"identical", view([](TGroupView& v) { v.IdenticalOnly = true; }), {1}},
            {"score 4 to 50",
             view([](TGroupView& v) {
                 v.MinScore = 4;
                 v.MaxScore = 50;
             }),
             {0, 3}},
            {"different folders",
             view([](TGroupView& v) { v.Folders = TFolderFilter::DifferentFolders; }),
             {0, 2}},
            {"one folder",
             view([](TGroupView& v) { v.Folders = TFolderFilter::OneFolder; }),
             {1, 3}},
            {"three or more", view([](TGroupView& v) { v.MinGroupSize = 3; }), {2}},
            {"path text, case ignored",
             view([](TGroupView& v) { v.PathText = QStringLiteral("/D/Q"); }),
             {2}},
            {"sorted and filtered",
             view([](TGroupView& v) {
                 v.Sort = TGroupSort::Score;
                 v.Folders = TFolderFilter::OneFolder;
             }),
             {1, 3}},
        };
        for (const auto& c : cases) {
            list.SetGroupView(c.view);
            std::vector<int> shown;
            for (const int g : list.GroupOrder())
                if (list.GroupShown(g))
                    shown.push_back(g);
            QVERIFY2(shown == c.shown, c.name);
            const TGroupViewStats stats = list.ViewStats();
            QCOMPARE(stats.ShownGroups, static_cast<int>(c.shown.size()));
            QCOMPARE(stats.HiddenGroups, 4 - static_cast<int>(c.shown.size()));
        }
    }

    // The bar above the window's list: sort by score, identical files only, a path text; the
    // headers keep their numbers, the XML its order, and the choice is remembered.
    void barInTheWindow() {
        std::string plainXml;
        {
            TFormMain form;
            form.resize(1100, 800);
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            Fill(form);
            TListViewMatches* list = form.ListViewMatches;
            TSortFilterBar* bar = form.SortFilterBar;
            plainXml = Xml(form);
            std::vector<QRect> plainRects;
            for (int row = 0; row < list->ItemCount(); ++row)
                plainRects.push_back(list->visualRect(list->MatchesModel()->index(row)));

            bar->ComboSort->setCurrentIndex(static_cast<int>(TGroupSort::Score));
            QCOMPARE(list->GroupOrder(), (std::vector<int>{1, 3, 0, 2}));
            // Group 2 ("Match 2") now heads the list, with its number.
            QVERIFY(list->GroupHeaderRect(1).top() < list->GroupHeaderRect(3).top());
            QVERIFY(list->GroupHeaderRect(3).top() < list->GroupHeaderRect(0).top());
            QCOMPARE(list->GroupHeaderText(1), QStringLiteral("Match 2"));
            QCOMPARE(Xml(form), plainXml);
            // Arrow keys follow the screen: from the last tile of Match 2 to Match 4's first.
            list->setFocus();
            list->setCurrentIndex(list->MatchesModel()->index(3));
            QTest::keyClick(list, Qt::Key_Right);
            QCOMPARE(list->currentIndex().row(), 7);

            bar->CheckIdentical->setChecked(true);
            QVERIFY(list->GroupShown(1));
            QVERIFY(!list->GroupShown(0) && !list->GroupShown(2) && !list->GroupShown(3));
            QApplication::processEvents();
            QCOMPARE(bar->LabelStats->text(),
                     QStringLiteral("1 group shown \u00b7 they could win 2.00 KB \u00b7 the filter "
                                    "hides 3 groups (7 pictures)"));
            QCOMPARE(Xml(form), plainXml);

            bar->CheckIdentical->setChecked(false);
            // A selected tile the filter then hides leaves the selection.
            list->selectionModel()->select(list->MatchesModel()->index(0),
                                           QItemSelectionModel::Select);
            bar->EditPath->setText(QStringLiteral("/e/"));
            QTRY_VERIFY(!list->GroupShown(0));
            QVERIFY(list->GroupShown(3));
            QVERIFY(list->SelectedRows().empty());
            QCOMPARE(Xml(form), plainXml);
            form.SaveSettings();

            // Back to nothing chosen: exactly the list of before.
            bar->ButtonReset->click();
            QCOMPARE(list->GroupView(), TGroupView());
            for (int row = 0; row < list->ItemCount(); ++row)
                QCOMPARE(list->visualRect(list->MatchesModel()->index(row)),
                         plainRects[static_cast<size_t>(row)]);
            QCOMPARE(Xml(form), plainXml);
        }
        TFormMain again;
        again.LoadSettings();
        QCOMPARE(again.SortFilterBar->View().Sort, TGroupSort::Score);
        QCOMPARE(again.SortFilterBar->View().PathText, QStringLiteral("/e/"));
        QCOMPARE(again.ListViewMatches->GroupView(), again.SortFilterBar->View());
    }

    // "12 selected, 84.2 MB"; Select none, Invert selection (shown tiles only) and Escape.
    void selectionFiguresAndCommands() {
        TFormMain form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        Fill(form);
        TListViewMatches* list = form.ListViewMatches;
        QItemSelectionModel* selection = list->selectionModel();
        QCOMPARE(form.LabelSelection->text(), QString());
        selection->select(list->MatchesModel()->index(0), QItemSelectionModel::Select);
        selection->select(list->MatchesModel()->index(4), QItemSelectionModel::Select);
        QTRY_COMPARE(form.LabelSelection->text(), QStringLiteral("2 selected, 3.0 KB"));
        // The picture information names the score of the tile it shows.
        QCOMPARE(form.LabelScoreValue->text(), QStringLiteral("8.9 %"));

        form.InvertSelection1->trigger();
        QCOMPARE(list->SelectedRows(), (std::vector<int>{1, 2, 3, 5, 6, 7, 8}));
        QTRY_COMPARE(form.LabelSelection->text(), QStringLiteral("7 selected, 10.6 KB"));
        form.SelectNone1->trigger();
        QVERIFY(list->SelectedRows().empty());
        QTRY_COMPARE(form.LabelSelection->text(), QString());

        // With a filter, invert and Ctrl+A only reach what is shown.
        TGroupView identical;
        identical.IdenticalOnly = true;
        list->SetGroupView(identical);
        form.InvertSelection1->trigger();
        QCOMPARE(list->SelectedRows(), (std::vector<int>{2, 3}));
        list->SetGroupView(TGroupView());
        list->setFocus();
        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(list->SelectedRows().size(), size_t(9));
        QTest::keyClick(list, Qt::Key_Escape);
        QVERIFY(list->SelectedRows().empty());
    }

    // A rule list built in the dialog, saved under a name, read back by a new dialog and
    // applied through the window; a group whose reference picture loses is flagged.
    void ruleSetSavedReloadedAndApplied() {
        {
            TFormSelectByCrieria dialog;
            QVERIFY(dialog.RadioButtonSmallerFileSize->isChecked()); // the five stay first
            dialog.ComboCriterion->setCurrentIndex(static_cast<int>(TKeepCriterion::Dimensions));
            dialog.ButtonAddRule->click();
            dialog.ComboCriterion->setCurrentIndex(static_cast<int>(TKeepCriterion::Folder));
            dialog.ButtonAddRule->click(); // no folder given: refused
            QCOMPARE(dialog.ListRules->count(), 1);
            QVERIFY(!dialog.LabelRuleMessage->text().isEmpty());
            QVERIFY(!dialog.AddRule(QStringLiteral("biggest")));
            QVERIFY(dialog.AddRule(QStringLiteral("filesize")));
            QVERIFY(dialog.UsesKeepRules());
            dialog.EditRuleSetName->setText(QStringLiteral("Largest first"));
            dialog.ButtonSaveRuleSet->click();
            QCOMPARE(dialog.ComboRuleSets->currentText(), QStringLiteral("Largest first"));
        }
        TFormMain form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Group 1's reference member is not the one "dimensions" keeps: flagged.
        form.ListViewMatches->MatchesModel()->SetReferenceFolders({fRoot + "/b"});
        Fill(form);
        bool applied = false;
        QTimer::singleShot(0, &form, [&] {
            auto* dialog = qobject_cast<TFormSelectByCrieria*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QCOMPARE(dialog->RuleSets().size(), size_t(1));
            dialog->ComboRuleSets->setCurrentIndex(0);
            emit dialog->ComboRuleSets->textActivated(QStringLiteral("Largest first"));
            QCOMPARE(dialog->RulesText(), QStringLiteral("dimensions,filesize"));
            QVERIFY(dialog->UsesKeepRules());
            applied = true;
            dialog->Button1->click();
        });
        form.ToolButton3Click();
        QVERIFY(applied);
        // Group 1: the larger picture is kept, the reference one never selected; 2: a tie in
        // both, the first stays; 3: same dimensions, the largest file stays; 4 likewise.
        const std::string r = fRoot;
        QCOMPARE(SelectedFiles(*form.ListViewMatches),
                 (std::vector<std::string>{r + "/a/two.png", r + "/c/p.jpg", r + "/d/r.jpg",
                                           r + "/e/t.jpg"}));
        QVERIFY(form.ListViewMatches->MatchesModel()->GroupFlagged(0));
        QVERIFY(form.ListViewMatches->GroupHeaderText(0).startsWith(
            QStringLiteral("Match 1 \u2014 look")));
        QCOMPARE(form.ListViewMatches->MatchesModel()->FlaggedGroupCount(), 1);
    }
};

QTEST_MAIN(TestSortFilter)
#include "tst_sortfilter.moc"

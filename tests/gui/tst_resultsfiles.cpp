// Results saved and opened again through the main window: a real search saved, files gone and
// changed since, the reopened list with its selection, scores, pairs and working actions; files
// that cannot be opened leave the list alone; the menu entries and the command line.

#include "searchfixtures.h"

#include "app/widgets/formmain.h"
#include "discovery/widgets/formselectlocation.h"
#include "platform/files.h"
#include "results/widgets/listviewmatches.h"
#include "results/widgets/matchesmodel.h"
#include "widgets/messagebox.h"

#include <QAction>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

using qvx::TFormMain;

namespace {

// Saves results from the main window and opens them in fresh windows. Groups, selection, scores,
// pairs, allowed positions and status texts are compared before and after. Search runs a real
// folder search on the test root by queuing the accept of the location dialog before the find
// handler waits in it. The fixture redirects HOME and the XDG data and cache folders into a
// temporary home and records messages through a hook answered with fAnswer; each test gets a
// numbered root. This helper leaves out groups with fewer than two tiles, so comparisons see only
// groups that still hold a match.
std::vector<std::vector<std::string>> ListedGroups(const TFormMain& form) {
    std::vector<std::vector<std::string>> groups;
    for (const auto& tiles : form.ListViewMatches->Groups()) {
        if (tiles.size() < 2)
            continue;
        std::vector<std::string>& names = groups.emplace_back();
        for (const qvx::TFileData& tile : tiles)
            names.push_back(tile.FileName);
    }
    return groups;
}

// Replaces the selection with the given files, failing the test when a file is not listed.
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

// Reads the selected rows back as file names in SelectedRows order.
std::vector<std::string> SelectedFiles(const TFormMain& form) {
    std::vector<std::string> files;
    for (int row : form.ListViewMatches->SelectedRows())
        files.push_back(form.ListViewMatches->MatchesModel()->FileData(row).FileName);
    return files;
}

// Pairs of a group as unordered name pairs with how they matched.
std::set<std::tuple<std::string, std::string, uint8_t, int32_t>> PairSet(const TFormMain& form,
                                                                         int group) {
    std::set<std::tuple<std::string, std::string, uint8_t, int32_t>> pairs;
    for (const qvx::TMatchItem& pair : form.ListViewMatches->MatchesModel()->GroupPairs(group)) {
        // minmax orders the two names so a pair compares equal whichever file came first; Via and
        // Differing stay in the tuple, so a changed match is still noticed.
        const auto [a, b] = std::minmax(pair.FileName1, pair.FileName2);
        pairs.insert({a, b, pair.Via, pair.Differing});
    }
    return pairs;
}

int GroupOf(const TFormMain& form, const std::string& file) {
    const qvx::TMatchesModel* model = form.ListViewMatches->MatchesModel();
    // The group index of the file's listed row.
    return model->GroupOfRow(model->FileListedIndex(file));
}

std::set<std::string> SelectedSet(const TFormMain& form) {
    const std::vector<std::string> files = SelectedFiles(form);
    // A set, so the order in which rows come back does not matter.
    return {files.begin(), files.end()};
}

QString ScoreText(const TFormMain& form, const std::string& file) {
    const qvx::TMatchesModel* model = form.ListViewMatches->MatchesModel();
    // The model's text for ScoreRole at the file's row.
    return model->data(model->index(model->FileListedIndex(file)), qvx::TMatchesModel::ScoreRole)
        .toString();
}

// Written again with the same bytes a little later: same size, another last write.
void Rewrite(const std::string& path) {
    const QByteArray bytes = qvxtest::ReadBytes(path);
    qvxtest::WriteBytes(path, bytes);
    struct stat info {};
    QCOMPARE(::stat(path.c_str(), &info), 0);
    // Access time is kept and the modification time is set 90 seconds past the old one, so the
    // size matches but the time differs even when the rewrite lands in the same second.
    const struct timespec times[2] = {info.st_atim,
                                      {info.st_mtim.tv_sec + 90, info.st_mtim.tv_nsec}};
    QCOMPARE(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

} // namespace

class TestResultsFiles : public QObject {
    Q_OBJECT
    // The trash reads the data folder once per process: one private home for every test.
    QTemporaryDir fHome;
    QStringList fMessages;
    QMessageBox::StandardButton fAnswer = QMessageBox::Yes;
    std::string fRoot;

    // A method so the hook can be installed again after an unattended run has replaced it.
    void InstallHook() {
        qvx::SetMessageHook(
            [this](qvx::TMessageKind, const QString& text, QMessageBox::StandardButtons) {
                fMessages.append(text);
                return fAnswer;
            });
    }
    std::string At(const std::string& name) const { return fRoot + "/" + name; }
    void Picture(const std::string& name, unsigned seed) const {
        // Pictures that share a seed are expected to fall into one group, giving three groups for
        // seeds 7, 8 and 9.
        QVERIFY(qvxtest::SaveImage(qvxtest::BlockPicture(seed), At(name), "PNG"));
    }
    void Search(TFormMain& form) const {
        form.FormSelectLocation->RadioButtonFolder->setChecked(true);
        form.FormSelectLocation->EditFolder->setText(QString::fromStdString(fRoot));
        // The location dialog is modal, so its accept is queued and runs once ToolButtonFindClick
        // waits in it.
        QTimer::singleShot(0, form.FormSelectLocation,
                           [&form] { form.FormSelectLocation->accept(); });
        form.ToolButtonFindClick();
    }
    // Two groups of two, not searched: a list to leave alone.
    void FillList(TFormMain& form) const {
        // The files are written so the listed paths exist when saved or opened.
        for (const char* name : {"k1", "k2", "m1", "m2"})
            qvxtest::WriteBytes(At(name), name);
        form.ListViewMatches->AddMatchGroupToList({{At("k1"), {4, 3}}, {At("k2"), {4, 3}}});
        form.ListViewMatches->AddMatchGroupToList({{At("m1"), {4, 3}}, {At("m2"), {4, 3}}});
    }

private slots:
    void initTestCase() {
        qputenv("HOME", QFile::encodeName(fHome.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(fHome.path() + QStringLiteral("/data")));
        // The cache is also kept under the temporary home.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(fHome.path() + QStringLiteral("/cache")));
        InstallHook();
    }
    void init() {
        fMessages.clear();
        fAnswer = QMessageBox::Yes;
        static int round = 0;
        fRoot = QFile::encodeName(fHome.path()).toStdString() + "/r" + std::to_string(++round);
        std::filesystem::create_directories(fRoot);
    }
    // Removes the hook, whose lambda captures this fixture.
    void cleanupTestCase() { qvx::SetMessageHook({}); }

    // A search saved today opens tomorrow with its selection, after one picture went away and
    // another was written again: their groups lose them, a group left with one picture leaves,
    // and the rest is as the search left it, actions included.
    void savedSearchReopensTheNextDay() {
        Picture("x.png", 7);
        Picture("y.png", 7);
        Picture("z.png", 7);
        Picture("p.png", 8);
        Picture("q.png", 8);
        Picture("s.png", 9);
        Picture("t.png", 9);
        const std::string json = At("saved/r.json");
        std::filesystem::create_directories(At("saved"));
        std::vector<std::vector<std::string>> before;
        std::set<std::tuple<std::string, std::string, uint8_t, int32_t>> pairsXY, pairsST;
        QString scoreX;
        int32_t allowed = 0;
        {
            TFormMain today;
            Search(today);
            before = ListedGroups(today);
            QCOMPARE(before.size(), size_t(3));
            SelectFiles(today, {At("y.png"), At("q.png"), At("t.png")});
            QString error;
            QVERIFY2(today.SaveResultsJson(json, &error), qPrintable(error));
            // The pairs of x's group without z, since z will be deleted and its pairs dropped.
            for (const auto& pair : PairSet(today, GroupOf(today, At("x.png"))))
                if (std::get<0>(pair) != At("z.png") && std::get<1>(pair) != At("z.png"))
                    pairsXY.insert(pair);
            pairsST = PairSet(today, GroupOf(today, At("s.png")));
            QVERIFY(!pairsXY.empty());
            scoreX = ScoreText(today, At("x.png"));
            allowed = today.ListViewMatches->MatchesModel()->AllowedPositions();
        }
        std::filesystem::remove(At("z.png"));
        // q's group holds only p and q, so dropping the changed q leaves p alone and the whole
        // group goes.
        Rewrite(At("q.png"));

        TFormMain tomorrow;
        QVERIFY(tomorrow.OpenResultsFile(json));
        QCOMPARE(fMessages, QStringList());
        // Expected: z removed from its group, and every group that held q left out.
        std::vector<std::vector<std::string>> expected;
        for (std::vector<std::string> group : before) {
            std::erase(group, At("z.png"));
            if (std::find(group.begin(), group.end(), At("q.png")) == group.end())
                expected.push_back(group);
        }
        QCOMPARE(ListedGroups(tomorrow), expected);
        // y and t stay selected; q's selection leaves with its group.
        QCOMPARE(SelectedSet(tomorrow), (std::set<std::string>{At("y.png"), At("t.png")}));
        // 2 groups kept; 2 files dropped: 1 gone (z) and 1 changed (q).
        const QString status =
            QStringLiteral("Opened 2 groups from r.json; 2 files dropped (1 gone, 1 changed).");
        QCOMPARE(tomorrow.LabelCurrentFileNameValue->text(), status);
        QCOMPARE(tomorrow.StatusPanels[0]->text(), status);
        // Four: x and y in the first group, s and t in the second.
        QCOMPARE(tomorrow.LabelSimilarPicturesFoundValue->text(), QStringLiteral("4"));
        // Headers are numbered again from 1 after the dropped group.
        QCOMPARE(tomorrow.ListViewMatches->GroupHeaderText(0), QStringLiteral("Match 1"));
        QCOMPARE(tomorrow.ListViewMatches->GroupHeaderText(1), QStringLiteral("Match 2"));
        QCOMPARE(tomorrow.ListViewMatches->MatchesModel()->AllowedPositions(), allowed);
        QCOMPARE(ScoreText(tomorrow, At("x.png")), scoreX);
        QCOMPARE(PairSet(tomorrow, GroupOf(tomorrow, At("x.png"))), pairsXY);
        QCOMPARE(PairSet(tomorrow, GroupOf(tomorrow, At("s.png"))), pairsST);

        // The actions work on it as after a search: delete, then undo.
        SelectFiles(tomorrow, {At("y.png")});
        QVERIFY(tomorrow.ToolButtonDeleteClick());
        QVERIFY(!qvx::FileExists(At("y.png")));
        // x is alone after y goes, so only s and t count: 2.
        QCOMPARE(tomorrow.LabelSimilarPicturesFoundValue->text(), QStringLiteral("2"));
        QVERIFY(tomorrow.Undo1->isEnabled());
        tomorrow.Undo1Click();
        QVERIFY(qvx::FileExists(At("y.png")));
        QCOMPARE(ListedGroups(tomorrow), expected);
        QCOMPARE(tomorrow.LabelSimilarPicturesFoundValue->text(), QStringLiteral("4"));

        // Saved again, the reopened list reads back the same, selection included.
        SelectFiles(tomorrow, {At("s.png")});
        // A null error pointer is accepted.
        QVERIFY(tomorrow.SaveResultsJson(At("saved/again.json"), nullptr));
        TFormMain later;
        QVERIFY(later.OpenResultsFile(At("saved/again.json")));
        QCOMPARE(ListedGroups(later), expected);
        QCOMPARE(SelectedFiles(later), (std::vector<std::string>{At("s.png")}));
        QCOMPARE(later.ListViewMatches->MatchesModel()->AllowedPositions(), allowed);
        QCOMPARE(PairSet(later, GroupOf(later, At("x.png"))), pairsXY);
        // With nothing dropped the status has no dropped part.
        QCOMPARE(later.LabelCurrentFileNameValue->text(),
                 QStringLiteral("Opened 2 groups from again.json."));
    }

    // The XML export opens as well; a list that is not empty is cleared only on Yes.
    void xmlExportOpensAfterTheQuestion() {
        TFormMain form;
        FillList(form);
        for (const char* name : {"u1", "u2"})
            qvxtest::WriteBytes(At(name), name);
        TFormMain other;
        other.ListViewMatches->AddMatchGroupToList({{At("u1"), {8, 6}}, {At("u2"), {8, 6}}});
        // A second window writes the XML export of u1 and u2 at 8x6.
        other.SaveResultsAsXMLFile(At("u.xml"));
        const auto kept = ListedGroups(form);

        fAnswer = QMessageBox::Cancel;
        // Cancel keeps the list and the open returns false.
        QVERIFY(!form.OpenResultsFile(At("u.xml")));
        QCOMPARE(fMessages, QStringList{QStringLiteral(
                                "Match list is not empty.\nDo you want to clear the list?")});
        QCOMPARE(ListedGroups(form), kept);

        fAnswer = QMessageBox::Yes;
        QVERIFY(form.OpenResultsFile(At("u.xml")));
        QCOMPARE(ListedGroups(form), (std::vector<std::vector<std::string>>{{At("u1"), At("u2")}}));
        // The picture size comes back from the XML: width 8.
        QCOMPARE(form.ListViewMatches->MatchesModel()->FileData(0).Width, 8);
        QCOMPARE(form.LabelCurrentFileNameValue->text(),
                 QStringLiteral("Opened 1 group from u.xml."));
    }

    // What cannot be opened says why, asks nothing and leaves list and selection as they were.
    void refusedFilesLeaveTheListAlone() {
        TFormMain form;
        FillList(form);
        SelectFiles(form, {At("m2")});
        QString error;
        QVERIFY(form.SaveResultsJson(At("good.json"), &error));
        const QByteArray good = qvxtest::ReadBytes(At("good.json"));
        QByteArray newer = good;
        // The saved text is expected to contain "\"version\": 1", which becomes 7 here.
        newer.replace("\"version\": 1", "\"version\": 7");
        const struct {
            const char* File;
            QByteArray Bytes;
            QString Says;
        } cases[] = {
            {"newer.json", newer,
             QStringLiteral("This file was written by a newer version of Quorvex")},
            {"cut.json", good.left(good.size() / 2), QStringLiteral("cut.json is damaged")},
            {"cut.xml", "<?xml version=\"1.0\"?>\n<XML>\n  <Duplicates>\n    <Match1>",
             QStringLiteral("cut.xml is damaged")},
            {"other.json", R"({"type": "FeatureCollection", "features": []})",
             QStringLiteral("other.json is not a Quorvex results file")},
            {"picture.png", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
             QStringLiteral("picture.png is not a Quorvex results file")},
        };
        const auto groups = ListedGroups(form);
        // Each refused file returns false, shows exactly one message containing the expected text,
        // and leaves groups and selection as they were.
        for (const auto& c : cases) {
            fMessages.clear();
            qvxtest::WriteBytes(At(c.File), c.Bytes);
            QVERIFY2(!form.OpenResultsFile(At(c.File)), c.File);
            QCOMPARE(fMessages.size(), 1);
            QVERIFY2(fMessages[0].contains(c.Says), qPrintable(fMessages[0]));
            QCOMPARE(ListedGroups(form), groups);
            QCOMPARE(SelectedFiles(form), std::vector<std::string>{At("m2")});
        }
        fMessages.clear();
        // A file that does not exist gives a read error and the list stays.
        QVERIFY(!form.OpenResultsFile(At("missing.json")));
        QVERIFY(fMessages.value(0).startsWith(QStringLiteral("Unable to read ")));
        QCOMPARE(ListedGroups(form), groups);
    }

    // The File menu entries: an empty list has nothing to save; the dialogs propose a results
    // file and what they name is written and opened.
    void menuEntriesSaveAndOpen() {
        TFormMain form;
        QCOMPARE(form.SaveResults1->text(), QStringLiteral("Save results..."));
        QCOMPARE(form.OpenResults1->text(), QStringLiteral("Open results..."));
        // With an empty list, saving shows a message and opens no dialog.
        form.SaveResults1->trigger();
        QCOMPARE(fMessages, QStringList{QStringLiteral("The match list is empty.")});

        FillList(form);
        const QString target = QFile::decodeName(At("menu.json").c_str());
        QString proposed;
        // The file dialog is modal, so the checks are queued before the trigger; the proposed name
        // is read, then the target is chosen and accepted.
        QTimer::singleShot(0, &form, [&] {
            auto* dialog = form.findChild<QFileDialog*>(QStringLiteral("SaveDialogResults"));
            QVERIFY(dialog);
            if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                proposed = name->text();
            dialog->selectFile(target);
            static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides it
        });
        form.SaveResults1->trigger();
        QCOMPARE(proposed, QStringLiteral("Quorvex Results.json"));
        QVERIFY(qvx::FileExists(At("menu.json")));
        QCOMPARE(form.StatusPanels[0]->text(), QStringLiteral("Results saved to menu.json."));

        TFormMain other;
        QTimer::singleShot(0, &other, [&] {
            auto* dialog = other.findChild<QFileDialog*>(QStringLiteral("OpenDialogResults"));
            QVERIFY(dialog);
            dialog->selectFile(target);
            static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides it
        });
        // The other window's open dialog is answered the same way, and its list must match the
        // saved one.
        other.OpenResults1->trigger();
        QCOMPARE(ListedGroups(other), ListedGroups(form));
    }

    // --open-results opens the file at start in place of a search and what follows works on
    // it; a file that cannot be opened ends an unattended run with status 1.
    void commandLineOpensResults() {
        TFormMain source;
        FillList(source);
        QVERIFY(source.SaveResultsJson(At("r.json"), nullptr));
        {
            TFormMain form;
            // After opening, --xml writes the export of the opened list and the run ends with
            // status 0.
            form.SetCommandLine({"--open-results", At("r.json"), "--xml", At("out.xml")});
            form.StartCommandLineMode();
            QCOMPARE(fMessages, QStringList());
            QCOMPARE(ListedGroups(form), ListedGroups(source));
            QCOMPARE(form.ExitCode(), 0);
            QVERIFY(qvxtest::ReadBytes(At("out.xml"))
                        .contains(QFile::encodeName(QString::fromStdString(At("k1")))));
        }
        // bad.json stops after its header fields and never closes.
        qvxtest::WriteBytes(At("bad.json"), "{\"format\": \"quorvex-results\", \"version\": 1,");
        {
            TFormMain form;
            // The option is written in capitals here; the run is expected to fail on bad.json with
            // status 1 and an empty list.
            form.SetCommandLine({"--OPEN-RESULTS", At("bad.json"), "--quit"});
            form.StartCommandLineMode();
            InstallHook(); // the unattended run sent its texts to standard error
            QCOMPARE(form.ExitCode(), 1);
            QCOMPARE(form.ListViewMatches->ItemCount(), 0);
        }
    }
};

// Qt Test runs the private slots in declaration order.
QTEST_MAIN(TestResultsFiles)
#include "tst_resultsfiles.moc"

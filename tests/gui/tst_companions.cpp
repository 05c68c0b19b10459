// Companion files in the window: trashed, moved, renamed and undone with their picture, counted
// in the questions, listed in the picture information, marked on the tile, and a trashed
// copy's sidecar ratings kept beside the kept picture.

#include "guitesthelpers.h"

#include "app/widgets/formmain.h"
#include "platform/files.h"
#include "platform/trash.h"
#include "results/widgets/listviewmatches.h"
#include "results/widgets/matchesmodel.h"
#include "settings/widgets/formsettings.h"
#include "widgets/messagebox.h"

#include <QAction>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <iterator>

using qvx::TFormMain;

namespace {

// Creates the parent folders first and returns the path, so a test can name and write a file in
// one line.
std::string Write(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Returns the text <missing> when the file cannot be opened, so a failed comparison names the
// absent file instead of showing an empty string.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// QVERIFY returns only from this helper, so when the file is not listed the test is marked failed
// but the caller still runs on.
void Select(TFormMain& form, const std::string& file) {
    form.ListViewMatches->clearSelection();
    const qvx::TMatchesModel* model = form.ListViewMatches->MatchesModel();
    const int row = model->FileListedIndex(file);
    QVERIFY(row >= 0);
    form.ListViewMatches->selectionModel()->select(model->index(row),
                                                   QItemSelectionModel::ClearAndSelect);
}

// The rating is stored as an attribute of the description; the merge test later looks for it
// written back as an element.
std::string Sidecar(const std::string& rating) {
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
           "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"" +
           rating + "\"/></rdf:RDF></x:xmpmeta>";
}

} // namespace

// The message hook and the data folder are set once for the whole case under fHome, while each
// slot gets a fresh numbered root inside it so its files never meet an earlier slot's.
class TestCompanions : public QObject {
    Q_OBJECT
    QTemporaryDir fHome; // GIO reads the data folder once per process
    QStringList fMessages;
    QMessageBox::StandardButton fAnswer = QMessageBox::Yes;
    std::string fRoot;

private slots:
    // Runs before the first window exists, since the data folder is read once per process; the
    // hook records every question's text and answers with fAnswer.
    void initTestCase() {
        qputenv("HOME", QFile::encodeName(fHome.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(fHome.path() + QStringLiteral("/data")));
        qvx::SetMessageHook(
            [this](qvx::TMessageKind, const QString& text, QMessageBox::StandardButtons) {
                fMessages.append(text);
                return fAnswer;
            });
    }
    // The counter lives across slots, giving roots r1, r2 and so on, and the answer is reset to
    // Yes before each slot.
    void init() {
        fMessages.clear();
        fAnswer = QMessageBox::Yes;
        static int round = 0;
        fRoot = QFile::encodeName(fHome.path()).toStdString() + "/r" + std::to_string(++round);
        std::filesystem::create_directories(fRoot);
    }

    // Trashing IMG.CR2 takes IMG.CR2.xmp along, after a question that counts it; Undo brings
    // both back. "No" leaves everything; a picture without companions is asked nothing.
    void trashAsksCountsAndUndoes() {
        TFormMain form;
        const std::string a = Write(fRoot + "/a/IMG.CR2", "a");
        const std::string b = Write(fRoot + "/b/IMG.CR2", "b");
        const std::string sidecar = Write(fRoot + "/b/IMG.CR2.xmp", "x");
        form.ListViewMatches->AddMatchGroupToList({{a, {8, 8}}, {b, {8, 8}}});

        Select(form, b);
        // With No the call still returns true, yet nothing leaves the disk.
        fAnswer = QMessageBox::No;
        QVERIFY(form.ToolButtonDeleteClick());
        QCOMPARE(fMessages,
                 QStringList{QStringLiteral("Move 1 picture and 1 companion file to the trash?")});
        QVERIFY(qvx::FileExists(b) && qvx::FileExists(sidecar));

        fAnswer = QMessageBox::Yes;
        QVERIFY(form.ToolButtonDeleteClick());
        QVERIFY(!qvx::FileExists(b) && !qvx::FileExists(sidecar));
        // The undo label counts pictures only; the sidecar goes back with its picture without
        // being counted.
        QCOMPARE(form.Undo1->text(), QStringLiteral("Undo delete of 1 picture(s)"));
        form.Undo1Click();
        QCOMPARE(Read(b), std::string("b"));
        QCOMPARE(Read(sidecar), std::string("x"));
        QCOMPARE(form.ListViewMatches->MatchesModel()->ItemCount(), 2);

        // Without companions: no question, as before.
        fMessages.clear();
        Select(form, a);
        QVERIFY(form.ToolButtonDeleteClick());
        QVERIFY(fMessages.isEmpty());
        // a is in its own folder with no sidecar, so it goes to the trash unasked.
        QVERIFY(!qvx::FileExists(a));

        // The setting off: the picture alone goes, unasked.
        form.FormSettings->CheckBoxCompanions->setChecked(false);
        Select(form, b);
        QVERIFY(form.ToolButtonDeleteClick());
        QVERIFY(fMessages.isEmpty());
        QVERIFY(!qvx::FileExists(b) && qvx::FileExists(sidecar));
    }

    // A move keeps the companions' names in step with the collision name; the file menu's
    // rename renames them too; each comes back with Undo.
    void moveAndRenameKeepNamesInStep() {
        TFormMain form;
        const std::string a = Write(fRoot + "/a/IMG.JPG", "a");
        const std::string b = Write(fRoot + "/b/IMG.JPG", "b");
        Write(fRoot + "/b/IMG.JPG.xmp", "x");
        Write(fRoot + "/b/IMG.MOV", "v");
        const std::string keep = fRoot + "/keep";
        Write(keep + "/IMG.MOV", "theirs"); // only the video's name is taken
        form.ListViewMatches->AddMatchGroupToList({{a, {8, 8}}, {b, {8, 8}}});

        Select(form, b);
        // Only IMG.MOV collides in keep, yet all three files take the (1) name, so the picture and
        // its companions keep one stem.
        QVERIFY(form.MoveSelectedFilesToFolder(keep));
        QCOMPARE(fMessages.size(), 1);
        QVERIFY(
            fMessages[0].startsWith(QStringLiteral("Move 1 picture and 2 companion files to ")));
        QCOMPARE(Read(keep + "/IMG (1).JPG"), std::string("b"));
        QCOMPARE(Read(keep + "/IMG (1).JPG.xmp"), std::string("x"));
        QCOMPARE(Read(keep + "/IMG (1).MOV"), std::string("v"));
        QCOMPARE(Read(keep + "/IMG.MOV"), std::string("theirs"));
        QCOMPARE(form.Undo1->text(), QStringLiteral("Undo move of 1 picture(s)"));
        // Undo brings the video back under its old name and removes the moved sidecar from keep.
        form.Undo1Click();
        QCOMPARE(Read(fRoot + "/b/IMG.MOV"), std::string("v"));
        QVERIFY(!qvx::FileExists(keep + "/IMG (1).JPG.xmp"));

        // The hooks stand in for the popup menu and the rename dialog: the menu answers with its
        // Rename entry, the dialog with the new name.
        form.ContextMenuHook = [](const QStringList&) { return QStringLiteral("Rename..."); };
        form.RenameHook = [](const QString&) { return QStringLiteral("trip.JPG"); };
        const qvx::TMatchesModel* model = form.ListViewMatches->MatchesModel();
        // Only the stem changes: IMG becomes trip, and the .xmp and .MOV files follow with their
        // own endings.
        form.ListViewMatchesContextMenu(model->FileListedIndex(b), QPoint());
        QCOMPARE(Read(fRoot + "/b/trip.JPG.xmp"), std::string("x"));
        QCOMPARE(Read(fRoot + "/b/trip.MOV"), std::string("v"));
        QVERIFY(model->FileListedIndex(fRoot + "/b/trip.JPG") >= 0);
        form.Undo1Click();
        QCOMPARE(Read(fRoot + "/b/IMG.JPG.xmp"), std::string("x"));
        QVERIFY(model->FileListedIndex(b) >= 0);
    }

    // The picture information lists the companions; the tile carries their count.
    void shownInInformationAndOnTheTile() {
        TFormMain form;
        const std::string a = Write(fRoot + "/a/IMG.HEIC", "a");
        const std::string b = Write(fRoot + "/b/IMG.HEIC", "b");
        Write(fRoot + "/b/IMG.MOV", "v");
        Write(fRoot + "/b/IMG.AAE", "e");
        form.ListViewMatches->AddMatchGroupToList({{a, {8, 8}}, {b, {8, 8}}});
        qvx::TMatchesModel* model = form.ListViewMatches->MatchesModel();
        // Companion counts are read from the model's roles, so they are settled before the checks
        // below.
        QVERIFY(model->SettleFileFacts());
        // b has IMG.MOV and IMG.AAE beside it, so its count is 2; a has none, so 0.
        QCOMPARE(model->index(model->FileListedIndex(b))
                     .data(qvx::TMatchesModel::CompanionsRole)
                     .toInt(),
                 2);
        QCOMPARE(model->index(model->FileListedIndex(a))
                     .data(qvx::TMatchesModel::CompanionsRole)
                     .toInt(),
                 0);
        Select(form, b);
        QVERIFY(form.LabelCompanionsValue->text().contains(QStringLiteral("IMG.MOV")));
        QVERIFY(form.LabelCompanionsValue->text().contains(QStringLiteral("IMG.AAE")));
        Select(form, a);
        // With no companions the label reads none rather than staying empty.
        QCOMPARE(form.LabelCompanionsValue->text(), QStringLiteral("none"));
    }

    // With the setting on, the copy's rating goes into the kept picture's new sidecar before the
    // copy is trashed, and Undo removes it again; a damaged sidecar is named, and "No" keeps
    // the copy.
    void keepsTheRatingsOfATrashedCopy() {
        TFormMain form;
        // The setting is on from the start, so the first delete merges b's rating before trashing
        // b.
        form.FormSettings->CheckBoxKeepSidecarEdits->setChecked(true);
        const std::string a = Write(fRoot + "/a/IMG.JPG", "a");
        const std::string b = Write(fRoot + "/b/IMG.JPG", "b");
        Write(fRoot + "/b/IMG.JPG.xmp", Sidecar("5"));
        form.ListViewMatches->AddMatchGroupToList({{a, {8, 8}}, {b, {8, 8}}});
        Select(form, b);
        QVERIFY(form.ToolButtonDeleteClick());
        QVERIFY(!qvx::FileExists(b));
        // The rating 5 from b's sidecar lands in a new sidecar beside a, written as an element
        // though b had it as an attribute, while a's own bytes stay unchanged.
        QVERIFY(QString::fromStdString(Read(fRoot + "/a/IMG.JPG.xmp"))
                    .contains(QStringLiteral("<xmp:Rating>5</xmp:Rating>")));
        QCOMPARE(Read(a), std::string("a"));
        form.Undo1Click();
        // One Undo both restores b and removes the sidecar that was created for a.
        QVERIFY(qvx::FileExists(b));
        QVERIFY(!qvx::FileExists(fRoot + "/a/IMG.JPG.xmp"));

        // A damaged sidecar cannot be merged, so the delete first asks a question that names the
        // file.
        Write(fRoot + "/b/IMG.JPG.xmp", "<x:xmpmeta><broken");
        form.FormSettings->CheckBoxCompanions->setChecked(false); // only the merge's question
        fMessages.clear();
        fAnswer = QMessageBox::No;
        Select(form, b);
        // No cancels the delete, so the call returns false and b stays in place.
        QVERIFY(!form.ToolButtonDeleteClick());
        QVERIFY(qvx::FileExists(b));
        QCOMPARE(fMessages.size(), 1);
        QVERIFY(fMessages[0].contains(QStringLiteral("b/IMG.JPG.xmp")));
        // Nothing was merged, so a still has no sidecar of its own.
        QVERIFY(!qvx::FileExists(fRoot + "/a/IMG.JPG.xmp"));
    }
};

QTEST_MAIN(TestCompanions)
#include "tst_companions.moc"

// The window checking new pictures against a collection: the settings dialog's list, the
// command line's --against, the reference mark and a selection that leaves the collection alone.

#include "guitesthelpers.h"
#include "searchfixtures.h"

#include "app/widgets/formmain.h"
#include "results/widgets/listviewmatches.h"
#include "results/widgets/matchesmodel.h"
#include "settings/settingsstore.h"
#include "settings/widgets/formsettings.h"
#include "settings/widgets/referencefolders.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

using qvx::TFormMain;

// Each slot makes its own TSandbox, so settings saved in one slot never reach the next; fRoot is
// set only by the slot that lays out pictures, and the helpers cut it plus one slash from file
// names to get paths relative to the tree.
class TestCollection : public QObject {
    Q_OBJECT

    std::string fRoot;

    // Two calls with the same seed give identical 64x48 pictures that the search must group, while
    // different seeds give pictures that stay apart.
    void Picture(const std::string& path, unsigned seed) {
        std::filesystem::create_directories(
            std::filesystem::path(fRoot + "/" + path).parent_path());
        QVERIFY(qvxtest::SaveImage(qvxtest::BlockPicture(seed, 64, 48), fRoot + "/" + path, "PNG"));
    }
    // Rows the model flags as reference are the collection's pictures in these tests.
    std::set<std::string> Marked(const TFormMain& form) const {
        std::set<std::string> marked;
        const qvx::TMatchesModel* model = form.ListViewMatches->MatchesModel();
        for (int row = 0; row < model->ItemCount(); ++row) {
            if (model->IsReference(row))
                marked.insert(model->FileData(row).FileName.substr(fRoot.size() + 1));
        }
        return marked;
    }
    std::set<std::string> Selected(const TFormMain& form) const {
        std::set<std::string> selected;
        for (int row : form.ListViewMatches->SelectedRows())
            selected.insert(form.ListViewMatches->MatchesModel()->FileData(row).FileName.substr(
                fRoot.size() + 1));
        return selected;
    }

private slots:
    // The list is kept in the settings file like the reference folders, under its own section.
    void settingsDialogKeepsTheFolders() {
        qvxtest::TSandbox sandbox;
        {
            TFormMain form;
            qvx::TReferenceFoldersBox* box = form.FormSettings->CollectionFolders;
            QCOMPARE(box->objectName(), QStringLiteral("GroupBoxCollectionFolders"));
            QCOMPARE(box->title(), QStringLiteral(" Collection folders: "));
            // The picker is replaced so Add takes a fixed folder without opening a dialog.
            box->PickFolder = [] { return QStringLiteral("/photos/library"); };
            box->ButtonAdd->click();
            box->ButtonAdd->click(); // once only
            // Saved while the form is alive, so the file read below holds the list.
            form.FormSettings->SaveSettings();
        }
        const qvx::TIniFile ini(qvx::SettingsFileName());
        QCOMPARE(qvx::ReadCollectionFolders(ini), QStringList{QStringLiteral("/photos/library")});
        // An empty reference list shows the folder was not also stored as a reference folder.
        QCOMPARE(qvx::ReadReferenceFolders(ini), QStringList());
        // A fresh window must load the list back from the settings file alone.
        TFormMain again;
        QCOMPARE(again.FormSettings->CollectionFolders->Folders(),
                 QStringList{QStringLiteral("/photos/library")});
    }

    // A search from the command line's --against: only pairs with a new picture, the
    // collection's pictures marked, and no criterion selects one of them.
    void searchAgainstACollectionLeavesItAlone() {
        qvxtest::TSandbox sandbox;
        // Built from encoded bytes so the prefix matches the byte-string file names the model
        // keeps.
        fRoot = QFile::encodeName(sandbox.dir->path()).toStdString() + "/tree";
        Picture("new/n1.png", 1);
        Picture("new/n1copy.png", 1);
        Picture("new/n2.png", 2);
        Picture("lib/c2.png", 2);
        Picture("lib/c3.png", 3);
        // c3 and its copy both lie in the collection, so they must form no group of their own.
        Picture("lib/c3copy.png", 3);
        // The collection copy is the larger file: a size criterion would pick the new one
        // anyway, Leave 1 would pick the collection's if it came second.
        TFormMain form;
        form.CommandLineFolder = fRoot + "/new";
        form.CommandLineAgainst = {fRoot + "/lib"};
        form.ToolButtonFindClick();
        std::set<std::set<std::string>> groups;
        for (const auto& group : form.ListViewMatches->Groups()) {
            std::set<std::string> names;
            for (const qvx::TFileData& tile : group)
                names.insert(tile.FileName.substr(fRoot.size() + 1));
            groups.insert(names);
        }
        // n1 pairs with its copy among the new pictures, n2 pairs with the collection's c2, and
        // the c3 pair is absent.
        QCOMPARE(groups, (std::set<std::set<std::string>>{{"new/n1.png", "new/n1copy.png"},
                                                          {"new/n2.png", "lib/c2.png"}}));
        // c2 is the only collection picture in any group, so it is the single marked tile.
        QCOMPARE(Marked(form), std::set<std::string>{"lib/c2.png"});
        // Selection is cleared before each criterion so picks from one run do not carry into the
        // next.
        for (const qvx::TSelectByCriteria criteria :
             {qvx::sbcLeave1, qvx::sbcFileSize, qvx::sbcFileTimeEarlier}) {
            form.ListViewMatches->clearSelection();
            form.SelectByCriteria(criteria);
            QVERIFY(!Selected(form).contains("lib/c2.png"));
        }
        form.ListViewMatches->clearSelection();
        form.SelectByCriteria(qvx::sbcLeave1);
        // Leave 1 still selects the new member of the mixed group, so c2 being left alone is not
        // just an empty selection.
        QVERIFY(Selected(form).contains("new/n2.png"));
        // The saved results say which pictures are the collection's.
        const std::string saved = fRoot + "/r.json";
        QVERIFY(form.SaveResultsJson(saved, nullptr));
        QFile file(QString::fromStdString(saved));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
        // Collects the relative paths of pictures whose collection flag is true; a picture without
        // the flag reads as false through toBool.
        const auto collectionOf = [this](const QJsonObject& results) {
            std::set<std::string> collection;
            for (const QJsonValue group : results[QStringLiteral("groups")].toArray())
                for (const QJsonValue picture : group[QStringLiteral("pictures")].toArray())
                    if (picture[QStringLiteral("collection")].toBool())
                        collection.insert(
                            picture[QStringLiteral("path")].toString().toStdString().substr(
                                fRoot.size() + 1));
            return collection;
        };
        QCOMPARE(collectionOf(root), std::set<std::string>{"lib/c2.png"});
        // The --against folder is saved as the full path it was given.
        QCOMPARE(root[QStringLiteral("settings")][QStringLiteral("collectionFolders")].toArray(),
                 QJsonArray{QString::fromStdString(fRoot + "/lib")});

        // Reopened, the collection's pictures are still marked and left alone, and saving
        // again keeps the marks and the folders.
        TFormMain reopened;
        QVERIFY(reopened.OpenResultsFile(saved));
        QCOMPARE(Marked(reopened), std::set<std::string>{"lib/c2.png"});
        reopened.SelectByCriteria(qvx::sbcLeave1);
        QVERIFY(!Selected(reopened).contains("lib/c2.png"));
        QVERIFY(Selected(reopened).contains("new/n2.png"));
        // A new picture renamed stays new.
        qvx::TMatchesModel* model = reopened.ListViewMatches->MatchesModel();
        // Renaming n2 must not make it a collection picture: the mark follows the saved flag, not
        // the folder in the path.
        for (int row = 0; row < model->ItemCount(); ++row) {
            if (model->FileData(row).FileName == fRoot + "/new/n2.png")
                QVERIFY(model->RenameTile(row, fRoot + "/new/n2 renamed.png"));
        }
        QCOMPARE(Marked(reopened), std::set<std::string>{"lib/c2.png"});
        const std::string again = fRoot + "/again.json";
        QVERIFY(reopened.SaveResultsJson(again, nullptr));
        QFile againFile(QString::fromStdString(again));
        QVERIFY(againFile.open(QIODevice::ReadOnly));
        const QJsonObject againRoot = QJsonDocument::fromJson(againFile.readAll()).object();
        // Resaving the reopened results must give the same folder list as the first save.
        QCOMPARE(againRoot[QStringLiteral("settings")][QStringLiteral("collectionFolders")],
                 root[QStringLiteral("settings")][QStringLiteral("collectionFolders")]);
        QCOMPARE(collectionOf(againRoot), std::set<std::string>{"lib/c2.png"});

        // A missing collection folder starts no search.
        form.ListViewMatches->ClearMatches();
        form.CommandLineAgainst = {fRoot + "/gone"};
        form.ToolButtonFindClick();
        QVERIFY(!sandbox.messages.isEmpty());
        // The refusal comes as a message box, captured by the sandbox hook instead of shown.
        QVERIFY(sandbox.messages.last().startsWith(QStringLiteral("Collection folder not found")));
        QVERIFY(form.ListViewMatches->Groups().empty());
    }
};

QTEST_MAIN(TestCollection)
#include "tst_collection.moc"

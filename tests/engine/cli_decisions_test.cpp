// Stored decisions in unattended runs: quorvex-cli leaves decided pairs out and counts them,
// --ignore-decisions brings them back, decisions travel by export and import (a foreign file is
// refused and changes nothing), a damaged store is set aside, and the window's unattended run
// applies them too.

#include <gtest/gtest.h>

#include "compare/decisions.h"
#include "compare/matchscore.h"
#include "searchfixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <string>

namespace {

// Every test gets a fresh temporary tree. All child processes share its data folder, so decisions
// stored by one run are seen by the next.
class CliDecisions : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    std::string Root;

    // A burst of three near-copies (different bytes) and one other picture.
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Root = Dir.filePath(QStringLiteral("burst")).toStdString();
        QDir().mkpath(QString::fromStdString(Root));
        using qvxtest::BlockPicture;
        // Three near-copies with different bytes: PNG, BMP and JPEG at quality 95 of picture 4.
        // Picture 5 is the unrelated file.
        ASSERT_TRUE(qvxtest::SaveImage(BlockPicture(4), Root + "/s1.png", "PNG"));
        ASSERT_TRUE(qvxtest::SaveImage(BlockPicture(4), Root + "/s2.bmp", "BMP"));
        ASSERT_TRUE(qvxtest::SaveImage(BlockPicture(4), Root + "/s3.jpg", "JPEG", 95));
        ASSERT_TRUE(qvxtest::SaveImage(BlockPicture(5), Root + "/other.png", "PNG"));
    }

    QString Path(const char* name) const { return Dir.filePath(QString::fromLatin1(name)); }
    // Run points XDG_DATA_HOME at Path("data"), so this is where the children keep the decisions
    // store.
    QString StoreFile() const { return Path("data/Keltravo/Quorvex/decisions.sqlite"); }

    struct TRun {
        int Code = -1;
        QByteArray Out;
    };
    TRun Run(const QString& program, const QStringList& arguments) const {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), Path("data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), Path("cache"));
        env.insert(QStringLiteral("HOME"), Dir.path());
        // The offscreen platform lets the window binary run without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        // Standard error is merged into Out, so messages are checked in one place, whichever
        // stream they go to.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        TRun run;
        // A timeout or a crash gives -1, which can never equal an expected exit status.
        run.Code = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit
                       ? process.exitCode()
                       : -1;
        run.Out = process.readAll();
        return run;
    }
    TRun Cli(const QStringList& arguments) const {
        return Run(QStringLiteral(QUORVEX_CLI_BINARY), arguments);
    }
    // A search's JSON: its groups (as sets of file names) and counts.hiddenPairs.
    std::pair<std::set<std::set<std::string>>, int> Search(const QStringList& extra = {}) const {
        const QString json = Path("r.json");
        // Removing the old file keeps a failed run from being judged by a previous run's JSON.
        QFile::remove(json);
        const TRun run = Cli(QStringList{QStringLiteral("--folder"), QString::fromStdString(Root),
                                         QStringLiteral("--json"), json, QStringLiteral("--quiet"),
                                         QStringLiteral("--no-cache")} +
                             extra);
        EXPECT_EQ(run.Code, 0) << run.Out.toStdString();
        QFile file(json);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
        std::set<std::set<std::string>> groups;
        for (const QJsonValue& group : root[QStringLiteral("groups")].toArray()) {
            std::set<std::string> names;
            for (const QJsonValue& picture : group[QStringLiteral("pictures")].toArray()) {
                const std::string path = picture[QStringLiteral("path")].toString().toStdString();
                // Only file names are kept, so the groups compare without the temporary path.
                names.insert(path.substr(path.rfind('/') + 1));
            }
            groups.insert(names);
        }
        // toInt(-1) makes a missing hiddenPairs field show up as -1 instead of passing as 0.
        return {groups, root[QStringLiteral("counts")][QStringLiteral("hiddenPairs")].toInt(-1)};
    }
    // An export holding "not duplicates" for every two files of the burst.
    QString BurstExport() const {
        QJsonArray decisions;
        const char* names[] = {"/s1.png", "/s2.bmp", "/s3.jpg"};
        // The pairs with a < b are (s1, s2), (s1, s3) and (s2, s3), which makes three decisions.
        for (int a = 0; a < 3; ++a)
            for (int b = a + 1; b < 3; ++b) {
                // The decisions name files by the hex of their content hashes, not by path.
                const auto ha = qvx::ContentHash(Root + names[a]);
                const auto hb = qvx::ContentHash(Root + names[b]);
                decisions.append(QJsonObject{
                    {QStringLiteral("first"), QString::fromStdString(qvx::ContentHashHex(*ha))},
                    {QStringLiteral("second"), QString::fromStdString(qvx::ContentHashHex(*hb))}});
            }
        const QString file = Path("burst-decisions.json");
        qvxtest::WriteBytes(file.toStdString(),
                            QJsonDocument(QJsonObject{{QStringLiteral("format"),
                                                       QStringLiteral("quorvex-decisions")},
                                                      {QStringLiteral("version"), 1},
                                                      {QStringLiteral("decisions"), decisions}})
                                .toJson());
        return file;
    }
    // The export is left in out.json, where the next test step imports it again.
    int Exported() const {
        const QString out = Path("out.json");
        const TRun run = Cli({QStringLiteral("--export-decisions"), out});
        EXPECT_EQ(run.Code, 0) << run.Out.toStdString();
        QFile file(out);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return static_cast<int>(
            QJsonDocument::fromJson(file.readAll())[QStringLiteral("decisions")].toArray().size());
    }
};

TEST_F(CliDecisions, SearchLeavesDecidedPairsOutUnlessIgnored) {
    const std::set<std::set<std::string>> burst = {{"s1.png", "s2.bmp", "s3.jpg"}};
    // Before any decision, the three near-copies form one group and nothing is hidden.
    EXPECT_EQ(Search(), std::pair(burst, 0));

    const TRun imported = Cli({QStringLiteral("--import-decisions"), BurstExport()});
    ASSERT_EQ(imported.Code, 0) << imported.Out.toStdString();
    EXPECT_TRUE(imported.Out.contains("Imported 3 new decision(s); 3 stored in all."));
    // All three pairs are decided, so the group disappears and hiddenPairs counts 3.
    EXPECT_EQ(Search(), std::pair(std::set<std::set<std::string>>{}, 3));
    EXPECT_EQ(Search({QStringLiteral("--ignore-decisions")}), std::pair(burst, 0));

#ifdef QUORVEX_GUI_BINARY
    // The window's unattended run applies them as well.
    const QString xml = Path("r.xml");
    // The window binary uses the same data folder and so the same store. --nocountwarning and
    // --quit let it finish without a person.
    const TRun window =
        Run(QStringLiteral(QUORVEX_GUI_BINARY),
            {QStringLiteral("--folder"), QString::fromStdString(Root), QStringLiteral("--xml"), xml,
             QStringLiteral("--quit"), QStringLiteral("--nocountwarning")});
    EXPECT_EQ(window.Code, 0) << window.Out.toStdString();
    QFile written(xml);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // No "<Match1" element means the XML lists no pair.
    EXPECT_FALSE(written.readAll().contains("<Match1"));
#endif
}

TEST_F(CliDecisions, ExportAndImportMergeAndRefuseForeignFiles) {
    ASSERT_EQ(Cli({QStringLiteral("--import-decisions"), BurstExport()}).Code, 0);
    EXPECT_EQ(Exported(), 3);
    // Importing the same again adds nothing and removes nothing.
    const TRun again = Cli({QStringLiteral("--import-decisions"), Path("out.json")});
    EXPECT_EQ(again.Code, 0);
    EXPECT_TRUE(again.Out.contains("Imported 0 new decision(s); 3 stored in all."));

    struct TCase {
        const char* Name;
        QByteArray Bytes;
        const char* Reason;
    };
    const TCase cases[] = {
        {"results file", R"({"format":"quorvex-results","version":1})", "not a Quorvex decisions"},
        {"damaged", "{\"format\": \"quorvex-dec", "not valid JSON"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each bad file overwrites the same path before it is imported.
        qvxtest::WriteBytes(Path("bad.json").toStdString(), c.Bytes);
        const TRun run = Cli({QStringLiteral("--import-decisions"), Path("bad.json")});
        EXPECT_EQ(run.Code, 1);
        EXPECT_TRUE(run.Out.contains(c.Reason)) << run.Out.toStdString();
        // A refused import must leave all three stored decisions in place.
        EXPECT_EQ(Exported(), 3);
    }
    // They do nothing else: not with a search.
    const TRun mixed = Cli({QStringLiteral("--import-decisions"), Path("out.json"),
                            QStringLiteral("--folder"), QString::fromStdString(Root)});
    EXPECT_EQ(mixed.Code, 1);
}

TEST_F(CliDecisions, ADamagedStoreIsSetAsideAndTheSearchGoesOn) {
    // The store's folder is created before the store is, because no run has made it yet.
    QDir().mkpath(QFileInfo(StoreFile()).path());
    // 2048 bytes of one repeated value, which is not a database the store can open.
    qvxtest::WriteBytes(StoreFile().toStdString(), QByteArray(2048, '\x5a'));
    const QString json = Path("r.json");
    const TRun run = Cli({QStringLiteral("--folder"), QString::fromStdString(Root),
                          QStringLiteral("--json"), json, QStringLiteral("--quiet")});
    EXPECT_EQ(run.Code, 0);
    EXPECT_TRUE(run.Out.contains("set aside")) << run.Out.toStdString();
    // Exactly one file with the damaged- suffix appears. Its 2048 bytes show that the bad store
    // was moved aside whole.
    const QStringList aside = QDir(QFileInfo(StoreFile()).path())
                                  .entryList({QStringLiteral("decisions.sqlite.damaged-*")});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(QFileInfo(QFileInfo(StoreFile()).path() + "/" + aside.front()).size(), 2048);
    // The new store is empty, so the burst's single group is found again.
    EXPECT_EQ(Search().first.size(), 1u);
}

} // namespace

// quorvex-cli --keep / --keep-set with --dry-run, the limits on the groups acted on, bad rule
// texts, and the scores in JSON (against the schema) and CSV.

#include <gtest/gtest.h>

#include "searchfixtures.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

namespace {

class CliKeep : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    std::string Root;

    // Three groups: a large and a small picture; two files of the same bytes; a PNG and its
    // JPEG. ref/ holds the small one's twin, for the reference folder.
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Root = Dir.filePath(QStringLiteral("tree")).toStdString();
        for (const char* sub : {"/main", "/other", "/ref"})
            QDir().mkpath(QString::fromStdString(Root + sub));
        using qvxtest::BlockPicture;
        using qvxtest::SaveImage;
        // big.png and small.png are the same picture at 160×120 and 80×60, so the dimensions rule
        // tells them apart.
        ASSERT_TRUE(SaveImage(BlockPicture(1, 160, 120), Root + "/other/big.png", "PNG"));
        ASSERT_TRUE(SaveImage(BlockPicture(1, 80, 60), Root + "/main/small.png", "PNG"));
        // The two same.png files have identical bytes, so they tie on every rule.
        ASSERT_TRUE(SaveImage(BlockPicture(2), Root + "/main/same.png", "PNG"));
        ASSERT_TRUE(SaveImage(BlockPicture(2), Root + "/other/same.png", "PNG"));
        ASSERT_TRUE(SaveImage(BlockPicture(3), Root + "/main/p3.png", "PNG"));
        // A PNG and its JPEG at quality 90 differ in format and bytes.
        ASSERT_TRUE(SaveImage(BlockPicture(3), Root + "/other/p3.jpg", "JPEG", 90));
        QFile ini(Dir.filePath(QStringLiteral("settings.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // Two saved rule sets: "Largest" keeps by dimensions, then PNG format. "Main first" keeps
        // files under Root/main, then by dimensions.
        ini.write("[Misc]\nVersion=2\n[Rule sets]\nCount=2\nName 0=Largest\n"
                  "Rules 0=dimensions,format=png\nName 1=Main first\nRules 1=folder=" +
                  QByteArray::fromStdString(Root) + "/main,dimensions\n");
    }

    struct TRun {
        int Code = -1;
        QByteArray Out, Err;
    };
    // Every run gets the tree, the settings file, --quiet and --no-cache before the test's own
    // arguments. Standard output and error stay apart because the tests check which stream each
    // message reaches.
    TRun Run(const QStringList& arguments) const {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), Dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), Dir.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("HOME"), Dir.path());
        process.setProcessEnvironment(env);
        QStringList all = {
            QStringLiteral("--folder"),   QString::fromStdString(Root),
            QStringLiteral("--settings"), Dir.filePath(QStringLiteral("settings.ini")),
            QStringLiteral("--quiet"),    QStringLiteral("--no-cache")};
        process.start(QStringLiteral(QUORVEX_CLI_BINARY), all + arguments);
        TRun run;
        run.Code = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit
                       ? process.exitCode()
                       : -1;
        run.Out = process.readAllStandardOutput();
        run.Err = process.readAllStandardError();
        return run;
    }
    QString Path(const char* name) const { return Dir.filePath(QString::fromLatin1(name)); }
    // This is one dry-run line exactly as the program prints it, newline included.
    QByteArray Trash(const std::string& relative) const {
        return "would trash " + QByteArray::fromStdString(Root + relative) + "\n";
    }
    // A multiset ignores line order but still counts repeats. Empty lines, such as the one after
    // the final newline, are dropped.
    static std::multiset<std::string> Lines(const QByteArray& text) {
        std::multiset<std::string> lines;
        for (const QByteArray& line : text.split('\n'))
            if (!line.isEmpty())
                lines.insert(line.toStdString());
        return lines;
    }
    QByteArray Read(const QString& path) const {
        QFile file(path);
        // An unreadable file reads as empty, so the assertions on its content fail rather than the
        // test aborting.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

TEST_F(CliKeep, DryRunPrintsWhatTheRulesWouldTrash) {
    struct TCase {
        QStringList Arguments;
        QByteArray Out;
    };
    // The same-bytes pair ties on every rule; which one stays depends on the walk order.
    const TCase cases[] = {
        {{QStringLiteral("--keep"), QStringLiteral("dimensions,format=png,filesize")},
         Trash("/main/small.png") + Trash("/other/p3.jpg")},
        {{QStringLiteral("--keep-set"), QStringLiteral("largest")},
         Trash("/main/small.png") + Trash("/other/p3.jpg")},
        {{QStringLiteral("--keep-set=Main first")},
         Trash("/other/big.png") + Trash("/other/p3.jpg")},
        {{QStringLiteral("--keep=path=*/other/*,format=jpg"), QStringLiteral("--identical-only")},
         Trash("/main/same.png")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Arguments.join(QLatin1Char(' ')).toStdString());
        // --dry-run only prints, so the same tree serves every case.
        const TRun run =
            Run(c.Arguments + QStringList{QStringLiteral("--delete"), QStringLiteral("--dry-run")});
        ASSERT_EQ(run.Code, 0) << run.Err.toStdString();
        // The same-bytes pair is in every run without a limit; the rest is exactly as expected.
        QByteArray out = run.Out;
        // Runs with an -only limit act on the same-bytes group alone and expect it exactly. In
        // every other run, exactly one same.png must be named before it is removed from the
        // comparison.
        if (!c.Arguments.join(QLatin1Char(' ')).contains(QStringLiteral("-only"))) {
            const bool main = out.contains(Trash("/main/same.png"));
            EXPECT_NE(main, out.contains(Trash("/other/same.png"))) << out.toStdString();
            out.replace(main ? Trash("/main/same.png") : Trash("/other/same.png"), "");
        }
        EXPECT_EQ(Lines(out), Lines(c.Out)); // in group order, which follows the walk
    }
    // A dry run leaves every file it names in place.
    for (const char* file : {"/main/small.png", "/other/big.png", "/other/p3.jpg"})
        EXPECT_TRUE(std::filesystem::exists(Root + file)) << file;
}

// Only the groups within the score limits are acted on; the JSON of the same run says which.
TEST_F(CliKeep, ScoreLimitsChooseTheGroupsActedOn) {
    // --max-score=0 acts only on groups with no differing positions. --min-score=0.001 acts only
    // on groups with at least some difference.
    for (const QString& limit :
         {QStringLiteral("--max-score=0"), QStringLiteral("--min-score=0.001")}) {
        SCOPED_TRACE(limit.toStdString());
        const TRun run =
            Run({QStringLiteral("--keep=notpath=*/main/*"), limit, QStringLiteral("--json"),
                 Path("r.json"), QStringLiteral("--delete"), QStringLiteral("--dry-run")});
        ASSERT_EQ(run.Code, 0) << run.Err.toStdString();
        const QJsonObject root = QJsonDocument::fromJson(Read(Path("r.json"))).object();
        QByteArray expected;
        int groups = 0;
        for (const QJsonValue group : root[QStringLiteral("groups")].toArray()) {
            ++groups;
            // A group's weakest score is the largest differing count among its pictures.
            int weakest = 0;
            QByteArray main;
            for (const QJsonValue picture : group[QStringLiteral("pictures")].toArray()) {
                weakest = std::max(
                    weakest, picture[QStringLiteral("score")][QStringLiteral("differing")].toInt());
                const QString path = picture[QStringLiteral("path")].toString();
                // The rule keeps files outside main, so the main file of each group is the one
                // expected in the trash lines.
                if (path.contains(QStringLiteral("/main/")))
                    main = "would trash " + path.toUtf8() + "\n";
            }
            // The same-bytes group has a weakest score of 0, so it is expected under the max
            // limit. The other two groups are expected under the min limit.
            if ((weakest == 0) == limit.startsWith(QStringLiteral("--max")))
                expected += main;
        }
        // Limits only narrow what is acted on. The JSON still lists all three groups.
        EXPECT_EQ(groups, 3); // the JSON still holds every group
        EXPECT_EQ(Lines(run.Out), Lines(expected));
        EXPECT_EQ(run.Out.contains("same.png"), limit.startsWith(QStringLiteral("--max")));
    }
}

TEST_F(CliKeep, AReferencePictureTheRulesDoNotKeepIsFlagged) {
    QDir().mkpath(Path("moved"));
    // --reference makes main's files reference pictures. They are never selected, even when the
    // rules would not keep them.
    const TRun again =
        Run({QStringLiteral("--keep"), QStringLiteral("dimensions"), QStringLiteral("--reference"),
             QString::fromStdString(Root + "/main"), QStringLiteral("--moveto"), Path("moved"),
             QStringLiteral("--dry-run")});
    ASSERT_EQ(again.Code, 0) << again.Err.toStdString();
    // small.png is a reference picture: never selected, and big.png, kept, is named.
    EXPECT_FALSE(again.Out.contains("small.png")) << again.Out.toStdString();
    // big.png is not moved either: the group's only other picture is the reference, and it is left
    // in place.
    EXPECT_FALSE(again.Out.contains("big.png")) << again.Out.toStdString();
    EXPECT_TRUE(again.Err.contains("the rules keep " + QByteArray::fromStdString(Root) +
                                   "/other/big.png, not the reference picture"))
        << again.Err.toStdString();
}

TEST_F(CliKeep, BadRulesAndLimitsAreExitOneWithTheReason) {
    struct TCase {
        QStringList Arguments;
        QByteArray Says;
    };
    // Each bad input must exit with 1, give the reason on standard error and print nothing on
    // standard output. Unknown rule sets are listed by their saved names from settings.ini.
    const TCase cases[] = {
        {{QStringLiteral("--keep"), QStringLiteral("biggest"), QStringLiteral("--delete")},
         "unknown keep rule \"biggest\"; valid rules: dimensions, filesize, oldest, newest, exif, "
         "score, folder="},
        {{QStringLiteral("--keep"), QStringLiteral("folder=relative/dir"),
          QStringLiteral("--delete")},
         "is not an absolute path"},
        {{QStringLiteral("--keep"), QStringLiteral("folder=/no/such/folder,dimensions"),
          QStringLiteral("--delete")},
         "Folder of keep rule \"folder\" not found: /no/such/folder"},
        {{QStringLiteral("--keep-set"), QStringLiteral("nope"), QStringLiteral("--delete")},
         "No rule set \"nope\"; saved rule sets: Largest, Main first."},
        {{QStringLiteral("--keep"), QStringLiteral("dimensions")}, "needs --delete or --moveto"},
        {{QStringLiteral("--keep"), QStringLiteral("dimensions"), QStringLiteral("--keep-set"),
          QStringLiteral("Largest"), QStringLiteral("--delete")},
         "Give one of --keep and --keep-set, once."},
        {{QStringLiteral("--min-score"), QStringLiteral("101")}, "(a percentage, 0 to 100)"},
        {{QStringLiteral("--max-score"), QStringLiteral("ten")}, "(a percentage, 0 to 100)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Arguments.join(QLatin1Char(' ')).toStdString());
        const TRun run = Run(c.Arguments);
        EXPECT_EQ(run.Code, 1);
        EXPECT_TRUE(run.Err.contains(c.Says)) << run.Err.toStdString();
        EXPECT_TRUE(run.Out.isEmpty()) << run.Out.toStdString();
    }
}

TEST_F(CliKeep, JsonAndCsvCarryScoresAndIdenticalFiles) {
    // The XML is written in the same run so it can be checked for the absence of the new fields.
    const TRun run = Run({QStringLiteral("--json"), Path("r.json"), QStringLiteral("--csv"),
                          Path("r.csv"), QStringLiteral("--xml"), Path("r.xml")});
    ASSERT_EQ(run.Code, 0) << run.Err.toStdString();
    QProcess validate;
    validate.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-c"),
                    QStringLiteral("import json,sys,jsonschema; jsonschema.validate("
                                   "json.load(open(sys.argv[1])), json.load(open(sys.argv[2])))"),
                    Path("r.json"), QStringLiteral(QUORVEX_RESULTS_SCHEMA)});
    ASSERT_TRUE(validate.waitForFinished(60000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardError().toStdString();

    const QJsonObject root = QJsonDocument::fromJson(Read(Path("r.json"))).object();
    const int allowed =
        root[QStringLiteral("settings")][QStringLiteral("allowedDifferentPixels")].toInt();
    // allowed is the divisor of every percent and must not be zero.
    ASSERT_GT(allowed, 0);
    int identical = 0, pictures = 0;
    for (const QJsonValue group : root[QStringLiteral("groups")].toArray()) {
        for (const QJsonValue picture : group[QStringLiteral("pictures")].toArray()) {
            ++pictures;
            const QString path = picture[QStringLiteral("path")].toString();
            const QJsonObject score = picture[QStringLiteral("score")].toObject();
            ASSERT_TRUE(score.contains(QStringLiteral("differing"))) << path.toStdString();
            const int differing = score[QStringLiteral("differing")].toInt();
            // percent is differing as a share of allowed. For example, 30 differing of 120 allowed
            // would be 25.0.
            EXPECT_DOUBLE_EQ(score[QStringLiteral("percent")].toDouble(),
                             100.0 * differing / allowed);
            // identicalFile is true only for the two same.png files, whose bytes are equal.
            const bool same = path.endsWith(QStringLiteral("same.png"));
            EXPECT_EQ(picture[QStringLiteral("identicalFile")].toBool(), same)
                << path.toStdString();
            identical += same;
            if (same) {
                // Equal bytes give 0 differing positions.
                EXPECT_EQ(differing, 0);
            }
        }
    }
    EXPECT_EQ(pictures, 6);
    EXPECT_EQ(identical, 2);

    const QList<QByteArray> rows = Read(Path("r.csv")).split('\n');
    // The header, six picture rows and the empty piece after the last newline make 8 parts.
    ASSERT_EQ(rows.size(), 1 + 6 + 1);
    // Rows end in CRLF. Splitting on '\n' leaves the '\r' on each row, and chopped(1) removes it
    // below.
    EXPECT_EQ(rows[0], "group,path,size,width,height,differing,score,identical,companions\r");
    for (qsizetype r = 1; r < 7; ++r) {
        // Splitting on ',' assumes the temporary paths contain no comma. Nine fields match the
        // header.
        const QList<QByteArray> fields = rows[r].chopped(1).split(',');
        ASSERT_EQ(fields.size(), 9) << rows[r].toStdString();
        // Column 7 is identical and column 5 is differing, which must always be filled.
        EXPECT_EQ(fields[7], fields[1].endsWith("same.png") ? "true" : "false");
        EXPECT_FALSE(fields[5].isEmpty());
    }
    // The XML holds nothing new.
    EXPECT_FALSE(Read(Path("r.xml")).contains("identical"));
}

} // namespace

// The command-line program: its strict arguments, and whole runs of the real binary.

#include <gtest/gtest.h>

#include "damagedfiles.h"
#include "exif_fixtures.h"
#include "searchfixtures.h"

#include "app/cliarguments.h"
#include "platform/files.h"
#include "results/commandactions.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace qvx {
namespace {

// An error entry only has to be a prefix of the message, since some messages go on, for example
// after "(a comma-separated list". Option names ignore case: "--FOLDER" and "--NO-CACHE" parse.
TEST(CliArguments, ValuesAndErrors) {
    struct TCase {
        std::vector<std::string> Arguments;
        const char* Error; ///< nullptr: parses
    };
    const TCase cases[] = {
        {{"--folder", "/x", "--xml", "a.xml", "--json=b.json", "--csv", "c.csv"}, nullptr},
        {{"--FOLDER", "/x", "--size", "20", "30", "--filter", "5", "--difference=900"}, nullptr},
        {{"--tolerance", "0", "1", "2", "100", "--threads", "3", "--types", "JPG,.png,*.tif"},
         nullptr},
        {{"--selectby=FileSize", "--leave1", "--delete", "--quit", "--quiet"}, nullptr},
        {{"--bogus"}, "Unknown option --bogus."},
        {{"stray"}, "Unexpected argument \"stray\"."},
        {{"--xml"}, "--xml needs a path."},
        {{"--size", "20"}, "--size needs two numbers, X and Y."},
        {{"--size", "9", "20"}, "Bad value for --size: \"9\" (10 to 10000)."},
        {{"--filter", "6"}, "Bad value for --filter: \"6\" (0 to 5)."},
        {{"--difference", "12x"}, "Bad value for --difference: \"12x\" (0 to 900)."},
        {{"--tolerance", "1", "2", "3", "101"}, "Bad value for --tolerance: \"101\" (0 to 100)."},
        {{"--threads", "0"}, "Bad value for --threads: \"0\" (1 to 1024)."},
        {{"--types", "jpg,,png"}, "Bad value for --types: \"jpg,,png\" (a comma-separated list"},
        {{"--types", "docx"}, "Unknown picture type \"docx\"."},
        {{"--selectby=colour"}, "Bad value for --selectby=colour: \"colour\""},
        {{"--quiet=yes"}, "--quiet takes no value."},
        {{"--NO-CACHE"}, nullptr},
        {{"--no-cache=1"}, "--no-cache takes no value."},
        {{"--list-devices"}, nullptr},
        {{"--opencl", "auto", "--OPENCL-LOW-MEMORY"}, nullptr},
        {{"--opencl"}, "--opencl needs a device: auto, an index or a name from --list-devices."},
        {{"--opencl-low-memory"}, "--opencl-low-memory needs --opencl DEVICE."},
        {{"--list-devices=1"}, "--list-devices takes no value."},
        {{"--rotated", "--EXIF-orientation", "--grey", "--transparent", "--no-chaining"}, nullptr},
        {{"--grey=1"}, "--grey takes no value."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Arguments.front());
        QString error;
        const auto parsed = ParseCliArguments(c.Arguments, &error);
        if (c.Error == nullptr) {
            EXPECT_TRUE(parsed.has_value()) << error.toStdString();
        } else {
            EXPECT_FALSE(parsed.has_value());
            EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.Error))) << error.toStdString();
        }
    }
    // The second part checks that the parsed values land in their fields.
    QString error;
    const auto a = ParseCliArguments({"--size", "20", "30", "--tolerance", "0", "1", "2", "100",
                                      "--types", "JPG,.png", "--selectby=dimensions", "--leave1"},
                                     &error);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(*a->ResampleX, 20);
    EXPECT_EQ(*a->ResampleY, 30);
    EXPECT_EQ((*a->Tolerances)[3], 100);
    // Types are normalised: "JPG" and ".png" become "jpg" and "png".
    EXPECT_EQ(*a->Types, (std::vector<std::string>{"jpg", "png"}));
    // Selections keep argument order: dimensions first, then leave1.
    EXPECT_EQ(a->Run.Selections, (std::vector<TSelectByCriteria>{sbcDimensions, sbcLeave1}));
    EXPECT_FALSE(a->NoCache);
    EXPECT_TRUE(ParseCliArguments({"--no-cache"}, &error)->NoCache);
    // With no matching flags, Match.Any() is false. "--rotated --no-chaining" sets exactly those
    // two members and nothing else.
    EXPECT_FALSE(a->Match.Any());
    TMatchOptions two;
    two.RotationsAndMirrors = two.NoChaining = true;
    EXPECT_EQ(ParseCliArguments({"--rotated", "--no-chaining"}, &error)->Match, two);
}

// The outcome of one run. ExitCode stays -1 when the run times out or does not exit normally.
struct TCliRun {
    int ExitCode = -1;
    QByteArray Out;
    QByteArray Err;
};

class CliRun : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    std::string Root;
    // Set by a test before it calls Run; Environment then turns LeakSanitizer's exit check off for
    // the child.
    bool NoLeakCheck = false;

    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Root = Dir.filePath(QStringLiteral("tree")).toStdString();
        std::filesystem::create_directories(Root);
    }
    void TearDown() override {
        std::error_code ignored; // names that are not valid UTF-8 need the byte-path removal
        // The removal goes through the encoded byte path of the sandbox, and errors are ignored,
        // so TearDown never fails the test.
        std::filesystem::remove_all(QFile::encodeName(Dir.path()).toStdString(), ignored);
    }
    QString Path(const char* name) const { return Dir.filePath(QString::fromUtf8(name)); }

    QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (NoLeakCheck) {
            // With the OpenCL runtime's threads and Exiv2 both loaded, LeakSanitizer's exit check
            // itself crashes.
            const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
            // The option is appended with a ':' separator after any ASAN_OPTIONS already set. For
            // example, "halt_on_error=1" becomes "halt_on_error=1:detect_leaks=0".
            env.insert(QStringLiteral("ASAN_OPTIONS"),
                       asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("detect_leaks=0"));
        }
        env.insert(QStringLiteral("XDG_DATA_HOME"), Dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), Dir.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("HOME"), Dir.path()); // the trash stays in the sandbox
        return env;
    }
    // Waits up to 180 seconds. On timeout it returns the default TCliRun, with ExitCode -1 and
    // both outputs empty.
    TCliRun Run(const QStringList& arguments) const {
        QProcess process;
        process.setProcessEnvironment(Environment());
        process.start(QStringLiteral(QUORVEX_CLI_BINARY), arguments);
        TCliRun run;
        if (!process.waitForFinished(180000))
            return run;
        run.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.Out = process.readAllStandardOutput();
        run.Err = process.readAllStandardError();
        return run;
    }
    QString RootText() const { return QString::fromStdString(Root); }
};

// Returns an empty array when the file cannot be opened, so a JSON parse yields an empty object
// and the checks fail instead of crashing.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The three result files of one run agree with each other and with the tree.
TEST_F(CliRun, WritesXmlJsonAndCsv) {
    qvxtest::BuildSearchTree(Root, false);
    const TCliRun run =
        Run({QStringLiteral("--folder"), RootText(), QStringLiteral("--xml"), Path("r.xml"),
             QStringLiteral("--json"), Path("r.json"), QStringLiteral("--csv"), Path("r.csv"),
             QStringLiteral("--threads"), QStringLiteral("2")});
    ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    // Without --quiet the summary goes to standard error: 3 groups holding 6 of the 9 pictures.
    EXPECT_TRUE(run.Err.contains("3 groups, 6 pictures in them, 9 pictures compared."));

    // JSON: schema-valid, the expected groups, exact bytes for the odd name.
    QProcess validate;
    // Validates against the schema with python3 and its jsonschema module; a mismatch makes the
    // script exit nonzero and print the reason on stderr.
    validate.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-c"),
                    QStringLiteral("import json,sys,jsonschema; jsonschema.validate("
                                   "json.load(open(sys.argv[1])), json.load(open(sys.argv[2])))"),
                    Path("r.json"), QStringLiteral(QUORVEX_RESULTS_SCHEMA)});
    ASSERT_TRUE(validate.waitForFinished(60000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardError().toStdString();

    const QJsonObject root = QJsonDocument::fromJson(ReadAll(Path("r.json"))).object();
    EXPECT_EQ(root[QStringLiteral("counts")][QStringLiteral("pictures")].toInt(), 9);
    EXPECT_EQ(root[QStringLiteral("settings")][QStringLiteral("threads")].toInt(), 2);
    std::set<std::set<std::string>> groups;
    for (const QJsonValue group : root[QStringLiteral("groups")].toArray()) {
        std::set<std::string> names;
        for (const QJsonValue picture : group[QStringLiteral("pictures")].toArray()) {
            const QJsonObject p = picture.toObject();
            std::string path = p[QStringLiteral("path")].toString().toStdString();
            // When a picture carries pathBase64, the exact bytes of its path come from that field
            // instead of the text form.
            if (p.contains(QStringLiteral("pathBase64")))
                path = QByteArray::fromBase64(p[QStringLiteral("pathBase64")].toString().toLatin1())
                           .toStdString();
            EXPECT_EQ(p[QStringLiteral("size")].toInteger(), FileSizeByName(path));
            EXPECT_EQ(p[QStringLiteral("width")].toInt(), 200);
            // Strips Root and the following '/', leaving paths relative to the tree.
            names.insert(path.substr(Root.size() + 1));
        }
        groups.insert(names);
    }
    // The groups are compared as sets of sets, so neither the order of groups nor the order within
    // a group matters.
    const std::set<std::set<std::string>> expected = {{"a/deep/p3.png", "b/p3_copy.png"},
                                                      {"a/p1.png", "a/p1_copy.jpg"},
                                                      {"a/p2.bmp", "c/" + qvxtest::OddName()}};
    EXPECT_EQ(groups, expected);

    // CSV: header and one row per grouped picture; the odd name shows U+FFFD.
    const QList<QByteArray> rows = ReadAll(Path("r.csv")).split('\n');
    // One header, six rows and an empty piece after the last line break make 8.
    ASSERT_EQ(rows.size(), 1 + 6 + 1); // the last line break leaves an empty piece
    // Lines end in "\r\n", so splitting on '\n' leaves a '\r' at the end of each row.
    EXPECT_EQ(rows[0], "group,path,size,width,height,differing,score,identical,companions\r");
    EXPECT_TRUE(ReadAll(Path("r.csv")).contains("/c/\xEF\xBF\xBD\xEF\xBF\xBD.png,"));
    EXPECT_TRUE(ReadAll(Path("r.xml")).contains("<Match3>"));
}

// The name a,"b".png holds a comma and quotes, so its CSV field must be enclosed in double quotes
// with each inner quote doubled. Both pictures use seed 7, so they group and appear in the CSV.
TEST_F(CliRun, CsvQuotesWhatNeedsQuoting) {
    qvxtest::SaveImage(qvxtest::BlockPicture(7), Root + "/a,\"b\".png", "PNG");
    qvxtest::SaveImage(qvxtest::BlockPicture(7), Root + "/plain.png", "PNG");
    const TCliRun run = Run({QStringLiteral("--folder"), RootText(), QStringLiteral("--csv"),
                             Path("r.csv"), QStringLiteral("--quiet")});
    ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.isEmpty()) << run.Err.toStdString();
    EXPECT_TRUE(ReadAll(Path("r.csv"))
                    .contains(",\"" + QFile::encodeName(RootText()) + "/a,\"\"b\"\".png\","));
}

// Usage and setup errors end with 1 and an unwritable result file with 2. --help ends with 0, and
// so does a folder with no pictures, since x.txt is not a picture.
TEST_F(CliRun, ExitStatusAndMessages) {
    qvxtest::WriteBytes(Root + "/x.txt", "x");
    struct TCase {
        QStringList Arguments;
        int Status;
        const char* Message;
    };
    const QString root = RootText();
    const TCase cases[] = {
        {{}, 1, "No search folder given"},
        {{"--folder", root, "--bogus"}, 1, "Unknown option --bogus."},
        {{"--folder", "/nonexistent/quorvex"}, 1, "Search folder specified"},
        {{"--folder", root, "--leave1", "--moveto", "/nonexistent/x"},
         1,
         "Move to folder specified"},
        {{"--folder", root, "--settings", "/nonexistent/q.ini"}, 1, "Cannot read the settings"},
        {{"--folder", root, "--json", "/nonexistent/dir/r.json"}, 2, "/nonexistent/dir/r.json"},
        {{"--folder", root, "--xml", "/nonexistent/dir/r.xml"}, 2, "/nonexistent/dir/r.xml"},
        {{"--folder", root}, 0, "No pictures found."},
        {{"--folder", root, "--leave1"}, 1, "A selection option needs --delete or --moveto"},
        {{"--folder", root, "--delete"}, 1, "--delete and --moveto act on a selection"},
        {{"--help"}, 0, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Arguments.join(QLatin1Char(' ')).toStdString());
        const TCliRun run = Run(c.Arguments);
        EXPECT_EQ(run.ExitCode, c.Status);
        EXPECT_TRUE(run.Err.contains(c.Message)) << run.Err.toStdString();
        // Every status-1 case must also print the usage text or a "could not be found" message.
        if (c.Status == 1) {
            EXPECT_TRUE(run.Err.contains("Usage: quorvex-cli") ||
                        run.Err.contains("could not be found"))
                << run.Err.toStdString();
        }
    }
    // --help writes its usage text to standard output.
    EXPECT_TRUE(Run({QStringLiteral("--help")}).Out.contains("--tolerance A R G B"));
}

// A chain of five flat pictures, each within the tolerance of its neighbours only: with
// chaining one group; without, B leads A and C, and D leads E. The JSON says which options
// were on.
TEST_F(CliRun, GroupsWithoutChainingAndTheMatchOptionsInJson) {
    // The five grey levels are 0, 20, 40, 60 and 80, one step of 20 between neighbours. Only
    // neighbours are within the tolerance, so grouping depends on chaining.
    const char* names[] = {"a.png", "b.png", "c.png", "d.png", "e.png"};
    for (int i = 0; i < 5; ++i) {
        QImage flat(64, 48, QImage::Format_RGB32);
        flat.fill(QColor(i * 20, i * 20, i * 20));
        ASSERT_TRUE(qvxtest::SaveImage(flat, Root + "/" + names[i], "PNG"));
    }
    // Keeps each group's JSON order and reads only "path", since these names need no base64 form.
    const auto groupsOf = [this](const QJsonObject& root) {
        std::vector<std::vector<std::string>> groups;
        for (const QJsonValue group : root[QStringLiteral("groups")].toArray()) {
            groups.emplace_back();
            for (const QJsonValue picture : group[QStringLiteral("pictures")].toArray())
                groups.back().push_back(
                    picture[QStringLiteral("path")].toString().toStdString().substr(Root.size() +
                                                                                    1));
        }
        return groups;
    };
    // The second case also passes --exif-orientation, so its NoChaining flag also stands for the
    // expected exifOrientation value.
    const struct {
        QStringList Flags;
        std::vector<std::vector<std::string>> Groups;
        bool NoChaining;
    } cases[] = {
        {{}, {{"a.png", "b.png", "c.png", "d.png", "e.png"}}, false},
        {{QStringLiteral("--no-chaining"), QStringLiteral("--exif-orientation")},
         {{"b.png", "a.png", "c.png"}, {"d.png", "e.png"}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Flags.join(QLatin1Char(' ')).toStdString());
        const TCliRun run =
            Run(QStringList{QStringLiteral("--folder"), RootText(), QStringLiteral("--json"),
                            Path("r.json"), QStringLiteral("--quiet")} +
                c.Flags);
        ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
        const QJsonObject root = QJsonDocument::fromJson(ReadAll(Path("r.json"))).object();
        auto groups = groupsOf(root);
        // A chained group's order follows the match list, which the threads fill in any
        // order; groups without chaining have an order of their own.
        if (!c.NoChaining) {
            for (auto& group : groups)
                std::sort(group.begin(), group.end());
        }
        EXPECT_EQ(groups, c.Groups);
        const QJsonObject matching =
            root[QStringLiteral("settings")][QStringLiteral("matching")].toObject();
        EXPECT_EQ(matching[QStringLiteral("groupsWithoutChaining")].toBool(), c.NoChaining);
        // This follows NoChaining only because the second case passes both flags.
        EXPECT_EQ(matching[QStringLiteral("exifOrientation")].toBool(), c.NoChaining);
        // The default of true makes a missing greyCopies key fail the check.
        EXPECT_FALSE(matching[QStringLiteral("greyCopies")].toBool(true));
        // The matching object must hold exactly five keys.
        EXPECT_EQ(matching.size(), 5);
    }
}

// Options on the command line win over the settings file; the settings file wins over the
// built-in defaults.
TEST_F(CliRun, SettingsFileAndOverrides) {
    // The same picture saved as PNG and as JPEG; --types png leaves only p.png, as the count of 1
    // below shows.
    qvxtest::SaveImage(qvxtest::BlockPicture(1), Root + "/p.png", "PNG");
    qvxtest::SaveImage(qvxtest::BlockPicture(1), Root + "/q.jpg", "JPEG", 92);
    QFile ini(Path("q.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // The file sets a resample of 40x30 and a red tolerance of 7. The command line's --tolerance 1
    // 2 3 4 (A R G B) replaces it, so red reads 2, while resampleX keeps the file's 40.
    ini.write("[Misc]\nVersion=2\n[Compare options]\nResample X=40\nResample Y=30\n"
              "Red tolerance=7\n");
    ini.close();
    const TCliRun run =
        Run({QStringLiteral("--folder"), RootText(), QStringLiteral("--settings"), Path("q.ini"),
             QStringLiteral("--json"), Path("r.json"), QStringLiteral("--tolerance"),
             QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
             QStringLiteral("--types"), QStringLiteral("png"), QStringLiteral("--quiet")});
    ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    const QJsonObject root = QJsonDocument::fromJson(ReadAll(Path("r.json"))).object();
    const QJsonObject settings = root[QStringLiteral("settings")].toObject();
    EXPECT_EQ(settings[QStringLiteral("resampleX")].toInt(), 40);
    EXPECT_EQ(settings[QStringLiteral("tolerance")][QStringLiteral("red")].toInt(), 2);
    // The types come back upper case with a leading dot.
    EXPECT_EQ(settings[QStringLiteral("types")].toArray(), QJsonArray{QStringLiteral(".PNG")});
    EXPECT_EQ(root[QStringLiteral("counts")][QStringLiteral("pictures")].toInt(), 1);
}

// The compare-bitmap cache is used unless the settings file or --no-cache turn it off.
TEST_F(CliRun, CacheFollowsTheSettingsAndTheFlag) {
    qvxtest::SaveImage(qvxtest::BlockPicture(1), Root + "/p.png", "PNG");
    QFile off(Path("off.ini"));
    ASSERT_TRUE(off.open(QIODevice::WriteOnly));
    off.write("[Cache]\nUse cache=0\n");
    off.close();
    // Environment points XDG_CACHE_HOME here, so the cache database appears under this folder only
    // when the cache is used.
    const QString cacheFolder = Path("cache");
    const struct {
        QStringList Arguments;
        bool Cached;
    } cases[] = {
        {{}, true},
        {{QStringLiteral("--no-cache")}, false},
        {{QStringLiteral("--settings"), Path("off.ini")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments.join(QLatin1Char(' ')).toStdString());
        // Removed before each case, so a database left by an earlier run cannot count.
        QDir(cacheFolder).removeRecursively();
        const TCliRun run =
            Run(QStringList{QStringLiteral("--folder"), RootText(), QStringLiteral("--quiet")} +
                c.Arguments);
        ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
        EXPECT_EQ(QFileInfo::exists(cacheFolder +
                                    QStringLiteral("/Keltravo/Quorvex/Compare bitmaps.sqlite")),
                  c.Cached);
    }
}

// Selections in argument order, each followed by the move or the trash; a dry run says the
// same and touches nothing; reference pictures are never picked.
TEST_F(CliRun, ActionsDryRunMoveAndTrash) {
    // The same seed gives the same picture, so a, b and c each form a group of a PNG and a BMP,
    // with c's PNG in the reference folder.
    const auto save = [this](unsigned seed, const std::string& name, const char* format) {
        qvxtest::SaveImage(qvxtest::BlockPicture(seed), Root + "/" + name, format);
    };
    save(1, "a.png", "PNG");
    save(1, "a.bmp", "BMP"); // the larger file
    save(2, "b.png", "PNG");
    save(2, "b.bmp", "BMP");
    std::filesystem::create_directories(Root + "/ref");
    save(3, "ref/c.png", "PNG");
    save(3, "c.bmp", "BMP");
    const QString dest = Dir.filePath(QStringLiteral("dest"));
    std::filesystem::create_directories(dest.toStdString());
    // --reference marks the ref folder's pictures as reference pictures.
    const QStringList search = {QStringLiteral("--folder"), RootText(),
                                QStringLiteral("--reference"), RootText() + "/ref",
                                QStringLiteral("--quiet")};

    const TCliRun dry =
        Run(search + QStringList{QStringLiteral("--selectby=filesize"), QStringLiteral("--leave1"),
                                 QStringLiteral("--moveto"), dest, QStringLiteral("--dry-run")});
    ASSERT_EQ(dry.ExitCode, 0) << dry.Err.toStdString();
    const QByteArray root = QFile::encodeName(RootText());
    const QByteArray to = QFile::encodeName(dest);
    // The smaller PNGs lose by size; then each group keeps its first (the BMP, or the
    // reference picture, which is also never picked: so c.bmp goes).
    QList<QByteArray> lines = dry.Out.trimmed().split('\n');
    // Sorted, because the order in which groups are reported is not fixed.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (QList<QByteArray>{"would move " + root + "/a.png -> " + to + "/a.png",
                                        "would move " + root + "/b.png -> " + to + "/b.png",
                                        "would move " + root + "/c.bmp -> " + to + "/c.bmp"}));
    // After the dry run, the file is still in place and nothing has been moved.
    EXPECT_TRUE(qvx::FileExists(Root + "/a.png"));
    EXPECT_EQ(QDir(dest).entryList(QDir::Files), QStringList());

    const TCliRun real =
        Run(search + QStringList{QStringLiteral("--selectby=filesize"), QStringLiteral("--leave1"),
                                 QStringLiteral("--moveto"), dest});
    ASSERT_EQ(real.ExitCode, 0) << real.Err.toStdString();
    QList<QByteArray> moved = real.Out.trimmed().split('\n');
    std::sort(moved.begin(), moved.end());
    // The real run must print the dry run's lines, with "would move " replaced by "moved ".
    for (QByteArray& line : lines)
        line.replace("would move ", "moved ");
    EXPECT_EQ(moved, lines);
    EXPECT_EQ(
        QDir(dest).entryList(QDir::Files),
        (QStringList{QStringLiteral("a.png"), QStringLiteral("b.png"), QStringLiteral("c.bmp")}));

    // What is left holds one picture per group: leave 1 to the trash finds nothing more.
    const TCliRun trash =
        Run(search + QStringList{QStringLiteral("--leave1"), QStringLiteral("--delete")});
    ASSERT_EQ(trash.ExitCode, 0) << trash.Err.toStdString();
    // Nothing selected means nothing printed.
    EXPECT_EQ(trash.Out, QByteArray());
    // a2.png has a.png's content (seed 1), so a's group again has two pictures and leave1 selects
    // one of them.
    save(1, "a2.png", "PNG");
    const TCliRun trash2 =
        Run(search + QStringList{QStringLiteral("--leave1"), QStringLiteral("--delete")});
    ASSERT_EQ(trash2.ExitCode, 0) << trash2.Err.toStdString();
    // The prefix "trashed <root>/a" fits whichever of a.png or a2.png was picked.
    EXPECT_TRUE(trash2.Out.startsWith("trashed " + root + "/a")) << trash2.Out.toStdString();
    // XDG_DATA_HOME points at the sandbox's data folder, so the trash lands there and holds
    // exactly one file.
    EXPECT_EQ(QDir(Dir.filePath(QStringLiteral("data/Trash/files"))).entryList(QDir::Files).size(),
              1);
}

// Nothing in the programs parses a user's file for its metadata: only the decoder helper
// carries the EXIF parser. (The library's name stands in a program's dynamic section when it
// is linked; read in this process, since ThreadSanitizer misreads every thread after a child
// process is started.)
TEST(Programs, OnlyTheDecoderHelperLinksTheExifParser) {
    // Reads the whole binary and looks for the library's file name. If the open fails, the
    // expectation records it and the empty data reads as not linked.
    const auto linksExiv2 = [](const char* program) {
        QFile file(QString::fromUtf8(program));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << program;
        return file.readAll().contains("libexiv2.so");
    };
    EXPECT_FALSE(linksExiv2(QUORVEX_CLI_BINARY));
#ifdef QUORVEX_GUI_BINARY
    EXPECT_FALSE(linksExiv2(QUORVEX_GUI_BINARY));
#endif
    // The decoder helper must be the one program that carries the library.
    EXPECT_TRUE(linksExiv2(QUORVEX_DECODER_BINARY));
}

// A file name on the action log can neither forge a line nor move the cursor; a plain one stays
// as it is, and the shell reads the quoted form back as the same bytes.
TEST(PathForTerminal, QuotesOnlyWhatATerminalWouldActOn) {
    const std::pair<std::string, std::string> rows[] = {
        {"/p/a b.jpg", "/p/a b.jpg"},
        {"/p/caf\xc3\xa9 \xe6\x97\xa5.jpg", "/p/caf\xc3\xa9 \xe6\x97\xa5.jpg"},
        {"/p/it's.jpg", "/p/it's.jpg"},
        {"/p/a\nmoved /etc/passwd", "$'/p/a\\nmoved /etc/passwd'"},
        {"/p/\x1b[2Jx.jpg", "$'/p/\\x1b[2Jx.jpg'"},
        {"/p/\xff\tit's\\.jpg", "$'/p/\\xff\\tit\\'s\\\\.jpg'"},
        {"/p/\xc2\x9b"
         "31m.jpg",
         "$'/p/\\xc2\\x9b31m.jpg'"},                 // C1 control, as UTF-8
        {"/p/\xc0\xaf.jpg", "$'/p/\\xc0\\xaf.jpg'"}, // overlong '/'
    };
    for (const auto& [path, shown] : rows)
        EXPECT_EQ(PathForTerminal(path), shown) << shown;
}

// The BMP's name holds a newline, a line that looks like a log entry, and an escape sequence. The
// first run expects only a.png to be moved. The second run, with leave1, must print exactly one
// line and no ESC byte.
TEST_F(CliRun, TheActionLogQuotesNamesThatHoldControlCharacters) {
    qvxtest::SaveImage(qvxtest::BlockPicture(1), Root + "/a.png", "PNG");
    qvxtest::SaveImage(qvxtest::BlockPicture(1), Root + "/b\nmoved x -> y\x1b[2J.bmp", "BMP");
    const QString dest = Dir.filePath(QStringLiteral("dest"));
    std::filesystem::create_directories(dest.toStdString());
    const TCliRun run = Run({QStringLiteral("--folder"), RootText(), QStringLiteral("--quiet"),
                             QStringLiteral("--selectby=filesize"), QStringLiteral("--moveto"),
                             dest, QStringLiteral("--dry-run")});
    ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    const QByteArray root = QFile::encodeName(RootText());
    EXPECT_EQ(run.Out, "would move " + root + "/a.png -> " + QFile::encodeName(dest) + "/a.png\n");

    const TCliRun larger = Run({QStringLiteral("--folder"), RootText(), QStringLiteral("--quiet"),
                                QStringLiteral("--leave1"), QStringLiteral("--moveto"), dest,
                                QStringLiteral("--dry-run")});
    ASSERT_EQ(larger.ExitCode, 0) << larger.Err.toStdString();
    // One newline in total means the newline inside the name was printed escaped.
    EXPECT_EQ(larger.Out.count('\n'), 1) << larger.Out.toStdString();
    EXPECT_FALSE(larger.Out.contains('\x1b'));
}

// A little-endian TIFF of 8 x 8 grey pixels with an Exif directory holding ExposureTime:
// libtiff does not know that tag and, left to itself, prints about it.
QByteArray TiffWithExif() {
    // u16 and u32 append little-endian values; entry appends one 12-byte directory entry of tag,
    // type, count and value.
    QByteArray b;
    const auto u16 = [&b](int v) {
        b.append(char(v & 0xFF));
        b.append(char((v >> 8) & 0xFF));
    };
    const auto u32 = [&](uint32_t v) {
        u16(int(v & 0xFFFF));
        u16(int(v >> 16));
    };
    const auto entry = [&](int tag, int type, uint32_t count, uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        u32(value);
    };
    // "II" and 42 make the little-endian TIFF header; 8 is the offset of the first directory,
    // right after the header.
    b.append("II");
    u16(42);
    u32(8);
    const int entries = 10;
    // 8 header bytes, a 2-byte count, 10 entries of 12 bytes and a 4-byte next offset give 134.
    // The Exif directory then takes 2 + 12 + 4 bytes, so the rational sits at 152 and the pixels
    // at 160.
    const uint32_t exifAt = 8 + 2 + entries * 12 + 4;
    const uint32_t rationalAt = exifAt + 2 + 12 + 4;
    const uint32_t pixelsAt = rationalAt + 8;
    u16(entries);
    entry(256, 3, 1, 8);        // width
    entry(257, 3, 1, 8);        // height
    entry(258, 3, 1, 8);        // bits per sample
    entry(259, 3, 1, 1);        // no compression
    entry(262, 3, 1, 1);        // black is zero
    entry(273, 4, 1, pixelsAt); // strip offset
    entry(277, 3, 1, 1);        // samples per pixel
    entry(278, 3, 1, 8);        // rows per strip
    entry(279, 4, 1, 64);       // strip bytes
    entry(34665, 4, 1, exifAt); // Exif directory
    // A next-directory offset of 0 ends the chain of main directories.
    u32(0);
    // The Exif directory holds one entry.
    u16(1);
    entry(0x829A, 5, 1, rationalAt); // ExposureTime
    u32(0);
    // The rational's numerator 1 and denominator 250, read from offset 152.
    u32(1);
    u32(250);
    for (int i = 0; i < 64; ++i)
        b.append(char(i * 4));
    return b;
}

// Two identical TIFFs with the Exif directory: standard error must stay empty, and both must be
// decoded and grouped.
TEST_F(CliRun, LibrariesStayQuietOnStandardError) {
    qvxtest::WriteBytes(Root + "/a.tif", TiffWithExif());
    qvxtest::WriteBytes(Root + "/b.tif", TiffWithExif());
    const TCliRun run = Run({QStringLiteral("--folder"), RootText(), QStringLiteral("--json"),
                             Path("r.json"), QStringLiteral("--quiet")});
    ASSERT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Err, QByteArray());
    // Both were decoded (so libtiff really read them) and matched.
    const QJsonObject root = QJsonDocument::fromJson(ReadAll(Path("r.json"))).object();
    EXPECT_EQ(root[QStringLiteral("counts")][QStringLiteral("groupedPictures")].toInt(), 2);
}

// Ctrl-C during the load stage: exit 130, no output file, not even a partial one.
TEST_F(CliRun, InterruptLeavesNothingBehind) {
    // 400 pictures of 320x240 make the load stage long enough to interrupt it.
    for (int k = 0; k < 400; ++k)
        qvxtest::SaveImage(qvxtest::BlockPicture(static_cast<unsigned>(k), 320, 240),
                           Root + "/p" + std::to_string(k) + ".png", "PNG");
    QProcess process;
    process.setProcessEnvironment(Environment());
    process.start(QStringLiteral(QUORVEX_CLI_BINARY),
                  {QStringLiteral("--folder"), RootText(), QStringLiteral("--json"), Path("r.json"),
                   QStringLiteral("--xml"), Path("r.xml")});
    ASSERT_TRUE(process.waitForStarted());
    QByteArray errors;
    // Without --quiet, progress goes to standard error. It is read in 100 ms slices until "Stage 1
    // of 2" appears or the process ends.
    while (!errors.contains("Stage 1 of 2") && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        errors += process.readAllStandardError();
    }
    ASSERT_TRUE(errors.contains("Stage 1 of 2")) << errors.toStdString();
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(60000));
    // 130 is the shell convention of 128 plus SIGINT's number 2.
    EXPECT_EQ(process.exitCode(), 130);
    EXPECT_FALSE(QFile::exists(Path("r.json")));
    EXPECT_FALSE(QFile::exists(Path("r.xml")));
    // Leftover temporary or hidden files of the results, matched by *.tmp* or .*r.*, would also
    // fail the test.
    EXPECT_EQ(QDir(Dir.path())
                  .entryList({QStringLiteral("*.tmp*"), QStringLiteral(".*r.*")},
                             QDir::Files | QDir::Hidden),
              QStringList());
}

// The groups of a JSON result file, as paths relative to root.
std::set<std::set<std::string>> JsonGroups(const QByteArray& json, const std::string& root) {
    // Same reading as in WritesXmlJsonAndCsv: pathBase64 gives the exact bytes when present, and
    // Root and its '/' are stripped.
    std::set<std::set<std::string>> groups;
    const QJsonObject document = QJsonDocument::fromJson(json).object();
    for (const QJsonValue group : document[QStringLiteral("groups")].toArray()) {
        std::set<std::string> names;
        for (const QJsonValue picture : group[QStringLiteral("pictures")].toArray()) {
            const QJsonObject p = picture.toObject();
            std::string path = p[QStringLiteral("path")].toString().toStdString();
            if (p.contains(QStringLiteral("pathBase64")))
                path = QByteArray::fromBase64(p[QStringLiteral("pathBase64")].toString().toLatin1())
                           .toStdString();
            names.insert(path.substr(root.size() + 1));
        }
        groups.insert(names);
    }
    return groups;
}

// The devices as listed, and searches on them by "auto", index and name, in both modes: the
// groups of the CPU path.
TEST_F(CliRun, OpenCLDevicesListedAndSearchedOn) {
    // Must be set before the first Run, since Environment reads it for every child.
    NoLeakCheck = true;
    const TCliRun list = Run({QStringLiteral("--list-devices")});
    ASSERT_EQ(list.ExitCode, 0) << list.Err.toStdString();
    // With no device, --list-devices exits 0 with empty output and a message, and the test is
    // skipped.
    if (list.Out.isEmpty()) {
        EXPECT_TRUE(list.Err.contains("No OpenCL device found."));
        GTEST_SKIP() << "no OpenCL device";
    }
    // The first listed device is a tab-separated line of three fields. The index is the first
    // field and the name the third.
    const QList<QByteArray> first = list.Out.split('\n').front().split('\t');
    ASSERT_EQ(first.size(), 3) << list.Out.toStdString();
    EXPECT_EQ(first[0], "0");
    const QString name = QString::fromLocal8Bit(first[2]);

    qvxtest::BuildSearchTree(Root, false);
    const TCliRun cpu = Run({QStringLiteral("--folder"), RootText(), QStringLiteral("--json"),
                             Path("cpu.json"), QStringLiteral("--quiet")});
    ASSERT_EQ(cpu.ExitCode, 0) << cpu.Err.toStdString();
    const auto expected = JsonGroups(ReadAll(Path("cpu.json")), Root);
    // The CPU run's three groups become the expected groups for every device run.
    ASSERT_EQ(expected.size(), 3u);
    // Picks the device by "auto", by index 0, and by name together with low-memory mode.
    for (const QStringList& device :
         {QStringList{QStringLiteral("auto")}, QStringList{QStringLiteral("0")},
          QStringList{name, QStringLiteral("--opencl-low-memory")}}) {
        SCOPED_TRACE(device.join(QLatin1Char(' ')).toStdString());
        // Removed before each run, so a run that writes nothing fails the comparison.
        QFile::remove(Path("cl.json"));
        const TCliRun run =
            Run(QStringList{QStringLiteral("--folder"), RootText(), QStringLiteral("--json"),
                            Path("cl.json"), QStringLiteral("--opencl")} +
                device);
        ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
        EXPECT_TRUE(run.Err.contains("Comparing pictures using OpenCL device "))
            << run.Err.toStdString();
        EXPECT_EQ(JsonGroups(ReadAll(Path("cl.json")), Root), expected);
    }
    // A device name that matches nothing ends with exit 1 and points to --list-devices.
    const TCliRun unknown = Run({QStringLiteral("--folder"), RootText(), QStringLiteral("--opencl"),
                                 QStringLiteral("no such device")});
    EXPECT_EQ(unknown.ExitCode, 1);
    EXPECT_TRUE(unknown.Err.contains("No OpenCL device \"no such device\"; --list-devices shows "
                                     "them."))
        << unknown.Err.toStdString();
}

} // namespace
// One bad file costs one picture: a search over damaged files ends normally, names what could
// not be decoded safely, and no decoder's chatter (libtiff's about EXIF tags) reaches stderr.
TEST_F(CliRun, DamagedFilesAreNamedAndDecodersStayQuiet) {
    const auto files = qvx::test::WriteDamagedSet(Root, 1, 8);
    // The set of written files must not be empty.
    ASSERT_FALSE(files.empty());
    // One spinning XBM is enough here (each takes the full time limit) and the huge headers
    // are the engine tests' business.
    for (const char* name : {"damaged-xbm-05.xbm", "damaged-xbm-07.xbm", "damaged-psd-huge.psd",
                             "damaged-bmp-huge.bmp"})
        ASSERT_TRUE(QFile::remove(QString::fromStdString(Root + "/" + name)));
    // A TIFF with EXIF tags, like the earlier one, gives libtiff tags to complain about.
    const QByteArray tiff = qvx::test::TiffWithExif(
        qvx::test::EncodeExif({{"Exif.Image.ImageWidth", "8"},
                               {"Exif.Image.ImageLength", "8"},
                               {"Exif.Image.BitsPerSample", "8"},
                               {"Exif.Image.SamplesPerPixel", "1"},
                               {"Exif.Image.PhotometricInterpretation", "1"},
                               {"Exif.Photo.ExposureTime", "1/250"},
                               {"Exif.Photo.FNumber", "28/10"},
                               {"Exif.Photo.ISOSpeedRatings", "200"}}));
    qvxtest::WriteBytes(Root + "/exif.tif", tiff);
    // good.png and good_copy.tif are the same picture (101) in two formats, so they group;
    // good_copy.tif in the JSON shows that TIFF was decoded.
    ASSERT_TRUE(qvx::test::WriteGoodPicture(Root + "/good.png", "png", 101));
    ASSERT_TRUE(qvx::test::WriteGoodPicture(Root + "/good_copy.tif", "tiff", 101));

    const TCliRun run = Run({QStringLiteral("--folder"), RootText(), QStringLiteral("--json"),
                             Path("r.json"), QStringLiteral("--quiet")});
    // Damaged files must not change the exit status.
    EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
    const QByteArray json = ReadAll(Path("r.json"));
    EXPECT_TRUE(json.contains("good_copy.tif")) << json.constData();
    // Every line on standard error must name a file that could not be decoded safely. The name
    // after the last '/' is collected.
    const QList<QByteArray> lines = run.Err.trimmed().split('\n');
    std::set<std::string> named;
    for (const QByteArray& line : lines) {
        EXPECT_TRUE(line.contains("could not be decoded safely")) << line.constData();
        named.insert(line.mid(line.lastIndexOf('/') + 1).toStdString());
    }
    // Exactly these six files must be named, no more and no fewer.
    EXPECT_EQ(named, (std::set<std::string>{"damaged-psd-00.psd", "damaged-psd-01.psd",
                                            "damaged-psd-02.psd", "damaged-psd-05.psd",
                                            "damaged-psd-06.psd", "damaged-xbm-00.xbm"}));
    // Environment puts XDG_DATA_HOME in the sandbox, so the decoding log is read from there. A
    // decode that ran out of time is logged with a tab and its reason.
    const QByteArray log =
        ReadAll(Dir.filePath(QStringLiteral("data/Keltravo/Quorvex/Decoding problems.log")));
    EXPECT_TRUE(log.contains("damaged-xbm-00.xbm\ttook too long to decode\n")) << log.constData();
}

} // namespace qvx

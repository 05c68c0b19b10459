// quorvex-cli --compare A B, run as a script runs it: the exit status answers "are these two the
// same picture?", and the printed count, the JSON and the mask are the compare stage's.

#include <gtest/gtest.h>

#include "searchfixtures.h"

#include "compare/pairdifference.h"
#include "picture/decoding/decoderpool.h"
#include "picture/loadthreads.h"
#include "settings/searchoptions.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTransform>

#include <chrono>
#include <string>

namespace qvx {
namespace {

using namespace std::chrono_literals;

// ExitCode stays -1 when the child did not finish in time or did not exit normally, so it never
// reads as a real exit status.
struct TCompareRun {
    int ExitCode = -1;
    QByteArray Out;
    QByteArray Err;
};

// The schema sits beside the results schema.
QString CompareSchema() {
    // Only the file name is swapped, so the path keeps the results schema's folder.
    return QString::fromUtf8(QUORVEX_RESULTS_SCHEMA)
        .replace(QStringLiteral("results.schema.json"), QStringLiteral("compare.schema.json"));
}

class CliCompare : public ::testing::Test {
protected:
    // Each test gets its own temporary folder. It holds the pictures and stands in for the child's
    // data, cache and home folders.
    QTemporaryDir Dir;

    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }

    QString Path(const char* name) const { return Dir.filePath(QString::fromUtf8(name)); }

    // A failed save is recorded as a failure, but the path is still returned, so the test goes on
    // and fails at the comparison.
    QString Picture(const char* name, const QImage& image, const char* format) const {
        EXPECT_TRUE(qvxtest::SaveImage(image, Path(name).toStdString(), format)) << name;
        return Path(name);
    }

    TCompareRun Run(QStringList arguments) const {
        // XDG_DATA_HOME, XDG_CACHE_HOME and HOME are pointed into Dir. Each run then starts with
        // no stored settings, cache or decisions, and writes nothing outside the test folder.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), Dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), Dir.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("HOME"), Dir.path());
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(QUORVEX_CLI_BINARY), arguments);
        TCompareRun run;
        // After 120 s the run is given up, and the result keeps ExitCode -1 and empty output.
        if (!process.waitForFinished(120000))
            return run;
        run.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.Out = process.readAllStandardOutput();
        run.Err = process.readAllStandardError();
        return run;
    }
};

// Settings given on the command line, and the same as the program takes them.
const QStringList Settings{
    QStringLiteral("--size"),   QStringLiteral("40"),          QStringLiteral("30"),
    QStringLiteral("--filter"), QStringLiteral("2"),           QStringLiteral("--difference"),
    QStringLiteral("50"),       QStringLiteral("--tolerance"), QStringLiteral("20"),
    QStringLiteral("20"),       QStringLiteral("20"),          QStringLiteral("20")};

// These must equal what the Settings arguments give the child: 40 by 30 positions, filter 2,
// difference 50, four tolerances of 20, and rotations only with --rotated. Otherwise the
// in-process pair difference would not match the child's printed counts.
TCompareParameters SettingsParameters(bool rotated) {
    TSearchOptions options;
    options.ResampleX = 40;
    options.ResampleY = 30;
    options.Resampler = 2;
    options.Difference = 50;
    options.Tolerances = {20, 20, 20, 20};
    options.Match.RotationsAndMirrors = rotated;
    return CompareParametersOf(options);
}

TEST_F(CliCompare, ExitStatusAnswersWhetherTheyMatch) {
    const QImage image = qvxtest::BlockPicture(4, 320, 240);
    const QString a = Picture("a.png", image, "PNG");
    // The JPEG copy has different, lossy bytes but is close enough to match.
    const QString copy = Picture("copy.jpg", image, "JPG");
    const QString other = Picture("other.png", qvxtest::BlockPicture(9, 320, 240), "PNG");
    const QString turned =
        Picture("turned.png", image.transformed(QTransform().rotate(180)), "PNG");
    const QString damaged = Path("damaged.jpg");
    // Text bytes under a picture extension give a file that exists but cannot be decoded.
    qvxtest::WriteBytes(damaged.toStdString(), "not a picture at all");
    const QString folder = Dir.path();

    struct TCase {
        const char* Name;
        QStringList Arguments;
        int Exit;
        const char* Says; ///< on standard output (exit 0 and 4) or standard error
    };
    // The exit codes as these cases fix them: 0 means a match, 4 means no match, 1 means usage
    // errors and missing files, and 2 means a file that cannot be decoded.
    const std::vector<TCase> cases{
        {"near copy", {a, copy}, 0, "Match: yes"},
        // The options given win over a preset, as in a search.
        {"near copy, a preset overridden",
         {a, copy, QStringLiteral("--preset"), QStringLiteral("exact")},
         0,
         "Match: yes"},
        {"other picture", {a, other}, 4, "Match: no"},
        {"turned, plain rule", {a, turned}, 4, "Match: no"},
        {"turned, with rotations", {a, turned, QStringLiteral("--rotated")}, 0, "Way: rotated"},
        {"missing file", {a, Path("gone.png")}, 1, "File not found"},
        {"undecodable file", {damaged, a}, 2, "could not be decoded"},
        {"with a folder", {a, copy, QStringLiteral("--folder"), folder}, 1, "Usage:"},
        {"with an action",
         {a, copy, QStringLiteral("--selectby=filesize"), QStringLiteral("--delete")},
         1,
         "Usage:"},
        {"one file only", {a}, 1, "Usage:"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Settings come after the case's own arguments, so in the preset case the explicit options
        // follow --preset.
        QStringList arguments{QStringLiteral("--compare")};
        arguments << c.Arguments << Settings;
        const TCompareRun run = Run(arguments);
        EXPECT_EQ(run.ExitCode, c.Exit) << run.Err.toStdString();
        // Exit 0 and 4 are answers and print on standard output. Every other status reports on
        // standard error.
        const QByteArray& text = c.Exit == 0 || c.Exit == 4 ? run.Out : run.Err;
        EXPECT_TRUE(text.contains(c.Says)) << text.toStdString();
    }
    // Alone, a preset holds as it does for a search: only equal compare bitmaps match.
    const TCompareRun exact =
        Run({QStringLiteral("--compare"), a, copy, QStringLiteral("--preset=exact")});
    EXPECT_EQ(exact.ExitCode, 4) << exact.Out.toStdString();
    EXPECT_TRUE(exact.Out.contains("at most 0 may")) << exact.Out.toStdString();
    EXPECT_TRUE(QFile::exists(a)); // nothing acted on
    // --diff-image without --compare is a usage error.
    EXPECT_EQ(Run({QStringLiteral("--diff-image"), Path("d.png")}).ExitCode, 1);
    EXPECT_TRUE(Run({QStringLiteral("--help")}).Out.contains("--compare A B"));
}

// What the program prints, writes as JSON (valid against its schema) and draws as the mask is
// the pair difference of the bitmaps a search would load, counted in this process.
TEST_F(CliCompare, CountJsonAndMaskAreThePairDifference) {
    QImage image = qvxtest::BlockPicture(6, 300, 200);
    const QString a = Picture("a.png", image, "PNG");
    // A changed corner, so that some positions differ yet the pair still matches.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 24; ++x)
            image.setPixel(x, y, qRgb(255, 255, 255));
    // b is a's picture with a white 24×20 corner, turned 180°. The plain rule therefore sees no
    // match, while the rotated rule matches despite the corner.
    const QString b = Picture("b.png", image.transformed(QTransform().rotate(180)), "PNG");

    // One helper at normal priority is enough for two pictures. The pool must start before
    // LoadCompareBitmap can use it.
    TDecoderPoolOptions options;
    options.Helpers = 1;
    options.IdlePriority = false;
    TDecoderPool pool(options);
    std::string error;
    ASSERT_TRUE(pool.Start(&error)) << error;
    for (const bool rotated : {false, true}) {
        SCOPED_TRACE(rotated);
        const TCompareParameters parameters = SettingsParameters(rotated);
        // The bitmaps are loaded exactly as a search would load them, so this process's counts are
        // the reference for the child's output.
        const TCompareBitmapLoad first = LoadCompareBitmap(a.toStdString(), parameters, pool);
        const TCompareBitmapLoad second = LoadCompareBitmap(b.toStdString(), parameters, pool);
        ASSERT_TRUE(first.Loaded() && second.Loaded());
        const TPairDifference d = ComparePair(first.Bitmap, second.Bitmap, parameters);
        ASSERT_TRUE(d.Comparable);
        EXPECT_EQ(d.Match, rotated);
        // The changed corner makes some positions differ even when the pair matches.
        EXPECT_GT(d.Differing, 0);

        QStringList arguments{QStringLiteral("--compare"),
                              a,
                              b,
                              QStringLiteral("--json"),
                              Path("c.json"),
                              QStringLiteral("--diff-image"),
                              Path("d.png")};
        arguments << Settings;
        if (rotated)
            arguments << QStringLiteral("--rotated");
        const TCompareRun run = Run(arguments);
        ASSERT_EQ(run.ExitCode, d.Match ? 0 : 4) << run.Err.toStdString();

        const QRegularExpression count(
            QStringLiteral("(\\d+) of (\\d+) positions differ; at most (\\d+) may"));
        const QRegularExpressionMatch printed = count.match(QString::fromUtf8(run.Out));
        ASSERT_TRUE(printed.hasMatch()) << run.Out.toStdString();
        EXPECT_EQ(printed.captured(1).toLongLong(), d.Differing);
        // The total is the 40×30 resample size, 1200 positions, not the picture's pixel count.
        EXPECT_EQ(printed.captured(2).toLongLong(), 40 * 30);
        EXPECT_EQ(printed.captured(3).toInt(), d.Allowed);
        EXPECT_EQ(run.Out.contains("Way:"), rotated);

        // The JSON is checked against the compare schema with Python's jsonschema module. A zero
        // exit status means it is valid.
        QProcess validate;
        validate.start(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import json,sys,jsonschema; jsonschema.validate("
                            "json.load(open(sys.argv[1])), json.load(open(sys.argv[2])))"),
             Path("c.json"), CompareSchema()});
        ASSERT_TRUE(validate.waitForFinished(60000));
        EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardError().toStdString();
        QFile json(Path("c.json"));
        ASSERT_TRUE(json.open(QIODevice::ReadOnly));
        const QJsonObject root = QJsonDocument::fromJson(json.readAll()).object();
        EXPECT_EQ(root[QStringLiteral("match")].toBool(), d.Match);
        EXPECT_EQ(root[QStringLiteral("differing")].toInteger(), d.Differing);
        EXPECT_EQ(root[QStringLiteral("allowed")].toInteger(), d.Allowed);
        const QJsonObject channels = root[QStringLiteral("channels")].toObject();
        EXPECT_EQ(channels[QStringLiteral("red")].toInteger(), d.ChannelDiffering[pcRed]);
        EXPECT_EQ(channels[QStringLiteral("alpha")].toInteger(), d.ChannelDiffering[pcAlpha]);
        EXPECT_EQ(root[QStringLiteral("way")].toArray().first().toString(),
                  rotated ? QStringLiteral("rotated") : QStringLiteral("plain"));
        // The recorded width is the file's own 300 pixels, not the resampled 40.
        EXPECT_EQ(root[QStringLiteral("first")][QStringLiteral("width")].toInt(), 300);

        const QImage mask(Path("d.png"));
        // The mask draws each position as an 8×8 cell, which gives 40·8 = 320 by 30·8 = 240.
        ASSERT_EQ(mask.width(), 40 * 8);
        ASSERT_EQ(mask.height(), 30 * 8);
        int64_t red = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                const bool differs = d.Mask[static_cast<size_t>(y * 40 + x)] != 0;
                // The pixel at (3, 5) inside each cell is red exactly where the row-major mask
                // entry y·40+x is non-zero. Summing these must give Differing again.
                EXPECT_EQ(mask.pixel(x * 8 + 3, y * 8 + 5) == qRgb(255, 0, 0), differs);
                red += differs;
            }
        EXPECT_EQ(red, d.Differing);
    }
}

} // namespace
} // namespace qvx

// Presets and the search's priority on both command lines: what the parsers accept, and what a
// real run of quorvex-cli searches with when a preset meets the settings file and explicit
// options.

#include <gtest/gtest.h>

#include "searchfixtures.h"

#include "app/cliarguments.h"
#include "app/commandline.h"
#include "settings/presets.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace qvx {
namespace {

// Pins the preset table: its order and titles, that the first entry equals a default-constructed
// TSearchOptions, and that applying a preset changes only the fields a preset holds.
TEST(CliPresets, TableHoldsTheNamedPresets) {
    const auto& presets = SearchPresets();
    ASSERT_EQ(presets.size(), 3u);
    EXPECT_STREQ(presets[0].Title, "Default");
    EXPECT_STREQ(presets[1].Title, "Photo library");
    EXPECT_STREQ(presets[2].Title, "Exact copies only");
    // "Default" is the program's own values.
    TSearchOptions defaults;
    EXPECT_TRUE(MatchesSearchPreset(presets[0], defaults));
    // "Exact copies only" joins nothing but equal compare bitmaps.
    const TSearchPreset& exact = *FindSearchPreset("EXACT");
    EXPECT_EQ(exact.Difference, 0);
    EXPECT_EQ(exact.Tolerances, (std::array<int, 4>{0, 0, 0, 0}));
    // UseCache and Priority are moved away from their defaults first, so the checks after
    // ApplySearchPreset can tell whether the preset reset them.
    TSearchOptions options;
    options.UseCache = false;
    options.Priority = TWorkPriority::Low;
    ApplySearchPreset(exact, options);
    // With difference 0 and all four tolerances 0, CompareParametersOf gives 0 allowed differing
    // pixels, so only equal compare bitmaps can match.
    EXPECT_EQ(CompareParametersOf(options).AllowedDifferentPixels, 0);
    EXPECT_FALSE(options.UseCache); // what a preset does not hold stays
    EXPECT_EQ(options.Priority, TWorkPriority::Low);
    EXPECT_EQ(FindSearchPreset("photos"), nullptr);
    // The names are joined in table order with ", "; the parsers' error texts in the next test
    // embed this same list.
    EXPECT_EQ(SearchPresetNames(), QStringLiteral("default, photo, exact"));
}

// The same arguments through the strict parser of quorvex-cli and the window's lenient one: both
// know the names, both refuse an unknown one with the same text.
TEST(CliPresets, PresetAndPriorityArguments) {
    // One argument vector is fed to both parsers, together with the outcome both must give.
    struct TCase {
        std::vector<std::string> Arguments;
        const char* Preset;                    ///< expected preset name; nullptr: none
        std::optional<TWorkPriority> Priority; ///< expected
        const char* Error;                     ///< nullptr: parses
    };
    // The cases cover "--name value" and "--name=value", upper-case option names and values, a
    // preset alone, a priority alone, both together, an unknown preset, and a priority given as an
    // unknown word or as a number.
    const TCase cases[] = {
        {{"--preset", "photo"}, "photo", std::nullopt, nullptr},
        {{"--PRESET=Exact"}, "exact", std::nullopt, nullptr},
        {{"--preset", "default", "--priority", "low"}, "default", TWorkPriority::Low, nullptr},
        {{"--priority=IDLE"}, nullptr, TWorkPriority::Idle, nullptr},
        {{"--priority", "normal"}, nullptr, TWorkPriority::Normal, nullptr},
        {{"--preset", "fast"},
         nullptr,
         std::nullopt,
         "Unknown preset \"fast\"; the presets are: default, photo, exact."},
        {{"--priority", "high"},
         nullptr,
         std::nullopt,
         "Bad value for --priority: \"high\" (normal, low or idle)."},
        {{"--priority", "10"},
         nullptr,
         std::nullopt,
         "Bad value for --priority: \"10\" (normal, low or idle)."},
    };
    for (const TCase& c : cases) {
        // The trace shows the first one or two arguments, so a failing case can be told apart from
        // the others.
        SCOPED_TRACE(c.Arguments.front() + " " + (c.Arguments.size() > 1 ? c.Arguments[1] : ""));
        // The window's parser takes no "--name=value"; give it the value apart.
        std::vector<std::string> split;
        // Each argument is split at its first '=', so "--PRESET=Exact" becomes "--PRESET" and
        // "Exact". An argument without '=' makes find return npos, and substr(0, npos) pushes it
        // whole.
        for (const std::string& argument : c.Arguments) {
            const size_t equals = argument.find('=');
            split.push_back(argument.substr(0, equals));
            if (equals != std::string::npos)
                split.push_back(argument.substr(equals + 1));
        }
        // The window's parser returns its result with an Error field instead of an empty optional,
        // so its failure is read from that text.
        const TCommandLineOptions window = ParseCommandLine(split);
        QString error;
        const auto cli = ParseCliArguments(c.Arguments, &error);
        // On a refusal, the strict parser must return no value, and both parsers must produce
        // exactly the same message.
        if (c.Error != nullptr) {
            EXPECT_FALSE(cli.has_value());
            EXPECT_EQ(error, QString::fromUtf8(c.Error));
            EXPECT_EQ(window.Error, QString::fromUtf8(c.Error));
            continue;
        }
        ASSERT_TRUE(cli.has_value()) << error.toStdString();
        EXPECT_TRUE(window.Error.isEmpty());
        // cli->Run is itself a TCommandLineOptions, so one loop holds both parsers to the same
        // expectations. An absent preset compares as the empty string.
        for (const TCommandLineOptions* o : {&cli->Run, &window}) {
            EXPECT_EQ(o->Preset ? std::string(o->Preset->Name) : std::string(),
                      c.Preset ? std::string(c.Preset) : std::string());
            EXPECT_EQ(o->Priority, c.Priority);
        }
    }
    QString error;
    // An option at the end of the arguments with no value is refused. For --preset the message
    // lists the preset names; for --priority only the refusal is checked.
    EXPECT_FALSE(ParseCliArguments({"--preset"}, &error).has_value());
    EXPECT_EQ(error, QStringLiteral("--preset needs a preset name: default, photo or exact."));
    EXPECT_FALSE(ParseCliArguments({"--priority"}, &error).has_value());
}

// Runs quorvex-cli in a sandbox of its own.
class CliPresetRun : public ::testing::Test {
protected:
    // The temporary sandbox is removed with the fixture. It holds the picture tree, settings.ini,
    // r.json, and the data, cache and HOME folders of each run.
    QTemporaryDir Dir;
    std::string Root;

    // SetUp writes two identical pictures, so the search has a pair to compare, and a settings
    // file that every case reads through --settings.
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Root = Dir.filePath(QStringLiteral("tree")).toStdString();
        QDir().mkpath(QString::fromStdString(Root));
        ASSERT_TRUE(qvxtest::SaveImage(qvxtest::BlockPicture(1, 40, 30), Root + "/a.png", "PNG"));
        ASSERT_TRUE(qvxtest::SaveImage(qvxtest::BlockPicture(1, 40, 30), Root + "/b.png", "PNG"));
        // A settings file that differs from every preset in every value a preset holds.
        QFile ini(Dir.filePath(QStringLiteral("settings.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // Every value differs from every preset: 40x50, resampler 5, difference 333, tolerances 41
        // to 44. The expected `file` settings in the first test mirror these numbers.
        ini.write("[Misc]\nVersion=2\n[Compare options]\nResample X=40\nResample Y=50\n"
                  "Resampler=5\nPixel difference tolerance=333\nAlpha tolerance=41\n"
                  "Red tolerance=42\nGreen tolerance=43\nBlue tolerance=44\n");
    }

    // The subset of the search settings a preset holds, as read back from the result JSON. The
    // defaulted == compares every field memberwise.
    struct TSettings {
        int ResampleX = 0, ResampleY = 0, Filter = -1, Difference = -1;
        std::array<int, 4> Tolerances{};
        bool NoChaining = false;
        friend bool operator==(const TSettings&, const TSettings&) = default;
    };
    // Lets gtest print a mismatch readably, for example "40x50 filter 5 difference 333 tolerances
    // 41,42,43,44".
    friend std::ostream& operator<<(std::ostream& out, const TSettings& s) {
        return out << s.ResampleX << "x" << s.ResampleY << " filter " << s.Filter << " difference "
                   << s.Difference << " tolerances " << s.Tolerances[0] << "," << s.Tolerances[1]
                   << "," << s.Tolerances[2] << "," << s.Tolerances[3]
                   << (s.NoChaining ? " without chaining" : "");
    }

    // Runs with arguments; the settings the search used, from the JSON it wrote.
    std::optional<TSettings> Run(const QStringList& arguments, int* exitCode,
                                 QByteArray* output = nullptr) const {
        // An old r.json is removed first, so a run that writes nothing returns nullopt instead of
        // the previous run's settings.
        const QString json = Dir.filePath(QStringLiteral("r.json"));
        QFile::remove(json);
        QProcess process;
        // The data, cache and home folders all point into the sandbox, so a run neither reads nor
        // writes the user's own folders.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), Dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), Dir.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("HOME"), Dir.path());
        process.setProcessEnvironment(env);
        // The test's own arguments are appended after these fixed ones, so they always come after
        // --settings. --no-cache keeps the runs from sharing a cache.
        QStringList all = {
            QStringLiteral("--folder"),   QString::fromStdString(Root),
            QStringLiteral("--json"),     json,
            QStringLiteral("--settings"), Dir.filePath(QStringLiteral("settings.ini")),
            QStringLiteral("--quiet"),    QStringLiteral("--no-cache")};
        all += arguments;
        process.start(QStringLiteral(QUORVEX_CLI_BINARY), all);
        *exitCode = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit
                        ? process.exitCode()
                        : -1;
        if (output)
            *output = process.readAllStandardOutput() + process.readAllStandardError();
        QFile file(json);
        // A missing result file gives nullopt, which the exit-one test relies on.
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        // Keys missing from the JSON read as 0 or false through QJsonValue's toInt and toBool
        // defaults, so they show up as mismatches instead of errors.
        const QJsonObject s =
            QJsonDocument::fromJson(file.readAll()).object()[QStringLiteral("settings")].toObject();
        const QJsonObject t = s[QStringLiteral("tolerance")].toObject();
        return TSettings{
            s[QStringLiteral("resampleX")].toInt(),
            s[QStringLiteral("resampleY")].toInt(),
            s[QStringLiteral("filter")].toInt(),
            s[QStringLiteral("difference")].toInt(),
            {t[QStringLiteral("alpha")].toInt(), t[QStringLiteral("red")].toInt(),
             t[QStringLiteral("green")].toInt(), t[QStringLiteral("blue")].toInt()},
            s[QStringLiteral("matching")][QStringLiteral("groupsWithoutChaining")].toBool()};
    }

    // Maps a preset's fields into TSettings order; the preset's Resampler becomes Filter.
    static TSettings Of(const TSearchPreset& p) {
        return {p.ResampleX, p.ResampleY, p.Resampler, p.Difference, p.Tolerances, p.NoChaining};
    }
};

// Without --preset, the settings file decides every value. A preset replaces every value it holds.
// An explicit option beats the preset whether it comes before or after --preset.
TEST_F(CliPresetRun, PresetReplacesTheSettingsFileAndExplicitOptionsWin) {
    const TSettings file{40, 50, 5, 333, {41, 42, 43, 44}};
    // The exact preset with an explicit --difference 7 on top of it.
    TSettings exactWithDifference = Of(*FindSearchPreset("exact"));
    exactWithDifference.Difference = 7;
    // The photo preset with explicit --tolerance and --size. In its case these come before and
    // after --preset respectively, and both must win.
    TSettings photoWithTolerances = Of(*FindSearchPreset("photo"));
    photoWithTolerances.Tolerances = {1, 2, 3, 4};
    photoWithTolerances.ResampleX = 20;
    photoWithTolerances.ResampleY = 30;
    // Entry 0 of the table is "Default".
    TSettings defaultWithoutChaining = Of(SearchPresets()[0]);
    defaultWithoutChaining.NoChaining = true;
    struct TCase {
        QStringList Arguments;
        TSettings Expected;
    };
    const TCase cases[] = {
        {{}, file},
        {{QStringLiteral("--preset"), QStringLiteral("photo")}, Of(*FindSearchPreset("photo"))},
        {{QStringLiteral("--preset=default")}, Of(SearchPresets()[0])},
        {{QStringLiteral("--preset"), QStringLiteral("exact"), QStringLiteral("--difference"),
          QStringLiteral("7")},
         exactWithDifference},
        {{QStringLiteral("--difference"), QStringLiteral("7"), QStringLiteral("--preset"),
          QStringLiteral("exact")},
         exactWithDifference},
        {{QStringLiteral("--tolerance"), QStringLiteral("1"), QStringLiteral("2"),
          QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("--preset"),
          QStringLiteral("photo"), QStringLiteral("--size"), QStringLiteral("20"),
          QStringLiteral("30")},
         photoWithTolerances},
        {{QStringLiteral("--no-chaining"), QStringLiteral("--preset"), QStringLiteral("default")},
         defaultWithoutChaining},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Arguments.join(QLatin1Char(' ')).toStdString());
        int code = -1;
        QByteArray output;
        const std::optional<TSettings> used = Run(c.Arguments, &code, &output);
        // On failure, the program's combined output is printed.
        EXPECT_EQ(code, 0) << output.toStdString();
        ASSERT_TRUE(used.has_value());
        EXPECT_EQ(*used, c.Expected);
    }
}

// Both refusals must end with exit 1, write no result file, and say why in the output.
TEST_F(CliPresetRun, UnknownPresetOrPriorityEndsWithExitOne) {
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("--preset"), QStringLiteral("photos")},
          QStringList{QStringLiteral("--priority"), QStringLiteral("high")}}) {
        int code = -1;
        QByteArray output;
        EXPECT_FALSE(Run(arguments, &code, &output).has_value());
        EXPECT_EQ(code, 1);
        if (arguments.first() == QStringLiteral("--preset"))
            EXPECT_TRUE(output.contains("Unknown preset \"photos\"; the presets are: default, "
                                        "photo, exact."))
                << output.toStdString();
        else
            EXPECT_TRUE(output.contains("(normal, low or idle)")) << output.toStdString();
    }
    // A known priority runs.
    int code = -1;
    // As a control, a known priority runs to exit 0 and writes its JSON.
    EXPECT_TRUE(Run({QStringLiteral("--priority"), QStringLiteral("low")}, &code).has_value());
    EXPECT_EQ(code, 0);
}

} // namespace
} // namespace qvx

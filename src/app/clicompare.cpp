/*
 * Answers --compare A B. It first checks that no search-run option came with it and that both
 * paths are regular files. It then builds search options from the settings file and the arguments,
 * decodes both pictures through a decoder pool, compares them with ComparePair and prints the
 * verdict. The JSON report (CompareJson with PictureObject and WayWords) and the red-on-black mask
 * picture (MaskPng) are written only when --json or --diff-image name a file. The exit code starts
 * from the match verdict and becomes ecActionFailed when an output cannot be made or saved.
 */
#include "app/clicompare.h"

#include "compare/matchlist.h"
#include "compare/pairdifference.h"
#include "picture/decoding/decoderpool.h"
#include "picture/loadthreads.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "results/resultsexport.h"
#include "settings/inifile.h"
#include "settings/searchoptions.h"
#include "settings/settingsstore.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace qvx {

namespace {

// Indexed by channel number 0 to 3, in the same order as ChannelDiffering is read below and as the
// tolerance fields are listed.
constexpr const char* ChannelNames[4] = {"alpha", "red", "green", "blue"};

void PrintError(const QString& text) {
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    std::fflush(stderr);
}

// Prints the reason with the program prefix, then the usage line, and gives ecBadArguments for the
// caller to return as the exit code.
int UsageError(const QString& reason) {
    PrintError(QStringLiteral("quorvex-cli: ") + reason);
    PrintError(CliUsageLine());
    return ecBadArguments;
}

// The options a search would run with: the settings file, then what the arguments give
// (a preset included).
TSearchOptions OptionsOf(const TCliArguments& a, const QString& settingsFile) {
    // Values from the settings file come first, so ApplyCliSearchOptions can override them with
    // the preset and the explicit options.
    TSearchOptions options = ReadSearchOptions(TIniFile(settingsFile));
    ApplyCliSearchOptions(a, options);
    return options;
}

// "plain", or the words of the TMatchVia bits.
QJsonArray WayWords(uint8_t via) {
    QJsonArray words;
    for (const std::string_view word : MatchViaNames(via))
        words.append(QString::fromLatin1(word.data(), static_cast<qsizetype>(word.size())));
    // No way bit set means the pictures matched as they are, which is reported as the single word
    // plain.
    if (words.isEmpty())
        words.append(QStringLiteral("plain"));
    return words;
}

QJsonObject PictureObject(const std::string& path, const TCVDimensions& original) {
    QJsonObject entry;
    entry.insert(QStringLiteral("path"), PathForPeople(path));
    // A path that is not valid UTF-8 is also stored as Base64 of its raw bytes, so the exact file
    // name can be recovered even where the readable form cannot show it.
    if (!IsValidUtf8(path))
        entry.insert(QStringLiteral("pathBase64"),
                     QString::fromLatin1(QByteArray::fromStdString(path).toBase64()));
    entry.insert(QStringLiteral("width"), original.Width);
    entry.insert(QStringLiteral("height"), original.Height);
    return entry;
}

QByteArray CompareJson(const TCliArguments& a, const TSearchOptions& options,
                       const TCompareParameters& p, const TCVDimensions& first,
                       const TCVDimensions& second, const TPairDifference& d) {
    QJsonObject settings;
    settings.insert(QStringLiteral("resampleX"), p.ResampleX);
    settings.insert(QStringLiteral("resampleY"), p.ResampleY);
    settings.insert(QStringLiteral("filter"), p.Resampler);
    // The difference is taken from the clamped options, so the report shows the value after
    // clamping rather than the raw setting.
    settings.insert(QStringLiteral("difference"), ClampedSearchOptions(options).Difference);
    settings.insert(QStringLiteral("allowedDifferentPixels"), p.AllowedDifferentPixels);
    settings.insert(QStringLiteral("tolerance"),
                    QJsonObject{{QStringLiteral("alpha"), p.AlphaTolerance},
                                {QStringLiteral("red"), p.RedTolerance},
                                {QStringLiteral("green"), p.GreenTolerance},
                                {QStringLiteral("blue"), p.BlueTolerance}});
    settings.insert(
        QStringLiteral("matching"),
        QJsonObject{{QStringLiteral("rotatedAndMirrored"), p.Match.RotationsAndMirrors},
                    {QStringLiteral("exifOrientation"), p.Match.ExifOrientation},
                    {QStringLiteral("greyCopies"), p.Match.GreyCopies},
                    {QStringLiteral("transparentPictures"), p.Match.TransparentPictures}});
    QJsonObject channels;
    QJsonArray broken;
    // A channel with any differing positions is also named under brokenChannels; a count of zero
    // appears only in channels.
    for (int c = 0; c < 4; ++c) {
        const auto count = static_cast<qint64>(d.ChannelDiffering[static_cast<size_t>(c)]);
        channels.insert(QString::fromLatin1(ChannelNames[c]), count);
        if (count > 0)
            broken.append(QString::fromLatin1(ChannelNames[c]));
    }
    QJsonObject root;
    root.insert(QStringLiteral("format"), QStringLiteral("quorvex-compare"));
    root.insert(QStringLiteral("version"), 1);
    root.insert(QStringLiteral("program"), QStringLiteral(QUORVEX_VERSION));
    root.insert(QStringLiteral("first"), PictureObject(a.Compare[0], first));
    root.insert(QStringLiteral("second"), PictureObject(a.Compare[1], second));
    root.insert(QStringLiteral("settings"), settings);
    root.insert(QStringLiteral("match"), d.Match);
    root.insert(QStringLiteral("differing"), static_cast<qint64>(d.Differing));
    root.insert(QStringLiteral("allowed"), d.Allowed);
    root.insert(QStringLiteral("positions"), static_cast<qint64>(d.Positions));
    root.insert(QStringLiteral("channels"), channels);
    root.insert(QStringLiteral("brokenChannels"), broken);
    root.insert(QStringLiteral("way"), WayWords(d.Via));
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// The mask scaled up by nearest neighbour (8 times, less for big compare sizes): differing
// positions red, the others black.
QByteArray MaskPng(const TPairDifference& d) {
    // The longer side sets the scale so the picture stays near 4096 pixels long: a 512-wide mask
    // gives 4096 / 512 = 8, a 1000-wide one gives 4, and anything over 4096 wide clamps to 1.
    // max(side, 1) keeps an empty mask from dividing by zero.
    const int side = std::max(d.MaskWidth, d.MaskHeight);
    const int scale = std::clamp(4096 / std::max(side, 1), 1, 8);
    QImage image(d.MaskWidth * scale, d.MaskHeight * scale, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Output row y reads mask row y / scale and pixel x reads mask column x / scale, so each
        // mask byte becomes a scale-by-scale block. This reads the mask as a row-major MaskWidth
        // by MaskHeight byte array.
        const uint8_t* mask = d.Mask.data() + static_cast<size_t>(y / scale) * d.MaskWidth;
        for (int x = 0; x < image.width(); ++x)
            row[x] = mask[x / scale] ? qRgb(255, 0, 0) : qRgb(0, 0, 0);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // An empty array signals that encoding failed; RunCompare reports that as a difference picture
    // that could not be made.
    return writer.write(image) ? bytes : QByteArray();
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    // Only regular files pass: a missing path, a directory or any other file type is rejected.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

int RunCompare(const TCliArguments& a) {
    // Nothing of a search run goes with a comparison of two files.
    const bool searchOption = !a.Run.Folder.empty() || !a.Run.Xml.empty() || !a.Csv.empty() ||
                              a.Run.Delete || !a.Run.MoveTo.empty() || !a.Run.Selections.empty() ||
                              !a.ReferenceFolders.empty() || a.DryRun || a.OpenCL.has_value() ||
                              a.ListDevices;
    // Any search-only option makes the run a usage error before any file is touched.
    if (searchOption)
        return UsageError(QStringLiteral(
            "--compare takes no folder, result file other than --json, selection or action."));
    if (a.Compare.size() != 2)
        return UsageError(QStringLiteral("--compare needs two files."));
    // Existence is checked before settings and decoders are set up, so a missing file is a usage
    // error, not a decoding failure.
    for (const std::string& path : a.Compare) {
        if (!IsRegularFile(path))
            return UsageError(QStringLiteral("File not found: %1").arg(PathForPeople(path)));
    }
    // Without --settings, quorvex.ini in the settings folder is read; only a settings file named
    // explicitly must exist.
    const QString settingsFile = a.Settings.empty()
                                     ? SettingsFolderPath() + QStringLiteral("quorvex.ini")
                                     : PathForPeople(a.Settings);
    if (!a.Settings.empty() && !QFileInfo(settingsFile).isFile())
        return UsageError(QStringLiteral("Cannot read the settings file %1.").arg(settingsFile));
    const TSearchOptions options = OptionsOf(a, settingsFile);
    const TCompareParameters parameters = CompareParametersOf(options);

    // Decoded where a search decodes them: in confined helpers, never here.
    TDecoderPoolOptions poolOptions;
    // Two helpers at normal priority. A pool that fails to start ends the run with ecActionFailed
    // before anything is decoded.
    poolOptions.Helpers = 2;
    poolOptions.IdlePriority = false;
    TDecoderPool pool(poolOptions);
    std::string error;
    if (!pool.Start(&error)) {
        PrintError(QStringLiteral("quorvex-cli: %1").arg(QString::fromStdString(error)));
        return ecActionFailed;
    }
    TCompareBitmapLoad loads[2];
    for (int k = 0; k < 2; ++k) {
        loads[k] = LoadCompareBitmap(a.Compare[static_cast<size_t>(k)], parameters, pool);
        // The first file that cannot be decoded stops the run with its reason, so the second is
        // never loaded when the first fails.
        if (!loads[k].Loaded()) {
            PrintError(QStringLiteral("quorvex-cli: %1: %2")
                           .arg(PathForPeople(a.Compare[static_cast<size_t>(k)]), loads[k].Reason));
            return ecActionFailed;
        }
    }
    const TPairDifference d = ComparePair(loads[0].Bitmap, loads[1].Bitmap, parameters);
    // A pair that is not comparable is distinct from a mismatch: it prints the reason and ends
    // with ecActionFailed, not ExitNoMatch.
    if (!d.Comparable) {
        PrintError(QStringLiteral("quorvex-cli: ") + d.Reason);
        return ecActionFailed;
    }

    QString text =
        QStringLiteral("Match: %1\n").arg(d.Match ? QStringLiteral("yes") : QStringLiteral("no"));
    text += QStringLiteral("%1 of %2 positions differ; at most %3 may.\n")
                .arg(d.Differing)
                .arg(d.Positions)
                .arg(d.Allowed);
    QStringList broken;
    for (int c = 0; c < 4; ++c) {
        const int64_t count = d.ChannelDiffering[static_cast<size_t>(c)];
        if (count > 0)
            broken << QStringLiteral("%1 (%2)").arg(QLatin1String(ChannelNames[c])).arg(count);
    }
    text += QStringLiteral("Channels over their tolerance: %1\n")
                .arg(broken.isEmpty() ? QStringLiteral("none") : broken.join(QStringLiteral(", ")));
    // The Way line is printed only when the match options change how pairs are tested.
    if (parameters.Match.ChangesPairTest()) {
        QStringList words;
        for (const QJsonValue word : WayWords(d.Via))
            words << word.toString();
        text += QStringLiteral("Way: %1\n").arg(words.join(QStringLiteral(", ")));
    }
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);

    // A no-match verdict exits with ExitNoMatch, yet the output files are still written. Any
    // output failure then replaces the verdict with ecActionFailed, and the diff image is still
    // attempted after a JSON failure.
    int code = d.Match ? ecOK : ExitNoMatch;
    QString reason;
    if (!a.Json.empty() &&
        !SaveResultsFile(
            a.Json, CompareJson(a, options, parameters, loads[0].Original, loads[1].Original, d),
            &reason)) {
        PrintError(reason);
        code = ecActionFailed;
    }
    if (!a.DiffImage.empty()) {
        const QByteArray png = MaskPng(d);
        if (png.isEmpty()) {
            PrintError(QStringLiteral("The difference picture could not be made."));
            code = ecActionFailed;
        } else if (!SaveResultsFile(a.DiffImage, png, &reason)) {
            PrintError(reason);
            code = ecActionFailed;
        }
    }
    return code;
}

} // namespace qvx

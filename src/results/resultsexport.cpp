/*
 * Turns result groups into a JSON document (settings, counts, groups with per-picture facts,
 * matching pairs and unreadable files) or a CSV table, and writes either atomically to a native
 * path. Both formats list each picture's companion files through one finder that is told which
 * paths are result pictures in any group. Paths go out in the form for people, and JSON adds the
 * raw bytes in base64 when a path is not valid UTF-8. Each picture's size and modification time
 * are read from disk at export time; the importer compares them with the disk to spot files
 * changed since.
 */
#include "results/resultsexport.h"

#include "compare/matchlist.h"
#include "compare/matchscore.h"
#include "platform/atomicfile.h"
#include "platform/files.h"
#include "results/companions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <sys/stat.h>

#include <memory>
#include <set>

namespace qvx {

namespace {

// Quotes a field only when it holds a comma, quote, CR or LF, doubling each inner quote: a,"b"
// becomes "a,""b""" while plain text passes through unchanged.
QByteArray CsvField(const QByteArray& field) {
    if (!field.contains(',') && !field.contains('"') && !field.contains('\n') &&
        !field.contains('\r'))
        return field;
    QByteArray quoted = field;
    quoted.replace("\"", "\"\"");
    return '"' + quoted + '"';
}

// "path", and "pathBase64" with the exact bytes when they are not valid UTF-8.
void InsertPath(QJsonObject& entry, const std::string& path) {
    // The importer prefers pathBase64 over path when both are present, so the raw bytes win on
    // reading back.
    entry.insert(QStringLiteral("path"), PathForPeople(path));
    if (!IsValidUtf8(path))
        entry.insert(QStringLiteral("pathBase64"),
                     QString::fromLatin1(QByteArray::fromStdString(path).toBase64()));
}

// "differing,score": the count and its share of the allowed count (two decimals); both empty
// when the member was not counted.
QByteArray CsvScore(const TXmlPicture& picture, int32_t allowed) {
    // A negative count means not counted; the lone comma leaves both CSV columns empty while
    // keeping the number of columns.
    if (picture.Differing < 0)
        return ",";
    // Fixed notation with two decimals, so the percentage never appears in exponent form.
    return QByteArray::number(picture.Differing) + ',' +
           QByteArray::number(ScorePercent(picture.Differing, allowed), 'f', 2);
}

// The companions of each picture as the actions see them: pictures of the results are none.
TCompanionFinder CompanionFinderOf(const TXmlGroups& groups) {
    // The set sits behind a shared pointer so every copy of the lambda held by the finder uses one
    // set instead of copying all paths.
    auto listed = std::make_shared<std::set<std::string>>();
    for (const auto& group : groups)
        for (const TXmlPicture& picture : group)
            listed->insert(picture.FileName);
    // The predicate answers whether a path is one of the listed pictures across every group, not
    // only within the picture's own group.
    return TCompanionFinder([listed](const std::string& path) { return listed->count(path) != 0; });
}

QJsonArray CompanionsJson(const std::vector<TCompanion>& companions) {
    QJsonArray out;
    for (const TCompanion& c : companions) {
        QJsonObject entry;
        InsertPath(entry, c.Path);
        // Any kind other than sidecar or live video is written as pairHalf.
        entry.insert(QStringLiteral("kind"),
                     c.Kind == TCompanionKind::Sidecar     ? QStringLiteral("sidecar")
                     : c.Kind == TCompanionKind::LiveVideo ? QStringLiteral("livePhotoVideo")
                                                           : QStringLiteral("pairHalf"));
        out.append(entry);
    }
    return out;
}

QJsonArray ViaJson(uint8_t via) {
    QJsonArray words;
    // Each name MatchViaNames gives for the bits becomes one string, read as Latin-1 text.
    for (const std::string_view word : MatchViaNames(via))
        words.append(QString::fromLatin1(word.data(), static_cast<qsizetype>(word.size())));
    return words;
}

QJsonArray PairsJson(const std::vector<TResultsPair>& pairs) {
    QJsonArray out;
    for (const TResultsPair& pair : pairs) {
        QJsonObject entry{{QStringLiteral("first"), pair.First},
                          {QStringLiteral("second"), pair.Second}};
        // Keys are left out for a plain rule match and for an uncounted pair; the importer then
        // falls back to mvRule and -1 for them.
        if (pair.Via != mvRule)
            entry.insert(QStringLiteral("via"), ViaJson(pair.Via));
        if (pair.Differing >= 0)
            entry.insert(QStringLiteral("differing"), pair.Differing);
        out.append(entry);
    }
    return out;
}

} // namespace

std::optional<int64_t> ResultsFileModified(const std::string& path) {
    struct stat info {};
    // lstat reports a symbolic link itself, not its target, the same way the importer checks
    // files.
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    // Milliseconds with the sub-millisecond part truncated: 12 s and 345678901 ns give 12345.
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 +
           static_cast<int64_t>(info.st_mtim.tv_nsec / 1000000);
}

QByteArray ResultsJsonDocument(const TXmlGroups& groups, const TResultsSummary& summary) {
    const TCompareParameters& p = summary.Parameters;
    QJsonObject settings;
    // Folder and collection folders are written only in the form for people, without base64
    // copies.
    settings.insert(QStringLiteral("folder"), PathForPeople(summary.Folder));
    settings.insert(QStringLiteral("types"), QJsonArray::fromStringList(summary.Extensions));
    settings.insert(QStringLiteral("resampleX"), p.ResampleX);
    settings.insert(QStringLiteral("resampleY"), p.ResampleY);
    settings.insert(QStringLiteral("filter"), p.Resampler);
    settings.insert(QStringLiteral("difference"), summary.Difference);
    settings.insert(QStringLiteral("allowedDifferentPixels"), p.AllowedDifferentPixels);
    settings.insert(QStringLiteral("tolerance"),
                    QJsonObject{{QStringLiteral("alpha"), p.AlphaTolerance},
                                {QStringLiteral("red"), p.RedTolerance},
                                {QStringLiteral("green"), p.GreenTolerance},
                                {QStringLiteral("blue"), p.BlueTolerance}});
    settings.insert(QStringLiteral("threads"), summary.Threads);
    settings.insert(QStringLiteral("quick"), p.Quick);
    // Collection folders appear only for a search against a collection.
    if (!summary.CollectionFolders.empty()) {
        QJsonArray folders;
        for (const std::string& folder : summary.CollectionFolders)
            folders.append(PathForPeople(folder));
        settings.insert(QStringLiteral("collectionFolders"), folders);
    }
    settings.insert(
        QStringLiteral("matching"),
        QJsonObject{{QStringLiteral("rotatedAndMirrored"), p.Match.RotationsAndMirrors},
                    {QStringLiteral("exifOrientation"), p.Match.ExifOrientation},
                    {QStringLiteral("greyCopies"), p.Match.GreyCopies},
                    {QStringLiteral("transparentPictures"), p.Match.TransparentPictures},
                    {QStringLiteral("groupsWithoutChaining"), p.Match.NoChaining}});

    QJsonArray jsonGroups;
    int64_t members = 0;
    // One finder serves the whole document, so the set of listed paths is built once.
    TCompanionFinder finder = CompanionFinderOf(groups);
    for (size_t g = 0; g < groups.size(); ++g) {
        QJsonArray pictures;
        for (const TXmlPicture& picture : groups[g]) {
            QJsonObject entry;
            InsertPath(entry, picture.FileName);
            // Size comes from the disk now rather than from the search, so together with modified
            // it describes the file as it was at export.
            entry.insert(QStringLiteral("size"),
                         static_cast<qint64>(FileSizeByName(picture.FileName)));
            entry.insert(QStringLiteral("width"), picture.Width);
            entry.insert(QStringLiteral("height"), picture.Height);
            // Only a picture that matched through a match option says how.
            if (picture.Via != mvRule) {
                QJsonArray via;
                for (const std::string_view word : MatchViaNames(picture.Via))
                    via.append(
                        QString::fromLatin1(word.data(), static_cast<qsizetype>(word.size())));
                entry.insert(QStringLiteral("via"), via);
            }
            // Only a counted member has a score (groups read back from XML have none).
            if (picture.Differing >= 0) {
                entry.insert(
                    QStringLiteral("score"),
                    QJsonObject{{QStringLiteral("differing"), picture.Differing},
                                {QStringLiteral("percent"),
                                 ScorePercent(picture.Differing, p.AllowedDifferentPixels)}});
            }
            // identicalFile is written for every picture, true or false.
            entry.insert(QStringLiteral("identicalFile"), picture.IdenticalFile);
            // Size and last write together tell a reader whether the file changed since.
            if (const std::optional<int64_t> modified = ResultsFileModified(picture.FileName))
                entry.insert(QStringLiteral("modified"), static_cast<qint64>(*modified));
            // selected and collection are written only when true; the importer reads a missing key
            // as false.
            if (picture.Selected)
                entry.insert(QStringLiteral("selected"), true);
            // InCollection may hold no function; then no picture is marked.
            if (summary.InCollection && summary.InCollection(picture.FileName))
                entry.insert(QStringLiteral("collection"), true);
            if (const auto companions = finder.CompanionsOf(picture.FileName); !companions.empty())
                entry.insert(QStringLiteral("companions"), CompanionsJson(companions));
            pictures.append(entry);
            // Counts every picture written, which becomes groupedPictures in the counts.
            ++members;
        }
        // Groups are numbered from 1 in document order.
        QJsonObject jsonGroup{{QStringLiteral("group"), static_cast<qint64>(g + 1)},
                              {QStringLiteral("pictures"), pictures}};
        // GroupPairs may be shorter than the groups; a group past its end, or one with no pairs,
        // gets no pairs key.
        if (g < summary.GroupPairs.size() && !summary.GroupPairs[g].empty())
            jsonGroup.insert(QStringLiteral("pairs"), PairsJson(summary.GroupPairs[g]));
        jsonGroups.append(jsonGroup);
    }

    QJsonArray problems;
    for (const TResultsProblem& problem : summary.Problems) {
        QJsonObject entry;
        InsertPath(entry, problem.Path);
        entry.insert(QStringLiteral("reason"), QString::fromStdString(problem.Reason));
        problems.append(entry);
    }

    QJsonObject root;
    // The importer checks the format string and the version before anything else and refuses a
    // file whose version is higher than ResultsJsonFormatVersion.
    root.insert(QStringLiteral("format"), QStringLiteral("quorvex-results"));
    root.insert(QStringLiteral("version"), ResultsJsonFormatVersion);
    root.insert(QStringLiteral("program"), summary.ProgramVersion);
    root.insert(QStringLiteral("settings"), settings);
    root.insert(
        QStringLiteral("counts"),
        QJsonObject{{QStringLiteral("pictures"), static_cast<qint64>(summary.PictureCount)},
                    {QStringLiteral("groups"), static_cast<qint64>(groups.size())},
                    {QStringLiteral("groupedPictures"), static_cast<qint64>(members)},
                    {QStringLiteral("hiddenPairs"), static_cast<qint64>(summary.HiddenPairs)}});
    root.insert(QStringLiteral("groups"), jsonGroups);
    root.insert(QStringLiteral("problems"), problems);
    // Indented output, one key per line.
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QByteArray ResultsCsvDocument(const TXmlGroups& groups, int32_t allowedDifferentPixels) {
    // Row fields must follow this header's order; every row ends in CR LF like the header.
    QByteArray out("group,path,size,width,height,differing,score,identical,companions\r\n");
    TCompanionFinder finder = CompanionFinderOf(groups);
    for (size_t g = 0; g < groups.size(); ++g) {
        for (const TXmlPicture& picture : groups[g]) {
            QByteArray companions;
            // Companion paths are joined by semicolons, and CsvField quotes the whole joined field
            // when any path holds a comma, quote or line break.
            for (const TCompanion& c : finder.CompanionsOf(picture.FileName))
                companions += (companions.isEmpty() ? "" : ";") + PathForPeople(c.Path).toUtf8();
            // Example row for an uncounted picture without companions in the second group:
            // 2,/p/a.jpg,2048,640,480,,,false, followed by CR LF.
            out += QByteArray::number(static_cast<qulonglong>(g + 1)) + ',' +
                   CsvField(PathForPeople(picture.FileName).toUtf8()) + ',' +
                   QByteArray::number(static_cast<qlonglong>(FileSizeByName(picture.FileName))) +
                   ',' + QByteArray::number(picture.Width) + ',' +
                   QByteArray::number(picture.Height) + ',' +
                   CsvScore(picture, allowedDifferentPixels) + ',' +
                   (picture.IdenticalFile ? "true" : "false") + ',' + CsvField(companions) + "\r\n";
        }
    }
    return out;
}

bool SaveResultsFile(const std::string& fileName, const QByteArray& bytes, QString* error) {
    QString reason;
    // The native variant takes the path as raw bytes, so a name that is not valid UTF-8 is written
    // where it belongs; only the message uses the form for people.
    if (WriteFileAtomicallyNative(QByteArray::fromStdString(fileName), bytes, &reason))
        return true;
    if (error)
        *error = QStringLiteral("Unable to write %1: %2").arg(PathForPeople(fileName), reason);
    return false;
}

} // namespace qvx

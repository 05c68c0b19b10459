/*
 * Reads a saved results file, either the JSON export or the XML export, and turns it into groups
 * that can be reopened. The first significant byte picks the parser; each parser fills a list of
 * saved groups (for JSON also the search summary and matching pairs) or returns a failure carrying
 * a status and a message for people. Only after a parse succeeds are the saved pictures checked
 * against the disk. Files named twice, gone or changed since saving are left out, and groups left
 * with fewer than two members are dropped. Pairs, selection, collection marks and each member's
 * partner are then rebuilt in the new member positions.
 */
#include "results/resultsimport.h"

#include "platform/files.h"
#include "results/resultsexport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QXmlStreamReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

namespace qvx {

namespace {

// A picture as the file has it, before the disk is consulted.
struct TSavedPicture {
    std::string Path;
    // When nullopt, because the file gave no whole number, the size is not compared against the
    // disk.
    std::optional<int64_t> Size; ///< -1: gone when saved
    // Milliseconds as ResultsFileModified gives them; only JSON carries this, and nullopt skips
    // the time check.
    std::optional<int64_t> Modified;
    int32_t Width = 0;
    int32_t Height = 0;
    // mvRule, and Differing below -1, when the file records no way of matching or no count.
    uint8_t Via = mvRule;
    int32_t Differing = -1;
    bool IdenticalFile = false;
    bool Selected = false;
    bool Collection = false;
};

// Pairs index Pictures as saved, before any picture is left out.
struct TSavedGroup {
    std::vector<TSavedPicture> Pictures;
    std::vector<TResultsPair> Pairs;
};

// Only the status and the message are set; every other field keeps its default.
TResultsImport Failure(TResultsReadStatus status, const QString& error) {
    TResultsImport result;
    result.Status = status;
    result.Error = error;
    return result;
}

// Damaged is for a file of the right kind with bad content; Foreign below is for a file that is
// not a results file at all.
QString Damaged(const QString& name, const QString& what) {
    return QStringLiteral("%1 is damaged and cannot be opened: %2.").arg(name, what);
}

QString Foreign(const QString& name, const QString& why) {
    return QStringLiteral("%1 is not a Quorvex results file (%2).").arg(name, why);
}

// A missing or non-array value gives mvRule; each known word sets its bit, so a repeated word
// changes nothing.
uint8_t ViaOf(const QJsonValue& value) {
    uint8_t via = mvRule;
    for (const QJsonValue& word : value.toArray()) {
        const QString w = word.toString();
        if (w == QLatin1String("rotated"))
            via |= mvRotated;
        else if (w == QLatin1String("mirrored"))
            via |= mvMirrored;
        else if (w == QLatin1String("grey"))
            via |= mvGrey;
        else if (w == QLatin1String("flattened"))
            via |= mvFlattened;
        // Words of later versions mean nothing here.
    }
    return via;
}

// JSON numbers arrive as doubles; only whole values within the bounds below count, so 2.5, 1e19,
// NaN (which fails both comparisons), strings and missing keys all give nullopt.
std::optional<int64_t> IntegerOf(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // Out of range the conversion itself is undefined.
    if (!(d >= -9.0e18 && d <= 9.0e18) || d != static_cast<double>(static_cast<int64_t>(d)))
        return std::nullopt;
    return static_cast<int64_t>(d);
}

// Falls back when the value is no integer or lies outside int32: 3000000000 gives the fallback.
int32_t Int32Of(const QJsonValue& value, int32_t fallback) {
    const std::optional<int64_t> n = IntegerOf(value);
    if (!n || *n < INT32_MIN || *n > INT32_MAX)
        return fallback;
    return static_cast<int32_t>(*n);
}

// "line L, column C" of a byte offset into the document.
QString PositionText(const QByteArray& bytes, qsizetype offset) {
    // Clamped so an offset past either end still names a position.
    offset = std::clamp<qsizetype>(offset, 0, bytes.size());
    const QByteArrayView before(bytes.constData(), offset);
    const qsizetype line = before.count('\n') + 1;
    const qsizetype lastBreak = before.lastIndexOf('\n');
    return QStringLiteral("line %1, column %2").arg(line).arg(offset - lastBreak);
}

// The search a JSON records; absent values keep their defaults.
TResultsSummary SummaryOf(const QJsonObject& root, const QJsonObject& settings) {
    TResultsSummary summary;
    // Each number keeps the current default when its key is missing, fractional or outside int32.
    const auto number = [&settings](const char* key, int32_t fallback) {
        return Int32Of(settings.value(QLatin1String(key)), fallback);
    };
    summary.Folder = settings.value(QStringLiteral("folder")).toString().toStdString();
    for (const QJsonValue& type : settings.value(QStringLiteral("types")).toArray())
        summary.Extensions.append(type.toString());
    TCompareParameters& p = summary.Parameters;
    p.ResampleX = number("resampleX", p.ResampleX);
    p.ResampleY = number("resampleY", p.ResampleY);
    p.Resampler = number("filter", p.Resampler);
    p.AllowedDifferentPixels = number("allowedDifferentPixels", p.AllowedDifferentPixels);
    // toBool with the default leaves quick unchanged unless a boolean is present.
    p.Quick = settings.value(QStringLiteral("quick")).toBool(p.Quick);
    summary.Difference = number("difference", summary.Difference);
    for (const QJsonValue& folder : settings.value(QStringLiteral("collectionFolders")).toArray())
        summary.CollectionFolders.push_back(folder.toString().toStdString());
    summary.Threads = number("threads", summary.Threads);
    const QJsonObject tolerance = settings.value(QStringLiteral("tolerance")).toObject();
    // Tolerances are clamped to 0..255 before narrowing, so 300 reads as 255 and -5 as 0.
    const auto channel = [&tolerance](const char* key, uint8_t fallback) {
        return static_cast<uint8_t>(
            std::clamp(Int32Of(tolerance.value(QLatin1String(key)), fallback), 0, 255));
    };
    p.AlphaTolerance = channel("alpha", p.AlphaTolerance);
    p.RedTolerance = channel("red", p.RedTolerance);
    p.GreenTolerance = channel("green", p.GreenTolerance);
    p.BlueTolerance = channel("blue", p.BlueTolerance);
    const QJsonObject matching = settings.value(QStringLiteral("matching")).toObject();
    // Match options use plain toBool, so a missing option reads as off rather than keeping a
    // default.
    p.Match.RotationsAndMirrors = matching.value(QStringLiteral("rotatedAndMirrored")).toBool();
    p.Match.ExifOrientation = matching.value(QStringLiteral("exifOrientation")).toBool();
    p.Match.GreyCopies = matching.value(QStringLiteral("greyCopies")).toBool();
    p.Match.TransparentPictures = matching.value(QStringLiteral("transparentPictures")).toBool();
    p.Match.NoChaining = matching.value(QStringLiteral("groupsWithoutChaining")).toBool();
    // PictureCount comes from counts, not settings; HiddenPairs and Problems are not read here.
    summary.PictureCount =
        IntegerOf(root.value(QStringLiteral("counts")).toObject().value(QStringLiteral("pictures")))
            .value_or(0);
    summary.ProgramVersion = root.value(QStringLiteral("program")).toString();
    return summary;
}

// JSON: a results file of this format version or older, or the reason it is not one.
TResultsImport ParseJson(const QByteArray& bytes, const QString& name,
                         std::vector<TSavedGroup>& groups) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    // A syntax error counts as damage; the message gives the parser's reason and the line and
    // column of its byte offset.
    if (parseError.error != QJsonParseError::NoError) {
        return Failure(TResultsReadStatus::Damaged,
                       Damaged(name, QStringLiteral("%1 at %2")
                                         .arg(parseError.errorString(),
                                              PositionText(bytes, parseError.offset))));
    }
    // Checks run from the outside in: an object, then the format marker, then the version, and
    // only then is content read, so a newer format is refused before any of its fields is
    // interpreted.
    if (!document.isObject())
        return Failure(TResultsReadStatus::Foreign,
                       Foreign(name, QStringLiteral("a JSON document without an object")));
    const QJsonObject root = document.object();
    const QJsonValue format = root.value(QStringLiteral("format"));
    if (format.isUndefined())
        return Failure(TResultsReadStatus::Foreign,
                       Foreign(name, QStringLiteral("it has no \"format\"")));
    if (format.toString() != QLatin1String("quorvex-results"))
        return Failure(TResultsReadStatus::Foreign,
                       Foreign(name, QStringLiteral("its \"format\" is not \"quorvex-results\"")));
    const std::optional<int64_t> version = IntegerOf(root.value(QStringLiteral("version")));
    // A missing, fractional or non-positive version counts as damage, not as a foreign file,
    // because the format marker has already matched.
    if (!version || *version < 1)
        return Failure(TResultsReadStatus::Damaged,
                       Damaged(name, QStringLiteral("it has no valid \"version\"")));
    // In the message, an empty program makes the parenthesis open directly on the results format
    // words; otherwise the program text and a comma come first.
    if (*version > ResultsJsonFormatVersion) {
        const QString program = root.value(QStringLiteral("program")).toString();
        return Failure(
            TResultsReadStatus::Newer,
            QStringLiteral("This file was written by a newer version of Quorvex (%1results format "
                           "%2); this version (%3) reads results format %4. Update Quorvex to "
                           "open %5.")
                .arg(program.isEmpty() ? QString() : program + QStringLiteral(", "))
                .arg(*version)
                .arg(QStringLiteral(QUORVEX_VERSION))
                .arg(ResultsJsonFormatVersion)
                .arg(name));
    }

    TResultsImport result;
    result.Kind = TResultsFileKind::Json;
    const QJsonObject settings = root.value(QStringLiteral("settings")).toObject();
    const QJsonValue allowed = settings.value(QStringLiteral("allowedDifferentPixels"));
    // Taken only when it is a whole number from 0 to INT32_MAX; otherwise the result keeps its
    // default. SummaryOf reads the same key separately into the parameters.
    if (const std::optional<int64_t> n = IntegerOf(allowed); n && *n >= 0 && *n <= INT32_MAX)
        result.AllowedDifferentPixels = static_cast<int32_t>(*n);
    result.Summary = SummaryOf(root, settings);

    const QJsonValue jsonGroups = root.value(QStringLiteral("groups"));
    // A document without a groups array is damaged; an empty array is a valid file with no groups.
    if (!jsonGroups.isArray())
        return Failure(TResultsReadStatus::Damaged,
                       Damaged(name, QStringLiteral("it has no list of \"groups\"")));
    int groupNumber = 0;
    for (const QJsonValue& jsonGroup : jsonGroups.toArray()) {
        ++groupNumber;
        const QJsonObject group = jsonGroup.toObject();
        const QJsonValue pictures = group.value(QStringLiteral("pictures"));
        // One group without a pictures array fails the whole file.
        if (!pictures.isArray())
            return Failure(
                TResultsReadStatus::Damaged,
                Damaged(name,
                        QStringLiteral("group %1 has no list of \"pictures\"").arg(groupNumber)));
        // The group is appended before its pictures are read; groupNumber counts array positions
        // from 1 for messages.
        TSavedGroup& saved = groups.emplace_back();
        int pictureNumber = 0;
        for (const QJsonValue& jsonPicture : pictures.toArray()) {
            ++pictureNumber;
            const QJsonObject picture = jsonPicture.toObject();
            TSavedPicture p;
            // The exact bytes win over the text, which shows U+FFFD for them.
            const QJsonValue base64 = picture.value(QStringLiteral("pathBase64"));
            // A malformed base64 string is ignored rather than failing, which leaves the text path
            // in use.
            if (base64.isString()) {
                const auto decoded = QByteArray::fromBase64Encoding(
                    base64.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
                if (decoded)
                    p.Path = decoded.decoded.toStdString();
            }
            // An empty decoded path also falls back to the text.
            if (p.Path.empty())
                p.Path = picture.value(QStringLiteral("path")).toString().toStdString();
            if (p.Path.empty())
                return Failure(TResultsReadStatus::Damaged,
                               Damaged(name, QStringLiteral("picture %1 of group %2 has no path")
                                                 .arg(pictureNumber)
                                                 .arg(groupNumber)));
            // Size and modified stay nullopt when they are missing or not whole numbers, which
            // turns the matching disk check off for this picture.
            p.Size = IntegerOf(picture.value(QStringLiteral("size")));
            p.Modified = IntegerOf(picture.value(QStringLiteral("modified")));
            p.Width = Int32Of(picture.value(QStringLiteral("width")), 0);
            p.Height = Int32Of(picture.value(QStringLiteral("height")), 0);
            p.Via = ViaOf(picture.value(QStringLiteral("via")));
            // The count sits inside the score object; the percent beside it is not read.
            p.Differing = Int32Of(picture.value(QStringLiteral("score"))
                                      .toObject()
                                      .value(QStringLiteral("differing")),
                                  -1);
            p.IdenticalFile = picture.value(QStringLiteral("identicalFile")).toBool(false);
            p.Selected = picture.value(QStringLiteral("selected")).toBool(false);
            p.Collection = picture.value(QStringLiteral("collection")).toBool(false);
            saved.Pictures.push_back(std::move(p));
        }
        // The number of pictures as saved; pair indexes are checked against it so the later
        // lookups by position stay inside the group.
        const int count = static_cast<int>(saved.Pictures.size());
        for (const QJsonValue& jsonPair : group.value(QStringLiteral("pairs")).toArray()) {
            const QJsonObject pair = jsonPair.toObject();
            const int32_t first = Int32Of(pair.value(QStringLiteral("first")), -1);
            const int32_t second = Int32Of(pair.value(QStringLiteral("second")), -1);
            // Example: in a group of 3 pictures a pair {0, 3} fails here as damaged.
            if (first < 0 || second < 0 || first >= count || second >= count)
                return Failure(TResultsReadStatus::Damaged,
                               Damaged(name, QStringLiteral("a pair of group %1 names a picture "
                                                            "the group does not have")
                                                 .arg(groupNumber)));
            // Via and differing of a pair are optional and default to mvRule and -1.
            saved.Pairs.push_back({first, second, ViaOf(pair.value(QStringLiteral("via"))),
                                   Int32Of(pair.value(QStringLiteral("differing")), -1)});
        }
    }
    return result;
}

// "Match12" and "File3": the name, then digits only.
bool NumberedName(QStringView element, QLatin1String prefix) {
    // A bare prefix or any non-digit after it fails: Match12 passes, while Match and Match1a do
    // not.
    if (!element.startsWith(prefix) || element.size() == prefix.size())
        return false;
    for (const QChar c : element.mid(prefix.size()))
        if (!c.isDigit())
            return false;
    return true;
}

// The XML export: <XML><Duplicates><MatchN><FileK> with FileName, FileSize, Width, Height.
TResultsImport ParseXml(const QByteArray& bytes, const QString& name,
                        std::vector<TSavedGroup>& groups) {
    QXmlStreamReader xml(bytes);
    // Reads the reader's error state at the time of the call, so it reports where parsing stopped.
    const auto damaged = [&xml, &name] {
        return Failure(TResultsReadStatus::Damaged,
                       Damaged(name, QStringLiteral("%1 at line %2, column %3")
                                         .arg(xml.errorString())
                                         .arg(xml.lineNumber())
                                         .arg(xml.columnNumber())));
    };
    // depth 1 XML, 2 Duplicates, 3 MatchN, 4 FileK, 5 its values
    int depth = 0;
    // Set only by a Duplicates element directly under the root; without one the document counts as
    // another kind of XML.
    bool sawDuplicates = false;
    QString value;
    TSavedPicture picture;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QStringView element = xml.name();
            // The root is checked at its first element, so foreign XML fails before anything else
            // is read.
            if (depth == 1 && element != QLatin1String("XML"))
                return Failure(TResultsReadStatus::Foreign,
                               Foreign(name, QStringLiteral("an XML document of another kind")));
            if (depth == 2 && element == QLatin1String("Duplicates"))
                sawDuplicates = true;
            // Each numbered Match element at depth 3 opens a new group, whatever element encloses
            // it at depth 2.
            if (depth == 3 && NumberedName(element, QLatin1String("Match")))
                groups.emplace_back();
            // File elements before any group are not started; the reset keeps fields of the
            // previous picture from carrying over.
            if (depth == 4 && !groups.empty() && NumberedName(element, QLatin1String("File")))
                picture = TSavedPicture{};
            // Cleared at every start element, so at an end tag value holds the text of the
            // innermost element just closed; text may arrive as several Characters tokens, so they
            // are appended.
            value.clear();
        } else if (token == QXmlStreamReader::Characters) {
            value += xml.text();
        } else if (token == QXmlStreamReader::EndElement) {
            const QStringView element = xml.name();
            // Values are the elements at depth 5. An unparsable FileSize leaves Size unset and so
            // skips the size check, while an unparsable Width or Height becomes 0 from toInt.
            if (depth == 5) {
                bool ok = false;
                if (element == QLatin1String("FileName")) {
                    picture.Path = value.toStdString();
                } else if (element == QLatin1String("FileSize")) {
                    const qlonglong size = value.trimmed().toLongLong(&ok);
                    if (ok)
                        picture.Size = size;
                } else if (element == QLatin1String("Width")) {
                    picture.Width = value.trimmed().toInt(&ok);
                } else if (element == QLatin1String("Height")) {
                    picture.Height = value.trimmed().toInt(&ok);
                }
            } else if (depth == 4 && !groups.empty() &&
                       NumberedName(element, QLatin1String("File"))) {
                // A File element without a FileName is damage; groups.size() at this point is the
                // current group's number counted from 1.
                if (picture.Path.empty()) {
                    return Failure(TResultsReadStatus::Damaged,
                                   Damaged(name, QStringLiteral("a picture of match %1 has no "
                                                                "file name (line %2)")
                                                     .arg(groups.size())
                                                     .arg(xml.lineNumber())));
                }
                // The XML carries no modification time, way of matching, score or selection, so
                // those stay at their defaults and only the size is compared with the disk.
                groups.back().Pictures.push_back(std::move(picture));
                picture = TSavedPicture{};
            }
            // Goes down at every end element, value and ignored elements included, so depth always
            // equals the current nesting.
            --depth;
        }
    }
    // Reader errors, such as a document that ends too early, stop the loop and are reported here
    // with the reader's position.
    if (xml.hasError())
        return damaged();
    if (!sawDuplicates)
        return Failure(TResultsReadStatus::Foreign,
                       Foreign(name, QStringLiteral("an XML document of another kind")));
    TResultsImport result;
    result.Kind = TResultsFileKind::Xml;
    return result;
}

// Keeps the pictures still there as saved; builds members, pairs and selection of what stays.
void CheckAgainstDisk(std::vector<TSavedGroup>& saved, TResultsImport& result) {
    // Holds every path seen so far in any group, so a file named twice stays only in its first
    // place and is not counted as dropped.
    std::unordered_set<std::string> listed;
    for (TSavedGroup& group : saved) {
        const size_t n = group.Pictures.size();
        // Maps a saved index to its member index, -1 for a picture left out; pairs, selection and
        // collection marks are translated through it.
        std::vector<int> position(n, -1);
        TImportedGroup imported;
        std::vector<int64_t> sizes; ///< of the members kept
        for (size_t i = 0; i < n; ++i) {
            const TSavedPicture& p = group.Pictures[i];
            if (!listed.insert(p.Path).second)
                continue; // one file is never its own duplicate
            // One lstat for both, as the writer read them (links not followed).
            struct stat info {};
            // A picture that lstat cannot find is counted as vanished and left out.
            if (::lstat(p.Path.c_str(), &info) != 0) {
                ++result.DroppedVanished;
                continue;
            }
            const int64_t size = static_cast<int64_t>(info.st_size);
            const int64_t modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 +
                                     static_cast<int64_t>(info.st_mtim.tv_nsec / 1000000);
            // Only recorded facts are compared: a saved size of 1000 against 1200 on disk drops
            // the picture as changed, and with neither fact recorded the file is kept.
            const bool changed =
                (p.Size && *p.Size != size) || (p.Modified && *p.Modified != modified);
            if (changed) {
                ++result.DroppedChanged;
                continue;
            }
            // The member index is the count of members kept so far, so members keep their saved
            // order.
            position[i] = static_cast<int>(imported.Members.size());
            sizes.push_back(size);
            TMatch member;
            member.FileName = p.Path;
            member.Dimensions = {p.Width, p.Height};
            member.Via = p.Via;
            member.Differing = p.Differing;
            member.IdenticalFile = p.IdenticalFile;
            imported.Members.push_back(std::move(member));
            // Selection and collection marks are stored as member positions, not saved positions.
            if (p.Selected)
                imported.Selected.push_back(position[i]);
            if (p.Collection)
                imported.Collection.push_back(position[i]);
        }
        // A group reduced to one member or none is no longer a match and is dropped whole; its
        // paths stay in listed for later groups.
        if (imported.Members.size() < 2)
            continue;
        TMatchGroup& members = imported.Members;
        // Only when a picture was left out can an identical flag lose its partner. Flagged members
        // are counted per size, and a flag stays only where at least two flagged members share
        // that size: with A and C flagged at 500 bytes and C dropped, A is left alone at 500 and
        // its flag is cleared.
        if (imported.Members.size() < n) {
            // A picture is identical only to another that stays: same bytes, same size.
            std::unordered_map<int64_t, int> identicalOfSize;
            for (size_t m = 0; m < members.size(); ++m)
                if (members[m].IdenticalFile)
                    ++identicalOfSize[sizes[m]];
            for (size_t m = 0; m < members.size(); ++m)
                members[m].IdenticalFile =
                    members[m].IdenticalFile && identicalOfSize[sizes[m]] >= 2;
        }
        // Pairs are rebuilt with file names and dimensions; a pair that names a picture left out,
        // or pairs a picture with itself, is skipped.
        for (const TResultsPair& pair : group.Pairs) {
            const int a = position[static_cast<size_t>(pair.First)];
            const int b = position[static_cast<size_t>(pair.Second)];
            if (a < 0 || b < 0 || a == b)
                continue; // a pair with a picture left out goes with it
            const TMatch& first = members[static_cast<size_t>(a)];
            const TMatch& second = members[static_cast<size_t>(b)];
            imported.Pairs.push_back({first.FileName, second.FileName, first.Dimensions,
                                      second.Dimensions, pair.Via, pair.Differing});
        }
        // Each member's way of matching comes from the first pair that joins it to an earlier
        // member, as grouping records it; without one it keeps the saved way. One pass: a group
        // of a thousand copies has a million pairs.
        std::vector<bool> joined(members.size(), false);
        for (const TResultsPair& pair : group.Pairs) {
            const int a = position[static_cast<size_t>(pair.First)];
            const int b = position[static_cast<size_t>(pair.Second)];
            if (a < 0 || b < 0 || a == b)
                continue;
            // The later member is the one with the larger index and the earlier one becomes its
            // partner: pairs (0,2) then (1,2) make 0 the partner of 2. Member 0 is never later, so
            // it keeps its saved way of matching.
            const size_t later = static_cast<size_t>(std::max(a, b));
            if (joined[later])
                continue;
            joined[later] = true;
            members[later].Partner = std::min(a, b);
            members[later].Via = pair.Via;
        }
        result.Groups.push_back(std::move(imported));
    }
}

} // namespace

TResultsImport ReadResultsDocument(const QByteArray& bytes, const QString& displayName) {
    // Passes over a UTF-8 byte-order mark and leading blanks to find the first significant byte,
    // which decides the kind of file.
    qsizetype start = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (start < bytes.size() && (bytes[start] == ' ' || bytes[start] == '\t' ||
                                    bytes[start] == '\n' || bytes[start] == '\r'))
        ++start;
    std::vector<TSavedGroup> saved;
    TResultsImport result;
    // A file holding nothing but a mark and blanks counts as empty.
    if (start >= bytes.size())
        return Failure(TResultsReadStatus::Foreign,
                       Foreign(displayName, QStringLiteral("it is empty")));
    // A top-level array goes to the JSON parser too and is then refused there as foreign, because
    // it holds no object.
    if (bytes[start] == '{' || bytes[start] == '[') {
        // The parser takes no byte-order mark; blanks in its place keep the positions.
        QByteArray json = bytes;
        if (json.startsWith("\xEF\xBB\xBF"))
            json.replace(0, 3, "   ");
        result = ParseJson(json, displayName, saved);
    } else if (bytes[start] == '<')
        result = ParseXml(bytes, displayName, saved);
    else
        return Failure(TResultsReadStatus::Foreign,
                       Foreign(displayName, QStringLiteral("neither JSON nor XML")));
    // Only a file that parsed is checked against the disk; any other result is returned as it is.
    if (!result.Opened())
        return result;
    CheckAgainstDisk(saved, result);
    return result;
}

TResultsImport ReadResultsFile(const std::string& path) {
    const QString name = PathForPeople(path);
    // A file that cannot be opened is unreadable, with the system's reason in the message.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Failure(TResultsReadStatus::Unreadable,
                       QStringLiteral("Unable to read %1: %2").arg(name, SystemErrorText(errno)));
    QByteArray bytes;
    struct stat info {};
    int error = 0;
    if (::fstat(fd, &info) != 0) {
        error = errno;
    } else if (S_ISDIR(info.st_mode)) {
        error = EISDIR;
    } else {
        // Reads 64 KiB at a time until end of file. An interrupted read is retried; any other
        // error stops the loop and is reported after the descriptor is closed, and the bytes read
        // so far are discarded.
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                error = errno;
            if (got <= 0)
                break;
            bytes.append(buffer, static_cast<qsizetype>(got));
        }
    }
    ::close(fd);
    if (error != 0)
        return Failure(TResultsReadStatus::Unreadable,
                       QStringLiteral("Unable to read %1: %2").arg(name, SystemErrorText(error)));
    // The form of the path for people names the file in every message from here on.
    return ReadResultsDocument(bytes, name);
}

} // namespace qvx

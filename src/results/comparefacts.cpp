/*
 * Gathers the facts shown under the two pictures of the compare view and words a pair's
 * difference. CompareFactsOf takes size and modification time from stat, format from the
 * extension, and date, camera and orientation from the EXIF answer. CompareFactRows lines two such
 * records up row by row. Larger, Earlier and the camera rule pick the better side, and each helper
 * gives None when either value is unknown. The sentence functions only format a TPairDifference.
 */
#include "results/comparefacts.h"

#include "compare/matchlist.h"
#include "platform/bytesize.h"
#include "results/filedata.h"

#include <QLocale>
#include <QStringList>

#include <sys/stat.h>

namespace qvx {

namespace {

// The EXIF date-time value counts days from 30 December 1899.
QDateTime FromExifValue(double value) {
    if (value <= 0)
        return {};
    const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    // Adding 0.5 rounds to the nearest millisecond. For example, 1.5 gives 1899-12-31 12:00:00
    // UTC.
    return epoch.addMSecs(static_cast<qint64>(value * 86400000.0 + 0.5));
}

// Returns the first field row whose trimmed caption matches, or an empty string when no row does.
QString RowValue(const TExifAnswer& exif, const char* caption) {
    const QString wanted = QString::fromLatin1(caption);
    for (const TExifRow& row : exif.Rows)
        if (row.Kind == TExifRowKind::Field && row.Field.trimmed() == wanted)
            return row.Value.trimmed();
    return {};
}

QString DateText(const QDateTime& time) {
    return time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

// known is false when either value is missing, and then no side is marked.
template <typename T> TBetterSide Larger(T a, T b, bool known) {
    if (!known || a == b)
        return TBetterSide::None;
    return a > b ? TBetterSide::First : TBetterSide::Second;
}

// The earlier date counts as better. An invalid date on either side marks nothing.
TBetterSide Earlier(const QDateTime& a, const QDateTime& b) {
    if (!a.isValid() || !b.isValid() || a == b)
        return TBetterSide::None;
    return a < b ? TBetterSide::First : TBetterSide::Second;
}

} // namespace

TCompareFacts CompareFactsOf(const std::string& path, const TExifAnswer& exif,
                             TCVDimensions dimensions) {
    TCompareFacts facts;
    facts.Name = FileNamePart(path);
    facts.Folder = FolderPart(path);
    struct stat info {};
    // When stat fails, Size stays -1 and Modified stays invalid, so both show as unknown.
    if (::stat(path.c_str(), &info) == 0) {
        facts.Size = static_cast<int64_t>(info.st_size);
        // Whole seconds only; the nanoseconds are dropped.
        facts.Modified = QDateTime::fromSecsSinceEpoch(info.st_mtim.tv_sec);
    }
    facts.Width = dimensions.Width;
    facts.Height = dimensions.Height;
    // dot > 0 gives a hidden name such as .jpg no format, while IMG.jpg gives JPG.
    if (const qsizetype dot = facts.Name.lastIndexOf(QLatin1Char('.')); dot > 0)
        facts.Format = facts.Name.mid(dot + 1).toUpper();
    // An unreadable EXIF answer gives 0, which FromExifValue treats as no date.
    facts.ExifDate = exif.Readable ? exif.DateTime : 0;
    const QString make = RowValue(exif, "Camera make");
    const QString model = RowValue(exif, "Camera model");
    // Models often repeat the make ("Canon" "Canon EOS 5D"): say it once.
    facts.Camera = model.startsWith(make, Qt::CaseInsensitive) || make.isEmpty()
                       ? model
                       : (model.isEmpty() ? make : make + QLatin1Char(' ') + model);
    facts.Orientation = RowValue(exif, "Orientation");
    return facts;
}

std::vector<TFactRow> CompareFactRows(const TCompareFacts& a, const TCompareFacts& b) {
    std::vector<TFactRow> rows;
    rows.push_back({QStringLiteral("File name:"), a.Name, b.Name, TBetterSide::None});
    rows.push_back({QStringLiteral("Folder:"), a.Folder, b.Folder, TBetterSide::None});
    // -1 shows as blank instead of a formatted size.
    const auto size = [](int64_t bytes) { return bytes < 0 ? QString() : FormatByteSize(bytes); };
    rows.push_back({QStringLiteral("File size:"), size(a.Size), size(b.Size),
                    Larger(a.Size, b.Size, a.Size >= 0 && b.Size >= 0)});
    const auto dimensions = [](const TCompareFacts& f) {
        return f.Width > 0 ? QStringLiteral("%1x%2").arg(f.Width).arg(f.Height) : QString();
    };
    // The products are taken in 64 bits, because 50000×50000 would overflow int32.
    const int64_t pixelsA = int64_t{a.Width} * a.Height, pixelsB = int64_t{b.Width} * b.Height;
    rows.push_back({QStringLiteral("Dimensions:"), dimensions(a), dimensions(b),
                    Larger(pixelsA, pixelsB, pixelsA > 0 && pixelsB > 0)});
    rows.push_back({QStringLiteral("Format:"), a.Format, b.Format, TBetterSide::None});
    rows.push_back({QStringLiteral("Modified:"), DateText(a.Modified), DateText(b.Modified),
                    Earlier(a.Modified, b.Modified)});
    const QDateTime exifA = FromExifValue(a.ExifDate), exifB = FromExifValue(b.ExifDate);
    rows.push_back(
        {QStringLiteral("EXIF date:"), DateText(exifA), DateText(exifB), Earlier(exifA, exifB)});
    TBetterSide camera = TBetterSide::None;
    // A side is marked only when exactly one of the two records a camera.
    if (a.Camera.isEmpty() != b.Camera.isEmpty())
        camera = a.Camera.isEmpty() ? TBetterSide::Second : TBetterSide::First;
    rows.push_back({QStringLiteral("Camera:"), a.Camera, b.Camera, camera});
    rows.push_back(
        {QStringLiteral("Orientation:"), a.Orientation, b.Orientation, TBetterSide::None});
    return rows;
}

QString DifferenceSentence(const TPairDifference& d) {
    if (!d.Comparable)
        return d.Reason;
    return QStringLiteral("%1 of %2 positions differ; at most %3 may")
        .arg(d.Differing)
        .arg(d.Positions)
        .arg(d.Allowed);
}

QString ChannelsSentence(const TPairDifference& d) {
    // The names are indexed 0 to 3, like ChannelDiffering. Channels with no differing positions
    // are left out.
    static const char* const names[] = {"alpha", "red", "green", "blue"};
    QStringList parts;
    for (int c = 0; c < 4; ++c)
        if (d.ChannelDiffering[static_cast<size_t>(c)] > 0)
            parts.append(QStringLiteral("%1 %2")
                             .arg(QString::fromLatin1(names[c]))
                             .arg(d.ChannelDiffering[static_cast<size_t>(c)]));
    return parts.join(QStringLiteral(", "));
}

QString WaySentence(const TPairDifference& d) {
    QStringList words;
    for (const std::string_view word : MatchViaNames(d.Via))
        words.append(QString::fromLatin1(word.data(), static_cast<qsizetype>(word.size())));
    return words.join(QStringLiteral(", "));
}

} // namespace qvx

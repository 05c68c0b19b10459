#pragma once
// The facts shown under the two pictures of the compare view, with the better value of each
// line marked, and the sentence that says how close the pair is.

#include "compare/pairdifference.h"
#include "picture/cvtypes.h"
#include "picture/decoding/exifrequest.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace qvx {

struct TCompareFacts {
    QString Name;
    QString Folder;
    int64_t Size = -1; ///< bytes; -1 when the file cannot be read
    int32_t Width = 0; ///< 0 while unknown
    int32_t Height = 0;
    QString Format;      ///< the file's type as its extension names it ("JPG")
    QDateTime Modified;  ///< invalid when unknown
    double ExifDate = 0; ///< the EXIF date-time value; 0 or negative: none
    QString Camera;      ///< make and model; empty when not recorded
    QString Orientation; ///< the EXIF orientation as the EXIF panel words it; empty: none
};

/// What the file system and the EXIF answer (read in a helper) say of path; dimensions are
/// the picture's own size when known.
TCompareFacts CompareFactsOf(const std::string& path, const TExifAnswer& exif,
                             TCVDimensions dimensions);

enum class TBetterSide : uint8_t { None, First, Second };

struct TFactRow {
    QString Caption;
    QString First;
    QString Second;
    TBetterSide Better = TBetterSide::None;
};

/// One row per fact in a fixed order ("File name:", "Folder:", "File size:", "Dimensions:",
/// "Format:", "Modified:", "EXIF date:", "Camera:", "Orientation:"). Better marks the larger
/// file and dimensions, the earlier dates and a camera that only one records; equal values
/// and unknown ones mark nothing.
std::vector<TFactRow> CompareFactRows(const TCompareFacts& first, const TCompareFacts& second);

/// "312 of 5625 positions differ; at most 562 may", or why the pair cannot be compared.
QString DifferenceSentence(const TPairDifference& difference);
/// The channels that broke ("red 200, green 12"), empty when none did; and the way a match
/// option made it match ("rotated", "grey", ...), empty for the plain rule.
QString ChannelsSentence(const TPairDifference& difference);
QString WaySentence(const TPairDifference& difference);

} // namespace qvx

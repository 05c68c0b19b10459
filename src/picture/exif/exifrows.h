#pragma once
// The rows of the EXIF information list: which fields are shown, in which order, under which
// captions and in which text form. GUI-free; the panel only displays them.

#include <QLocale>
#include <QString>

#include <vector>

#include "picture/exif/exifreader.h"

namespace qvx {

enum class TExifRowKind : uint8_t {
    Section,   ///< a directory's heading ("Main IFD", ...); also "General"
    Field,     ///< a caption and its value text
    LoadState, ///< "Loaded cleanly" and "Yes" or "No: ..."
    NoMetadata ///< the single row of a file without EXIF
};

struct TExifRow {
    TExifRowKind Kind = TExifRowKind::Field;
    QString Field; ///< as shown: field and load-state rows are indented by three blanks
    QString Value; ///< empty for headings and the no-metadata row

    friend bool operator==(const TExifRow&, const TExifRow&) = default;
};

/// Every row for data, numbers and dates in the default locale (QLocale()). A file without
/// EXIF gives the single "No Exif metadata found" row; a block that could not be decoded
/// gives no rows at all. Never throws.
std::vector<TExifRow> ContentInformationRows(const TExifData& data);

/// value in the general format with up to precision significant digits: trailing zeros
/// removed, a decimal separator (the locale's) only when needed, scientific notation when
/// the magnitude is below 0.00001 or the integer part has more than precision digits.
QString FormatGeneral(double value, int precision = 15, const QLocale& locale = QLocale());

/// A date-time value (days since 30 December 1899) in the locale's long date format, " at ",
/// and its long time format without a time zone.
QString LongDateTimeText(double value, const QLocale& locale = QLocale());

} // namespace qvx

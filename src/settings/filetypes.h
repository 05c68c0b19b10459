#pragma once
// The picture file types a search can include, and the resampling filters.

#include <QString>

#include <array>

namespace qvx {

struct TFileTypeEntry {
    const char* Extension;   ///< row caption, "*.BMP"
    const char* Description; ///< second column
};

constexpr int FileTypeCount = 54;

/// The file-type table; row N is stored as "File type N". The first 39 rows are sorted; the
/// rows of today's formats follow them, so older settings files keep their meaning.
const std::array<TFileTypeEntry, FileTypeCount>& FileTypeTable();

/// False when the library that reads row N's type is missing: the type is switched off.
bool FileTypeAvailable(int row);

/// One line naming each missing library with the types it switches off, "Switched off,
/// libheif.so.1 is missing: *.HEIC, *.HEIF, *.AVIF" (several joined with "; "); empty when
/// nothing is missing.
QString MissingFileTypeLibraries();

constexpr int ResamplerCount = 6;
constexpr int DefaultResampler = 2;

/// Texts of the filter list; index = the stored "Resampler" value.
const std::array<const char*, ResamplerCount>& ResamplerNames();

/// The allowed-difference label: P / 1000 * 100 in general format with up to 15
/// significant digits and the locale's decimal separator, followed by " %".
QString DifferencePercentText(int position);

} // namespace qvx

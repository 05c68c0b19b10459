#pragma once
// The picture file types a search can include, and the resampling filters.

#include <QString>

#include <array>

namespace qvx {

struct TFileTypeEntry {
    const char* Extension;   ///< row caption, "*.BMP"
    const char* Description; ///< second column
};

constexpr int FileTypeCount = 39;

/// The file-type table in its sorted order; row N is stored as "File type N".
const std::array<TFileTypeEntry, FileTypeCount>& FileTypeTable();

constexpr int ResamplerCount = 6;
constexpr int DefaultResampler = 2;

/// Texts of the filter list; index = the stored "Resampler" value.
const std::array<const char*, ResamplerCount>& ResamplerNames();

/// The allowed-difference label: P / 1000 * 100 in general format with up to 15
/// significant digits and the locale's decimal separator, followed by " %".
QString DifferencePercentText(int position);

} // namespace qvx

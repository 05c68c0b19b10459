#pragma once
// The data behind one picture tile of the results list.

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

namespace qvx {

/// One tile: the picture's native byte path and its size in pixels. Width and Height start as
/// the size recorded with the match and are later replaced by what the thumbnail maker measured
/// (0 when it could not decode the picture).
struct TFileData {
    std::string FileName;
    int32_t Width = 0;
    int32_t Height = 0;

    /// File-name part of FileName as text (what the tile's caption shows).
    QString DisplayName() const;
    /// Folder part of FileName with its trailing '/', as text.
    QString DisplayFolder() const;

    friend bool operator==(const TFileData&, const TFileData&) = default;
};

/// File-name part of a byte path, decoded as UTF-8; invalid bytes become U+FFFD.
QString FileNamePart(std::string_view path);
/// Folder part of a byte path including the last '/', decoded the same way; empty without one.
QString FolderPart(std::string_view path);

} // namespace qvx

Q_DECLARE_METATYPE(qvx::TFileData)

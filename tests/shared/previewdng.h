#pragma once
// A camera RAW file with an embedded preview, as cameras and converters write DNGs: the preview
// in the first directory (a reduced image, JPEG), the sensor data in a sub-directory.

#include <QByteArray>
#include <QImage>

#include <string>

namespace qvx::test {

/// Writes picture as a DNG whose CFA data is made as WriteCfaDng makes it and whose first
/// directory holds preview: the bytes of a JPEG file of previewWidth x previewHeight, stored as
/// they are (so a test may store damaged bytes). False when libtiff fails.
bool WritePreviewDng(const QImage& picture, const std::string& path, const QByteArray& preview,
                     int previewWidth, int previewHeight);

/// picture made previewWidth x previewHeight and encoded as a baseline JPEG (quality 90).
QByteArray PreviewJpeg(const QImage& picture, int previewWidth, int previewHeight);

} // namespace qvx::test

#pragma once
// Damaged picture files for the tests of out-of-process decoding: small drawn pictures,
// encoded, then cut short or with a few bytes changed, all from a seed so that a failing file
// can be made again. Also the undamaged originals, and a BMP with a version-5 header.

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

namespace qvx::test {

struct TDamagedFile {
    std::string Path;
    std::string Kind;   ///< "psd", "xbm", "tiff", "jpeg", "png", "gif" or "bmp"
    std::string Damage; ///< "truncated at 137", "bytes changed at 40,41", "claims 30000 x 30000"
};

/// The kinds WriteDamagedSet writes, in its order.
const std::vector<std::string>& DamagedKinds();

/// File extension (without the dot) used for a kind.
std::string KindExtension(const std::string& kind);

/// The undamaged picture behind every file: 64 x 48, opaque, gradients and shapes, different
/// for each variant (any int).
QImage GoodPicture(int variant);

/// picture encoded as kind (one of DamagedKinds()); empty on failure. PSD (raw pixels) and GIF
/// are written by our own code, the rest by Qt's writers. XBM is one bit deep.
QByteArray EncodePicture(const QImage& picture, const char* kind);

/// The undamaged bytes behind damaged file number variant of kind: EncodePicture of
/// GoodPicture(variant), except that PSDs are PackBits-compressed unless variant % 4 == 3.
QByteArray DamagedOriginal(const std::string& kind, int variant);

/// Writes GoodPicture(variant) as kind to a native byte path.
bool WriteGoodPicture(const std::string& path, const char* kind, int variant);

/// A BMP with a 124-byte BITMAPV5HEADER, rows bottom-up: 24-bit BI_RGB when image has no
/// alpha channel, else 32-bit BI_BITFIELDS with red, green, blue and alpha masks.
QByteArray BmpV5Bytes(const QImage& image);
bool WriteBmpV5(const std::string& path, const QImage& image);

/// Writes perKind damaged files of each kind into folder (created when missing), named
/// damaged-<kind>-NN.<ext>, plus damaged-psd-huge.psd (PackBits) and damaged-bmp-huge.bmp
/// whose headers claim 30000 x 30000. File NN of a kind depends on seed, kind and NN only, so a
/// smaller perKind writes a prefix of a larger one's files. Empty when a file could not be written.
std::vector<TDamagedFile> WriteDamagedSet(const std::string& folder, uint32_t seed, int perKind);

/// Writes count damaged copies of good (a file of any kind, made elsewhere) into folder, named
/// damaged-<kind>-NN.<extension>, damaged the way WriteDamagedSet damages its files; file NN
/// depends on seed, kind and NN only. Empty when a file could not be written.
std::vector<TDamagedFile> WriteDamagedCopies(const std::string& folder, const std::string& kind,
                                             const std::string& extension, const QByteArray& good,
                                             uint32_t seed, int count);

/// Writes bytes to a native byte path, replacing the file.
bool WriteFileBytes(const std::string& path, const QByteArray& bytes);

} // namespace qvx::test

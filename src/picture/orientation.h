#pragma once
/// The eight orientations of a bitmap, and the EXIF orientation tag that says which one turns a
/// stored picture upright.

#include <array>
#include <cstdint>

#include "picture/cvtypes.h"
#include "picture/picturefile.h"

namespace qvx {

enum class TOrientation : uint8_t {
    Identity,
    Rotate90, ///< clockwise
    Rotate180,
    Rotate270,
    MirrorLeftRight,
    MirrorTopBottom,
    Transpose,     ///< mirrored about the main diagonal
    AntiTranspose, ///< mirrored about the other diagonal
};

/// Every orientation, in the order they are tried.
inline constexpr std::array<TOrientation, 8> AllOrientations{
    TOrientation::Identity,  TOrientation::Rotate90,        TOrientation::Rotate180,
    TOrientation::Rotate270, TOrientation::MirrorLeftRight, TOrientation::MirrorTopBottom,
    TOrientation::Transpose, TOrientation::AntiTranspose};

/// Orientations that keep width and height apart (every one when the bitmap is square).
inline constexpr std::array<TOrientation, 4> SizeKeepingOrientations{
    TOrientation::Identity, TOrientation::Rotate180, TOrientation::MirrorLeftRight,
    TOrientation::MirrorTopBottom};

/// Whether width and height swap.
bool SwapsSides(TOrientation orientation);

/// source in the given orientation. destination may be source.
void Orient(const TBitmap32& source, TOrientation orientation, TBitmap32& destination);

/// What turns a picture upright from the value of its EXIF orientation tag (1 to 8; anything
/// else leaves it as it is).
TOrientation UprightFromExif(int tag);

/// The EXIF orientation tag of a JPEG or TIFF file (from IFD0), read with pread so the file's
/// position stays; 0 when there is none or the file is neither. Reads at most what the tag's
/// directory needs and never trusts an offset past the file's end.
int ReadExifOrientation(const TPictureFile& file);

} // namespace qvx

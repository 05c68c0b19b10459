#pragma once
/// Shared picture-table types.
///
/// Contract of the CVFunctions layer (picture/ and compare/):
///  - every operation returns a small status code and never throws;
///      0 done / compared, 1 unexpected failure, 2 image object could not be created,
///      3 not loaded, 4 no image object, 5 empty bitmap (or bitmaps of different sizes);
///  - a compare bitmap is Width x Height 32-bit words 0xAARRGGBB (bytes B, G, R, A in
///    memory), top row first, no padding between rows;
///  - thread count 0 means one thread per usable CPU, 1 is the debug mode.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvx {

/// Plain 32-bit bitmap owned by the engine; safe to create and fill on any thread.
///
/// A bitmap may instead show pixels kept elsewhere (ShowPixels: a slot of the search's bitmap
/// store), which must outlive it. A copy of such a bitmap owns its pixels.
class TBitmap32 {
public:
    TBitmap32() = default;
    TBitmap32(int width, int height) { SetSize(width, height); }
    TBitmap32(const TBitmap32& other);
    TBitmap32& operator=(const TBitmap32& other);
    TBitmap32(TBitmap32&& other) noexcept;
    TBitmap32& operator=(TBitmap32&& other) noexcept;
    ~TBitmap32() = default;

    /// Resizes to width x height (negative sizes count as 0); contents become 0.
    void SetSize(int width, int height);
    void Clear() { SetSize(0, 0); }
    /// Shows width x height words at pixels instead of its own (which it frees).
    void ShowPixels(uint32_t* pixels, int width, int height);
    bool ShowsOtherPixels() const { return fShown != nullptr; }

    int Width() const { return fWidth; }
    int Height() const { return fHeight; }
    bool Empty() const { return fWidth == 0 || fHeight == 0; }

    uint32_t* Bits() { return fShown ? fShown : fPixels.data(); }
    const uint32_t* Bits() const { return fShown ? fShown : fPixels.data(); }
    uint32_t* ScanLine(int y) { return Bits() + static_cast<size_t>(y) * fWidth; }
    const uint32_t* ScanLine(int y) const { return Bits() + static_cast<size_t>(y) * fWidth; }
    uint32_t Pixel(int x, int y) const { return ScanLine(y)[x]; }
    size_t ByteSize() const {
        return static_cast<size_t>(fWidth) * static_cast<size_t>(fHeight) * sizeof(uint32_t);
    }

private:
    int fWidth = 0;
    int fHeight = 0;
    std::vector<uint32_t> fPixels;
    uint32_t* fShown = nullptr;
};

struct TCVDimensions {
    int32_t Width = 0;
    int32_t Height = 0;
    friend bool operator==(const TCVDimensions&, const TCVDimensions&) = default;
};

/// Sizes from outside this process (a helper, the cache) as they can be: a side outside
/// 1 to 2^20 makes both unknown (0).
inline TCVDimensions PlausibleDimensions(TCVDimensions d) {
    constexpr int32_t most = int32_t{1} << 20;
    if (d.Width < 1 || d.Height < 1 || d.Width > most || d.Height > most)
        return {};
    return d;
}

/// Holder of one compare bitmap; created empty.
class TCVImageObject {
public:
    TCVImageObject() = default;
    virtual ~TCVImageObject() = default;
    TCVImageObject(const TCVImageObject&) = delete;
    TCVImageObject& operator=(const TCVImageObject&) = delete;

    TBitmap32 Bitmap;
};

/// One entry of the picture table. Handed around by value; the entry owns ImageObject,
/// FileName is borrowed from the file list (a native byte path).
struct TCVObject {
    const char* FileName = nullptr;
    TCVImageObject* ImageObject = nullptr;
    TCVDimensions OriginalDimensions;
    TCVDimensions ProcessedDimensions;
    void* User = nullptr;
};

/// First four fields of the compare parameters, and the match options that change a compare
/// bitmap: what a load needs.
struct TLoadParameters {
    int32_t Mode = 1;
    int32_t ResampleX = 75;
    int32_t ResampleY = 75;
    int32_t Resampler = 2;
    bool ExifUpright = false; ///< turn the picture upright by its EXIF orientation first
    /// Decode only what the compare size needs (scaled JPEG, stored previews): a bitmap close to
    /// the full decode's, never the same.
    bool Quick = false;
};

/// Opt-in ways for a pair to match beyond the pixel rule; all off is the plain rule.
struct TMatchOptions {
    bool RotationsAndMirrors = false; ///< any of the seven other orientations of one picture
    bool ExifOrientation = false;     ///< pictures upright by their EXIF tag before resampling
    bool GreyCopies = false;          ///< the rule on luminance alone
    bool TransparentPictures = false; ///< hidden colour ignored; flattened over white or black
    bool NoChaining = false;          ///< groups are a leader and its direct matches

    /// Whether the pair test itself changes (the OpenCL engine only runs the plain rule).
    bool ChangesPairTest() const {
        return RotationsAndMirrors || GreyCopies || TransparentPictures;
    }
    bool Any() const { return ChangesPairTest() || ExifOrientation || NoChaining; }
    friend bool operator==(const TMatchOptions&, const TMatchOptions&) = default;
};

/// How a matching pair matched, for the badge on a tile: 0 when the plain rule holds, else the
/// first way that did, in the order rotations, mirrors (both for the two diagonal flips), grey,
/// flattened.
enum TMatchVia : uint8_t {
    mvRule = 0,
    mvRotated = 1,
    mvMirrored = 2,
    mvGrey = 4,
    mvFlattened = 8,
};

/// Snapshot of the search options, taken once per search after the list pass.
struct TCompareParameters {
    int32_t Mode = 1;
    int32_t ResampleX = 75;
    int32_t ResampleY = 75;
    int32_t Resampler = 2;
    int32_t AllowedDifferentPixels = 562;
    uint8_t AlphaTolerance = 25;
    uint8_t RedTolerance = 25;
    uint8_t GreenTolerance = 25;
    uint8_t BlueTolerance = 25;
    TMatchOptions Match;
    bool Quick = false; ///< a quick scan: see TLoadParameters::Quick

    TLoadParameters LoadParameters() const {
        return {Mode, ResampleX, ResampleY, Resampler, Match.ExifOrientation, Quick};
    }
};

/// trunc(X * Y * (P / 1000.0)): the product of the sizes is exact, the share is a double.
int32_t ComputeAllowedDifferentPixels(int32_t resampleX, int32_t resampleY, int32_t position);

} // namespace qvx

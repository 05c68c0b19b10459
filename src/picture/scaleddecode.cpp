/*
 * Decodes pictures at a reduced size without a full decode, for a quick first pass that is then
 * resampled to compare size. DecodeScaled picks the way by library format: RAW and HEIF files give
 * up an embedded preview, and files with no library format take the JPEG way, where libturbojpeg's
 * scaled inverse DCT decodes at 1/2, 1/4 or 1/8. The JPEG way may first try a progressive file's
 * EXIF thumbnail, and at 1/8 it may decode a copy stripped of AC scans it cannot use. TScaleGoal
 * turns a goal into a needed size, a JPEG denominator and a test of whether a preview is large
 * enough. QuickLoadResampled decodes at a multiple of the wanted size and stretches the result
 * exactly with ResampleDecoded.
 */
#include "picture/scaleddecode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "picture/decoders.h"
#include "picture/formatdecoders.h"
#include "picture/formatlibraries.h"
#include "picture/resample.h"

namespace qvx {

namespace {

// Division rounded up for a positive denominator: Ceil(1001, 8) = (1001 + 7) / 8 = 126.
int64_t Ceil(int64_t value, int denominator) {
    return (value + denominator - 1) / denominator;
}

// pread at offset 0 leaves the descriptor's file position unchanged, and an interrupted read is
// retried. The test is the SOI marker followed by the 0xFF of the next marker.
bool StartsAsJpeg(const TPictureFile& file) {
    unsigned char head[3] = {};
    ssize_t got;
    do {
        got = ::pread(file.Fd(), head, sizeof(head), 0);
    } while (got < 0 && errno == EINTR);
    return got == 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

// True when the aspect ratios differ by at most 2%, so a preview cropped or padded to another
// shape is refused. For example, 160x120 against 4000x3000 gives a ratio of exactly 1, but 160x107
// gives 1.495 / 1.333 ≈ 1.12, which is refused.
bool SameShape(int64_t width, int64_t height, TCVDimensions original) {
    if (width < 1 || height < 1 || original.Width < 1 || original.Height < 1)
        return false;
    const double a = double(width) / double(height);
    const double b = double(original.Width) / double(original.Height);
    return std::abs(a / b - 1.0) <= 0.02;
}

/// Bytes of the coefficients a progressive decode keeps for the whole picture: 64 of 2 bytes
/// per 8 x 8 block of each component.
int64_t CoefficientBytes(int64_t width, int64_t height, int subsampling) {
    // Each 8 x 8 block holds 64 coefficients of 2 bytes, which is 128 bytes. A 4000x3000 picture
    // has 500 * 375 luma blocks, so 24,000,000 bytes, or 36,000,000 with the default 4:2:0 chroma.
    const int64_t luma = Ceil(width, 8) * Ceil(height, 8) * 128;
    switch (subsampling) {
    case TJSAMP_GRAY:
        return luma;
    case TJSAMP_444:
        return luma * 3;
    case TJSAMP_422:
    case TJSAMP_440:
        return luma * 2;
    default:
        return luma * 3 / 2;
    }
}

/// One decompressor, destroyed with the object.
class TTurbo {
public:
    // The handle may be null when initialisation fails; Header then returns false and the
    // destructor skips Destroy.
    explicit TTurbo(const TTurboJpegApi& api) : fApi(api), fHandle(api.InitDecompress()) {}
    ~TTurbo() {
        if (fHandle)
            fApi.Destroy(fHandle);
    }
    TTurbo(const TTurbo&) = delete;
    TTurbo& operator=(const TTurbo&) = delete;

    tjhandle Get() const { return fHandle; }
    /// Size, subsampling and colour space from the header; false when it is no JPEG.
    bool Header(const uint8_t* data, size_t size, int& width, int& height, int& subsampling,
                int& colorspace) const {
        width = height = 0;
        // The length is passed as unsigned long, so sizes above UINT32_MAX are refused rather than
        // truncated where long is 32-bit.
        return fHandle && size >= 4 && size <= UINT32_MAX &&
               fApi.DecompressHeader(fHandle, const_cast<unsigned char*>(data), // read only
                                     static_cast<unsigned long>(size), &width, &height,
                                     &subsampling, &colorspace) == 0 &&
               width > 0 && height > 0;
    }

private:
    // Held by reference, so the API table must outlive the decompressor.
    const TTurboJpegApi& fApi;
    tjhandle fHandle;
};

/// The goal of a stored preview of previewWidth x previewHeight standing for a picture of
/// original size: the same share of it.
TScaleGoal PreviewGoal(const TScaleGoal& goal, int previewWidth, int previewHeight,
                       TCVDimensions original) {
    // A MaxSide limit is absolute and carries over unchanged. Any other goal is scaled by the
    // preview's share of the original. For example, needing 800x600 of a 4000x3000 picture with a
    // 1600x1200 preview gives 800*1600/4000 by 600*1200/3000 = 320x240.
    if (goal.Kind == TScaleGoal::MaxSide)
        return goal;
    const TCVDimensions needed = goal.Needed(original.Width, original.Height);
    return TScaleGoal::AtLeastSize(
        std::max(1, int(int64_t(needed.Width) * previewWidth / original.Width)),
        std::max(1, int(int64_t(needed.Height) * previewHeight / original.Height)));
}

// Reads the header, picks the denominator, checks the memory budget, then decodes into a
// four-byte-per-pixel BGRA bitmap. bitmap and original are assigned only on success and are
// otherwise left as they were.
bool DecodeJpegAt(const TTurboJpegApi& api, const uint8_t* data, size_t size,
                  const TScaleGoal& goal, bool allowWhole, TBitmap32& bitmap,
                  TCVDimensions& original, bool everyScan = false) {
    const TTurbo turbo(api);
    int width = 0, height = 0, subsampling = -1, colorspace = -1;
    if (!turbo.Header(data, size, width, height, subsampling, colorspace))
        return false;
    // libturbojpeg turns no CMYK into RGB; FreeImage does, the full way.
    if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK)
        return false;
    const int denominator = goal.JpegDenominator(width, height);
    // A picture that cannot be reduced even by half is refused unless allowWhole is set, which
    // leaves it to the caller's full decode. Previews pass true because they may be needed whole.
    if (denominator == 1 && !allowWhole)
        return false;
    // Output sides are rounded up as the scaled decoder rounds them, so 1001 pixels at 1/8 gives
    // 126.
    const auto outWidth = static_cast<int>(Ceil(width, denominator));
    const auto outHeight = static_cast<int>(Ceil(height, denominator));
    // The budget counts the compressed data plus the output bitmap, the whole-picture coefficient
    // store of a progressive decode, and, when lean, the shortened copy of the data.
    int64_t need = static_cast<int64_t>(size) + PictureLoadBytes(outWidth, outHeight, 32);
    const bool progressive = JpegIsProgressive(data, size);
    // Dropping scans only suits a 1/8 decode, where each full-rate block becomes one pixel from
    // its DC value. everyScan forces the whole scan set.
    const bool lean = progressive && denominator == 8 && !everyScan;
    if (progressive)
        need += CoefficientBytes(width, height, subsampling);
    if (lean)
        need += static_cast<int64_t>(size);
    if (!DecodeMemoryGranted(need))
        return false;
    TBitmap32 out(outWidth, outHeight);
    if (out.Empty())
        return false;
    // Accurate integer DCT and smooth upsampling, as the full decode has them. A warning (a
    // damaged or cut file) counts as a failure, so such a file takes the full way.
    const auto decompress = [&](const uint8_t* bytes, size_t length) {
        // The row pitch is outWidth * 4, so rows are packed with no padding.
        return api.Decompress(turbo.Get(), const_cast<unsigned char*>(bytes), // read only
                              static_cast<unsigned long>(length),
                              reinterpret_cast<unsigned char*>(out.Bits()), outWidth, outWidth * 4,
                              outHeight, TJPF_BGRA, TJFLAG_ACCURATEDCT) == 0;
    };
    // Most of a progressive file is the AC scans of its luma, which a 1/8 decode never uses.
    std::vector<uint8_t> shorter;
    // The shortened copy is tried first. If shortening declines or its decode fails, the untouched
    // data is decoded instead.
    const bool decoded = lean && JpegWithoutUnusedScans(data, size, shorter) &&
                         decompress(shorter.data(), shorter.size());
    // Frees the shortened copy before a possible second decode of the whole data.
    shorter = {};
    if (!decoded && !decompress(data, size))
        return false;
    bitmap = std::move(out);
    original = {width, height};
    return true;
}

// Requires libturbojpeg and the SOI marker before reading the whole file into memory. On success,
// out.Original is the size of the main picture, even when its thumbnail was decoded.
bool DecodeJpegFile(TPictureFile& file, const TScaleGoal& goal, TScaledPicture& out) {
    const TTurboJpegApi* api = TurboJpegLibrary();
    if (!api || !StartsAsJpeg(file))
        return false;
    const std::vector<uint8_t> data = ReadWhole(file);
    if (data.empty())
        return false;
    // A progressive JPEG spends as much on its entropy decoding at any scale: a stored thumbnail
    // that is enough saves it.
    size_t offset = 0, length = 0;
    if (goal.Kind != TScaleGoal::MaxSide && JpegIsProgressive(data.data(), data.size()) &&
        JpegExifThumbnail(data.data(), data.size(), offset, length)) {
        const TTurbo turbo(*api);
        int width = 0, height = 0, thumbWidth = 0, thumbHeight = 0, subsampling = 0, colorspace = 0;
        // The first header gives the main picture's size and the second the thumbnail's. The
        // subsampling and colour space values are overwritten and not used.
        const bool sized =
            turbo.Header(data.data(), data.size(), width, height, subsampling, colorspace) &&
            turbo.Header(data.data() + offset, length, thumbWidth, thumbHeight, subsampling,
                         colorspace);
        const TCVDimensions original{width, height};
        TCVDimensions thumbSize;
        // The thumbnail must match the picture's shape and be large enough. It is decoded with
        // allowWhole set, and the thumbnail's own size in thumbSize is discarded.
        if (sized && SameShape(thumbWidth, thumbHeight, original) &&
            goal.PreviewEnough(thumbWidth, thumbHeight, original) &&
            DecodeJpegAt(*api, data.data() + offset, length,
                         PreviewGoal(goal, thumbWidth, thumbHeight, original), true, out.Bitmap,
                         thumbSize)) {
            out.Original = original;
            out.Source = TScaledSource::JpegExifThumbnail;
            return true;
        }
        // Makes sure the main decode starts from an empty bitmap.
        out.Bitmap.Clear();
    }
    // allowWhole is false here, so a main picture needing its full size fails and is left to the
    // full decode.
    if (!DecodeJpegAt(*api, data.data(), data.size(), goal, false, out.Bitmap, out.Original))
        return false;
    out.Source = TScaledSource::Jpeg;
    return true;
}

// The library reader gets the enough callback so it can pick a preview that is large enough. A
// JPEG preview's real size comes from its own header rather than from what the container states.
bool DecodePreviewFile(TPictureFile& file, TLibraryFormat format, const TScaleGoal& goal,
                       TScaledPicture& out) {
    TEmbeddedPreview preview;
    const auto enough = [&goal](int width, int height, TCVDimensions original) {
        return goal.PreviewEnough(width, height, original);
    };
    if (!LibraryReadPreview(file, format, enough, preview))
        return false;
    const TCVDimensions original = preview.Original;
    if (!preview.Jpeg.empty()) {
        // What the file said of its preview is checked against the preview itself.
        const TTurboJpegApi* api = TurboJpegLibrary();
        if (!api)
            return false;
        int width = 0, height = 0, subsampling = 0, colorspace = 0;
        {
            const TTurbo turbo(*api);
            if (!turbo.Header(preview.Jpeg.data(), preview.Jpeg.size(), width, height, subsampling,
                              colorspace) ||
                !SameShape(width, height, original) || !goal.PreviewEnough(width, height, original))
                return false;
        }
        TCVDimensions previewSize;
        if (!DecodeJpegAt(*api, preview.Jpeg.data(), preview.Jpeg.size(),
                          PreviewGoal(goal, width, height, original), true, out.Bitmap,
                          previewSize))
            return false;
    } else {
        if (!SameShape(preview.Image.width(), preview.Image.height(), original) ||
            !goal.PreviewEnough(preview.Image.width(), preview.Image.height(), original) ||
            !Bitmap32FromImage(preview.Image, out.Bitmap))
            return false;
        // Only an image preview can carry alpha; a JPEG preview keeps the default Alpha value that
        // DecodeScaled set.
        out.Alpha = preview.Image.hasAlphaChannel();
    }
    out.Original = original;
    // Any format other than Raw is reported as a HEIF thumbnail, since DecodeScaled passes only
    // Raw or Heif.
    out.Source =
        format == TLibraryFormat::Raw ? TScaledSource::RawPreview : TScaledSource::HeifThumbnail;
    return true;
}

} // namespace

// Fit keeps the aspect ratio inside Width x Height and never enlarges, rounding up: 4000x3000 into
// 800x800 scales by min(0.2, 0.267) = 0.2, giving 800x600. MaxSide brings the longest side to
// Width, rounding down, with 1 as the floor. Every other kind needs exactly Width x Height. An
// empty size gives {}.
TCVDimensions TScaleGoal::Needed(int64_t width, int64_t height) const {
    if (width < 1 || height < 1)
        return {};
    if (Kind == Fit) {
        if (width <= Width && height <= Height)
            return {int32_t(width), int32_t(height)};
        const double factor =
            std::min(double(Width) / double(width), double(Height) / double(height));
        // Adding 0.999 rounds up, except for values only a hair above a whole number, which
        // absorbs floating-point error.
        return {std::max(1, int(double(width) * factor + 0.999)),
                std::max(1, int(double(height) * factor + 0.999))};
    }
    if (Kind == MaxSide) {
        const int64_t longest = std::max(width, height);
        if (longest <= Width)
            return {int32_t(width), int32_t(height)};
        const double factor = double(Width) / double(longest);
        return {std::max(1, int(double(width) * factor)),
                std::max(1, int(double(height) * factor))};
    }
    return {Width, Height};
}

// Returns 1, 2, 4 or 8. It returns 1 for any empty size, so no reduction is made.
int TScaleGoal::JpegDenominator(int64_t width, int64_t height) const {
    if (width < 1 || height < 1 || Width < 1 || Height < 1)
        return 1;
    if (Kind == MaxSide) {
        const int64_t longest = std::max(width, height);
        if (longest <= Width)
            return 1;
        // The least of 1/2, 1/4, 1/8 that brings the longest side (rounded up, as libjpeg does)
        // to the limit; 1/8 when none does, and the caller shrinks the rest.
        int denominator = 2;
        // With longest 4000 and Width 1000: Ceil(4000, 2) = 2000 exceeds the limit, then
        // Ceil(4000, 4) = 1000 does not, so the result is 4.
        while (denominator < 8 && Ceil(longest, denominator) > Width)
            denominator *= 2;
        return denominator;
    }
    const TCVDimensions needed = Needed(width, height);
    // Takes the largest power of two that keeps both sides at least the needed size. For 4000x3000
    // needing 800x600: 1/2 gives 2000x1500 and 1/4 gives 1000x750, both kept, while 1/8 gives 500
    // < 800, so the result is 4.
    int denominator = 1;
    while (denominator < 8 && Ceil(width, denominator * 2) >= needed.Width &&
           Ceil(height, denominator * 2) >= needed.Height)
        denominator *= 2;
    return denominator;
}

bool TScaleGoal::PreviewEnough(int previewWidth, int previewHeight, TCVDimensions original) const {
    if (previewWidth < 1 || previewHeight < 1 || original.Width < 1 || original.Height < 1)
        return false;
    // For MaxSide, the preview's longest side must reach the limit, or the original's longest side
    // when that is smaller.
    if (Kind == MaxSide)
        return std::max(previewWidth, previewHeight) >=
               std::min(Width, std::max(original.Width, original.Height));
    const TCVDimensions needed = Needed(original.Width, original.Height);
    return previewWidth >= needed.Width && previewHeight >= needed.Height;
}

// Walks the marker segments after SOI up to the first frame header and reports whether that frame
// is progressive. SOS or EOI before any frame, a missing 0xFF or a length below 2 gives false.
bool JpegIsProgressive(const uint8_t* data, size_t size) {
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    size_t at = 2;
    while (at + 4 <= size) {
        if (data[at] != 0xFF)
            return false;
        const uint8_t marker = data[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        // SOF0 to SOF15 without DHT (C4), JPG (C8) and DAC (CC); C2, C6, CA, CE are progressive.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
        if (marker == 0xDA || marker == 0xD9)
            return false; // no frame before the scan
        const size_t length = (size_t(data[at + 2]) << 8) | data[at + 3];
        if (length < 2)
            return false;
        at += 2 + length;
    }
    return false;
}

// Splits the file into SOI, each segment, each scan with its entropy data, and EOI. It then
// rebuilds the file without the AC scans a 1/8 decode of full-rate components does not need. Any
// unexpected structure, a baseline or second frame, or data cut short returns false, so the caller
// decodes the original.
bool JpegWithoutUnusedScans(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    out.clear();
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    const auto be16 = [&](size_t i) { return (size_t(data[i]) << 8) | data[i + 1]; };
    struct TPart {
        size_t Begin, End;
        int Component = -1; ///< an AC scan's one component, else -1
        bool FirstPass = false;
        bool Low = false; ///< starts within the coefficients that block smoothing looks at
    };
    std::vector<TPart> parts{{0, 2}};
    // Components whose scaled inverse DCT at 1/8 is one pixel: those at the frame's full rate.
    std::vector<uint8_t> fullRate(256, 0);
    bool frame = false;
    size_t at = 2;
    for (;;) {
        if (at + 2 > size || data[at] != 0xFF)
            return false;
        const uint8_t marker = data[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0xD9) {
            parts.push_back({at, at + 2});
            break;
        }
        // A second SOI, TEM, a restart marker outside a scan, or no room for a length ends the
        // walk.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7) || at + 4 > size)
            return false;
        const size_t length = be16(at + 2);
        if (length < 2 || at + 2 + length > size)
            return false;
        const uint8_t* segment = data + at + 4;
        const size_t segmentSize = length - 2;
        const bool isFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrame) {
            const bool progressive =
                marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            if (frame || !progressive || segmentSize < 6)
                return false;
            frame = true;
            // The frame header holds precision, height, width and a count byte, then three bytes
            // per component: id, sampling (H << 4 | V) and quantisation table.
            const size_t components = segment[5];
            if (components == 0 || segmentSize < 6 + 3 * components)
                return false;
            int maxH = 0, maxV = 0;
            for (size_t c = 0; c < components; ++c) {
                maxH = std::max(maxH, segment[6 + 3 * c + 1] >> 4);
                maxV = std::max(maxV, segment[6 + 3 * c + 1] & 15);
            }
            // A component counts as full rate when both sampling factors equal the maximum. With
            // 4:2:0, luma at 2x2 qualifies and chroma at 1x1 does not.
            for (size_t c = 0; c < components; ++c)
                fullRate[segment[6 + 3 * c]] =
                    (segment[6 + 3 * c + 1] >> 4) == maxH && (segment[6 + 3 * c + 1] & 15) == maxV;
        }
        if (marker != 0xDA) {
            parts.push_back({at, at + 2 + length});
            at += 2 + length;
            continue;
        }
        // A scan: its header, then entropy-coded data up to the next marker that is neither a
        // stuffed byte nor a restart.
        if (!frame || segmentSize < 1)
            return false;
        // The scan header holds a count, two bytes per component, then Ss, Se and the Ah << 4 | Al
        // byte, hence the minimum of 1 + 2n + 3.
        const size_t scanComponents = segment[0];
        if (scanComponents == 0 || segmentSize < 1 + 2 * scanComponents + 3)
            return false;
        const uint8_t spectralStart = segment[1 + 2 * scanComponents];
        const uint8_t approximationHigh = segment[3 + 2 * scanComponents] >> 4;
        size_t end = at + 2 + length;
        // Stuffed 0xFF00 bytes and restart markers belong to the entropy data. After a fill byte,
        // the search restarts at that 0xFF. Any other marker ends the scan at its 0xFF.
        for (;;) {
            const auto* next =
                static_cast<const uint8_t*>(std::memchr(data + end, 0xFF, size - end));
            if (!next || next + 1 >= data + size)
                return false; // cut short: left to the decoder as it is
            const auto position = static_cast<size_t>(next - data);
            const uint8_t following = next[1];
            if (following == 0x00 || (following >= 0xD0 && following <= 0xD7)) {
                end = position + 2;
                continue;
            }
            if (following == 0xFF) { // fill before a marker
                end = position + 1;
                continue;
            }
            end = position;
            break;
        }
        TPart scan{at, end};
        // Only AC scans (Ss > 0) of a single full-rate component can be dropped. DC scans and
        // scans of subsampled components are kept. Low means Ss <= 9, and FirstPass means Ah == 0.
        if (spectralStart > 0 && scanComponents == 1 && fullRate[segment[1]]) {
            scan.Component = segment[1];
            scan.FirstPass = approximationHigh == 0;
            scan.Low = spectralStart <= 9;
        }
        parts.push_back(scan);
        at = end;
    }
    // With no AC coefficient of a component known at all, block smoothing would estimate its DC
    // values from their neighbours and change even a 1/8 decode: each such component keeps its
    // smallest first-pass AC scan among the low coefficients.
    std::vector<size_t> keep(256, SIZE_MAX);
    std::vector<uint8_t> hasAc(256, 0);
    // For each component, remembers its smallest first-pass low AC scan; hasAc marks every
    // component that has any candidate scan.
    for (size_t k = 0; k < parts.size(); ++k) {
        const TPart& part = parts[k];
        if (part.Component >= 0)
            hasAc[static_cast<size_t>(part.Component)] = 1;
        if (part.Component < 0 || !part.FirstPass || !part.Low)
            continue;
        size_t& kept = keep[static_cast<size_t>(part.Component)];
        if (kept == SIZE_MAX || part.End - part.Begin < parts[kept].End - parts[kept].Begin)
            kept = k;
    }
    // A scan order without such a scan would change the picture: decoded as it is.
    for (size_t c = 0; c < 256; ++c)
        if (hasAc[c] && keep[c] == SIZE_MAX)
            return false;
    bool dropped = false;
    std::vector<uint8_t> lean;
    lean.reserve(size);
    // Copies every part in its original order, skipping each candidate scan except the one kept
    // for its component.
    for (size_t k = 0; k < parts.size(); ++k) {
        const TPart& part = parts[k];
        if (part.Component >= 0 && keep[static_cast<size_t>(part.Component)] != k) {
            dropped = true;
            continue;
        }
        lean.insert(lean.end(), data + part.Begin, data + part.End);
    }
    // Nothing dropped means the copy gains nothing, so the caller decodes the original bytes.
    if (!dropped)
        return false;
    out = std::move(lean);
    return true;
}

// Searches the segments before the frame for an APP1 "Exif\0\0" block, follows the TIFF header to
// IFD1, and takes the thumbnail's offset (tag 0x0201) and length (tag 0x0202). offset is returned
// relative to data. Only the first Exif block is read.
bool JpegExifThumbnail(const uint8_t* data, size_t size, size_t& offset, size_t& length) {
    offset = length = 0;
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    size_t at = 2;
    while (at + 4 <= size && data[at] == 0xFF) {
        const uint8_t marker = data[at + 1];
        if (marker == 0xDA || marker == 0xD9 || (marker >= 0xC0 && marker <= 0xCF))
            return false; // EXIF comes before the frame
        const size_t segment = (size_t(data[at + 2]) << 8) | data[at + 3];
        if (segment < 2 || at + 2 + segment > size)
            return false;
        // At least 16 bytes: 2 of length, 6 of the Exif name and the 8-byte TIFF header.
        if (marker == 0xE1 && segment >= 2 + 6 + 8 &&
            std::memcmp(data + at + 4, "Exif\0\0", 6) == 0) {
            const uint8_t* tiff = data + at + 10;
            // TIFF offsets count from the byte after the Exif name, that is, segment start + 10.
            // Its size is the segment length minus the length field and the name.
            const size_t tiffSize = segment - 8;
            const bool little = tiff[0] == 'I' && tiff[1] == 'I';
            if (!little && !(tiff[0] == 'M' && tiff[1] == 'M'))
                return false;
            const auto u16 = [&](size_t i) -> uint32_t {
                return little ? uint32_t(tiff[i]) | (uint32_t(tiff[i + 1]) << 8)
                              : (uint32_t(tiff[i]) << 8) | tiff[i + 1];
            };
            const auto u32 = [&](size_t i) -> uint32_t {
                return little ? u16(i) | (u16(i + 2) << 16) : (u16(i) << 16) | u16(i + 2);
            };
            // IFD1 is found through the next-IFD pointer that follows IFD0's 12-byte entries.
            const size_t ifd0 = u32(4);
            if (ifd0 + 2 > tiffSize)
                return false;
            const size_t entries0 = u16(ifd0);
            const size_t next = ifd0 + 2 + entries0 * 12;
            if (next + 4 > tiffSize)
                return false;
            const size_t ifd1 = u32(next);
            if (ifd1 == 0 || ifd1 + 2 > tiffSize)
                return false;
            const size_t entries1 = u16(ifd1);
            if (ifd1 + 2 + entries1 * 12 > tiffSize)
                return false;
            size_t thumbOffset = 0, thumbLength = 0;
            for (size_t e = 0; e < entries1; ++e) {
                const size_t entry = ifd1 + 2 + e * 12;
                const uint32_t tag = u16(entry);
                const uint32_t type = u16(entry + 2);
                // A SHORT (type 3) value sits in the first two bytes of the value field; any other
                // type is read as 32 bits.
                const uint32_t value = type == 3 ? u16(entry + 8) : u32(entry + 8);
                if (tag == 0x0201)
                    thumbOffset = value;
                else if (tag == 0x0202)
                    thumbLength = value;
            }
            // The thumbnail must lie wholly inside the TIFF data. A length of at least 4 makes the
            // SOI check below stay in bounds.
            if (thumbOffset == 0 || thumbLength < 4 || thumbOffset > tiffSize ||
                thumbLength > tiffSize - thumbOffset)
                return false;
            offset = static_cast<size_t>(tiff - data) + thumbOffset;
            length = thumbLength;
            return data[offset] == 0xFF && data[offset + 1] == 0xD8;
        }
        at += 2 + segment;
    }
    return false;
}

// Clears both outputs first, so they are empty on any failure.
bool DecodeJpegScaled(const uint8_t* data, size_t size, const TScaleGoal& goal, bool allowWhole,
                      TBitmap32& bitmap, TCVDimensions& original, bool everyScan) {
    bitmap.Clear();
    original = {};
    const TTurboJpegApi* api = TurboJpegLibrary();
    return api && data &&
           DecodeJpegAt(*api, data, size, goal, allowWhole, bitmap, original, everyScan);
}

// Resets out, then dispatches: Raw and Heif take the preview way and files with no library format
// take the JPEG way; every other format fails. bad_alloc propagates, while any other exception
// counts as failure. An empty bitmap is also failure, and every failure leaves out at its
// defaults.
bool DecodeScaled(TPictureFile& file, const TScaleGoal& goal, TScaledPicture& out) {
    out = TScaledPicture{};
    if (!file.IsOpen() || goal.Width < 1 || goal.Height < 1)
        return false;
    bool ok = false;
    try {
        const TLibraryFormat library = LibraryFormatOf(file);
        if (library == TLibraryFormat::Raw || library == TLibraryFormat::Heif)
            ok = DecodePreviewFile(file, library, goal, out);
        else if (library == TLibraryFormat::None)
            ok = DecodeJpegFile(file, goal, out);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        ok = false;
    }
    if (!ok || out.Bitmap.Empty()) {
        out = TScaledPicture{};
        return false;
    }
    return true;
}

// Decodes at factor times the wanted size, HEIF using its own factor, then stretches the result to
// exactly width x height with filter. target and original are filled only on success.
bool QuickLoadResampled(TPictureFile& file, int width, int height, int filter, TBitmap32& target,
                        TCVDimensions& original) {
    target.Clear();
    original = {};
    if (width < 1 || height < 1)
        return false;
    TScaledPicture scaled;
    const int factor =
        LibraryFormatOf(file) == TLibraryFormat::Heif ? QuickThumbnailFactor : QuickScanFactor;
    if (!DecodeScaled(file, TScaleGoal::AtLeastSize(width * factor, height * factor), scaled))
        return false;
    if (!ResampleDecoded(scaled.Bitmap, scaled.Alpha, width, height, filter, target)) {
        target.Clear();
        return false;
    }
    original = scaled.Original;
    return true;
}

} // namespace qvx

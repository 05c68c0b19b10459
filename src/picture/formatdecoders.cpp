/*
 * Decodes HEIF/AVIF, WebP, JPEG XL and camera RAW files through library API tables, and takes the
 * embedded previews of HEIF and RAW files. LibraryReadImage and LibraryReadPreview are the entry
 * points. Each checks that the library is available and that the file's first bytes fit the
 * format, reads the whole file within the decode-memory budget, and hands the bytes to one
 * decoder. Each decoder checks the claimed size with Granted before decoding and converts the
 * library's pixels into a 32-bit QImage. Outputs are cleared on failure; memory exhaustion is
 * rethrown, and any other exception gives false.
 */
#include "picture/formatdecoders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "picture/decoders.h"

namespace qvx {

namespace {

/// Bits per pixel the estimate of each library assumes for its own working buffers: libheif
/// holds the YCbCr planes and the RGB output, libjxl works in float planes, LibRaw keeps the
/// sensor data beside four 16-bit channels per pixel.
constexpr int HeifWorkBits = 64;
constexpr int WebPWorkBits = 32;
constexpr int JxlWorkBits = 96;
constexpr int RawWorkBits = 64;

/// Largest side any of these files may claim; the formats allow more than memory ever holds.
constexpr int64_t MaxSide = int64_t{1} << 16;

// Both sides must lie in 1..65536. The budget asked for is the file's bytes, already held, plus a
// working buffer of bits per pixel for the claimed size, as PictureLoadBytes computes it.
bool Granted(int64_t fileBytes, int64_t width, int64_t height, int bits) {
    if (width <= 0 || height <= 0 || width > MaxSide || height > MaxSide)
        return false;
    return DecodeMemoryGranted(fileBytes + PictureLoadBytes(width, height, bits));
}

/// Whether the file starts as the format's files do: a misnamed or empty file is refused before
/// it is read whole (a sparse file of gigabytes would otherwise be read to its end).
bool HasSignature(const TPictureFile& file, TLibraryFormat format) {
    // Fewer than 12 bytes can match no signature: the fixed-offset tests below reach byte 12 at
    // most.
    unsigned char head[16] = {};
    ssize_t got;
    do {
        got = ::pread(file.Fd(), head, sizeof(head), 0);
    } while (got < 0 && errno == EINTR);
    if (got < 12)
        return false;
    const auto at = [&head](size_t offset, const char* bytes, size_t count) {
        return std::memcmp(head + offset, bytes, count) == 0;
    };
    // Counts for both Heif and Raw, since CR3 files are ISO media too.
    const bool isoMedia = at(4, "ftyp", 4); // HEIF, AVIF, CR3
    switch (format) {
    case TLibraryFormat::Heif:
        return isoMedia;
    case TLibraryFormat::WebP:
        return at(0, "RIFF", 4) && at(8, "WEBP", 4);
    case TLibraryFormat::Jxl:
        // A bare JPEG XL codestream and the 12-byte box that opens the container form are both
        // accepted.
        return at(0, "\xFF\x0A", 2) || at(0, "\0\0\0\x0CJXL \r\n\x87\n", 12);
    case TLibraryFormat::Raw:
        // TIFF-based RAW (DNG, CR2, NEF, ARW, PEF, SRW), Olympus and Panasonic variants of
        // TIFF, Canon's CR3 and Fujifilm's RAF.
        return at(0, "II*\0", 4) || at(0, "MM\0*", 4) || at(0, "IIRO", 4) || at(0, "IIRS", 4) ||
               at(0, "MMOR", 4) || at(0, "IIU\0", 4) || isoMedia || at(0, "FUJIFILM", 8);
    case TLibraryFormat::None:
        break;
    }
    return false;
}

using THeifContext = std::unique_ptr<heif_context, std::function<void(heif_context*)>>;
using THeifHandle = std::unique_ptr<heif_image_handle, std::function<void(heif_image_handle*)>>;

/// The file's context and its primary picture; false when the file is not one libheif reads.
bool OpenHeif(const THeifApi& api, const std::vector<uint8_t>& data, THeifContext& context,
              THeifHandle& primary) {
    // Both deleters capture api by reference, so api must outlive context and primary.
    context = THeifContext(api.ContextAlloc(), [&api](heif_context* c) { api.ContextFree(c); });
    if (!context)
        return false;
    if (api.ReadFromMemory(context.get(), data.data(), data.size(), nullptr).code != heif_error_Ok)
        return false;
    heif_image_handle* rawHandle = nullptr;
    if (api.PrimaryImageHandle(context.get(), &rawHandle).code != heif_error_Ok || !rawHandle)
        return false;
    primary = THeifHandle(rawHandle, [&api](heif_image_handle* h) { api.HandleRelease(h); });
    return true;
}

/// Decodes one picture of a HEIF file (the primary one or a thumbnail) with its own rotation,
/// mirror and crop applied.
bool DecodeHeifHandle(const THeifApi& api, heif_image_handle* handle, int64_t fileBytes,
                      QImage& image) {
    // The size after the picture's own rotation and crop.
    const int width = api.HandleWidth(handle);
    const int height = api.HandleHeight(handle);
    // The budget is checked against the handle's claimed size before anything is decoded.
    if (!Granted(fileBytes, width, height, HeifWorkBits))
        return false;
    const bool alpha = api.HandleHasAlpha(handle) != 0;
    const bool deep = api.HandleLumaBits(handle) > 8;
    // Deep pictures are asked for as interleaved 16-bit little-endian samples, others as 8-bit
    // ones; alpha adds a fourth channel.
    const heif_chroma chroma =
        deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    const auto optionsFree = [&api](heif_decoding_options* o) { api.OptionsFree(o); };
    std::unique_ptr<heif_decoding_options, decltype(optionsFree)> options(api.OptionsAlloc(),
                                                                          optionsFree);
    if (!options)
        return false;
    // Zero lets libheif apply the file's rotation, mirror and crop, so the output's size matches
    // HandleWidth and HandleHeight.
    options->ignore_transformations = 0;
    heif_image* rawImage = nullptr;
    if (api.DecodeImage(handle, &rawImage, heif_colorspace_RGB, chroma, options.get()).code !=
            heif_error_Ok ||
        !rawImage)
        return false;
    const auto imageRelease = [&api](const heif_image* i) { api.ImageRelease(i); };
    std::unique_ptr<heif_image, decltype(imageRelease)> decoded(rawImage, imageRelease);
    const int w = api.ImageWidth(decoded.get(), heif_channel_interleaved);
    const int h = api.ImageHeight(decoded.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane = api.PlaneReadonly(decoded.get(), heif_channel_interleaved, &stride);
    // Output larger than the claimed size is refused, as the budget was granted for that size.
    if (!plane || w <= 0 || h <= 0 || w > width || h > height)
        return false;
    const int channels = alpha ? 4 : 3;
    const int bytes = deep ? 2 : 1;
    // Each row must hold w pixels of channels * bytes each, or the loop below would read beyond a
    // row.
    if (stride < w * channels * bytes)
        return false;
    // Deep samples hold values up to 2^range - 1; their high 8 bits are what is kept.
    const int range = deep ? api.BitsRange(decoded.get(), heif_channel_interleaved) : 8;
    if (range < 8 || range > 16)
        return false;
    // For 10-bit samples, range is 10 and shift is 2, so the largest value 1023 becomes 255;
    // std::min clamps any value above the range.
    const int shift = range - 8;
    QImage out(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (out.isNull())
        return false;
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = plane + static_cast<size_t>(y) * static_cast<size_t>(stride);
        auto* dst = reinterpret_cast<uint32_t*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            uint32_t c[4] = {0, 0, 0, 255};
            for (int k = 0; k < channels; ++k) {
                const uint8_t* s = src + (static_cast<size_t>(x) * channels + k) * bytes;
                // Deep samples are read low byte first, matching the _LE chroma asked for.
                c[k] = deep ? std::min<uint32_t>((uint32_t(s[0]) | (uint32_t(s[1]) << 8)) >> shift,
                                                 255)
                            : s[0];
            }
            // Packed as an 0xAARRGGBB word; without alpha, c[3] keeps its 255.
            dst[x] = (c[3] << 24) | (c[0] << 16) | (c[1] << 8) | c[2];
        }
    }
    image = std::move(out);
    return true;
}

bool DecodeHeif(const THeifApi& api, const std::vector<uint8_t>& data, QImage& image,
                TCVDimensions& original) {
    THeifContext context;
    THeifHandle handle;
    if (!OpenHeif(api, data, context, handle) ||
        !DecodeHeifHandle(api, handle.get(), static_cast<int64_t>(data.size()), image))
        return false;
    // The original size is the decoded one, since the picture's own transformations were applied.
    original = {image.width(), image.height()};
    return true;
}

/// Whether a stored smaller picture shows the whole picture: the same shape within 2 %, so a
/// preview with bars or a crop of its own is not taken for the picture.
bool SameShape(int64_t width, int64_t height, int64_t originalWidth, int64_t originalHeight) {
    // A 160x120 thumbnail of a 4000x3000 picture gives a ratio of 1.3333 / 1.3333 = 1 and passes.
    // A 160x90 one gives 1.7778 / 1.3333 - 1 = 0.33 and is refused.
    if (width < 1 || height < 1 || originalWidth < 1 || originalHeight < 1)
        return false;
    const double a = double(width) / double(height);
    const double b = double(originalWidth) / double(originalHeight);
    return std::abs(a / b - 1.0) <= 0.02;
}

/// The smallest thumbnail of the primary picture that is enough, decoded.
bool HeifPreview(const THeifApi& api, const std::vector<uint8_t>& data,
                 const std::function<bool(int, int, TCVDimensions)>& enough,
                 TEmbeddedPreview& preview) {
    THeifContext context;
    THeifHandle primary;
    if (!OpenHeif(api, data, context, primary))
        return false;
    const int width = api.HandleWidth(primary.get());
    const int height = api.HandleHeight(primary.get());
    const int count = api.ThumbnailCount(primary.get());
    // A picture with no thumbnails, or with more than 64, gives no preview.
    if (count <= 0 || count > 64)
        return false;
    std::vector<heif_item_id> ids(static_cast<size_t>(count));
    const int listed = api.ThumbnailIds(primary.get(), ids.data(), count);
    THeifHandle best;
    int64_t bestArea = 0;
    // Only ids the library listed are tried, and never more than the vector holds.
    for (int i = 0; i < std::min(listed, count); ++i) {
        heif_image_handle* raw = nullptr;
        if (api.Thumbnail(primary.get(), ids[size_t(i)], &raw).code != heif_error_Ok || !raw)
            continue;
        THeifHandle thumbnail(raw, [&api](heif_image_handle* h) { api.HandleRelease(h); });
        const int w = api.HandleWidth(thumbnail.get());
        const int h = api.HandleHeight(thumbnail.get());
        const int64_t area = int64_t(w) * h;
        // The smallest thumbnail with the right shape that enough accepts is kept. Every other one
        // is released when its handle leaves the loop's scope.
        if (SameShape(w, h, width, height) && enough(w, h, {width, height}) &&
            (!best || area < bestArea)) {
            best = std::move(thumbnail);
            bestArea = area;
        }
    }
    // The thumbnail is decoded against the whole file's byte count, with its own size checked by
    // Granted.
    if (!best ||
        !DecodeHeifHandle(api, best.get(), static_cast<int64_t>(data.size()), preview.Image))
        return false;
    // A thumbnail that decodes to another shape than it claimed is not trusted.
    if (!SameShape(preview.Image.width(), preview.Image.height(), width, height)) {
        preview.Image = QImage();
        return false;
    }
    // Original is the primary picture's size, not the thumbnail's.
    preview.Original = {width, height};
    return true;
}

/// A RAW file's embedded preview when it is enough: its JPEG bytes, or its pixels.
bool RawPreview(const TRawApi& api, std::vector<uint8_t>& data,
                const std::function<bool(int, int, TCVDimensions)>& enough,
                TEmbeddedPreview& preview) {
    const auto close = [&api](libraw_data_t* r) { api.Close(r); };
    std::unique_ptr<libraw_data_t, decltype(close)> raw(
        api.Init(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK), close);
    if (!raw)
        return false;
    if (api.OpenBuffer(raw.get(), data.data(), data.size()) != LIBRAW_SUCCESS)
        return false;
    const libraw_image_sizes_t sizes = raw->sizes;
    const libraw_thumbnail_t& thumbnail = raw->thumbnail;
    const int w = thumbnail.twidth;
    const int h = thumbnail.theight;
    // The preview stands for the picture as the sensor holds it: the same shape, large enough.
    if (sizes.width == 0 || sizes.height == 0 || !SameShape(w, h, sizes.width, sizes.height) ||
        !enough(w, h, {sizes.width, sizes.height}) || thumbnail.tlength == 0 ||
        thumbnail.tlength > data.size())
        return false;
    // The budget covers the file, the thumbnail's bytes and a 32-bit picture of the claimed
    // thumbnail size.
    if (!Granted(static_cast<int64_t>(data.size()) + thumbnail.tlength, w, h, 32))
        return false;
    if (api.UnpackThumb(raw.get()) != LIBRAW_SUCCESS)
        return false;
    int error = 0;
    const auto clear = [&api](libraw_processed_image_t* p) { api.ClearMem(p); };
    std::unique_ptr<libraw_processed_image_t, decltype(clear)> made(
        api.MakeMemThumb(raw.get(), &error), clear);
    if (!made || error != LIBRAW_SUCCESS)
        return false;
    // A JPEG thumbnail goes back as bytes for the caller to decode. Only an 8-bit RGB or grey
    // bitmap of exactly the claimed size is converted here; any other kind gives false.
    if (made->type == LIBRAW_IMAGE_JPEG) {
        preview.Jpeg.assign(made->data, made->data + made->data_size);
    } else if (made->type == LIBRAW_IMAGE_BITMAP && made->bits == 8 &&
               (made->colors == 3 || made->colors == 1) && made->width == w && made->height == h &&
               made->data_size >= unsigned(w) * unsigned(h) * made->colors) {
        QImage out(w, h, QImage::Format_RGB32);
        if (out.isNull())
            return false;
        const int colors = made->colors;
        for (int y = 0; y < h; ++y) {
            // Rows are taken as packed at w * colors bytes with no padding, which the data_size
            // test above covers.
            const uint8_t* src = made->data + static_cast<size_t>(y) * w * colors;
            auto* dst = reinterpret_cast<uint32_t*>(out.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = src + static_cast<size_t>(x) * colors;
                // With one colour the picture is grey, and its single sample fills red, green and
                // blue.
                const uint32_t r = p[0], g = colors == 3 ? p[1] : p[0],
                               b = colors == 3 ? p[2] : p[0];
                dst[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
            }
        }
        preview.Image = std::move(out);
    } else {
        return false;
    }
    // Original is the sensor picture's size, not the thumbnail's.
    preview.Original = {sizes.width, sizes.height};
    return true;
}

bool DecodeWebP(const TWebPApi& api, const std::vector<uint8_t>& data, QImage& image,
                TCVDimensions& original) {
    WebPBitstreamFeatures features{};
    // Animated WebP is refused; only a still picture is decoded here.
    if (api.GetFeatures(data.data(), data.size(), &features, WEBP_DECODER_ABI_VERSION) !=
            VP8_STATUS_OK ||
        features.has_animation)
        return false;
    if (!Granted(static_cast<int64_t>(data.size()), features.width, features.height, WebPWorkBits))
        return false;
    int w = 0, h = 0;
    // The library allocates the pixels, and owner hands them back to the library's own free on
    // every path.
    uint8_t* pixels = api.DecodeBGRA(data.data(), data.size(), &w, &h);
    const auto free = [&api](uint8_t* p) { api.Free(p); };
    std::unique_ptr<uint8_t, decltype(free)> owner(pixels, free);
    // A size other than the one read from the features is refused, as the budget was granted for
    // that one.
    if (!pixels || w != features.width || h != features.height)
        return false;
    const bool alpha = features.has_alpha != 0;
    QImage out(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (out.isNull())
        return false;
    // Bytes B, G, R, A are the 0xAARRGGBB words of this machine.
    for (int y = 0; y < h; ++y) {
        auto* dst = reinterpret_cast<uint32_t*>(out.scanLine(y));
        // Rows from DecodeBGRA are packed at w * 4 bytes.
        std::memcpy(dst, pixels + static_cast<size_t>(y) * w * 4, static_cast<size_t>(w) * 4);
        // Without alpha, the alpha byte is forced to 0xFF.
        if (!alpha)
            for (int x = 0; x < w; ++x)
                dst[x] |= 0xFF000000u;
    }
    image = std::move(out);
    original = {w, h};
    return true;
}

bool DecodeJxl(const TJxlApi& api, const std::vector<uint8_t>& data, QImage& image,
               TCVDimensions& original) {
    // Only a recognised codestream or container reaches the decoder; every other signature result
    // gives false.
    const JxlSignature signature = api.SignatureCheck(data.data(), data.size());
    if (signature != JXL_SIG_CODESTREAM && signature != JXL_SIG_CONTAINER)
        return false;
    const auto destroy = [&api](JxlDecoder* d) { api.Destroy(d); };
    std::unique_ptr<JxlDecoder, decltype(destroy)> decoder(api.Create(nullptr), destroy);
    if (!decoder ||
        api.SubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) !=
            JXL_DEC_SUCCESS ||
        api.SetInput(decoder.get(), data.data(), data.size()) != JXL_DEC_SUCCESS)
        return false;
    // All input is given at once and then closed, so input that ends early reaches the error
    // branch of the loop below.
    api.CloseInput(decoder.get());
    JxlBasicInfo info{};
    // Four channels (RGBA), 8-bit samples until the header asks for more, native byte order, no
    // row alignment.
    JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    std::vector<uint8_t> pixels;
    int w = 0, h = 0;
    bool haveInfo = false;
    // The buffer request is refused unless the basic info came first, as the expected size and the
    // sample type come from it.
    for (;;) {
        const JxlDecoderStatus status = api.ProcessInput(decoder.get());
        if (status == JXL_DEC_BASIC_INFO) {
            if (api.GetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS)
                return false;
            if (!Granted(static_cast<int64_t>(data.size()), info.xsize, info.ysize, JxlWorkBits))
                return false;
            // The picture comes out oriented: a quarter turn swaps the sides.
            const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
            w = static_cast<int>(turned ? info.ysize : info.xsize);
            h = static_cast<int>(turned ? info.xsize : info.ysize);
            if (info.bits_per_sample > 8)
                format.data_type = JXL_TYPE_UINT16;
            haveInfo = true;
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            size_t bytes = 0;
            const size_t sample = format.data_type == JXL_TYPE_UINT16 ? 2 : 1;
            if (!haveInfo ||
                api.ImageOutBufferSize(decoder.get(), &format, &bytes) != JXL_DEC_SUCCESS ||
                bytes != static_cast<size_t>(w) * static_cast<size_t>(h) * 4 * sample)
                return false;
            pixels.resize(bytes);
            if (api.SetImageOutBuffer(decoder.get(), &format, pixels.data(), bytes) !=
                JXL_DEC_SUCCESS)
                return false;
        } else if (status == JXL_DEC_FULL_IMAGE) {
            break; // the first frame is the picture
        } else {
            return false; // an error, or input that ends early
        }
    }
    // pixels stays empty if the full image arrives without a buffer request.
    if (pixels.empty())
        return false;
    const bool alpha = info.alpha_bits > 0;
    const bool deep = format.data_type == JXL_TYPE_UINT16;
    QImage out(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (out.isNull())
        return false;
    for (int y = 0; y < h; ++y) {
        auto* dst = reinterpret_cast<uint32_t*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const size_t at = (static_cast<size_t>(y) * w + x) * 4;
            uint32_t c[4];
            for (size_t k = 0; k < 4; ++k) {
                if (deep) {
                    uint16_t v = 0;
                    std::memcpy(&v, pixels.data() + (at + k) * 2, 2);
                    // A 16-bit sample keeps its high byte, so 65535 becomes 255 and 256 becomes 1.
                    c[k] = v >> 8;
                } else {
                    c[k] = pixels[at + k];
                }
            }
            // Without alpha bits, the fourth channel libjxl fills is ignored and 255 is used.
            dst[x] = ((alpha ? c[3] : 255u) << 24) | (c[0] << 16) | (c[1] << 8) | c[2];
        }
    }
    image = std::move(out);
    original = {w, h};
    return true;
}

bool DecodeRaw(const TRawApi& api, std::vector<uint8_t>& data, QImage& image,
               TCVDimensions& original, TRawScale scale) {
    const auto close = [&api](libraw_data_t* r) { api.Close(r); };
    // No callbacks: LibRaw's default ones print to standard error.
    std::unique_ptr<libraw_data_t, decltype(close)> raw(
        api.Init(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK), close);
    if (!raw)
        return false;
    // Half scale sets LibRaw's half_size, which halves each side of the output.
    raw->params.half_size = scale == TRawScale::Half ? 1 : 0;
    // Camera white balance, and 8-bit output, the only depth the conversion below accepts.
    raw->params.use_camera_wb = 1;
    raw->params.output_bps = 8;
    // As stored on the sensor, as a camera JPEG's pixels are: the orientation is a tag.
    raw->params.user_flip = 0;
    if (api.OpenBuffer(raw.get(), data.data(), data.size()) != LIBRAW_SUCCESS)
        return false;
    // Copied now: processing at half size halves the sizes in place.
    const libraw_image_sizes_t sizes = raw->sizes;
    // The budget takes the larger of the raw and the output size on each side.
    if (sizes.width == 0 || sizes.height == 0 ||
        !Granted(static_cast<int64_t>(data.size()), std::max(sizes.raw_width, sizes.width),
                 std::max(sizes.raw_height, sizes.height), RawWorkBits))
        return false;
    if (api.Unpack(raw.get()) != LIBRAW_SUCCESS || api.Process(raw.get()) != LIBRAW_SUCCESS)
        return false;
    int error = 0;
    const auto clear = [&api](libraw_processed_image_t* p) { api.ClearMem(p); };
    std::unique_ptr<libraw_processed_image_t, decltype(clear)> processed(
        api.MakeMemImage(raw.get(), &error), clear);
    // Only an 8-bit RGB or grey bitmap is accepted.
    if (!processed || error != LIBRAW_SUCCESS || processed->type != LIBRAW_IMAGE_BITMAP ||
        processed->bits != 8 || (processed->colors != 3 && processed->colors != 1))
        return false;
    const int w = processed->width;
    const int h = processed->height;
    const int colors = processed->colors;
    if (w <= 0 || h <= 0 ||
        processed->data_size < static_cast<unsigned>(w) * static_cast<unsigned>(h) * colors)
        return false;
    QImage out(w, h, QImage::Format_RGB32);
    if (out.isNull())
        return false;
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = processed->data + static_cast<size_t>(y) * w * colors;
        auto* dst = reinterpret_cast<uint32_t*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = src + static_cast<size_t>(x) * colors;
            // A grey picture has one sample, which fills all three channels.
            const uint32_t r = p[0], g = colors == 3 ? p[1] : p[0], b = colors == 3 ? p[2] : p[0];
            dst[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    }
    image = std::move(out);
    // Original is the full-size picture even after half-size processing, because sizes was copied
    // before Process.
    original = {sizes.width, sizes.height};
    return true;
}

} // namespace

// Only an open, regular, non-empty file whose size the decode budget grants is read. The result is
// empty otherwise, or when the first read fails, and it never holds more than the size fstat gave.
std::vector<uint8_t> ReadWhole(const TPictureFile& file) {
    struct stat st {};
    if (!file.IsOpen() || ::fstat(file.Fd(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return {};
    const auto size = static_cast<int64_t>(st.st_size);
    if (!DecodeMemoryGranted(size))
        return {};
    std::vector<uint8_t> data(static_cast<size_t>(size));
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n =
            ::pread(file.Fd(), data.data() + done, data.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    data.resize(done); // a file that shrank meanwhile decodes as far as it goes
    return data;
}

// ext must be upper case with its leading dot, as UpperExtension gives it; any other spelling
// returns None.
TLibraryFormat LibraryFormatOfExtension(const std::string& ext) {
    if (ext == ".HEIC" || ext == ".HEIF" || ext == ".AVIF")
        return TLibraryFormat::Heif;
    if (ext == ".WEBP")
        return TLibraryFormat::WebP;
    if (ext == ".JXL")
        return TLibraryFormat::Jxl;
    static constexpr std::array<const char*, 10> raw = {".DNG", ".CR2", ".CR3", ".NEF", ".ARW",
                                                        ".ORF", ".RW2", ".RAF", ".PEF", ".SRW"};
    for (const char* r : raw)
        if (ext == r)
            return TLibraryFormat::Raw;
    return TLibraryFormat::None;
}

TLibraryFormat LibraryFormatOf(const TPictureFile& file) {
    return LibraryFormatOfExtension(file.UpperExtension());
}

TFormatLibrary LibraryOfFormat(TLibraryFormat format) {
    switch (format) {
    case TLibraryFormat::WebP:
        return TFormatLibrary::WebP;
    case TLibraryFormat::Jxl:
        return TFormatLibrary::Jxl;
    case TLibraryFormat::Raw:
        return TFormatLibrary::Raw;
    case TLibraryFormat::Heif:
    case TLibraryFormat::None:
        break;
    }
    // Heif and None both map to the Heif library, so callers must rule out None before asking.
    return TFormatLibrary::Heif;
}

bool LibraryReadImage(TPictureFile& file, TLibraryFormat format, QImage& image,
                      TCVDimensions& original, TRawScale rawScale) {
    // Outputs are cleared first, and again on each failure, so a false return never leaves an
    // earlier picture in them.
    image = QImage();
    original = {};
    try {
        if (format == TLibraryFormat::None || !FormatLibraryAvailable(LibraryOfFormat(format)))
            return false;
        // The signature is read before the whole file, so a misnamed file costs sixteen bytes, not
        // its full size.
        if (!HasSignature(file, format))
            return false;
        std::vector<uint8_t> data = ReadWhole(file);
        if (data.empty())
            return false;
        bool ok = false;
        switch (format) {
        case TLibraryFormat::Heif:
            // Each library table is dereferenced only after FormatLibraryAvailable has accepted
            // its library.
            ok = DecodeHeif(*HeifLibrary(), data, image, original);
            break;
        case TLibraryFormat::WebP:
            ok = DecodeWebP(*WebPLibrary(), data, image, original);
            break;
        case TLibraryFormat::Jxl:
            ok = DecodeJxl(*JxlLibrary(), data, image, original);
            break;
        case TLibraryFormat::Raw:
            ok = DecodeRaw(*RawLibrary(), data, image, original, rawScale);
            break;
        case TLibraryFormat::None:
            break;
        }
        if (!ok) {
            image = QImage();
            original = {};
        }
        return ok;
    } catch (const std::bad_alloc&) {
        throw; // the decode as a whole ran out of memory: not a verdict on the file
    } catch (...) {
        image = QImage();
        original = {};
        return false;
    }
}

// Only HEIF and RAW previews are taken here. enough receives each candidate's size and the full
// picture's size, and decides whether the candidate is large enough.
bool LibraryReadPreview(
    TPictureFile& file, TLibraryFormat format,
    const std::function<bool(int width, int height, TCVDimensions original)>& enough,
    TEmbeddedPreview& preview) {
    preview = TEmbeddedPreview{};
    try {
        if ((format != TLibraryFormat::Heif && format != TLibraryFormat::Raw) ||
            !FormatLibraryAvailable(LibraryOfFormat(format)) || !HasSignature(file, format))
            return false;
        std::vector<uint8_t> data = ReadWhole(file);
        if (data.empty())
            return false;
        const bool ok = format == TLibraryFormat::Heif
                            ? HeifPreview(*HeifLibrary(), data, enough, preview)
                            : RawPreview(*RawLibrary(), data, enough, preview);
        if (!ok)
            preview = TEmbeddedPreview{};
        return ok;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        // Any exception other than memory exhaustion clears the preview and gives false.
        preview = TEmbeddedPreview{};
        return false;
    }
}

} // namespace qvx

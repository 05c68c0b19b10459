#pragma once
/// Run-time binding of the libraries that read today's picture formats: libheif (HEIC, HEIF,
/// AVIF), libwebp, libjxl and LibRaw (camera RAW files); and of libturbojpeg, whose scaled
/// decoding makes a JPEG smaller while it is decoded.
///
/// Like FreeImage they are opened with dlopen, never linked, so the program starts without any
/// of them and only the file types of a missing library are switched off. Their headers supply
/// the types and constants only.

#include <jxl/decode.h>
#include <libheif/heif.h>
#include <webp/decode.h>

// LibRaw and FreeImage both typedef INT64 and UINT64, as different types: LibRaw's get names of
// their own here (the functions bound are C functions, so no symbol changes).
#define INT64 LibRawInt64
#define UINT64 LibRawUInt64
#include <libraw/libraw.h>
#undef INT64
#undef UINT64

#include <turbojpeg.h>

#include <string>

#include "platform/system.h"

namespace qvx {

enum class TFormatLibrary : int { Heif = 0, WebP = 1, Jxl = 2, Raw = 3, TurboJpeg = 4 };
inline constexpr int FormatLibraryCount = 5;

struct THeifApi {
    decltype(&::heif_init) Init = nullptr;
    decltype(&::heif_context_alloc) ContextAlloc = nullptr;
    decltype(&::heif_context_free) ContextFree = nullptr;
    decltype(&::heif_context_read_from_memory_without_copy) ReadFromMemory = nullptr;
    decltype(&::heif_context_set_maximum_image_size_limit) SetMaximumImageSize = nullptr;
    decltype(&::heif_context_get_primary_image_handle) PrimaryImageHandle = nullptr;
    decltype(&::heif_image_handle_release) HandleRelease = nullptr;
    decltype(&::heif_image_handle_get_width) HandleWidth = nullptr;
    decltype(&::heif_image_handle_get_height) HandleHeight = nullptr;
    decltype(&::heif_image_handle_has_alpha_channel) HandleHasAlpha = nullptr;
    decltype(&::heif_image_handle_get_luma_bits_per_pixel) HandleLumaBits = nullptr;
    decltype(&::heif_decoding_options_alloc) OptionsAlloc = nullptr;
    decltype(&::heif_decoding_options_free) OptionsFree = nullptr;
    decltype(&::heif_decode_image) DecodeImage = nullptr;
    decltype(&::heif_image_release) ImageRelease = nullptr;
    decltype(&::heif_image_get_width) ImageWidth = nullptr;
    decltype(&::heif_image_get_height) ImageHeight = nullptr;
    decltype(&::heif_image_get_plane_readonly) PlaneReadonly = nullptr;
    decltype(&::heif_image_get_bits_per_pixel_range) BitsRange = nullptr;
    decltype(&::heif_image_handle_get_number_of_thumbnails) ThumbnailCount = nullptr;
    decltype(&::heif_image_handle_get_list_of_thumbnail_IDs) ThumbnailIds = nullptr;
    decltype(&::heif_image_handle_get_thumbnail) Thumbnail = nullptr;
};

struct TWebPApi {
    decltype(&::WebPGetFeaturesInternal) GetFeatures = nullptr;
    decltype(&::WebPDecodeBGRA) DecodeBGRA = nullptr;
    decltype(&::WebPFree) Free = nullptr;
};

struct TJxlApi {
    decltype(&::JxlSignatureCheck) SignatureCheck = nullptr;
    decltype(&::JxlDecoderCreate) Create = nullptr;
    decltype(&::JxlDecoderDestroy) Destroy = nullptr;
    decltype(&::JxlDecoderSubscribeEvents) SubscribeEvents = nullptr;
    decltype(&::JxlDecoderSetInput) SetInput = nullptr;
    decltype(&::JxlDecoderCloseInput) CloseInput = nullptr;
    decltype(&::JxlDecoderProcessInput) ProcessInput = nullptr;
    decltype(&::JxlDecoderGetBasicInfo) GetBasicInfo = nullptr;
    decltype(&::JxlDecoderImageOutBufferSize) ImageOutBufferSize = nullptr;
    decltype(&::JxlDecoderSetImageOutBuffer) SetImageOutBuffer = nullptr;
};

struct TRawApi {
    decltype(&::libraw_init) Init = nullptr;
    decltype(&::libraw_open_buffer) OpenBuffer = nullptr;
    decltype(&::libraw_unpack) Unpack = nullptr;
    decltype(&::libraw_dcraw_process) Process = nullptr;
    decltype(&::libraw_dcraw_make_mem_image) MakeMemImage = nullptr;
    decltype(&::libraw_dcraw_clear_mem) ClearMem = nullptr;
    decltype(&::libraw_close) Close = nullptr;
    decltype(&::libraw_unpack_thumb) UnpackThumb = nullptr;
    decltype(&::libraw_dcraw_make_mem_thumb) MakeMemThumb = nullptr;
};

struct TTurboJpegApi {
    decltype(&::tjInitDecompress) InitDecompress = nullptr;
    decltype(&::tjDecompressHeader3) DecompressHeader = nullptr;
    decltype(&::tjDecompress2) Decompress = nullptr;
    decltype(&::tjGetErrorCode) ErrorCode = nullptr;
    decltype(&::tjDestroy) Destroy = nullptr;
};

/// The library file tried for lib ("libheif.so.1" and so on).
const char* FormatLibraryFileName(TFormatLibrary lib);

/// True when lib loaded with every entry point above. The first call loads and initialises it.
bool FormatLibraryAvailable(TFormatLibrary lib);

/// The entry points; null when the library is not available.
const THeifApi* HeifLibrary();
const TWebPApi* WebPLibrary();
const TJxlApi* JxlLibrary();
const TRawApi* RawLibrary();
const TTurboJpegApi* TurboJpegLibrary();

/// Loads and initialises every library now, for a process that may not open files later.
void LoadFormatLibrariesAhead();

/// Test hook: lib counts as missing while this lives. Not while pictures are decoding.
class TScopedFormatLibraryMissing {
public:
    explicit TScopedFormatLibraryMissing(TFormatLibrary lib);
    ~TScopedFormatLibraryMissing();
    TScopedFormatLibraryMissing(const TScopedFormatLibraryMissing&) = delete;
    TScopedFormatLibraryMissing& operator=(const TScopedFormatLibraryMissing&) = delete;

private:
    TFormatLibrary fLibrary;
    bool fWasMissing;
};

} // namespace qvx

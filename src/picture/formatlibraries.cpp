/*
 * Loads libheif, libwebp, libjxl, LibRaw and libturbojpeg at run time and hands out their
 * entry-point tables. Each public accessor goes through a per-library function that passes its own
 * binding lambda to Bound. Bound loads the library and looks up its symbols once, on the first
 * call, and keeps the result until the process ends. ApiOf then withholds a table that failed to
 * bind or that TScopedFormatLibraryMissing has marked in gMissing.
 */
#include "picture/formatlibraries.h"

#include <array>
#include <atomic>
#include <cstring>

namespace qvx {

namespace {

// Copies the looked-up address into the typed function pointer byte for byte, since C++ has no
// direct cast from an object pointer to a function pointer; the static_assert holds that both are
// the same size. An absent symbol leaves entry null and returns false.
template <typename F> bool Bind(const TDynamicLibrary& library, const char* name, F& entry) {
    void* symbol = library.Symbol(name);
    static_assert(sizeof(entry) == sizeof(symbol));
    std::memcpy(&entry, &symbol, sizeof(entry));
    return symbol != nullptr;
}

// One flag per TFormatLibrary, indexed by its int value (0 to FormatLibraryCount - 1), all false
// at start; only the test hook sets them.
std::array<std::atomic<bool>, FormatLibraryCount> gMissing{};

bool Missing(TFormatLibrary lib) {
    return gMissing[static_cast<size_t>(lib)].load(std::memory_order_acquire);
}

/// One library with its entry points; never unloaded, like FreeImage.
template <typename TApi> struct TBound {
    TDynamicLibrary Library;
    TApi Api;
    bool Available = false;
};

// The static belongs to each template instantiation, and each caller passes its own lambda type,
// so each library gets one TBound. lib and bind count only on the first call, and C++ makes that
// initialisation thread-safe: concurrent first callers wait for the one load.
template <typename TApi, typename FBind> const TBound<TApi>& Bound(TFormatLibrary lib, FBind bind) {
    static const TBound<TApi>* const bound = [&] {
        auto* b = new TBound<TApi>;
        if (b->Library.Load(FormatLibraryFileName(lib)))
            b->Available = bind(b->Library, b->Api);
        return b;
    }();
    return *bound;
}

const TBound<THeifApi>& Heif() {
    return Bound<THeifApi>(TFormatLibrary::Heif, [](const TDynamicLibrary& l, THeifApi& a) {
        // Uses &= rather than && so every symbol is still looked up after one is missing; ok ends
        // false if any was absent.
        bool ok = true;
        ok &= Bind(l, "heif_init", a.Init);
        ok &= Bind(l, "heif_context_alloc", a.ContextAlloc);
        ok &= Bind(l, "heif_context_free", a.ContextFree);
        ok &= Bind(l, "heif_context_read_from_memory_without_copy", a.ReadFromMemory);
        ok &= Bind(l, "heif_context_set_maximum_image_size_limit", a.SetMaximumImageSize);
        ok &= Bind(l, "heif_context_get_primary_image_handle", a.PrimaryImageHandle);
        ok &= Bind(l, "heif_image_handle_release", a.HandleRelease);
        ok &= Bind(l, "heif_image_handle_get_width", a.HandleWidth);
        ok &= Bind(l, "heif_image_handle_get_height", a.HandleHeight);
        ok &= Bind(l, "heif_image_handle_has_alpha_channel", a.HandleHasAlpha);
        ok &= Bind(l, "heif_image_handle_get_luma_bits_per_pixel", a.HandleLumaBits);
        ok &= Bind(l, "heif_decoding_options_alloc", a.OptionsAlloc);
        ok &= Bind(l, "heif_decoding_options_free", a.OptionsFree);
        ok &= Bind(l, "heif_decode_image", a.DecodeImage);
        ok &= Bind(l, "heif_image_release", a.ImageRelease);
        ok &= Bind(l, "heif_image_get_width", a.ImageWidth);
        ok &= Bind(l, "heif_image_get_height", a.ImageHeight);
        ok &= Bind(l, "heif_image_get_plane_readonly", a.PlaneReadonly);
        ok &= Bind(l, "heif_image_get_bits_per_pixel_range", a.BitsRange);
        ok &= Bind(l, "heif_image_handle_get_number_of_thumbnails", a.ThumbnailCount);
        ok &= Bind(l, "heif_image_handle_get_list_of_thumbnail_IDs", a.ThumbnailIds);
        ok &= Bind(l, "heif_image_handle_get_thumbnail", a.Thumbnail);
        // Registers the built-in decoders (and any plugins) once, before a sandbox forbids
        // opening files.
        if (ok && a.Init(nullptr).code != heif_error_Ok)
            ok = false;
        return ok;
    });
}

const TBound<TWebPApi>& WebP() {
    return Bound<TWebPApi>(TFormatLibrary::WebP, [](const TDynamicLibrary& l, TWebPApi& a) {
        bool ok = true;
        // libwebp's header makes WebPGetFeatures an inline wrapper around this exported function,
        // so this is the one bound.
        ok &= Bind(l, "WebPGetFeaturesInternal", a.GetFeatures);
        ok &= Bind(l, "WebPDecodeBGRA", a.DecodeBGRA);
        ok &= Bind(l, "WebPFree", a.Free);
        return ok;
    });
}

const TBound<TJxlApi>& Jxl() {
    return Bound<TJxlApi>(TFormatLibrary::Jxl, [](const TDynamicLibrary& l, TJxlApi& a) {
        bool ok = true;
        ok &= Bind(l, "JxlSignatureCheck", a.SignatureCheck);
        ok &= Bind(l, "JxlDecoderCreate", a.Create);
        ok &= Bind(l, "JxlDecoderDestroy", a.Destroy);
        ok &= Bind(l, "JxlDecoderSubscribeEvents", a.SubscribeEvents);
        ok &= Bind(l, "JxlDecoderSetInput", a.SetInput);
        ok &= Bind(l, "JxlDecoderCloseInput", a.CloseInput);
        ok &= Bind(l, "JxlDecoderProcessInput", a.ProcessInput);
        ok &= Bind(l, "JxlDecoderGetBasicInfo", a.GetBasicInfo);
        ok &= Bind(l, "JxlDecoderImageOutBufferSize", a.ImageOutBufferSize);
        ok &= Bind(l, "JxlDecoderSetImageOutBuffer", a.SetImageOutBuffer);
        return ok;
    });
}

const TBound<TRawApi>& Raw() {
    return Bound<TRawApi>(TFormatLibrary::Raw, [](const TDynamicLibrary& l, TRawApi& a) {
        bool ok = true;
        ok &= Bind(l, "libraw_init", a.Init);
        ok &= Bind(l, "libraw_open_buffer", a.OpenBuffer);
        ok &= Bind(l, "libraw_unpack", a.Unpack);
        ok &= Bind(l, "libraw_dcraw_process", a.Process);
        ok &= Bind(l, "libraw_dcraw_make_mem_image", a.MakeMemImage);
        ok &= Bind(l, "libraw_dcraw_clear_mem", a.ClearMem);
        ok &= Bind(l, "libraw_close", a.Close);
        ok &= Bind(l, "libraw_unpack_thumb", a.UnpackThumb);
        ok &= Bind(l, "libraw_dcraw_make_mem_thumb", a.MakeMemThumb);
        return ok;
    });
}

const TBound<TTurboJpegApi>& TurboJpeg() {
    return Bound<TTurboJpegApi>(TFormatLibrary::TurboJpeg,
                                [](const TDynamicLibrary& l, TTurboJpegApi& a) {
                                    bool ok = true;
                                    ok &= Bind(l, "tjInitDecompress", a.InitDecompress);
                                    ok &= Bind(l, "tjDecompressHeader3", a.DecompressHeader);
                                    ok &= Bind(l, "tjDecompress2", a.Decompress);
                                    ok &= Bind(l, "tjGetErrorCode", a.ErrorCode);
                                    ok &= Bind(l, "tjDestroy", a.Destroy);
                                    return ok;
                                });
}

// Missing is tested first, so a marked library reads as absent even when it loaded. The callers
// below still evaluate Heif() and the like as the argument, so the library is loaded and
// initialised either way.
template <typename TApi> const TApi* ApiOf(TFormatLibrary lib, const TBound<TApi>& bound) {
    return !Missing(lib) && bound.Available ? &bound.Api : nullptr;
}

} // namespace

const char* FormatLibraryFileName(TFormatLibrary lib) {
    switch (lib) {
    case TFormatLibrary::Heif:
        return "libheif.so.1";
    case TFormatLibrary::WebP:
        return "libwebp.so.7";
    case TFormatLibrary::Jxl:
        return "libjxl.so.0.7";
    case TFormatLibrary::Raw:
        // The thread-safe build: load threads decode side by side in one process.
        return "libraw_r.so.20";
    case TFormatLibrary::TurboJpeg:
        return "libturbojpeg.so.0";
    }
    // A value outside the five enumerators falls through to the empty name.
    return "";
}

const THeifApi* HeifLibrary() {
    return ApiOf(TFormatLibrary::Heif, Heif());
}
const TWebPApi* WebPLibrary() {
    return ApiOf(TFormatLibrary::WebP, WebP());
}
const TJxlApi* JxlLibrary() {
    return ApiOf(TFormatLibrary::Jxl, Jxl());
}
const TRawApi* RawLibrary() {
    return ApiOf(TFormatLibrary::Raw, Raw());
}
const TTurboJpegApi* TurboJpegLibrary() {
    return ApiOf(TFormatLibrary::TurboJpeg, TurboJpeg());
}

// Goes through the same accessors as decoders, so a library marked missing by the test hook
// reports false; a value outside the enum returns false without loading anything.
bool FormatLibraryAvailable(TFormatLibrary lib) {
    switch (lib) {
    case TFormatLibrary::Heif:
        return HeifLibrary() != nullptr;
    case TFormatLibrary::WebP:
        return WebPLibrary() != nullptr;
    case TFormatLibrary::Jxl:
        return JxlLibrary() != nullptr;
    case TFormatLibrary::Raw:
        return RawLibrary() != nullptr;
    case TFormatLibrary::TurboJpeg:
        return TurboJpegLibrary() != nullptr;
    }
    return false;
}

// Only the first-call side effects matter here (loading, binding, libheif's heif_init); the
// returned tables are discarded.
void LoadFormatLibrariesAhead() {
    (void)Heif();
    (void)WebP();
    (void)Jxl();
    (void)Raw();
    (void)TurboJpeg();
}

// exchange sets the flag and keeps its previous value in one step, so nested scopes for the same
// library restore correctly when destroyed in reverse order.
TScopedFormatLibraryMissing::TScopedFormatLibraryMissing(TFormatLibrary lib)
    : fLibrary(lib), fWasMissing(gMissing[static_cast<size_t>(lib)].exchange(true)) {}

TScopedFormatLibraryMissing::~TScopedFormatLibraryMissing() {
    gMissing[static_cast<size_t>(fLibrary)].store(fWasMissing);
}

} // namespace qvx

#pragma once
/// Run-time binding of the FreeImage library.
///
/// FreeImage is opened with dlopen, never linked, so the program starts without it; FreeImage.h
/// supplies the types and constants only. The wide-text (...U) entry points exist on Linux but
/// always fail, so the narrow ones are bound and take native byte paths.

#include <FreeImage.h>

#include <memory>
#include <string>

#include "platform/system.h"

namespace qvx {

/// File name of the library the program tries to load.
inline constexpr const char* FreeImageLibraryName = "libfreeimage.so.3";

/// The entry points the decoders call; all of them are required.
struct TFreeImageApi {
    decltype(&::FreeImage_GetFileType) GetFileType = nullptr;
    decltype(&::FreeImage_GetFIFFromFilename) GetFIFFromFilename = nullptr;
    decltype(&::FreeImage_Load) Load = nullptr;
    decltype(&::FreeImage_GetInfoHeader) GetInfoHeader = nullptr;
    decltype(&::FreeImage_GetInfo) GetInfo = nullptr;
    decltype(&::FreeImage_GetBPP) GetBPP = nullptr;
    decltype(&::FreeImage_GetBits) GetBits = nullptr;
    decltype(&::FreeImage_Unload) Unload = nullptr;
    decltype(&::FreeImage_Initialise) Initialise = nullptr;
    decltype(&::FreeImage_DeInitialise) DeInitialise = nullptr;
    decltype(&::FreeImage_Save) Save = nullptr;
    decltype(&::FreeImage_Allocate) Allocate = nullptr;
    decltype(&::FreeImage_GetColorsUsed) GetColorsUsed = nullptr;
    decltype(&::FreeImage_GetHeight) GetHeight = nullptr;
    decltype(&::FreeImage_GetWidth) GetWidth = nullptr;
    decltype(&::FreeImage_Rescale) Rescale = nullptr;
    decltype(&::FreeImage_OpenMemory) OpenMemory = nullptr;
    decltype(&::FreeImage_CloseMemory) CloseMemory = nullptr;
    decltype(&::FreeImage_LoadFromMemory) LoadFromMemory = nullptr;
    decltype(&::FreeImage_GetFileTypeFromMemory) GetFileTypeFromMemory = nullptr;
    decltype(&::FreeImage_SaveToMemory) SaveToMemory = nullptr;
    decltype(&::FreeImage_AcquireMemory) AcquireMemory = nullptr;
    decltype(&::FreeImage_GetMetadata) GetMetadata = nullptr;
    decltype(&::FreeImage_GetTagValue) GetTagValue = nullptr;
    // Needed on top for header-only loads, pitch-aware copies and non-8-bit pixel types.
    decltype(&::FreeImage_GetPitch) GetPitch = nullptr;
    decltype(&::FreeImage_GetImageType) GetImageType = nullptr;
    decltype(&::FreeImage_HasPixels) HasPixels = nullptr;
    decltype(&::FreeImage_FIFSupportsNoPixels) FIFSupportsNoPixels = nullptr;
    decltype(&::FreeImage_ConvertTo32Bits) ConvertTo32Bits = nullptr;
    decltype(&::FreeImage_ConvertToStandardType) ConvertToStandardType = nullptr;
    // Decoding from an open descriptor, for decoders that may not open files.
    decltype(&::FreeImage_GetFileTypeFromHandle) GetFileTypeFromHandle = nullptr;
    decltype(&::FreeImage_LoadFromHandle) LoadFromHandle = nullptr;
};

/// One loaded copy of the library with its entry points.
class TFreeImageBinding {
public:
    TFreeImageBinding() = default;
    explicit TFreeImageBinding(const std::string& libraryFileName) { Load(libraryFileName); }
    TFreeImageBinding(const TFreeImageBinding&) = delete;
    TFreeImageBinding& operator=(const TFreeImageBinding&) = delete;

    /// Loads the library and looks up every entry point; returns Available().
    bool Load(const std::string& libraryFileName);
    /// True when the library loaded and every entry point was found.
    bool Available() const { return fAvailable; }
    /// The library file that was tried, as given to Load.
    const std::string& LibraryFileName() const { return fLibrary.FileName(); }
    const TFreeImageApi& Api() const { return fApi; }
    /// Any other symbol of the loaded library (tests write fixtures with it); null if absent.
    void* Symbol(const char* name) const { return fLibrary.Symbol(name); }

private:
    TDynamicLibrary fLibrary;
    TFreeImageApi fApi;
    bool fAvailable = false;
};

/// Owner of a FreeImage bitmap: unloads it when it goes.
struct TUnloader {
    const TFreeImageApi* Api;
    void operator()(FIBITMAP* dib) const {
        if (dib)
            Api->Unload(dib);
    }
};
using TDib = std::unique_ptr<FIBITMAP, TUnloader>;

/// The process-wide binding; the first call (from any thread) loads FreeImageLibraryName.
/// The library stays loaded until the process ends.
const TFreeImageBinding& FreeImage();

/// FreeImage().Available(): false sends the compare-size loader down the Qt path.
bool FreeImageAvailable();

/// Keeps the decoding libraries quiet in this process: FreeImage's messages and libtiff's
/// warnings and errors (which it prints to standard error by default) go nowhere. For programs
/// whose standard error belongs to their own output.
void SilenceDecoderMessages();

/// What start-up reports to the user when FreeImage is missing.
struct TFreeImageStatus {
    std::string LibraryFileName;
    bool Available = false;
};
TFreeImageStatus FreeImageStatus();

/// Test hook: makes another binding (for example one without the library) the process-wide one
/// while it lives. Not for use while pictures are loading.
class TScopedFreeImageBinding {
public:
    explicit TScopedFreeImageBinding(const TFreeImageBinding& binding);
    ~TScopedFreeImageBinding();
    TScopedFreeImageBinding(const TScopedFreeImageBinding&) = delete;
    TScopedFreeImageBinding& operator=(const TScopedFreeImageBinding&) = delete;

private:
    const TFreeImageBinding* fPrevious;
};

} // namespace qvx

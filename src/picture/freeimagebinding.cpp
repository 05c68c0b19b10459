/*
 * Loads FreeImage at run time into a TFreeImageBinding and serves one process-wide binding.
 * FreeImage() returns a test override from gOverride when one is set, otherwise a binding created
 * on the first call and never destroyed. SilenceDecoderMessages reaches past the bound table,
 * through Symbol and dlsym, to switch off the output of FreeImage and of a libtiff already loaded.
 */
#include "picture/freeimagebinding.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <cstring>

namespace qvx {

namespace {

// Null except while a TScopedFreeImageBinding lives; it holds only a pointer, so the override
// binding must outlive that scope.
std::atomic<const TFreeImageBinding*> gOverride{nullptr};

// Same byte-copy binding as the format libraries: an absent symbol leaves the entry null and
// yields false.
template <typename F> bool Bind(const TDynamicLibrary& library, const char* name, F& entry) {
    void* symbol = library.Symbol(name);
    static_assert(sizeof(entry) == sizeof(symbol));
    std::memcpy(&entry, &symbol, sizeof(entry));
    return symbol != nullptr;
}

} // namespace

bool TFreeImageBinding::Load(const std::string& libraryFileName) {
    // Cleared first, so a failed reload leaves no pointers from an earlier library.
    fAvailable = false;
    fApi = {};
    if (!fLibrary.Load(libraryFileName))
        return false;
    const TDynamicLibrary& l = fLibrary;
    TFreeImageApi& a = fApi;
    bool ok = true;
    // &= keeps looking up the rest after a miss, so each entry is either null or found, and ok is
    // false if any is absent.
    ok &= Bind(l, "FreeImage_GetFileType", a.GetFileType);
    ok &= Bind(l, "FreeImage_GetFIFFromFilename", a.GetFIFFromFilename);
    ok &= Bind(l, "FreeImage_Load", a.Load);
    ok &= Bind(l, "FreeImage_GetInfoHeader", a.GetInfoHeader);
    ok &= Bind(l, "FreeImage_GetInfo", a.GetInfo);
    ok &= Bind(l, "FreeImage_GetBPP", a.GetBPP);
    ok &= Bind(l, "FreeImage_GetBits", a.GetBits);
    ok &= Bind(l, "FreeImage_Unload", a.Unload);
    ok &= Bind(l, "FreeImage_Initialise", a.Initialise);
    ok &= Bind(l, "FreeImage_DeInitialise", a.DeInitialise);
    ok &= Bind(l, "FreeImage_Save", a.Save);
    ok &= Bind(l, "FreeImage_Allocate", a.Allocate);
    ok &= Bind(l, "FreeImage_GetColorsUsed", a.GetColorsUsed);
    ok &= Bind(l, "FreeImage_GetHeight", a.GetHeight);
    ok &= Bind(l, "FreeImage_GetWidth", a.GetWidth);
    ok &= Bind(l, "FreeImage_Rescale", a.Rescale);
    ok &= Bind(l, "FreeImage_OpenMemory", a.OpenMemory);
    ok &= Bind(l, "FreeImage_CloseMemory", a.CloseMemory);
    ok &= Bind(l, "FreeImage_LoadFromMemory", a.LoadFromMemory);
    ok &= Bind(l, "FreeImage_GetFileTypeFromMemory", a.GetFileTypeFromMemory);
    ok &= Bind(l, "FreeImage_SaveToMemory", a.SaveToMemory);
    ok &= Bind(l, "FreeImage_AcquireMemory", a.AcquireMemory);
    ok &= Bind(l, "FreeImage_GetMetadata", a.GetMetadata);
    ok &= Bind(l, "FreeImage_GetTagValue", a.GetTagValue);
    ok &= Bind(l, "FreeImage_GetPitch", a.GetPitch);
    ok &= Bind(l, "FreeImage_GetImageType", a.GetImageType);
    ok &= Bind(l, "FreeImage_HasPixels", a.HasPixels);
    ok &= Bind(l, "FreeImage_FIFSupportsNoPixels", a.FIFSupportsNoPixels);
    ok &= Bind(l, "FreeImage_ConvertTo32Bits", a.ConvertTo32Bits);
    ok &= Bind(l, "FreeImage_ConvertToStandardType", a.ConvertToStandardType);
    ok &= Bind(l, "FreeImage_GetFileTypeFromHandle", a.GetFileTypeFromHandle);
    ok &= Bind(l, "FreeImage_LoadFromHandle", a.LoadFromHandle);
    // A missing entry point leaves the library loaded but unused.
    fAvailable = ok;
    return fAvailable;
}

const TFreeImageBinding& FreeImage() {
    // The override is read on every call, before the static, so the process-wide binding is not
    // even created while an override is in place.
    if (const TFreeImageBinding* o = gOverride.load(std::memory_order_acquire))
        return *o;
    // Never destroyed: unloading at exit would only race late threads and hide the library
    // from leak reports.
    static const TFreeImageBinding* const binding = new TFreeImageBinding(FreeImageLibraryName);
    return *binding;
}

bool FreeImageAvailable() {
    return FreeImage().Available();
}

TFreeImageStatus FreeImageStatus() {
    const TFreeImageBinding& b = FreeImage();
    return {b.LibraryFileName(), b.Available()};
}

void SilenceDecoderMessages() {
    const TFreeImageBinding& binding = FreeImage();
    using TOutputMessage = void (*)(FREE_IMAGE_FORMAT, const char*);
    using TSetOutputMessage = void (*)(TOutputMessage);
    // Looked up by name rather than through the table, so Available() does not depend on it; a
    // library without this entry keeps its own output. The captureless lambda converts to a plain
    // function pointer.
    if (void* symbol = binding.Symbol("FreeImage_SetOutputMessage")) {
        TSetOutputMessage set = nullptr;
        std::memcpy(&set, &symbol, sizeof(set));
        set([](FREE_IMAGE_FORMAT, const char*) {});
    }
    // FreeImage reaches libtiff, whose default handlers print; a null handler prints nothing.
    using TTiffHandler = void (*)(const char*, const char*, va_list);
    using TSetTiffHandler = TTiffHandler (*)(TTiffHandler);
    // RTLD_NOLOAD returns a handle only for a libtiff already in the process, so none is loaded
    // here; both sonames are tried, and each one present gets both handlers cleared.
    for (const char* library : {"libtiff.so.6", "libtiff.so.5"}) {
        void* handle = ::dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
        if (handle == nullptr)
            continue;
        for (const char* name : {"TIFFSetWarningHandler", "TIFFSetErrorHandler"}) {
            if (void* symbol = ::dlsym(handle, name)) {
                TSetTiffHandler set = nullptr;
                std::memcpy(&set, &symbol, sizeof(set));
                set(nullptr);
            }
        }
        ::dlclose(handle); // drops only the reference NOLOAD took
    }
}

// exchange returns the override in force before, so nested scopes unwind correctly when destroyed
// in reverse order.
TScopedFreeImageBinding::TScopedFreeImageBinding(const TFreeImageBinding& binding)
    : fPrevious(gOverride.exchange(&binding, std::memory_order_acq_rel)) {}

TScopedFreeImageBinding::~TScopedFreeImageBinding() {
    gOverride.store(fPrevious, std::memory_order_release);
}

} // namespace qvx

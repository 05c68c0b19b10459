/*
 * Copy and move for TBitmap32, its resizing and its showing of pixels kept elsewhere, plus the
 * allowed-different-pixel count. A copy always owns its pixels, while a move carries the shown
 * pointer along and leaves the source empty.
 */
#include "picture/cvtypes.h"

#include <utility>

namespace qvx {

// Reads through Bits(), so a copy of a bitmap that shows outside pixels gets its own vector of
// those words, and its fShown stays null.
TBitmap32::TBitmap32(const TBitmap32& other)
    : fWidth(other.fWidth), fHeight(other.fHeight),
      fPixels(other.Bits(), other.Bits() + other.ByteSize() / sizeof(uint32_t)) {}

TBitmap32& TBitmap32::operator=(const TBitmap32& other) {
    if (this != &other) {
        fPixels.assign(other.Bits(), other.Bits() + other.ByteSize() / sizeof(uint32_t));
        fWidth = other.fWidth;
        fHeight = other.fHeight;
        fShown = nullptr;
    }
    return *this;
}

TBitmap32::TBitmap32(TBitmap32&& other) noexcept
    : fWidth(other.fWidth), fHeight(other.fHeight), fPixels(std::move(other.fPixels)),
      fShown(other.fShown) {
    // The moved-from bitmap is left as an empty 0x0 bitmap that owns nothing.
    other.fWidth = other.fHeight = 0;
    other.fPixels.clear();
    other.fShown = nullptr;
}

TBitmap32& TBitmap32::operator=(TBitmap32&& other) noexcept {
    if (this != &other) {
        fWidth = other.fWidth;
        fHeight = other.fHeight;
        fPixels = std::move(other.fPixels);
        fShown = other.fShown;
        other.fWidth = other.fHeight = 0;
        other.fPixels.clear();
        other.fShown = nullptr;
    }
    return *this;
}

void TBitmap32::SetSize(int width, int height) {
    // A side of zero or less makes both 0, e.g. SetSize(3, -1) gives an empty 0x0 bitmap.
    if (width <= 0 || height <= 0) {
        width = 0;
        height = 0;
    }
    fShown = nullptr;
    fWidth = width;
    fHeight = height;
    fPixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0u);
    // Clear also gives the vector's memory back instead of only emptying it.
    if (width == 0)
        fPixels.shrink_to_fit();
}

void TBitmap32::ShowPixels(uint32_t* pixels, int width, int height) {
    if (!pixels || width <= 0 || height <= 0) {
        Clear();
        return;
    }
    // Swapping with a temporary frees the own storage; clear() would keep its capacity.
    std::vector<uint32_t>().swap(fPixels);
    fShown = pixels;
    fWidth = width;
    fHeight = height;
}

int32_t ComputeAllowedDifferentPixels(int32_t resampleX, int32_t resampleY, int32_t position) {
    // The 64-bit product keeps large sizes from overflowing. For example, 75x75 at position 100
    // gives 5625 * 0.1 = 562.5, truncated to 562.
    const int64_t area = static_cast<int64_t>(resampleX) * resampleY;
    return static_cast<int32_t>(static_cast<double>(area) * (position / 1000.0));
}

} // namespace qvx

#include "picture/cvtypes.h"

namespace qvx {

void TBitmap32::SetSize(int width, int height) {
    if (width <= 0 || height <= 0) {
        width = 0;
        height = 0;
    }
    fWidth = width;
    fHeight = height;
    fPixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0u);
    if (width == 0)
        fPixels.shrink_to_fit();
}

int32_t ComputeAllowedDifferentPixels(int32_t resampleX, int32_t resampleY, int32_t position) {
    const int64_t area = static_cast<int64_t>(resampleX) * resampleY;
    return static_cast<int32_t>(static_cast<double>(area) * (position / 1000.0));
}

} // namespace qvx

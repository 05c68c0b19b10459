#pragma once
// File sizes as people read them.

#include <QString>

#include <cstdint>

namespace qvx {

/// " Byte" below 1024, else " KB" to " YB" with two decimals and the locale's separator.
QString FormatByteSize(int64_t bytes);

} // namespace qvx

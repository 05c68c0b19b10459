#pragma once
// Pictures in today's formats for the tests and benchmarks: encoded by the Debian tools
// (heif-enc, avifenc, cwebp, cjxl), and minimal CFA DNGs written with libtiff.

#include <QImage>

#include <string>

namespace qvx::test {

/// True when the program is on the PATH.
bool HaveTool(const std::string& program);

/// The tool that writes kind: "heic", "heic10" (10-bit), "avif", "avif10", "webp", "jxl".
std::string ToolForKind(const std::string& kind);

/// Encodes picture as kind into path with its tool, at high quality. False when the tool is
/// missing or fails.
bool EncodeWithTool(const QImage& picture, const std::string& path, const std::string& kind);

/// A DNG of one 16-bit CFA plane (RGGB) made from picture: each sensor pixel holds its colour
/// of the picture's pixel there, made linear, so LibRaw's demosaicing gives the picture back
/// closely. width and height claimed in the header may differ from the data (0: the picture's).
bool WriteCfaDng(const QImage& picture, const std::string& path, uint32_t claimedWidth = 0,
                 uint32_t claimedHeight = 0);

} // namespace qvx::test

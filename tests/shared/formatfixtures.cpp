/*
 * Writes picture fixtures that Qt does not write itself. For HEIC, AVIF, WebP and JPEG XL it saves
 * the picture as a PNG in a temporary folder and runs the matching command-line encoder found on
 * PATH. For DNG it uses libtiff to write a 16-bit RGGB mosaic built from the picture's pixels,
 * optionally with a claimed size larger than the data. When the encoder is missing, EncodeWithTool
 * returns false rather than failing.
 */
#include "formatfixtures.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace qvx::test {

// Looks the program up on PATH through QStandardPaths.
bool HaveTool(const std::string& program) {
    return !QStandardPaths::findExecutable(QString::fromStdString(program)).isEmpty();
}

std::string ToolForKind(const std::string& kind) {
    // Matching by prefix sends "heic10" and "avif10" to the same tools as "heic" and "avif". An
    // unknown kind gives an empty name.
    if (kind.rfind("heic", 0) == 0)
        return "heif-enc";
    if (kind.rfind("avif", 0) == 0)
        return "avifenc";
    if (kind == "webp")
        return "cwebp";
    if (kind == "jxl")
        return "cjxl";
    return {};
}

bool EncodeWithTool(const QImage& picture, const std::string& path, const std::string& kind) {
    const std::string tool = ToolForKind(kind);
    if (tool.empty() || !HaveTool(tool) || picture.isNull())
        return false;
    // The temporary folder holding in.png is removed when the function returns.
    QTemporaryDir dir;
    if (!dir.isValid())
        return false;
    const QString input = dir.filePath(QStringLiteral("in.png"));
    const bool deep = kind == "heic10" || kind == "avif10";
    // heif-enc makes a 10-bit file only from a 16-bit PNG.
    const QImage source = picture.convertToFormat(
        deep ? QImage::Format_RGBX64
             : (picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32));
    if (!source.save(input, "PNG"))
        return false;
    const QString output = QString::fromStdString(path);
    QStringList arguments;
    if (tool == "heif-enc") {
        // -q sets heif-enc's quality, and -b 10 asks for 10-bit output.
        arguments << QStringLiteral("-q") << QStringLiteral("95");
        if (deep)
            arguments << QStringLiteral("-b") << QStringLiteral("10");
        arguments << input << QStringLiteral("-o") << output;
    } else if (tool == "avifenc") {
        // avifenc: -s sets the speed, -d the bit depth, and --min and --max the quantizer range.
        arguments << QStringLiteral("-s") << QStringLiteral("10") << QStringLiteral("-d")
                  << QString::fromLatin1(deep ? "10" : "8") << QStringLiteral("--min")
                  << QStringLiteral("0") << QStringLiteral("--max") << QStringLiteral("10") << input
                  << output;
    } else if (tool == "cwebp") {
        arguments << QStringLiteral("-quiet") << QStringLiteral("-q") << QStringLiteral("95")
                  << input << QStringLiteral("-o") << output;
    } else {
        // cjxl: -d sets the distance, a lossy setting, and -e the effort.
        arguments << input << output << QStringLiteral("-d") << QStringLiteral("0.5")
                  << QStringLiteral("-e") << QStringLiteral("3");
    }
    QProcess process;
    // Output and errors share one channel, which is never read; only the exit status decides.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QString::fromStdString(tool), arguments);
    // A run longer than 60 s counts as a failure.
    if (!process.waitForFinished(60000))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool WriteCfaDng(const QImage& picture, const std::string& path, uint32_t claimedWidth,
                 uint32_t claimedHeight) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    if (rgb.isNull())
        return false;
    // A claimed size of 0 means the picture's own width or height.
    const uint32_t w = claimedWidth ? claimedWidth : uint32_t(rgb.width());
    const uint32_t h = claimedHeight ? claimedHeight : uint32_t(rgb.height());
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    static const uint8_t dngVersion[4] = {1, 4, 0, 0};
    static const uint16_t patternDim[2] = {2, 2};
    static const uint8_t pattern[4] = {0, 1, 1, 2}; // R G / G B
    // The camera sees linear sRGB: XYZ (D65) to linear sRGB.
    static const float colorMatrix[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f,
                                         0.0415f, 0.0557f,  -0.2040f, 1.0570f};
    static const float neutral[3] = {1.0f, 1.0f, 1.0f};
    bool ok = true;
    ok &= TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_MAKE, "Testmaker") == 1;
    ok &= TIFFSetField(tif, TIFFTAG_MODEL, "Mosaic") == 1;
    ok &= TIFFSetField(tif, TIFFTAG_DNGVERSION, dngVersion) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Testmaker Mosaic") == 1;
    ok &= TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, patternDim) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, pattern) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, colorMatrix) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21) == 1; // D65
    ok &= TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral) == 1;
    const uint32_t white = 65535;
    ok &= TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, &white) == 1;
    std::vector<uint16_t> row(w);
    // A claimed size larger than the data: only the first rows are written, the rest is missing.
    const uint32_t rows = std::min<uint32_t>(h, uint32_t(rgb.height()));
    for (uint32_t y = 0; ok && y < rows; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(int(y)));
        for (uint32_t x = 0; x < w; ++x) {
            // Columns past the picture's width repeat its last column.
            const QRgb p = line[std::min<uint32_t>(x, uint32_t(rgb.width()) - 1)];
            // The channel follows the parity of x and y. For example, y = 1, x = 0 gives 2, a
            // green site.
            const int channel = (y % 2) * 2 + (x % 2); // 0 R, 1 and 2 G, 3 B
            const int v = channel == 0 ? qRed(p) : channel == 3 ? qBlue(p) : qGreen(p);
            // Values are linearised with gamma 2.2 and scaled to 16 bits. A value of 128 becomes
            // about 0.2195 × 65535 ≈ 14385.
            row[x] = static_cast<uint16_t>(std::lround(std::pow(v / 255.0, 2.2) * 65535.0));
        }
        ok &= TIFFWriteScanline(tif, row.data(), y, 0) == 1;
    }
    TIFFClose(tif);
    // ok folds in every TIFFSetField and TIFFWriteScanline result. TIFFClose runs either way, and
    // a failed file may be left at path.
    return ok;
}

} // namespace qvx::test

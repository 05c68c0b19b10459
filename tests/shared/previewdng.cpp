/*
 * Produces test DNGs that carry an embedded JPEG preview. PreviewJpeg resizes a picture and
 * encodes it to JPEG bytes in memory. WritePreviewDng then writes those bytes unchanged as the
 * first TIFF directory, and the picture's linear RGGB sensor plane as a sub-directory. An empty
 * preview makes WritePreviewDng fail.
 */
#include "previewdng.h"

#include <QBuffer>
#include <QImageWriter>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qvx::test {

QByteArray PreviewJpeg(const QImage& picture, int previewWidth, int previewHeight) {
    // The aspect ratio is ignored so the JPEG has exactly the size the DNG header will claim.
    const QImage small = picture.scaled(previewWidth, previewHeight, Qt::IgnoreAspectRatio,
                                        Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    // An empty array signals failure, and WritePreviewDng rejects an empty preview.
    if (!writer.write(small.convertToFormat(QImage::Format_RGB32)))
        return {};
    return bytes;
}

bool WritePreviewDng(const QImage& picture, const std::string& path, const QByteArray& preview,
                     int previewWidth, int previewHeight) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    if (rgb.isNull() || preview.isEmpty())
        return false;
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    static const uint8_t dngVersion[4] = {1, 4, 0, 0};
    static const uint16_t patternDim[2] = {2, 2};
    static const uint8_t pattern[4] = {0, 1, 1, 2}; // R G / G B
    static const float colorMatrix[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f,
                                         0.0415f, 0.0557f,  -0.2040f, 1.0570f};
    static const float neutral[3] = {1.0f, 1.0f, 1.0f};
    // Results accumulate with &=, so after a failure the remaining tag calls still run, the row
    // loop stops and the file is still closed; the caller sees only false.
    bool ok = true;
    // The preview: a reduced image whose one strip is the JPEG file itself.
    ok &= TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(previewWidth)) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(previewHeight)) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1;
    // With rows per strip equal to the height, the preview is one strip, so the whole JPEG file
    // goes into strip 0 below.
    ok &= TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(previewHeight)) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_MAKE, "Testmaker") == 1;
    ok &= TIFFSetField(tif, TIFFTAG_MODEL, "Mosaic") == 1;
    ok &= TIFFSetField(tif, TIFFTAG_DNGVERSION, dngVersion) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Testmaker Mosaic") == 1;
    ok &= TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, colorMatrix) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21) == 1; // D65
    ok &= TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral) == 1;
    toff_t subOffsets[1] = {0};
    // Announces one sub-IFD with a placeholder offset; libtiff writes the next directory as that
    // sub-IFD and fills in its offset, so the sensor directory must follow directly.
    ok &= TIFFSetField(tif, TIFFTAG_SUBIFD, 1, subOffsets) == 1;
    // Written raw so libtiff does not encode anew: the bytes land in the file exactly as given,
    // damaged or not.
    ok &= TIFFWriteRawStrip(tif, 0, const_cast<char*>(preview.constData()),
                            tmsize_t(preview.size())) == tmsize_t(preview.size());
    ok &= TIFFWriteDirectory(tif) == 1;

    // The sensor: one 16-bit CFA plane, linear.
    const uint32_t w = uint32_t(rgb.width());
    const uint32_t h = uint32_t(rgb.height());
    ok &= TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, patternDim) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, pattern) == 1;
    const uint32_t white = 65535;
    ok &= TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, &white) == 1;
    std::vector<uint16_t> row(w);
    for (uint32_t y = 0; ok && y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(int(y)));
        for (uint32_t x = 0; x < w; ++x) {
            const QRgb p = line[x];
            // Picks the colour the RGGB pattern assigns to this site: even rows alternate R and G,
            // odd rows G and B; y = 1, x = 1 gives 3, blue.
            const int channel = (y % 2) * 2 + (x % 2); // 0 R, 1 and 2 G, 3 B
            const int v = channel == 0 ? qRed(p) : channel == 3 ? qBlue(p) : qGreen(p);
            // A 2.2 power makes the value linear, scaled to the full 16-bit white level set above;
            // v = 128 gives about 14390.
            row[x] = static_cast<uint16_t>(std::lround(std::pow(v / 255.0, 2.2) * 65535.0));
        }
        ok &= TIFFWriteScanline(tif, row.data(), y, 0) == 1;
    }
    ok &= TIFFWriteDirectory(tif) == 1;
    TIFFClose(tif);
    return ok;
}

} // namespace qvx::test

/*
 * Holds the fixed table of picture file types, whose row numbers are what the settings store, and
 * decides for each row whether its decoding library is present, going from the extension to a
 * format and from the format to a library. MissingFileTypeLibraries walks the same rows library by
 * library to name what is switched off. It also holds the resampling filter names and the text of
 * the allowed-difference label.
 */
#include "settings/filetypes.h"

#include <QLocale>
#include <QStringList>

#include <string>

#include "picture/formatdecoders.h"
#include "picture/freeimagebinding.h"

namespace qvx {

const std::array<TFileTypeEntry, FileTypeCount>& FileTypeTable() {
    // Kept in the order a locale-aware sort of the captions gives, so the row numbers that
    // the INI file stores never depend on the user's locale.
    static const std::array<TFileTypeEntry, FileTypeCount> table = {{
        {"*.BMP", "Windows or OS/2 Bitmap File"},
        {"*.CUT", "Dr. Halo"},
        {"*.DDS", "DirectDraw Surface"},
        {"*.EXR", "ILM OpenEXR"},
        {"*.G3", "Raw Fax format CCITT G3"},
        {"*.GIF", "Graphics Interchange Format"},
        {"*.HDR", "High Dynamic Range"},
        {"*.IFF", "Amiga IFF"},
        {"*.J2C", "JPEG-2000 codestream"},
        {"*.J2K", "JPEG-2000 codestream"},
        {"*.JIF", "Independent JPEG Group"},
        {"*.JNG", "JPEG Network Graphics"},
        {"*.JP2", "JPEG-2000 File Format"},
        {"*.JPE", "Independent JPEG Group"},
        {"*.JPEG", "Independent JPEG Group"},
        {"*.JPG", "Independent JPEG Group"},
        {"*.KOA", "Commodore 64 Koala format"},
        {"*.LBM", "Amiga IFF"},
        {"*.MNG", "Multiple Network Graphics"},
        {"*.PBM", "Portable Bitmap (ASCII & BINARY)"},
        {"*.PCD", "Kodak PhotoCD"},
        {"*.PCT", "Macintosh PICT"},
        {"*.PCX", "Zsoft Paintbrush PCX bitmap format"},
        {"*.PFM", "Portable Floatmap"},
        {"*.PGM", "Portable Graymap (ASCII & BINARY)"},
        {"*.PIC", "Macintosh PICT"},
        {"*.PICT", "Macintosh PICT"},
        {"*.PNG", "Portable Network Graphics"},
        {"*.PPM", "Portable Pixelmap (ASCII & BINARY)"},
        {"*.PSD", "Adobe Photoshop"},
        {"*.RAS", "Sun Rasterfile"},
        {"*.SGI", "Silicon Graphics SGI image format"},
        {"*.TARGA", "Truevision Targa files"},
        {"*.TGA", "Truevision Targa files"},
        {"*.TIF", "Tagged Image File Format"},
        {"*.TIFF", "Tagged Image File Format"},
        {"*.WBMP", "Wireless Bitmap"},
        {"*.XBM", "X11 Bitmap Format"},
        {"*.XPM", "X11 Pixmap Format"},
        // Today's formats, appended so that the rows above keep their numbers.
        {"*.HEIC", "High Efficiency Image File (HEVC)"},
        {"*.HEIF", "High Efficiency Image File Format"},
        {"*.AVIF", "AV1 Image File Format"},
        {"*.WEBP", "Google WebP"},
        {"*.JXL", "JPEG XL"},
        {"*.DNG", "Adobe Digital Negative (camera RAW)"},
        {"*.CR2", "Canon RAW version 2"},
        {"*.CR3", "Canon RAW version 3"},
        {"*.NEF", "Nikon Electronic Format (camera RAW)"},
        {"*.ARW", "Sony Alpha RAW"},
        {"*.ORF", "Olympus RAW Format"},
        {"*.RW2", "Panasonic RAW version 2"},
        {"*.RAF", "Fujifilm RAW"},
        {"*.PEF", "Pentax Electronic File (camera RAW)"},
        {"*.SRW", "Samsung RAW"},
    }};
    // Built once on first call and shared by every later caller.
    return table;
}

namespace {

TLibraryFormat RowFormat(int row) {
    // Out-of-range rows map to no format, which FileTypeAvailable treats as available.
    if (row < 0 || row >= FileTypeCount)
        return TLibraryFormat::None;
    // "*.HEIC" -> ".HEIC"
    return LibraryFormatOfExtension(std::string(FileTypeTable()[size_t(row)].Extension).substr(1));
}

} // namespace

bool FileTypeAvailable(int row) {
    const TLibraryFormat format = RowFormat(row);
    // No library format means the type needs no optional library, so it is always on.
    if (format == TLibraryFormat::None)
        return true;
    // FreeImage's own plugin reads WebP; libwebp is the fallback.
    if (format == TLibraryFormat::WebP && FreeImageAvailable())
        return true;
    // Each other format is on only when the library LibraryOfFormat names for it can be loaded.
    return FormatLibraryAvailable(LibraryOfFormat(format));
}

QString MissingFileTypeLibraries() {
    QStringList parts;
    // Libraries are the outer loop, so each missing library gives one part, with its types in
    // table order.
    for (int lib = 0; lib < FormatLibraryCount; ++lib) {
        QStringList types;
        for (int row = 0; row < FileTypeCount; ++row) {
            const TLibraryFormat format = RowFormat(row);
            // Availability comes from FileTypeAvailable, so a WebP row counts as missing only when
            // FreeImage and the WebP library are both absent.
            if (format != TLibraryFormat::None && int(LibraryOfFormat(format)) == lib &&
                !FileTypeAvailable(row))
                types.append(QString::fromLatin1(FileTypeTable()[size_t(row)].Extension));
        }
        if (!types.isEmpty())
            parts.append(QStringLiteral("Switched off, %1 is missing: %2")
                             .arg(QString::fromLatin1(
                                      FormatLibraryFileName(static_cast<TFormatLibrary>(lib))),
                                  types.join(QStringLiteral(", "))));
    }
    return parts.join(QStringLiteral("; "));
}

// Built once; the order must match the stored "Resampler" values.
const std::array<const char*, ResamplerCount>& ResamplerNames() {
    static const std::array<const char*, ResamplerCount> names = {{
        "Box, pulse, Fourier window, 1st order (constant) b-spline",
        "Mitchell & Netravali's two-param cubic filter",
        "Bilinear filter",
        "4th order (cubic) b-spline",
        "Catmull-Rom spline, Overhauser spline",
        "Lanczos3 filter",
    }};
    return names;
}

QString DifferencePercentText(int position) {
    // The position counts thousandths, so 125 gives 12.5, shown as "12.5 %" or "12,5 %" by locale.
    const double percent = position / 1000.0 * 100.0;
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    // Fifteen significant digits keep division noise out of the text, and 'g' drops trailing
    // zeros: 123 gives "12.3 %", 1000 gives "100 %".
    return locale.toString(percent, 'g', 15) + QStringLiteral(" %");
}

} // namespace qvx

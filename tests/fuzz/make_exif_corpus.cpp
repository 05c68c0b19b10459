// Writes the seed corpus of the EXIF fuzz target into the folder given: small files with
// EXIF blocks written by Exiv2 or put together by hand, as JPEG, TIFF and PSD.
//   make_exif_corpus tests/fuzz/corpus/exif

#include "exif_fixtures.h"

#include <QDir>
#include <QFile>

#include <cstdio>

using namespace qvx::test;

namespace {

// Each value is written as Exiv2 text: rationals as numerator/denominator, byte lists as
// space-separated numbers, and plain strings as they stand, so the set reaches many value types of
// the reader at once.
const TTags Camera = {
    {"Exif.Image.Make", "Keltra"},
    {"Exif.Image.Model", "K-1"},
    {"Exif.Image.Software", "fw 1.0"},
    {"Exif.Image.Orientation", "6"},
    {"Exif.Image.XResolution", "72/1"},
    {"Exif.Image.YResolution", "72/1"},
    {"Exif.Image.ResolutionUnit", "2"},
    {"Exif.Image.DateTime", "2015:03:03 14:05:33"},
    {"Exif.Image.Artist", "Ann"},
    {"Exif.Image.XPTitle", "84 0 105 0 0 0"},
    {"Exif.Photo.ExifVersion", "48 50 51 48"},
    {"Exif.Photo.SubSecTime", "12"},
    {"Exif.Photo.DateTimeOriginal", "2015:03:03 14:05:33"},
    {"Exif.Photo.ExposureTime", "1/250"},
    {"Exif.Photo.FNumber", "28/10"},
    {"Exif.Photo.ExposureBiasValue", "-2/3"},
    {"Exif.Photo.ShutterSpeedValue", "8/1"},
    {"Exif.Photo.MeteringMode", "5"},
    {"Exif.Photo.Flash", "25"},
    {"Exif.Photo.FocalLength", "50/1"},
    {"Exif.Photo.PixelXDimension", "3000"},
    {"Exif.Photo.PixelYDimension", "2000"},
    {"Exif.Photo.FocalPlaneXResolution", "3000/1"},
    {"Exif.Photo.FocalPlaneYResolution", "3000/1"},
    {"Exif.Photo.FocalPlaneResolutionUnit", "3"},
    {"Exif.Photo.ISOSpeedRatings", "100"},
    {"Exif.Photo.UserComment", "charset=Ascii hello"},
    {"Exif.Photo.SubjectLocation", "10 20"},
    {"Exif.Iop.InteroperabilityIndex", "R98"},
    {"Exif.Iop.InteroperabilityVersion", "48 49 48 48"},
};

// Encoded only with the true flag, the order used for camera-motorola.jpg, while the camera set is
// written in both orders.
const TTags Gps = {
    {"Exif.GPSInfo.GPSVersionID", "2 2 0 0"},
    {"Exif.GPSInfo.GPSLatitudeRef", "N"},
    {"Exif.GPSInfo.GPSLatitude", "51/1 30/1 1234/100"},
    {"Exif.GPSInfo.GPSLongitudeRef", "W"},
    {"Exif.GPSInfo.GPSLongitude", "0/1 7/1 0/1"},
    {"Exif.GPSInfo.GPSAltitudeRef", "0"},
    {"Exif.GPSInfo.GPSAltitude", "120/1"},
    {"Exif.GPSInfo.GPSTimeStamp", "14/1 5/1 33/1"},
    {"Exif.GPSInfo.GPSDateStamp", "2015:03:03"},
    {"Exif.GPSInfo.GPSStatus", "A"},
    {"Exif.GPSInfo.GPSMeasureMode", "3"},
    {"Exif.GPSInfo.GPSSpeedRef", "K"},
    {"Exif.GPSInfo.GPSSpeed", "10/1"},
    {"Exif.GPSInfo.GPSDifferential", "1"},
};

// Maker notes make Exiv2 parse further structures by the camera make: our process runs that
// code, so the fuzzer gets a way in.
const TTags CanonNote = {{"Exif.Image.Make", "Canon"},
                         {"Exif.Image.Model", "Canon EOS"},
                         {"Exif.Canon.ImageType", "IMG:EOS JPEG"},
                         {"Exif.Canon.FirmwareVersion", "Firmware 1.0"},
                         {"Exif.Canon.OwnerName", "Ann"}};
const TTags NikonNote = {{"Exif.Image.Make", "NIKON CORPORATION"},
                         {"Exif.Image.Model", "NIKON D1"},
                         {"Exif.Nikon3.Version", "48 50 49 48"},
                         {"Exif.Nikon3.ISOSpeed", "0 100"},
                         {"Exif.Nikon3.Quality", "FINE"}};
// Each maker-note set names its own make, so the note's tags are read under that make's rules
// rather than the camera set's.
const TTags OlympusNote = {{"Exif.Image.Make", "OLYMPUS IMAGING CORP."},
                           {"Exif.Image.Model", "E-1"},
                           {"Exif.Olympus.Quality", "2"},
                           {"Exif.Olympus.Macro", "0"}};

// Built by hand rather than by Exiv2, so it can hold values a writer would refuse: the second
// directory's offset entry points to 5000, far past the end of this short block.
TBlock DamagedThumbnail() {
    TRawTiff t;
    t.U16(1);
    t.Entry(0x0112, 3, 1, 1);
    t.U32(26);
    t.U16(3);
    t.Entry(0x0112, 3, 1, 6);
    t.Entry(0x0201, 4, 1, 5000);
    t.Entry(0x0202, 4, 1, 100);
    t.U32(0);
    return t.Bytes;
}

// Its offsets lead back into the same block, so a reader that does not stop on a directory it has
// already seen never ends.
TBlock Loops() {
    TRawTiff t;
    t.U16(2);
    t.Entry(0x010F, 2, 2, 'K');
    t.Entry(0x8769, 4, 1, 8);
    t.U32(8);
    return t.Bytes;
}

// The first entry claims 0xFFFFFFFF items, the largest 32-bit count, so a size taken as count
// times item size overflows 32 bits, and the entry after it must still be read.
TBlock HugeCount() {
    TRawTiff t;
    t.U16(2);
    t.Entry(0x010F, 2, 0xFFFFFFFF, 8);
    t.Entry(0x011A, 5, 1, 38);
    t.U32(0);
    t.U32(72);
    t.U32(0);
    return t.Bytes;
}

} // namespace

// Returns 2 on a wrong argument count and 1 at the first file that cannot be written, leaving
// files already written in place; the folder must exist beforehand, as nothing here creates it.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // Encoded once and shared, so the JPEG, TIFF and PSD seeds carry the same block and differ
    // only in their wrapping.
    const TBlock camera = EncodeExif(Camera);
    const std::pair<const char*, QByteArray> files[] = {
        {"camera.jpg", JpegWithExif(camera)},
        {"camera-motorola.jpg", JpegWithExif(EncodeExif(Camera, true))},
        {"camera.tif", TiffWithExif(camera)},
        {"camera.psd", PsdWithExif(camera)},
        {"gps.jpg", JpegWithExif(EncodeExif(Gps, true))},
        {"damaged-thumbnail.jpg", JpegWithExif(DamagedThumbnail())},
        {"loops.tif", TiffWithExif(Loops())},
        {"huge-count.tif", TiffWithExif(HugeCount())},
        {"canon-note.jpg", JpegWithExif(EncodeExif(CanonNote))},
        {"nikon-note.jpg", JpegWithExif(EncodeExif(NikonNote, true))},
        {"olympus-note.jpg", JpegWithExif(EncodeExif(OlympusNote))},
    };
    for (const auto& [name, bytes] : files) {
        QFile f(out.filePath(QString::fromLatin1(name)));
        // A short write also counts as failure, so a full disk cannot leave a truncated seed
        // behind unreported.
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", name);
            return 1;
        }
    }
    return 0;
}

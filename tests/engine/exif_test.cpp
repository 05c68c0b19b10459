// EXIF: finding the block in JPEG, TIFF and PSD files, the rows of the information list, the
// EXIF date, and files made to break the reader.

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exif_fixtures.h"
#include "picture/decoding/decoderpool.h"
#include "picture/decoding/exifrequest.h"
#include "picture/exif/exifreader.h"
#include "picture/exif/exifrows.h"
#include "results/selection.h"

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace qvx::test {
namespace {

/// Every test here formats for one known locale.
class ExifTest : public ::testing::Test {
protected:
    // Dates such as "Tuesday, 3 March 2015" and the decimal point in numbers depend on the default
    // locale; TearDown restores the system locale so that later tests do not inherit it.
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    // Each test gets its own temporary directory, which is removed together with its files when
    // the fixture is destroyed.
    QTemporaryDir dir;

    // Returns the path in the local 8-bit file-name encoding, the form the reader's path-based
    // functions take; a failed open is only recorded as a failure, and the path is still returned.
    std::string Write(const QString& name, const QByteArray& bytes) const {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return QFile::encodeName(f.fileName()).toStdString();
    }
};

TExifData Read(const QByteArray& file) {
    return ReadExif(reinterpret_cast<const uint8_t*>(file.constData()), size_t(file.size()));
}

std::vector<TExifRow> Rows(const QByteArray& file) {
    return ContentInformationRows(Read(file));
}

/// The value of the first field row with caption; nullopt when there is no such row.
std::optional<QString> Field(const std::vector<TExifRow>& rows, const QString& caption) {
    // Field captions in the rows carry a three-space indent, so the caption being searched for is
    // given that prefix before it is compared.
    for (const TExifRow& r : rows)
        if (r.Kind == TExifRowKind::Field && r.Field == QStringLiteral("   ") + caption)
            return r.Value;
    return std::nullopt;
}

// A section's load state is the row directly after its heading; stopping at i + 1 < size keeps
// rows[i + 1] in range and skips the loop entirely for empty or one-row lists.
std::optional<QString> LoadState(const std::vector<TExifRow>& rows, const QString& section) {
    for (size_t i = 0; i + 1 < rows.size(); ++i)
        if (rows[i].Kind == TExifRowKind::Section && rows[i].Field == section &&
            rows[i + 1].Kind == TExifRowKind::LoadState)
            return rows[i + 1].Value;
    return std::nullopt;
}

// One "caption | value" line per row, used in failure messages so the whole list can be seen at
// once.
std::string Dump(const std::vector<TExifRow>& rows) {
    std::string out;
    for (const TExifRow& r : rows)
        out += (r.Field + QStringLiteral(" | ") + r.Value + QLatin1Char('\n')).toStdString();
    return out;
}

// ---------------------------------------------------------------------------------------------

TEST_F(ExifTest, CameraJpegListsSectionsInOrderAndLeavesEmptyOnesOut) {
    // Tags are given as key and text pairs: rationals as "n/d", byte and number lists separated by
    // blanks.
    const TTags tags = {{"Exif.Image.Make", "Keltra"},
                        {"Exif.Image.Model", "K-1"},
                        {"Exif.Image.Orientation", "1"},
                        {"Exif.Image.XResolution", "72/1"},
                        {"Exif.Image.YResolution", "72/1"},
                        {"Exif.Image.ResolutionUnit", "2"},
                        {"Exif.Image.DateTime", "2015:03:03 14:05:33"},
                        {"Exif.Photo.ExifVersion", "48 50 51 48"},
                        {"Exif.Photo.ExposureTime", "1/250"},
                        {"Exif.Photo.FNumber", "28/10"},
                        {"Exif.Photo.Flash", "25"},
                        {"Exif.GPSInfo.GPSVersionID", "2 2 0 0"},
                        {"Exif.GPSInfo.GPSLatitudeRef", "N"},
                        {"Exif.GPSInfo.GPSLatitude", "51/1 30/1 1234/100"}};
    const std::vector<TExifRow> rows = Rows(JpegWithExif(EncodeExif(tags)));
    using K = TExifRowKind;
    // The whole list is compared, so both the order and the absent sections count; with no
    // thumbnail or interoperability tags, neither section appears. Flash 25 is binary 11001: bit 0
    // set means fired, bits 1–2 being 00 means no strobe detection function, bits 3–4 being 11
    // means Auto, and bit 6 clear means no red-eye reduction. F number 28/10 prints as "2.8 " with
    // a blank where a unit would go.
    const std::vector<TExifRow> want = {
        {K::Section, "General", ""},
        {K::Field, "   Byte order", "Intel (small endian)"},
        {K::Section, "Main IFD", ""},
        {K::LoadState, "   Loaded cleanly", "Yes"},
        {K::Field, "   Camera make", "Keltra"},
        {K::Field, "   Camera model", "K-1"},
        {K::Field, "   Date/time", "Tuesday, 3 March 2015 at 14:05:33"},
        {K::Field, "   Orientation", "Normal"},
        {K::Field, "   Resolution", "72 x 72 inches"},
        {K::Section, "Exif sub-IFD", ""},
        {K::LoadState, "   Loaded cleanly", "Yes"},
        {K::Field, "   Exif version", "2.30"},
        {K::Field, "   Exposure time", "0.004 seconds"},
        {K::Field, "   Flash present", "Yes"},
        {K::Field, "   Flash mode", "Auto"},
        {K::Field, "   Flash fired", "Yes"},
        {K::Field, "   Flash red eye reduction", "No"},
        {K::Field, "   Flash strobe light", "No detection function"},
        {K::Field, "   F number", "2.8 "},
        {K::Section, "GPS sub-IFD", ""},
        {K::LoadState, "   Loaded cleanly", "Yes"},
        {K::Field, "   GPS version", "2.20"},
        {K::Field, "   GPS latitude", "51°, 30 minutes and 12.34 seconds north"},
    };
    EXPECT_EQ(rows, want) << Dump(rows);
}

TEST_F(ExifTest, MotorolaBlockAndPngFile) {
    // The second argument asks for a big-endian block, which the General section reports as
    // Motorola.
    const auto rows = Rows(JpegWithExif(EncodeExif({{"Exif.Image.Make", "M"}}, true)));
    EXPECT_EQ(Field(rows, "Byte order"), "Motorola (big endian)") << Dump(rows);

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImage(8, 8, QImage::Format_ARGB32).save(&buffer, "PNG");
    // A file without EXIF gives exactly one NoMetadata row rather than an empty list.
    const std::vector<TExifRow> none = {{TExifRowKind::NoMetadata, "No Exif metadata found", ""}};
    EXPECT_EQ(Rows(png), none);
    EXPECT_EQ(Rows(DrawnJpeg()), none); // a JPEG without EXIF
}

struct TValueCase {
    const char* what;
    TTags tags;
    const char* caption;
    std::optional<const char*> value; ///< nullopt: no such row
};

TEST_F(ExifTest, ValueKinds) {
    // Worked values: ApertureValue 4/1 has no unit, so a blank follows; -2/3 is shown to 15
    // significant digits; 1/1000000 switches to E notation. For the derived 35 mm length, a width
    // of 3000 px at 3000 px per cm gives a 1 cm (10 mm) sensor, and 50 × 36 / 10 = 180. A shutter
    // speed of 8 APEX is 2^-8 s, 3.906 ms to four digits. Flash 2 has strobe bits 01, which is
    // unrecognised.
    const TValueCase cases[] = {
        {"rational with suffix",
         {{"Exif.Photo.ExposureTime", "1/250"}},
         "Exposure time",
         "0.004 seconds"},
        {"rational without suffix ends in a blank",
         {{"Exif.Photo.ApertureValue", "4/1"}},
         "Aperture value",
         "4 "},
        {"signed rational, 15 digits",
         {{"Exif.Photo.ExposureBiasValue", "-2/3"}},
         "Exposure bias value",
         "-0.666666666666667"},
        {"zero denominator", {{"Exif.Photo.ExposureTime", "1/0"}}, "Exposure time", std::nullopt},
        {"tiny value in scientific form",
         {{"Exif.Photo.ExposureTime", "1/1000000"}},
         "Exposure time",
         "1E-6 seconds"},
        {"orientation 6", {{"Exif.Image.Orientation", "6"}}, "Orientation", "Rotate 90°"},
        {"orientation 9", {{"Exif.Image.Orientation", "9"}}, "Orientation", "<Unrecognised (9)>"},
        {"orientation 0 has no row",
         {{"Exif.Image.Orientation", "0"}},
         "Orientation",
         std::nullopt},
        {"65535 in a word tag is missing",
         {{"Exif.Image.Orientation", "65535"}},
         "Orientation",
         std::nullopt},
        {"metering 255",
         {{"Exif.Photo.MeteringMode", "255"}},
         "Metering mode",
         "<Unrecognised (255)>"},
        {"light source 255", {{"Exif.Photo.LightSource", "255"}}, "Light source", "Other"},
        {"colour space uncalibrated",
         {{"Exif.Photo.ColorSpace", "65535"}},
         "Colour space",
         "Uncalibrated"},
        {"colour space other", {{"Exif.Photo.ColorSpace", "2"}}, "Colour space", std::nullopt},
        {"altitude above sea level",
         {{"Exif.GPSInfo.GPSAltitude", "120/1"}, {"Exif.GPSInfo.GPSAltitudeRef", "0"}},
         "GPS altitude",
         "120 metres above sea level"},
        {"altitude without reference",
         {{"Exif.GPSInfo.GPSAltitude", "120/1"}},
         "GPS altitude",
         "120 metres "},
        {"main IFD without DateTime", {{"Exif.Image.Make", "K"}}, "Date/time", std::nullopt},
        {"malformed DateTime",
         {{"Exif.Image.DateTime", "2015:02:30 14:05:33"}},
         "Date/time",
         std::nullopt},
        {"no unit of measure",
         {{"Exif.Image.XResolution", "300/1"}, {"Exif.Image.YResolution", "150/1"}},
         "Resolution",
         "300 x 150 "},
        {"focal plane in centimetres",
         {{"Exif.Photo.FocalPlaneXResolution", "1000/1"},
          {"Exif.Photo.FocalPlaneYResolution", "1000/1"},
          {"Exif.Photo.FocalPlaneResolutionUnit", "3"}},
         "Focal plane resolution",
         "1000 x 1000 centimetres"},
        {"35 mm focal length as stored",
         {{"Exif.Photo.FocalLengthIn35mmFilm", "28"}},
         "Focal length in 35mm film",
         "28"},
        {"35 mm focal length derived",
         {{"Exif.Photo.FocalLength", "50/1"},
          {"Exif.Photo.PixelXDimension", "3000"},
          {"Exif.Photo.PixelYDimension", "2000"},
          {"Exif.Photo.FocalPlaneXResolution", "3000/1"},
          {"Exif.Photo.FocalPlaneResolutionUnit", "3"}},
         "Focal length in 35mm film",
         "180"},
        {"integer 0 has no row",
         {{"Exif.Photo.PixelXDimension", "0"}},
         "Exif image width",
         std::nullopt},
        {"shutter speed, four digits",
         {{"Exif.Photo.ShutterSpeedValue", "8/1"}},
         "Shutter speed",
         "3.906 milliseconds"},
        {"ISO list", {{"Exif.Photo.ISOSpeedRatings", "100 200"}}, "ISO speed rating(s)", "100,200"},
        {"flash strobe energy only with flash",
         {{"Exif.Photo.FlashEnergy", "3/2"}},
         "Flash strobe energy",
         std::nullopt},
        {"flash unknown strobe value",
         {{"Exif.Photo.Flash", "2"}, {"Exif.Photo.FlashEnergy", "3/2"}},
         "Flash strobe light",
         "<Unrecognised (1)>"},
        {"subject location",
         {{"Exif.Photo.SubjectArea", "10 20"}},
         "Subject location",
         std::nullopt},
        {"subject location point",
         {{"Exif.Photo.SubjectLocation", "10 20"}},
         "Subject location",
         "(10, 20)"},
        {"file source", {{"Exif.Photo.FileSource", "3"}}, "File source", "Digital camera"},
        {"Windows title over UTF-16",
         {{"Exif.Image.XPTitle", "84 0 105 0 116 0 108 0 233 0 0 0"}},
         "Title",
         "Titlé"},
        {"artist when no Windows author", {{"Exif.Image.Artist", "Ann"}}, "Author", "Ann"},
        {"ASCII user comment, trailing blanks dropped",
         {{"Exif.Photo.UserComment", "charset=Ascii Nice day  "}},
         "Comments",
         "Nice day"},
        {"UCS-2 user comment in the block's byte order",
         {{"Exif.Photo.UserComment", "charset=Unicode Grüße"}},
         "Comments",
         "Grüße"},
        {"Windows comment before the user comment",
         {{"Exif.Image.XPComment", "79 0 75 0"}, {"Exif.Photo.UserComment", "charset=Ascii no"}},
         "Comments",
         "OK"},
        {"GPS speed in knots",
         {{"Exif.GPSInfo.GPSSpeed", "10/1"}, {"Exif.GPSInfo.GPSSpeedRef", "n"}},
         "GPS speed",
         "10 knots"},
        {"GPS track, default reference",
         {{"Exif.GPSInfo.GPSTrack", "90/1"}},
         "GPS track",
         "90 true north"},
        {"GPS status",
         {{"Exif.GPSInfo.GPSStatus", "V"}},
         "GPS status",
         "Measurement void/in interop"},
        {"GPS date and time",
         {{"Exif.GPSInfo.GPSDateStamp", "2015:03:03"},
          {"Exif.GPSInfo.GPSTimeStamp", "14/1 5/1 33/1"}},
         "GPS date/time (UTC)",
         "Tuesday, 3 March 2015 at 14:05:33"},
        {"interoperability",
         {{"Exif.Iop.InteroperabilityIndex", "R98"},
          {"Exif.Iop.InteroperabilityVersion", "48 49 48 48"}},
         "Interoperability version",
         "1.00"},
    };
    // Each case builds its own JPEG. When a value is expected, the text must match exactly,
    // trailing blank included; when it is nullopt, no row with that caption may exist.
    for (const TValueCase& c : cases) {
        const auto rows = Rows(JpegWithExif(EncodeExif(c.tags)));
        const auto got = Field(rows, QString::fromUtf8(c.caption));
        if (c.value) {
            EXPECT_EQ(got, QString::fromUtf8(*c.value)) << c.what << "\n" << Dump(rows);
        } else {
            EXPECT_FALSE(got) << c.what << "\n" << Dump(rows);
        }
    }
}

TEST_F(ExifTest, NumbersFollowTheLocale) {
    // This overrides the fixture's UK locale for this test only; TearDown still restores the
    // system locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const auto rows = Rows(JpegWithExif(EncodeExif(
        {{"Exif.Photo.ExposureBiasValue", "-2/3"}, {"Exif.Photo.ExifVersion", "48 50 50 49"}})));
    // The exif version is formatted as a locale number too, so it takes the decimal comma as well.
    EXPECT_EQ(Field(rows, "Exposure bias value"), "-0,666666666666667") << Dump(rows);
    EXPECT_EQ(Field(rows, "Exif version"), "2,21");
}

TEST(ExifFormat, GeneralFormat) {
    // This is a plain TEST without the fixture, so the C locale is passed explicitly to keep the
    // decimal point fixed.
    const QLocale c = QLocale::c();
    // FormatGeneral(value, digits, locale) keeps up to 15 significant digits. 1e-5 still prints in
    // full but 9e-6 switches to E form, and 1234567890123456 has 16 digits, so it becomes
    // 1.23456789012346E15.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0"},
        {1.0, "1"},
        {0.5, "0.5"},
        {-2.0 / 3, "-0.666666666666667"},
        {1e-5, "0.00001"},
        {9e-6, "9E-6"},
        {123456789012345.0, "123456789012345"},
        {1234567890123456.0, "1.23456789012346E15"},
        {2.5e20, "2.5E20"},
        {100.0, "100"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(FormatGeneral(value, 15, c), QString::fromLatin1(text)) << value;
    // With 4 digits, 32000 needs 5 integer digits and so goes to E form, while 333.33… just rounds
    // to 333.3.
    EXPECT_EQ(FormatGeneral(32000.0, 4, c), "3.2E4");
    EXPECT_EQ(FormatGeneral(1000.0 / 3, 4, c), "333.3");
}

// ---------------------------------------------------------------------------------------------
// Containers and the EXIF date

TEST_F(ExifTest, DateFromEveryContainer) {
    const TBlock block = EncodeExif(
        {{"Exif.Image.DateTime", "2015:03:03 14:05:33"}, {"Exif.Photo.SubSecTime", "5"}});
    // Dates are day counts with 1899-12-30 as day 0, as the ExifDate cases show; 2015-03-03 is day
    // 42066, and 14:05:33.5 adds 50733.5 / 86400 of a day, the .5 coming from SubSecTime "5".
    const double want = 42066 + (14 * 3600 + 5 * 60 + 33.5) / 86400;
    // The EXIF segment is preceded by a 300-byte APP2 and by an APP1 whose payload does not start
    // with the Exif header, so the reader has to skip both.
    QByteArray app2 = Segment(0xE2, QByteArray(300, 'x'));
    const std::pair<const char*, QByteArray> files[] = {
        {"a.jpg", JpegWithExif(block)},
        {"after other segments.jpg", JpegWithExif(block, app2 + Segment(0xE1, "http://ns"))},
        {"a.tif", TiffWithExif(block)},
        {"a.psd", PsdWithExif(block)},
        {"tiff named.jpg", TiffWithExif(block)},
    };
    for (const auto& [name, bytes] : files) {
        const std::string path = Write(QString::fromUtf8(name), bytes);
        EXPECT_NEAR(ExifDateTimeOf(path), want, 1e-9) << name;
        EXPECT_NEAR(TryExifDateTimeOf(path).value_or(0), want, 1e-9) << name;
    }
}

TEST(ExifDate, Values) {
    struct TCase {
        const char* dateTime;
        const char* subSeconds;
        std::optional<double> want;
    };
    const double day = 42066, time = (14 * 3600 + 5 * 60 + 33) / 86400.0;
    // Only the 19-character "YYYY:MM:DD HH:MM:SS" form with a real calendar date and a time below
    // 24:00 is accepted. Sub-seconds are read as the digits after a decimal point and cut to three
    // ("123456" gives .123); non-digit sub-seconds are ignored. Year 1 gives -693593.
    const TCase cases[] = {
        {"2015:03:03 14:05:33", "", day + time},
        {"2015:03:03 14:05:33", "5", day + time + 0.5 / 86400},
        {"2015:03:03 14:05:33", "12", day + time + 0.12 / 86400},
        {"2015:03:03 14:05:33", "123456", day + time + 0.123 / 86400},
        {"2015:03:03 14:05:33", "x", day + time},
        {"0001:01:01 00:00:00", "", -693593.0},
        {"1899:12:30 00:00:00", "", 0.0},
        {"2015:03:03 14:05:3", "", std::nullopt},   // 18 characters
        {"2015:03:03 14:05:333", "", std::nullopt}, // 20 characters
        {"2015-03-03 14:05:33", "", std::nullopt},
        {"2015:02:29 14:05:33", "", std::nullopt},
        {"2015:03:03 24:00:00", "", std::nullopt},
        {"0000:01:01 00:00:00", "", std::nullopt},
        {"2015:03:03 14:05:6x", "", std::nullopt},
        {"    :  :     :  :  ", "", std::nullopt},
    };
    for (const TCase& c : cases) {
        const auto got = ExifDateTimeValue(c.dateTime, c.subSeconds);
        // This is an ASSERT so that a missing value on either side stops the test before the
        // dereferences below.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.dateTime;
        if (got) {
            EXPECT_NEAR(*got, *c.want, 1e-9) << c.dateTime << " " << c.subSeconds;
        }
    }
}

TEST_F(ExifTest, DateWithoutEXIFMissingOrMalformed) {
    // ExifDateTimeOf gives 0 when there is no EXIF or the file cannot be read, and -700000 when
    // EXIF is present but IFD0 has no valid date.
    EXPECT_EQ(ExifDateTimeOf(Write("plain.jpg", DrawnJpeg())), 0.0);
    EXPECT_EQ(ExifDateTimeOf(Write("text.jpg", "not a picture")), 0.0);
    EXPECT_EQ(
        ExifDateTimeOf(Write("no date.jpg", JpegWithExif(EncodeExif({{"Exif.Image.Make", "K"}})))),
        -700000.0);
    EXPECT_EQ(ExifDateTimeOf(Write(
                  "bad date.jpg",
                  JpegWithExif(EncodeExif({{"Exif.Image.DateTime", "2015:13:03 14:05:33"}})))),
              -700000.0);
    // The Exif sub-IFD's original date does not stand in for IFD0's.
    EXPECT_EQ(ExifDateTimeOf(Write("original only.jpg",
                                   JpegWithExif(EncodeExif(
                                       {{"Exif.Photo.DateTimeOriginal", "2015:03:03 14:05:33"}})))),
              -700000.0);

    // A file that cannot be read is "cannot judge", not "no EXIF".
    const std::string gone = QFile::encodeName(dir.filePath("gone.jpg")).toStdString();
    EXPECT_EQ(TryExifDateTimeOf(gone), std::nullopt);
    EXPECT_EQ(ExifDateTimeOf(gone), 0.0);
    // A directory cannot be read as a file either, so it also gives nullopt, while a readable file
    // without EXIF gives 0.
    EXPECT_EQ(TryExifDateTimeOf(QFile::encodeName(dir.path()).toStdString()), std::nullopt);
    EXPECT_EQ(TryExifDateTimeOf(Write("text.jpg", "x")), 0.0);
}

TEST_F(ExifTest, NameThatIsNotUtf8) {
    const QByteArray dirName = QFile::encodeName(dir.path());
    // Byte 0xE9 on its own is not valid UTF-8, so the file is created through fopen with the raw
    // bytes, and the reader must open exactly those bytes.
    const std::string path = dirName.toStdString() + "/caf\xE9.jpg";
    const QByteArray bytes =
        JpegWithExif(EncodeExif({{"Exif.Image.DateTime", "2015:03:03 00:00:00"}}));
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f);
    std::fclose(f);
    EXPECT_EQ(TryExifDateTimeOf(path), 42066.0);
    std::remove(path.c_str()); // QTemporaryDir cannot remove such a name
}

// ---------------------------------------------------------------------------------------------
// Damaged and hostile blocks

TEST_F(ExifTest, DamagedThumbnail) {
    // IFD0 with one tag, its next pointer to IFD1, whose thumbnail lies past the block.
    TRawTiff t;
    // The first directory follows the 8-byte header at offset 8: 2 count bytes, one 12-byte entry
    // and a 4-byte next pointer end at 26, which is where IFD1 starts.
    t.U16(1);
    t.Entry(0x0112, 3, 1, 1); // Orientation
    t.U32(26);                // next: IFD1
    t.U16(3);
    t.Entry(0x0112, 3, 1, 6);
    t.Entry(0x0201, 4, 1, 5000); // JPEGInterchangeFormat, far past the end
    t.Entry(0x0202, 4, 1, 100);  // JPEGInterchangeFormatLength
    t.U32(0);
    const auto rows = Rows(JpegWithExif(t.Bytes));
    EXPECT_EQ(LoadState(rows, "Main IFD"), "Yes") << Dump(rows);
    EXPECT_EQ(LoadState(rows, "Thumbnail IFD"), "No: bad image offset") << Dump(rows);
    EXPECT_EQ(Field(rows, "Thumbnail orientation"), "Rotate 90°");

    // The same thumbnail in bounds loads cleanly.
    t.Put32(26 + 2 + 12 + 8, 60);
    t.Put32(26 + 2 + 24 + 8, 4);
    EXPECT_EQ(LoadState(Rows(JpegWithExif(t.Bytes)), "Thumbnail IFD"), "Yes");
}

struct THostileCase {
    const char* what;
    TBlock block;
    const char* section;
    std::optional<const char*> loadState; ///< nullopt: the section is not listed
};

// Each case names the section to check and the load state expected for it; the other sections of
// the same block are not checked.
std::vector<THostileCase> HostileCases() {
    std::vector<THostileCase> cases;
    {
        TRawTiff t; // first directory far outside the block
        // Offset 4 of the TIFF header holds the offset of the first directory.
        t.Put32(4, 0x10000);
        cases.push_back({"IFD0 out of the block", t.Bytes, "Main IFD", "No: bad IFD offset"});
    }
    {
        TRawTiff t; // Exif pointer far outside
        t.U16(2);
        t.Entry(0x010F, 2, 2, 'K');
        t.Entry(0x8769, 4, 1, 0xFFFF0000);
        t.U32(0);
        cases.push_back(
            {"Exif IFD out of the block", t.Bytes, "Exif sub-IFD", "No: bad IFD offset"});
        cases.push_back({"...while IFD0 is fine", t.Bytes, "Main IFD", "Yes"});
    }
    {
        TRawTiff t; // IFD1 far outside
        t.U16(1);
        t.Entry(0x010F, 2, 2, 'K');
        t.U32(0x00FFFFFF);
        cases.push_back({"IFD1 out of the block", t.Bytes, "Thumbnail IFD", "No: bad IFD offset"});
    }
    {
        TRawTiff t; // the GPS directory starts on the last byte: no room for its count
        t.U16(1);
        // IFD0 again spans 8..26, so the GPS pointer aims at 26; the single byte pushed after it
        // leaves one byte there, where a 2-byte entry count is needed.
        t.Entry(0x8825, 4, 1, 26);
        t.U32(0);
        t.Bytes.push_back(0);
        cases.push_back({"GPS IFD count cut off", t.Bytes, "GPS sub-IFD", "No: bad IFD offset"});
    }
    {
        TRawTiff t; // a field type that does not exist
        t.U16(1);
        t.Entry(0x010F, 99, 2, 'K');
        t.U32(0);
        cases.push_back({"unknown type", t.Bytes, "Main IFD", "No: one or more bad tag headers"});
    }
    {
        TRawTiff t; // IFD0's next pointer to itself
        t.U16(1);
        t.Entry(0x010F, 2, 2, 'K');
        // 8 is IFD0's own offset, so following the next pointer would revisit IFD0; this is
        // reported on the thumbnail section.
        t.U32(8);
        cases.push_back({"IFD1 loops to IFD0", t.Bytes, "Thumbnail IFD", "No: bad IFD offset"});
    }
    {
        TRawTiff t; // the Exif pointer leads back to IFD0
        t.U16(1);
        t.Entry(0x8769, 4, 1, 8);
        t.U32(0);
        cases.push_back({"Exif IFD loops to IFD0", t.Bytes, "Exif sub-IFD", "No: bad IFD offset"});
    }
    {
        TRawTiff t; // a tag count of 2^32 - 1
        t.U16(2);
        // An ASCII value 0xFFFFFFFF bytes long cannot fit, and the offset arithmetic must not
        // wrap; the well-formed second entry does not save the directory.
        t.Entry(0x010F, 2, 0xFFFFFFFF, 8);
        t.Entry(0x0110, 2, 2, 'M');
        t.U32(0);
        cases.push_back(
            {"tag count 2^32-1", t.Bytes, "Main IFD", "No: one or more bad tag headers"});
    }
    {
        TRawTiff t; // 300 entries announced
        // 300 entries would need 3600 bytes of directory, while the block holds one entry.
        t.U16(300);
        t.Entry(0x010F, 2, 2, 'K');
        t.U32(0);
        cases.push_back({"entry count", t.Bytes, "Main IFD", "No: bad tag count"});
    }
    {
        TRawTiff t; // 20 entries announced, 2 present
        t.U16(20);
        t.Entry(0x010F, 2, 2, 'K');
        t.Entry(0x0110, 2, 2, 'M');
        cases.push_back({"entries past the end", t.Bytes, "Main IFD", "No: bad tag count"});
    }
    {
        TRawTiff t; // a value past the end of the block
        t.U16(1);
        // 100 bytes starting at offset 0x7FFFFFF0 lie far past the block.
        t.Entry(0x010F, 2, 100, 0x7FFFFFF0);
        t.U32(0);
        cases.push_back(
            {"value out of the block", t.Bytes, "Main IFD", "No: one or more bad tag headers"});
    }
    {
        TRawTiff t; // zero-denominator rationals everywhere
        t.U16(2);
        // After the two entries and the next pointer, offset 8 + 2 + 24 + 4 = 38 holds the
        // rational 72/0, which both resolution tags share; the directory still loads cleanly.
        t.Entry(0x011A, 5, 1, 38);
        t.Entry(0x011B, 5, 1, 38);
        t.U32(0);
        t.U32(72);
        t.U32(0);
        cases.push_back({"zero denominators", t.Bytes, "Main IFD", "Yes"});
    }
    {
        TBlock truncated = EncodeExif({{"Exif.Image.Make", "Keltra"},
                                       {"Exif.Image.Model", "A rather long model name"},
                                       {"Exif.Photo.ExposureTime", "1/250"},
                                       {"Exif.Photo.UserComment", "charset=Ascii hello there"}});
        // The block is cut in half at an arbitrary point; no section is named, so only Found and
        // the absence of a crash are checked.
        truncated.resize(truncated.size() / 2);
        cases.push_back({"truncated block", truncated, nullptr, std::nullopt});
    }
    return cases;
}

TEST_F(ExifTest, HostileBlocksAreReportedNotFatal) {
    for (const THostileCase& c : HostileCases()) {
        // Every block is tried both inside a JPEG and as a bare TIFF file, and Found must hold
        // even when its directories are broken.
        for (const QByteArray& file : {JpegWithExif(c.block), TiffWithExif(c.block)}) {
            const TExifData data = Read(file);
            EXPECT_TRUE(data.Found) << c.what;
            const auto rows = ContentInformationRows(data);
            if (!c.section)
                continue; // only that nothing falls over
            const auto state = LoadState(rows, QString::fromUtf8(c.section));
            if (c.loadState) {
                EXPECT_EQ(state, QString::fromUtf8(*c.loadState)) << c.what << "\n" << Dump(rows);
            } else {
                EXPECT_FALSE(state) << c.what << "\n" << Dump(rows);
            }
        }
    }
}

TEST_F(ExifTest, BrokenContainers) {
    const TBlock block = EncodeExif({{"Exif.Image.Make", "K"}});
    const QByteArray jpeg = JpegWithExif(block);
    const QByteArray psd = PsdWithExif(block);
    // Worked lengths: a JPEG segment length counts its own two bytes, so 1 is impossible and
    // 0xFFFF runs past the end; 8 covers only the length and the 6-byte Exif header, and 12 leaves
    // 4 bytes that are not a TIFF header. The 8BPS case puts a 32-bit length near 4 GB right after
    // 26 header bytes.
    const QByteArray cases[] = {
        QByteArray(),
        QByteArray("\xFF\xD8", 2),
        QByteArray("\xFF\xD8\xFF\xE1\x00\x01", 6), // segment length below 2
        QByteArray("\xFF\xD8\xFF\xE1\xFF\xFF"
                   "Exif\0\0II",
                   14), // payload past the end
        jpeg.left(30),
        psd.left(40),
        psd.left(psd.size() / 2),
        QByteArray("8BPS") + QByteArray(22, '\0') + QByteArray("\xFF\xFF\xFF\xF0", 4),
        QByteArray("II*\0", 4),
        QByteArray("MM\0*\0\0\0\x08", 8),
        QByteArray("\xFF\xD8\xFF\xE1\x00\x08"
                   "Exif\0\0",
                   12), // empty block
        QByteArray("\xFF\xD8\xFF\xE1\x00\x0C"
                   "Exif\0\0XX*\0",
                   16), // not TIFF inside
    };
    // These inputs carry no expectations; reading and listing them must simply finish.
    for (const QByteArray& c : cases)
        ContentInformationRows(Read(c));
    // Fill bytes before markers are allowed.
    QByteArray filled = jpeg;
    // Five 0xFF fill bytes follow the start-of-image bytes, ahead of the first marker.
    filled.insert(2, QByteArray(5, char(0xFF)));
    EXPECT_EQ(Field(Rows(filled), "Camera make"), "K");
    // A block whose contents are not TIFF is found but shows nothing.
    const TExifData notTiff = Read(cases[11]);
    EXPECT_TRUE(notTiff.Found);
    EXPECT_TRUE(ContentInformationRows(notTiff).empty());
    EXPECT_EQ(ExifDateTimeOf(notTiff), -700000.0);
}

TEST_F(ExifTest, LargeJunkFiles) {
    // 60 MB of noise named .jpg, then the same behind a JPEG, a TIFF and a PSD signature.
    QByteArray junk(60 << 20, '\0');
    // A fixed seed makes the noise the same on every run; the 60 MB size is a multiple of 4, so
    // the last 4-byte copy stays inside the buffer.
    std::mt19937 random(12);
    for (qsizetype i = 0; i < junk.size(); i += 4) {
        const uint32_t r = random();
        std::memcpy(junk.data() + i, &r, 4);
    }
    const std::pair<const char*, QByteArray> heads[] = {
        {"noise", QByteArray()},
        {"JPEG", QByteArray("\xFF\xD8\xFF\xE1", 4)},
        {"TIFF", QByteArray("II*\0\x10\0\0\0", 8)},
        {"PSD", QByteArray("8BPS\0\x01", 6)},
    };
    for (const auto& [what, head] : heads) {
        // Each signature overwrites the start of the same noise buffer, and the file is written
        // again under the same name.
        std::memcpy(junk.data(), head.constData(), size_t(head.size()));
        const std::string path = Write("junk.jpg", junk);
        TExifData data;
        // ReadExifFile reports whether the file could be read, so it is true here even though no
        // valid EXIF is expected.
        EXPECT_TRUE(ReadExifFile(path, data)) << what;
        ContentInformationRows(data);
    }
}

// Read by a decoder helper, a file gives exactly the rows and the date the reader gives in
// process; a file that crashes, hangs or answers nonsense costs only its metadata.
TEST_F(ExifTest, TheHelpersAnswerAsTheReaderDoes) {
    using namespace std::chrono_literals;
    TDecoderPoolOptions options;
    // A single helper is used, so every request, including the ones after a crash or hang, goes
    // through the same pool.
    options.Helpers = 1;
    options.IdlePriority = false;
    options.TestMarkers = true;
    options.CpuTimeLimit = 1s;
    TDecoderPool pool(options);
    ASSERT_TRUE(pool.Start(nullptr));
    // The make holds a UTF-8 encoded é, so non-ASCII text has to survive the trip back from the
    // helper unchanged.
    const TTags camera = {{"Exif.Image.Make", "Keltra \xc3\xa9"},
                          {"Exif.Image.DateTime", "2015:03:03 14:05:33"},
                          {"Exif.Photo.SubSecTime", "25"},
                          {"Exif.Photo.ExposureTime", "1/250"},
                          {"Exif.GPSInfo.GPSLatitude", "51/1 30/1 1234/100"}};
    const std::pair<const char*, QByteArray> files[] = {
        {"camera.jpg", JpegWithExif(EncodeExif(camera))},
        {"motorola.tif", TiffWithExif(EncodeExif({{"Exif.Image.Make", "M"}}, true))},
        {"layers.psd", PsdWithExif(EncodeExif({{"Exif.Image.DateTime", "junk"}}))},
        {"damaged.jpg", JpegWithExif(HostileCases().front().block)},
        {"none.png", QByteArray("\x89PNG\r\n\x1a\n")},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const std::string path = Write(QString::fromUtf8(name), bytes);
        TExifData data;
        ASSERT_TRUE(ReadExifFile(path, data));
        // The in-process answer is marked readable and carries the rows and the date computed
        // directly from data.
        const TExifAnswer here{true, ContentInformationRows(data), ExifDateTimeOf(data)};
        const TExifAnswer there = ReadExifInHelper(path, pool);
        EXPECT_EQ(there, here) << Dump(there.Rows) << "\nin process:\n" << Dump(here.Rows);
        // What the helper sends cannot be cut short unnoticed.
        const std::vector<uint8_t> packed = PackExifAnswer(here);
        TExifAnswer unpacked;
        // Every strict prefix of the packed answer, size 0 included, must be rejected; the full
        // length is not unpacked here.
        for (size_t size = 0; size < packed.size(); ++size)
            ASSERT_FALSE(UnpackExifAnswer(packed.data(), size, unpacked)) << size;
    }
    EXPECT_EQ(ReadExifInHelper(Write(QStringLiteral("none2.png"), "\x89PNG"), pool).Rows,
              NoExifRows());

    // A file that breaks the helper is expected to give the same answer as a readable file without
    // EXIF: the no-EXIF rows and date 0.
    const TExifAnswer noExif{true, NoExifRows(), 0};
    for (const char* marker : {"QVXTEST-CRASH", "QVXTEST-HANG", "QVXTEST-GARBAGE"}) {
        SCOPED_TRACE(marker);
        EXPECT_EQ(ReadExifInHelper(Write(QStringLiteral("hostile.jpg"), marker), pool), noExif);
    }
    // A missing file is the one case that comes back unreadable, unlike the hostile files above.
    EXPECT_FALSE(ReadExifInHelper("/nonexistent/gone.jpg", pool).Readable);
}

// The selection's EXIF criterion reads real files through the reader: a picture without EXIF
// loses against one with a date; a group whose dates are all malformed keeps everything.
TEST_F(ExifTest, SelectionByExifDateReadsTheFiles) {
    const std::string dated =
        Write(QStringLiteral("dated.jpg"),
              JpegWithExif(EncodeExif({{"Exif.Image.DateTime", "2015:03:03 14:05:33"}})));
    const std::string plain = Write(QStringLiteral("plain.png"), QByteArray("\x89PNG\r\n\x1a\n"));
    const std::string bad1 = Write(QStringLiteral("bad1.jpg"),
                                   JpegWithExif(EncodeExif({{"Exif.Image.DateTime", "junk"}})));
    const std::string bad2 =
        Write(QStringLiteral("bad2.jpg"), JpegWithExif(EncodeExif({{"Exif.Image.Make", "M"}})));
    // Group 0 pairs a file without EXIF (date value 0) with one dated day 42066; group 1 has only
    // values of -700000; group 2 holds a file that cannot be read.
    const std::vector<TSelectionGroup> groups = {
        {{plain, 1, 1, false}, {dated, 1, 1, false}},
        {{bad1, 1, 1, false}, {bad2, 1, 1, false}},
        {{dated, 1, 1, false}, {"/nonexistent/gone.jpg", 1, 1, false}},
    };
    // The only pick is group 0, member 0, the PNG; nothing is picked in the other two groups.
    EXPECT_EQ(SelectByCriteria(groups, sbcEXIFEarlier), (std::vector<TMemberRef>{{0, 0}}));
}

} // namespace
} // namespace qvx::test

/*
 * Turns decoded EXIF metadata into the caption and value rows shown as content information, plus
 * the number and long date texts those rows use. ContentInformationRows wraps a TRowBuilder around
 * the data and an output vector and calls Build. Build writes a General section and then one
 * section per directory in fixed order: IFD0, Exif, Interoperability, GPS and IFD1. Each section
 * method first calls Section, which sets the shared fListed flag, and adds its fields only when
 * that flag is set. Every field helper returns an empty string when its tag is missing or
 * unusable, and Add drops empty values, so only tags that yield text get a row.
 */
#include "picture/exif/exifrows.h"

#include <QDate>
#include <QStringList>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace qvx {

// ---------------------------------------------------------------------------------------------
// Number and date texts

QString FormatGeneral(double value, int precision, const QLocale& locale) {
    // NaN is the only value unequal to itself, so the remaining non-finite values are the two
    // signed infinities.
    if (!std::isfinite(value))
        return value != value ? QStringLiteral("NAN")
               : value > 0    ? QStringLiteral("INF")
                              : QStringLiteral("-INF");
    // Zero returns early; otherwise it would fall into the below-0.00001 branch and come out as
    // "0E0".
    if (value == 0)
        return QStringLiteral("0");
    // Keeps precision - 1 a non-negative digit count for "%.*e", and stops at 17, the most
    // significant digits a double distinguishes.
    precision = std::clamp(precision, 1, 17);
    // Digits and decimal exponent, rounded to precision significant digits.
    char buffer[64];
    // For example, 1234.5678 at precision 6 prints "1.23457e+03", from which digits becomes
    // "123457" and exponent becomes 3.
    std::snprintf(buffer, sizeof buffer, "%.*e", precision - 1, std::fabs(value));
    std::string digits;
    const char* p = buffer;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9')
            digits += *p;
    const int exponent = *p == 'e' ? std::atoi(p + 1) : 0;
    // Trailing zeros go, but one digit always stays. For example, 2.5 at precision 15 gives
    // "250000000000000", which is cut to "25".
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    const QString point = locale.decimalPoint();
    QString text = value < 0 ? QStringLiteral("-") : QString();
    // Exponent form is used for magnitudes below 0.00001, or when the whole part needs more digits
    // than precision allows. For example, 1e20 at precision 15 has exponent 20, and 21 > 15 gives
    // "1E20"; 0.000001 gives "1E-6".
    if (std::fabs(value) < 0.00001 || exponent + 1 > precision) {
        text += QLatin1Char(digits[0]);
        if (digits.size() > 1)
            text += point + QString::fromLatin1(digits.data() + 1, qsizetype(digits.size() - 1));
        return text + QLatin1Char('E') + QString::number(exponent);
    }
    // A pure fraction gets -exponent - 1 zeros after the point. For example, 0.0125 has digits
    // "125" and exponent -2, which gives "0.0125".
    if (exponent < 0) {
        text += QLatin1Char('0') + point + QString(-exponent - 1, QLatin1Char('0'));
        return text + QString::fromLatin1(digits.data(), qsizetype(digits.size()));
    }
    // whole is the number of digits before the point. When the digits run out first, zeros pad the
    // rest; for example, 1500 has digits "15" and whole 4, which gives "1500".
    const size_t whole = size_t(exponent) + 1;
    if (digits.size() <= whole) {
        text += QString::fromLatin1(digits.data(), qsizetype(digits.size()));
        return text + QString(qsizetype(whole - digits.size()), QLatin1Char('0'));
    }
    // Otherwise the point splits the digits. For example, 12.5 has digits "125" and whole 2, which
    // gives "12" + point + "5".
    text += QString::fromLatin1(digits.data(), qsizetype(whole)) + point;
    return text + QString::fromLatin1(digits.data() + whole, qsizetype(digits.size() - whole));
}

namespace {

// The long time format names the time zone in most locales; EXIF times carry none.
QString TimeFormatWithoutZone(const QLocale& locale) {
    // Only unquoted 't' letters are dropped. Quote characters are kept, because the format is
    // still handed to QLocale::toString.
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        out += c;
    }
    // Removing the zone can leave blanks at the ends or doubled in the middle; they are collapsed
    // to single blanks here.
    out = out.trimmed();
    while (out.contains(QStringLiteral("  ")))
        out.replace(QStringLiteral("  "), QStringLiteral(" "));
    return out;
}

} // namespace

// value counts days from 30 December 1899, and its fraction is the time of day; the text is the
// locale's long date, then " at ", then the long time without a zone.
QString LongDateTimeText(double value, const QLocale& locale) {
    // Computed once; adding the whole days to this Julian day gives the date.
    static const qint64 DayZero = QDate(1899, 12, 30).toJulianDay();
    const double days = std::floor(value);
    // Non-finite values, and values more than four million days from the zero date, give an empty
    // text and so no row.
    if (!std::isfinite(value) || std::fabs(days) > 4e6)
        return QString();
    // The fraction is rounded to milliseconds; for example, 0.5 gives 43200000, which is 12:00:00.
    // The clamp handles a fraction just below 1 that rounds to 86400000, a value
    // QTime::fromMSecsSinceStartOfDay does not accept.
    qint64 ms = qint64(std::llround((value - days) * 86400000.0));
    ms = std::clamp<qint64>(ms, 0, 86399999);
    const QDate date = QDate::fromJulianDay(DayZero + qint64(days));
    const QTime time = QTime::fromMSecsSinceStartOfDay(int(ms));
    return locale.toString(date, QLocale::LongFormat) + QStringLiteral(" at ") +
           locale.toString(time, TimeFormatWithoutZone(locale));
}

// ---------------------------------------------------------------------------------------------
// Rows

namespace {

using S = TExifSection;

// One code value and its display text.
struct TEntry {
    int64_t Value;
    const char* Text; ///< nullptr: no row for this value
};

/// A table of texts; values not in it give "<Unrecognised (n)>" unless others is set.
struct TTable {
    std::initializer_list<TEntry> Entries;
    // When set, values missing from Entries give no row instead of the unrecognised text.
    bool OthersHaveNoRow = false;
};

// Value 0 has a nullptr text, so it gives no row instead of an unrecognised one.
const TTable Orientation{{{0, nullptr},
                          {1, "Normal"},
                          {2, "Mirror horizontal"},
                          {3, "Rotate 180°"},
                          {4, "Mirror vertical"},
                          {5, "Mirrow horizontal and rotate 270°"},
                          {6, "Rotate 90°"},
                          {7, "Mirror hotizontal and rotate 90°"},
                          {8, "Rotate 270°"}}};
const TTable ExposureProgramme{{{0, "Undefined"},
                                {1, "Manual"},
                                {2, "Normal"},
                                {3, "Aperture priority"},
                                {4, "Shutter priority"},
                                {5, "Creative"},
                                {6, "Action"},
                                {7, "Portrait"},
                                {8, "Landscape"}}};
const TTable FileSource{
    {{0, nullptr}, {1, "Film scanner"}, {2, "Reflection print scanner"}, {3, "Digital camera"}}};
// This table receives bits 3-4 of the Flash tag. Value 0 is not listed, and OthersHaveNoRow keeps
// it out of the rows.
const TTable FlashMode{{{1, "Compulsory fire"}, {2, "Compulsory suppression"}, {3, "Auto"}}, true};
// This table receives bits 1-2 of the Flash tag; value 1 is not listed, so it shows as
// "<Unrecognised (1)>".
const TTable StrobeLight{{{0, "No detection function"}, {2, "Undetected"}, {3, "Detected"}}};
const TTable GainControl{{{0, "None"},
                          {1, "Low gain up"},
                          {2, "High gain up"},
                          {3, "Low gain down"},
                          {4, "High gain down"}}};
const TTable LightSource{{{0, "Unknown"},
                          {1, "Daylight"},
                          {2, "Fluorescent"},
                          {3, "Tungsten"},
                          {4, "Flash"},
                          {9, "Fine weather"},
                          {10, "Cloudy weather"},
                          {11, "Shade"},
                          {12, "Daylight fluorescent"},
                          {13, "DayWhite fluorescent"},
                          {14, "Cool white fluorescent"},
                          {15, "White fluorescent"},
                          {17, "Standard light A"},
                          {18, "Standard light B"},
                          {19, "Standard light C"},
                          {20, "D55"},
                          {21, "D65"},
                          {22, "D75"},
                          {23, "D50"},
                          {24, "ISO studio tungsten"},
                          {255, "Other"}}};
const TTable MeteringMode{{{0, "Unknown"},
                           {1, "Average"},
                           {2, "Centre weighted average"},
                           {3, "Spot"},
                           {4, "Multiple spot"},
                           {5, "Pattern"},
                           {6, "Partial"}}};
const TTable Rendering{{{0, "Normal"}, {1, "Custom"}}};
const TTable SceneCapture{{{0, "Standard"}, {1, "Landscape"}, {2, "Portrait"}, {3, "NightScene"}}};
const TTable SceneType{{{0, nullptr}, {1, "Directly photographed"}}};
const TTable SensingMethod{{{1, "Monochrome"},
                            {2, "One chip"},
                            {3, "Two chip"},
                            {4, "ThreeChip"},
                            {5, "Colour sequential"},
                            {7, "Trilinear"},
                            {8, "Colour sequential linear"}}};
const TTable SubjectDistanceRange{{{0, "Unknown"}, {1, "Macro"}, {2, "Close"}, {3, "Distant"}}};
const TTable WhiteBalance{{{0, "Auto"}, {1, "Manual"}}};
// The text is appended after "metres " in the GPS altitude row.
const TTable AltitudeReference{{{0, "above sea level"}, {1, "below sea level"}}};
const TTable GpsDifferential{{{0, "Without correction"}, {1, "Correction applied"}}};

QString Unrecognised(int64_t value) {
    return QStringLiteral("<Unrecognised (%1)>").arg(value);
}

// The first entry with an equal value wins. A missing value or a nullptr text gives an empty
// string, and so no row. For example, Orientation 9 gives "<Unrecognised (9)>".
QString EnumText(std::optional<int64_t> value, const TTable& table) {
    if (!value)
        return QString();
    for (const TEntry& e : table.Entries)
        if (e.Value == *value)
            return e.Text ? QString::fromUtf8(e.Text) : QString();
    return table.OthersHaveNoRow ? QString() : Unrecognised(*value);
}

// Reads whole byte pairs starting at from in the given order, and stops at a zero code unit or
// when fewer than two bytes remain; an odd last byte is ignored. Surrogate halves are appended one
// by one and so still form pairs inside the QString.
QString FromUtf16(const std::vector<uint8_t>& bytes, size_t from, TExifByteOrder order) {
    QString text;
    for (size_t i = from; i + 1 < bytes.size(); i += 2) {
        const char16_t c = order == TExifByteOrder::Intel ? char16_t(bytes[i] | bytes[i + 1] << 8)
                                                          : char16_t(bytes[i] << 8 | bytes[i + 1]);
        if (c == 0)
            break;
        text += QChar(c);
    }
    return text;
}

// Holds references to the data and to the output vector, so both must outlive the builder. fPoint
// is initialised from fLocale, which only works because fLocale is declared before it.
class TRowBuilder {
public:
    TRowBuilder(const TExifData& data, std::vector<TExifRow>& rows)
        : d(data), fRows(rows), fPoint(fLocale.decimalPoint()) {}

    void Build();

private:
    const TExifValue* Tag(S s, uint16_t tag) const { return d.Find(s, tag); }

    // Captions are indented by three blanks under their section row; an empty value adds nothing.
    void Add(const char* caption, const QString& value) {
        if (!value.isEmpty())
            fRows.push_back(
                {TExifRowKind::Field, QStringLiteral("   ") + QString::fromUtf8(caption), value});
    }

    /// First element as a number: integer types, or the first byte of an undefined one.
    std::optional<int64_t> Number(S s, uint16_t tag) const {
        // Undefined-type tags such as FileSource and SceneType hold their code in the first byte;
        // an empty value gives nullopt.
        const TExifValue* v = Tag(s, tag);
        if (!v)
            return std::nullopt;
        if (v->Type == etUndefined)
            return v->Data.empty() ? std::nullopt : std::optional<int64_t>(v->Data[0]);
        return v->Integer(0);
    }
    /// A word-sized tag: 65535 stands for "not set".
    std::optional<int64_t> Word(S s, uint16_t tag) const {
        // A missing tag stays nullopt; only a stored 65535 is turned into nullopt.
        const auto v = Number(s, tag);
        return v == 65535 ? std::nullopt : v;
    }

    QString Text(S s, uint16_t tag) const {
        const TExifValue* v = Tag(s, tag);
        return v ? QString::fromUtf8(v->Text()) : QString();
    }
    QString Integer(S s, uint16_t tag) const {
        const auto v = Number(s, tag);
        // Zero also counts as not set and gives no row.
        return v && *v != 0 ? QString::number(*v) : QString();
    }
    std::optional<double> RationalValue(S s, uint16_t tag, size_t index = 0) const {
        const TExifValue* v = Tag(s, tag);
        const auto r = v ? v->Rational(index) : std::nullopt;
        // A zero denominator gives nullopt, so there is no division by zero and no row.
        if (!r || r->Denominator == 0)
            return std::nullopt;
        return double(r->Numerator) / double(r->Denominator);
    }
    /// "%g %s": with no suffix the text ends in a blank.
    QString Unsigned(S s, uint16_t tag, const QString& suffix = QString()) const {
        const auto v = RationalValue(s, tag);
        // For example, ExposureTime 1/250 with suffix "seconds" gives "0.004 seconds".
        return v ? General(*v) + QLatin1Char(' ') + suffix : QString();
    }
    QString Signed(S s, uint16_t tag) const {
        const auto v = RationalValue(s, tag);
        return v ? General(*v) : QString();
    }
    QString General(double v, int precision = 15) const {
        return FormatGeneral(v, precision, fLocale);
    }
    QString DateTime(S s, uint16_t tag, S subS, uint16_t subTag) const {
        const TExifValue* v = Tag(s, tag);
        if (!v)
            return QString();
        const TExifValue* sub = Tag(subS, subTag);
        // The sub-second text may come from another directory; without it the date has no
        // fraction. A result of exactly 0 also gives no row.
        const auto value = ExifDateTimeValue(v->Text(), sub ? sub->Text() : std::string());
        return value && *value != 0 ? LongDateTimeText(*value, fLocale) : QString();
    }
    QString Resolution(S s, uint16_t xTag, uint16_t yTag, uint16_t unitTag) const {
        const auto x = RationalValue(s, xTag), y = RationalValue(s, yTag);
        if (!x || !y)
            return QString();
        const auto unit = Word(s, unitTag);
        // Any unit other than 2 or 3, or a missing unit, leaves measure empty and the text ends in
        // a blank. For example, 72/1, 72/1 with unit 2 gives "72 x 72 inches".
        const QString measure = unit == 2   ? QStringLiteral("inches")
                                : unit == 3 ? QStringLiteral("centimetres")
                                            : QString();
        return General(*x) + QStringLiteral(" x ") + General(*y) + QLatin1Char(' ') + measure;
    }
    /// "0221" reads 2.21; the GPS version's numbers 2, 2, 0, 0 read 2.20.
    QString Version(S s, uint16_t tag) const {
        const TExifValue* v = Tag(s, tag);
        if (!v || v->Data.size() < 4)
            return QString();
        const auto& b = v->Data;
        // For a BYTE value, element 3 is not read.
        if (v->Type == etByte)
            return QString::number(b[0]) + fPoint + QString::number(b[1]) + QString::number(b[2]);
        // For text-like values, one leading zero is removed from the first two characters, so
        // "0221" gives "2" + point + "21".
        QString major = QString::fromLatin1(reinterpret_cast<const char*>(b.data()), 2);
        if (major.startsWith(QLatin1Char('0')))
            major.remove(0, 1);
        return major + fPoint + QChar(char16_t(b[2])) + QChar(char16_t(b[3]));
    }
    /// First character of a reference text, upper case; 0 when missing or empty.
    char Reference(S s, uint16_t tag) const {
        const TExifValue* v = Tag(s, tag);
        if (!v || v->Data.empty())
            return 0;
        const char c = char(v->Data[0]);
        // Only ASCII lower-case letters are folded.
        return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    }
    QString Coordinate(uint16_t tag, uint16_t refTag) const {
        const auto deg = RationalValue(S::Gps, tag, 0), min = RationalValue(S::Gps, tag, 1),
                   sec = RationalValue(S::Gps, tag, 2);
        if (!deg || !min || !sec)
            return QString();
        const TExifValue* ref = Tag(S::Gps, refTag);
        // The letter is compared as stored, with no case folding; any other letter leaves
        // direction empty.
        const char r = ref && !ref->Data.empty() ? char(ref->Data[0]) : 0;
        const QString direction = r == 'N'   ? QStringLiteral("north")
                                  : r == 'S' ? QStringLiteral("south")
                                  : r == 'E' ? QStringLiteral("east")
                                  : r == 'W' ? QStringLiteral("west")
                                             : QString();
        // For example, 51/1, 30/1, 2640/100 with 'N' gives "51°, 30 minutes and 26.4 seconds
        // north".
        return General(*deg) + QStringLiteral("°, ") + General(*min) +
               QStringLiteral(" minutes and ") + General(*sec) + QStringLiteral(" seconds ") +
               direction;
    }
    /// A suffix chosen by the first letter of a reference tag; missing means the default.
    QString Suffixed(uint16_t tag, uint16_t refTag,
                     std::initializer_list<std::pair<char, const char*>> suffixes,
                     const char* byDefault) const {
        // A missing reference (r == 0) takes byDefault. A letter not listed leaves suffix empty,
        // so the text ends in a blank. For example, speed 50 with 'K' gives "50 km/h".
        const char r = Reference(S::Gps, refTag);
        QString suffix = r == 0 ? QString::fromUtf8(byDefault) : QString();
        for (const auto& [letter, text] : suffixes)
            if (r == letter)
                suffix = QString::fromUtf8(text);
        return Unsigned(S::Gps, tag, suffix);
    }

    QString WindowsText(uint16_t tag) const {
        const TExifValue* v = Tag(S::Main, tag);
        // These IFD0 tags are always decoded as Intel-order UTF-16, whatever the file's byte
        // order.
        return v ? FromUtf16(v->Data, 0, TExifByteOrder::Intel) : QString();
    }
    QString UserComment() const {
        const TExifValue* v = Tag(S::Exif, 37510);
        // The first 8 bytes name the character code, so a shorter value gives no row.
        if (!v || v->Data.size() < 8)
            return QString();
        const char* marker = reinterpret_cast<const char*>(v->Data.data());
        QString text;
        // An ASCII code is read up to the first NUL and decoded as UTF-8. UNICODE is read as
        // UTF-16 in the value's own byte order. Any other code leaves text empty.
        if (std::memcmp(marker, "ASCII\0\0\0", 8) == 0) {
            const char* begin = marker + 8;
            const char* end = std::find(begin, marker + v->Data.size(), '\0');
            text = QString::fromUtf8(begin, end - begin);
        } else if (std::memcmp(marker, "UNICODE\0", 8) == 0) {
            text = FromUtf16(v->Data, 8, v->Order);
        }
        // Trailing blanks and control characters (code 0x20 or below) are cut, so a comment made
        // only of padding gives no row.
        qsizetype end = text.size();
        while (end > 0 && text[end - 1].unicode() <= 0x20)
            --end;
        return text.left(end);
    }
    QString GpsDateTime() const {
        const TExifValue* date = Tag(S::Gps, 29);
        const auto h = RationalValue(S::Gps, 7, 0), m = RationalValue(S::Gps, 7, 1),
                   sec = RationalValue(S::Gps, 7, 2);
        if (!date || !h || !m || !sec)
            return QString();
        std::string text = date->Text();
        // The date text must be exactly 10 characters, "YYYY:MM:DD", and the time parts must lie
        // in range. int() later drops any fraction of a second.
        if (text.size() != 10 || *h < 0 || *h >= 24 || *m < 0 || *m >= 60 || *sec < 0 || *sec >= 60)
            return QString();
        char time[16];
        std::snprintf(time, sizeof time, " %02d:%02d:%02d", int(*h), int(*m), int(*sec));
        // Appending " HH:MM:SS" makes the 19-character layout ExifDateTimeValue requires. For
        // example, hours 14, minutes 3 and seconds 7.5 give " 14:03:07".
        const auto value = ExifDateTimeValue(text + time, std::string());
        return value && *value != 0 ? LongDateTimeText(*value, fLocale) : QString();
    }
    QString FocalLength35() const {
        // A non-zero FocalLengthIn35mmFilm value is used as it is, without any derivation.
        if (const auto tag = Word(S::Exif, 41989); tag && *tag != 0)
            return QString::number(*tag);
        // Derived from the sensor width: the larger image side over the focal-plane resolution.
        const auto focal = RationalValue(S::Exif, 37386);
        const auto width = Number(S::Exif, 40962), height = Number(S::Exif, 40963);
        const auto xres = RationalValue(S::Exif, 41486);
        // A missing unit counts as 2, inches; any unit other than 2 or 3 gives no row.
        const auto unit = Word(S::Exif, 41488).value_or(2);
        const double mm = unit == 2 ? 25.4 : unit == 3 ? 10.0 : 0.0;
        if (!focal || !width || !height || !xres || *xres <= 0 || mm == 0)
            return QString();
        // For example, a 4000-pixel larger side at 5000 pixels per inch gives 4000 × 25.4 / 5000 =
        // 20.32 mm.
        const double sensor = double(std::max(*width, *height)) * mm / *xres;
        if (!(sensor > 0))
            return QString();
        // 36 mm is the 35 mm film width, and adding 0.5 rounds on truncation. For example, a 10 mm
        // focal length gives 10 / 20.32 × 36 + 0.5 = 18.2, which shows as 18.
        const double f35 = *focal / sensor * 36.0 + 0.5;
        // Rejects NaN, and values that would not fit a positive 32-bit integer.
        if (!(f35 >= 1 && f35 < 2147483647.0))
            return QString();
        return QString::number(int64_t(f35));
    }

    // fListed is read by the calling section method right after this call. A listed section gets a
    // header row and then a LoadState row. For example, only BadTagCount gives "No: bad tag
    // count", because mid(1) drops the leading comma.
    void Section(S section, const char* name) {
        const TExifSectionState& state = d.State(section);
        fListed = state.TagCount > 0 || state.HasProblems();
        if (!fListed)
            return;
        fRows.push_back({TExifRowKind::Section, QString::fromUtf8(name), QString()});
        QString problems;
        if (state.BadOffset)
            problems += QStringLiteral(", bad IFD offset");
        if (state.BadTagCount)
            problems += QStringLiteral(", bad tag count");
        if (state.BadTagHeader)
            problems += QStringLiteral(", one or more bad tag headers");
        if (section == S::Thumbnail && state.BadImageOffset)
            problems += QStringLiteral(", bad image offset");
        fRows.push_back(
            {TExifRowKind::LoadState, QStringLiteral("   Loaded cleanly"),
             problems.isEmpty() ? QStringLiteral("Yes") : QStringLiteral("No:") + problems.mid(1)});
    }

    void MainIfd();
    void ExifIfd();
    void InteropIfd();
    void GpsIfd();
    void ThumbnailIfd();

    const TExifData& d;
    std::vector<TExifRow>& fRows;
    const QLocale fLocale;
    const QString fPoint;
    bool fListed = false;
};

void TRowBuilder::Build() {
    // Without an EXIF block the output is a single NoMetadata row. A block that failed to decode
    // gives no rows at all.
    if (!d.Found) {
        fRows.push_back({TExifRowKind::NoMetadata, QStringLiteral("No Exif metadata found"), {}});
        return;
    }
    if (d.Failed)
        return;
    // The General section has no LoadState row.
    fRows.push_back({TExifRowKind::Section, QStringLiteral("General"), QString()});
    Add("Byte order", d.ByteOrder == TExifByteOrder::Intel
                          ? QStringLiteral("Intel (small endian)")
                          : QStringLiteral("Motorola (big endian)"));
    MainIfd();
    ExifIfd();
    InteropIfd();
    GpsIfd();
    ThumbnailIfd();
}

void TRowBuilder::MainIfd() {
    Section(S::Main, "Main IFD");
    if (!fListed)
        return;
    Add("Camera make", Text(S::Main, 271));
    Add("Camera model", Text(S::Main, 272));
    Add("Software", Text(S::Main, 305));
    Add("Date/time", DateTime(S::Main, 306, S::Exif, 37520));
    Add("Image description", Text(S::Main, 270));
    Add("Copyright", Text(S::Main, 33432));
    Add("Orientation", EnumText(Word(S::Main, 274), Orientation));
    Add("Resolution", Resolution(S::Main, 282, 283, 296));
    // Prefers the UTF-16 tag 40093 and falls back to the IFD0 text tag 315 when that is empty.
    QString author = WindowsText(40093);
    Add("Author", author.isEmpty() ? Text(S::Main, 315) : author);
    QString comments = WindowsText(40092);
    // Prefers the UTF-16 tag 40092 and falls back to the Exif sub-IFD's user comment.
    Add("Comments", comments.isEmpty() ? UserComment() : comments);
    Add("Keywords", WindowsText(40094));
    Add("Subject", WindowsText(40095));
    Add("Title", WindowsText(40091));
}

void TRowBuilder::ExifIfd() {
    Section(S::Exif, "Exif sub-IFD");
    if (!fListed)
        return;
    Add("Exif version", Version(S::Exif, 36864));
    Add("Aperture value", Unsigned(S::Exif, 37378));
    Add("Brightness value", Signed(S::Exif, 37379));
    // Read with Number, not Word, because 65535 means Uncalibrated here; any value other than 1 or
    // 65535 gives no row.
    const auto colourSpace = Number(S::Exif, 40961);
    Add("Colour space", colourSpace == 1       ? QStringLiteral("RGB")
                        : colourSpace == 65535 ? QStringLiteral("Uncalibrated")
                                               : QString());
    Add("Compressed bits per pixel", Unsigned(S::Exif, 37122));
    Add("Date/time original", DateTime(S::Exif, 36867, S::Exif, 37521));
    Add("Date/time digitised", DateTime(S::Exif, 36868, S::Exif, 37522));
    Add("Digital zoom ratio", Unsigned(S::Exif, 41988));
    Add("Exif image width", Integer(S::Exif, 40962));
    Add("Exif image height", Integer(S::Exif, 40963));
    Add("Exposure programme", EnumText(Word(S::Exif, 34850), ExposureProgramme));
    Add("Exposure time", Unsigned(S::Exif, 33434, QStringLiteral("seconds")));
    Add("Exposure index", Unsigned(S::Exif, 41493));
    Add("Exposure bias value", Signed(S::Exif, 37380));
    Add("File source", EnumText(Number(S::Exif, 41728), FileSource));
    // Bit 0 means fired, bits 1-2 are the strobe return, bits 3-4 the mode, bit 5 set means no
    // flash, and bit 6 is red-eye reduction. For example, 25 gives fired Yes, mode 3 (Auto),
    // strobe 0 and present Yes.
    if (const auto flash = Word(S::Exif, 37385)) {
        const auto yesNo = [](bool b) { return b ? QStringLiteral("Yes") : QStringLiteral("No"); };
        Add("Flash present", yesNo((*flash & 0x20) == 0));
        Add("Flash mode", EnumText((*flash >> 3) & 3, FlashMode));
        Add("Flash fired", yesNo(*flash & 1));
        Add("Flash red eye reduction", yesNo(*flash & 0x40));
        Add("Flash strobe energy", Unsigned(S::Exif, 41483));
        Add("Flash strobe light", EnumText((*flash >> 1) & 3, StrobeLight));
    }
    Add("F number", Unsigned(S::Exif, 33437));
    Add("Focal length", Unsigned(S::Exif, 37386));
    Add("Focal length in 35mm film", FocalLength35());
    Add("Focal plane resolution", Resolution(S::Exif, 41486, 41487, 41488));
    Add("Gain control", EnumText(Word(S::Exif, 41991), GainControl));
    Add("Image unique ID", Text(S::Exif, 42016));
    if (const TExifValue* iso = Tag(S::Exif, 34855)) {
        QStringList values;
        // Elements are collected until Integer returns nullopt, at the end or on a non-integer
        // type. A lone 65535 means not set; an empty list joins to an empty text that Add drops.
        for (size_t i = 0; const auto v = iso->Integer(i); ++i)
            values.append(QString::number(*v));
        if (values != QStringList{QStringLiteral("65535")})
            Add("ISO speed rating(s)", values.join(QLatin1Char(',')));
    }
    Add("Light source", EnumText(Word(S::Exif, 37384), LightSource));
    Add("MakerNote data offset", Integer(S::Exif, 59933));
    Add("Max aperture value", Unsigned(S::Exif, 37381));
    Add("Metering mode", EnumText(Word(S::Exif, 37383), MeteringMode));
    Add("Related sound file", Text(S::Exif, 40964));
    Add("Rendering", EnumText(Word(S::Exif, 41985), Rendering));
    Add("Scene capture type", EnumText(Word(S::Exif, 41990), SceneCapture));
    Add("Scene type", EnumText(Number(S::Exif, 41729), SceneType));
    Add("Sensing method", EnumText(Word(S::Exif, 41495), SensingMethod));
    // The APEX value gives 1000 / 2^v milliseconds. For example, v = 8 gives 3.90625, shown at 4
    // significant digits as "3.906 milliseconds".
    if (const auto v = RationalValue(S::Exif, 37377)) {
        const double ms = 1000.0 / std::pow(2.0, *v);
        // pow can overflow to infinity or underflow to zero for extreme values; both are skipped.
        if (ms != 0 && std::isfinite(ms))
            Add("Shutter speed", General(ms, 4) + QStringLiteral(" milliseconds"));
    }
    Add("Subject distance", Unsigned(S::Exif, 37382));
    Add("Spectral sensitivity", Text(S::Exif, 34852));
    Add("Subject distance", Unsigned(S::Exif, 37382));
    Add("Subject distance range", EnumText(Word(S::Exif, 41996), SubjectDistanceRange));
    if (const TExifValue* location = Tag(S::Exif, 41492)) {
        // Only the first two elements are used, as (x, y); a value with fewer elements gives no
        // row.
        const auto x = location->Integer(0), y = location->Integer(1);
        if (x && y)
            Add("Subject location", QStringLiteral("(%1, %2)").arg(*x).arg(*y));
    }
    Add("White balance mode", EnumText(Word(S::Exif, 41987), WhiteBalance));
}

void TRowBuilder::InteropIfd() {
    Section(S::Interop, "Interoperability sub-IFD");
    if (!fListed)
        return;
    Add("Interoperability type", Text(S::Interop, 1));
    Add("Interoperability version", Version(S::Interop, 2));
}

void TRowBuilder::GpsIfd() {
    Section(S::Gps, "GPS sub-IFD");
    if (!fListed)
        return;
    Add("GPS version", Version(S::Gps, 0));
    Add("GPS date/time (UTC)", GpsDateTime());
    Add("GPS latitude", Coordinate(2, 1));
    Add("GPS longitude", Coordinate(4, 3));
    // The reference is read as a number. For example, 1234/10 with reference 0 gives "123.4 metres
    // above sea level"; without a reference the text ends in "metres ".
    const auto reference = Number(S::Gps, 5);
    Add("GPS altitude",
        Unsigned(S::Gps, 6, QStringLiteral("metres ") + EnumText(reference, AltitudeReference)));
    Add("GPS satellites", Text(S::Gps, 8));
    // Any letter other than A or V, or a missing tag, gives no row.
    const char status = Reference(S::Gps, 9);
    Add("GPS status", status == 'A'   ? QStringLiteral("Measurement active/in progress")
                      : status == 'V' ? QStringLiteral("Measurement void/in interop")
                                      : QString());
    const char mode = Reference(S::Gps, 10);
    Add("GPS measure mode", mode == '2'   ? QStringLiteral("2D")
                            : mode == '3' ? QStringLiteral("3D")
                                          : QString());
    Add("GPS DOP", Unsigned(S::Gps, 11));
    Add("GPS speed", Suffixed(13, 12, {{'M', "mph"}, {'N', "knots"}, {'K', "km/h"}}, "km/h"));
    Add("GPS track",
        Suffixed(15, 14, {{'M', "magnetic north"}, {'T', "true north"}}, "true north"));
    Add("GPS image direction",
        Suffixed(17, 16, {{'M', "magnetic north"}, {'T', "true north"}}, "true north"));
    Add("GPS map datum", Text(S::Gps, 18));
    Add("GPS destination latitude", Coordinate(20, 19));
    Add("GPS destination longitude", Coordinate(22, 21));
    Add("GPS destination bearing",
        Suffixed(24, 23, {{'M', "magnetic north"}, {'T', "true north"}}, "true north"));
    Add("GPS destination distance",
        Suffixed(26, 25, {{'M', "miles"}, {'N', "knots"}, {'K', "kilometres"}}, "kilometres"));
    Add("GPS differential", EnumText(Word(S::Gps, 30), GpsDifferential));
}

void TRowBuilder::ThumbnailIfd() {
    Section(S::Thumbnail, "Thumbnail IFD");
    if (!fListed)
        return;
    Add("Thumbnail orientation", EnumText(Word(S::Thumbnail, 274), Orientation));
    Add("Thumbnail resolution", Resolution(S::Thumbnail, 282, 283, 296));
}

} // namespace

// Returns the rows in display order; no exception leaves this function.
std::vector<TExifRow> ContentInformationRows(const TExifData& data) {
    std::vector<TExifRow> rows;
    try {
        TRowBuilder(data, rows).Build();
    } catch (...) {
        // Out of memory: the rows so far stay.
    }
    return rows;
}

} // namespace qvx

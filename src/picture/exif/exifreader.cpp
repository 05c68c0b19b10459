/*
 * Locates the EXIF block inside a JPEG, TIFF or Photoshop file or memory buffer, decodes it with
 * Exiv2 and turns the result into TExifData. A TSource gives bounded reads by offset; ContainerOf
 * picks the container from the first bytes, and FindExifBlock hands the source to the matching
 * block finder. Decode checks the TIFF header itself, then runs Exiv2 under ExifLock while its log
 * messages are captured. TakeOver copies each datum as raw bytes into a TExifValue and turns the
 * messages into per-section problems. ExifDateTimeValue and ExifDateTimeOf turn the stored date
 * text into a day count.
 */
#include "picture/exif/exifreader.h"

#include <QDate>

#include <exiv2/error.hpp>
#include <exiv2/exif.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace qvx {

// ---------------------------------------------------------------------------------------------
// Values

namespace {

// Assembles width bytes into one number. Intel order takes the last byte first, so the bytes 01 02
// give 0x0201 in Intel order and 0x0102 in Motorola order. Every call here passes a width of at
// most 8.
uint64_t Unsigned(const uint8_t* p, size_t width, TExifByteOrder order) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) {
        const size_t at = order == TExifByteOrder::Intel ? width - 1 - i : i;
        v = (v << 8) | p[at];
    }
    return v;
}

// Bytes per element of an EXIF type. An unknown type counts as one byte, so its data still divides
// into elements.
size_t ElementSize(uint16_t type) {
    switch (type) {
    case etByte:
    case etAscii:
    case etSByte:
    case etUndefined:
        return 1;
    case etShort:
    case etSShort:
        return 2;
    case etLong:
    case etSLong:
    case etFloat:
        return 4;
    case etRational:
    case etSRational:
    case etDouble:
        return 8;
    default:
        return 1;
    }
}

} // namespace

// index counts elements, not bytes: a short value of six bytes has indices 0 to 2, and index 3
// gives nullopt. Signed types reinterpret the assembled bits, so an SShort of 0xFFFF gives -1.
// Rational, float and other types give nullopt.
std::optional<int64_t> TExifValue::Integer(size_t index) const {
    const size_t width = ElementSize(Type);
    if (index >= Data.size() / width)
        return std::nullopt;
    const uint8_t* p = Data.data() + index * width;
    switch (Type) {
    case etByte:
    case etShort:
    case etLong:
        return int64_t(Unsigned(p, width, Order));
    case etSByte:
        return int64_t(int8_t(Unsigned(p, 1, Order)));
    case etSShort:
        return int64_t(int16_t(Unsigned(p, 2, Order)));
    case etSLong:
        return int64_t(int32_t(Unsigned(p, 4, Order)));
    default:
        return std::nullopt;
    }
}

// Each rational is eight bytes, numerator then denominator, each in the value's byte order. For
// SRational both halves are read as signed 32-bit, so 0xFFFFFFFF becomes -1.
std::optional<TExifRational> TExifValue::Rational(size_t index) const {
    if ((Type != etRational && Type != etSRational) || index >= Data.size() / 8)
        return std::nullopt;
    const uint8_t* p = Data.data() + index * 8;
    const uint64_t n = Unsigned(p, 4, Order), d = Unsigned(p + 4, 4, Order);
    if (Type == etRational)
        return TExifRational{int64_t(n), int64_t(d)};
    return TExifRational{int32_t(uint32_t(n)), int32_t(uint32_t(d))};
}

// Text stops at the first zero byte, or takes all the data when there is none.
std::string TExifValue::Text() const {
    const auto nul = std::find(Data.begin(), Data.end(), uint8_t(0));
    return std::string(Data.begin(), nul);
}

const TExifValue* TExifData::Find(TExifSection section, uint16_t tag) const {
    const auto it = Tags.find(Key(section, tag));
    return it == Tags.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------------------------
// Finding the EXIF block in a file

namespace {

/// Bytes to read from, by offset: a file or memory. A failed read of the file is remembered,
/// so that the caller can tell "cannot be read" from "no EXIF".
class TSource {
public:
    virtual ~TSource() = default;
    /// n bytes at offset into out; false when fewer exist there or reading failed.
    virtual bool ReadAt(uint64_t offset, uint8_t* out, size_t n) = 0;
    // Size bounds every read. Failed is set only by an I/O error of a file read, not by asking
    // past the end.
    uint64_t Size = 0;
    bool Failed = false;

    // Bounds are checked before resizing, so a length taken from the file can never allocate more
    // than the source holds. An allocation failure returns false.
    bool Read(uint64_t offset, size_t n, std::vector<uint8_t>& out) {
        if (offset > Size || n > Size - offset)
            return false;
        try {
            out.resize(n);
        } catch (...) {
            return false;
        }
        return ReadAt(offset, out.data(), n);
    }
};

class TMemorySource : public TSource {
public:
    TMemorySource(const uint8_t* data, size_t size) : fData(data) { Size = size; }
    bool ReadAt(uint64_t offset, uint8_t* out, size_t n) override {
        if (offset > Size || n > Size - offset)
            return false;
        if (n)
            std::memcpy(out, fData + offset, n);
        return true;
    }

private:
    const uint8_t* fData;
};

class TFileSource : public TSource {
public:
    explicit TFileSource(int fd, uint64_t size) : fFd(fd) { Size = size; }
    bool ReadAt(uint64_t offset, uint8_t* out, size_t n) override {
        if (offset > Size || n > Size - offset)
            return false;
        // Loops because pread may return fewer bytes than asked; each pass advances out, offset
        // and n together.
        while (n > 0) {
            const ssize_t got = ::pread(fFd, out, n, off_t(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                Failed = true;
                return false;
            }
            if (got == 0) // shrank under us
                return false;
            out += got;
            offset += uint64_t(got);
            n -= size_t(got);
        }
        return true;
    }

private:
    int fFd;
};

enum class TContainer { None, Jpeg, Tiff, Psd };

// A source of two or three bytes can still be taken as JPEG from its first two bytes, and
// JpegExifBlock then finds no block.
TContainer ContainerOf(TSource& source) {
    uint8_t head[4];
    if (!source.ReadAt(0, head, sizeof head)) {
        if (source.Size >= 2 && source.ReadAt(0, head, 2) && head[0] == 0xFF && head[1] == 0xD8)
            return TContainer::Jpeg;
        return TContainer::None;
    }
    if (head[0] == 0xFF && head[1] == 0xD8)
        return TContainer::Jpeg;
    if ((std::memcmp(head, "II*\0", 4) == 0) || (std::memcmp(head, "MM\0*", 4) == 0))
        return TContainer::Tiff;
    if (std::memcmp(head, "8BPS", 4) == 0)
        return TContainer::Psd;
    return TContainer::None;
}

uint32_t BigEndian(const uint8_t* p, size_t width) {
    return uint32_t(Unsigned(p, width, TExifByteOrder::Motorola));
}

// The EXIF block sits in the first APP1 segment that starts with "Exif\0\0", before the image
// data. Only segment headers and that one payload (at most 64 KB) are read.
bool JpegExifBlock(TSource& source, std::vector<uint8_t>& block) {
    static constexpr int MaxSegments = 4096;
    // p starts after the two-byte start-of-image marker and, at the top of each pass, points at
    // the next segment's marker.
    uint64_t p = 2;
    for (int segment = 0; segment < MaxSegments; ++segment) {
        uint8_t marker[2];
        if (!source.ReadAt(p, marker, 2) || marker[0] != 0xFF)
            return false;
        // Fill bytes: any number of 0xFF before the marker code.
        int fill = 0;
        while (marker[1] == 0xFF && fill++ < 65536) {
            ++p;
            if (!source.ReadAt(p, marker, 2))
                return false;
        }
        const uint8_t code = marker[1];
        if (code == 0xD9 || code == 0xDA || code == 0x00 || code == 0xFF)
            return false; // end of image, start of scan data, or not a marker
        // From here p points at the length field. A segment's length counts its own two bytes, so
        // p += size lands on the next marker.
        p += 2;
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD8))
            continue; // markers without a length
        uint8_t length[2];
        if (!source.ReadAt(p, length, 2))
            return false;
        const uint32_t size = BigEndian(length, 2);
        if (size < 2)
            return false;
        // The block starts after the two length bytes and the six identifier bytes, so a length of
        // 16 yields an 8-byte block.
        if (code == 0xE1 && size >= 2 + 6) {
            uint8_t id[6];
            if (source.ReadAt(p + 2, id, 6) && std::memcmp(id, "Exif\0\0", 6) == 0)
                return source.Read(p + 8, size - 8, block);
        }
        p += size;
    }
    return false;
}

// Photoshop keeps the EXIF block as image resource 0x0422 in the resources section that
// follows the header and the colour-mode data.
bool PsdExifBlock(TSource& source, std::vector<uint8_t>& block) {
    static constexpr int MaxResources = 65536;
    uint8_t word[4];
    // The Photoshop header is 26 bytes; each section after it starts with a four-byte big-endian
    // length.
    uint64_t p = 26;
    if (!source.ReadAt(p, word, 4))
        return false;
    p += 4 + uint64_t(BigEndian(word, 4)); // colour-mode data
    if (!source.ReadAt(p, word, 4))
        return false;
    // end is where the resources section stops. Resources are read only while a full 12-byte fixed
    // part still fits before it.
    const uint64_t end = p + 4 + uint64_t(BigEndian(word, 4));
    p += 4;
    for (int i = 0; i < MaxResources && p + 12 <= end; ++i) {
        uint8_t head[7];
        if (!source.ReadAt(p, head, sizeof head))
            return false;
        static constexpr const char* Signatures[] = {"8BIM", "AgHg", "DCSR", "PHUT", "MeSa"};
        bool known = false;
        for (const char* s : Signatures)
            known = known || std::memcmp(head, s, 4) == 0;
        if (!known)
            return false;
        const uint32_t id = BigEndian(head + 4, 2);
        // Pascal name: length byte and text, padded to an even size.
        const uint64_t nameSize = (uint64_t(head[6]) + 2) & ~uint64_t(1);
        p += 6 + nameSize;
        if (!source.ReadAt(p, word, 4))
            return false;
        const uint64_t size = BigEndian(word, 4);
        p += 4;
        if (id == 0x0422)
            return size <= ExifMaxTiffBytes && source.Read(p, size_t(size), block);
        // Resource data is padded to an even size too: 5 bytes of data are followed by one pad
        // byte.
        p += (size + 1) & ~uint64_t(1);
    }
    return false;
}

bool FindExifBlock(TSource& source, std::vector<uint8_t>& block) {
    switch (ContainerOf(source)) {
    case TContainer::Jpeg:
        return JpegExifBlock(source, block);
    case TContainer::Tiff:
        // A TIFF file is itself the block, starting at its header; only its first ExifMaxTiffBytes
        // are read.
        return source.Read(0, size_t(std::min(source.Size, ExifMaxTiffBytes)), block);
    case TContainer::Psd:
        return PsdExifBlock(source, block);
    case TContainer::None:
        break;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Decoding the block with Exiv2

// Exiv2 reports damaged directories only through its process-wide message handler. The
// handler stays installed for the life of the process; messages land in the capture of the
// thread that holds ExifLock and are dropped otherwise, never printed.
std::mutex ExifLock;
// Points at the message list of the decode running on this thread, and is null the rest of the
// time.
thread_local std::vector<std::string>* Capture = nullptr;

// Runs on whatever thread Exiv2 logs from. A message is stored only when that thread has set
// Capture, and a failed append is swallowed so that no exception leaves the handler.
void CaptureMessage(int, const char* text) {
    if (Capture && text) {
        try {
            Capture->emplace_back(text);
        } catch (...) {
        }
    }
}

void InstallHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
        Exiv2::LogMsg::setHandler(&CaptureMessage);
    });
}

// Maps Exiv2's group names of the TIFF directories to sections. Every other group, such as a maker
// note's, gives nullopt and is skipped by callers.
std::optional<TExifSection> SectionOfGroup(std::string_view group) {
    if (group == "Image")
        return TExifSection::Main;
    if (group == "Photo")
        return TExifSection::Exif;
    if (group == "Iop")
        return TExifSection::Interop;
    if (group == "GPSInfo")
        return TExifSection::Gps;
    if (group == "Thumbnail")
        return TExifSection::Thumbnail;
    return std::nullopt;
}

/// The section a sub-IFD pointer tag of IFD0 or the Exif sub-IFD leads to.
std::optional<TExifSection> SectionOfPointer(uint32_t tag) {
    switch (tag) {
    case 0x8769:
        return TExifSection::Exif;
    case 0x8825:
        return TExifSection::Gps;
    case 0xA005:
        return TExifSection::Interop;
    default:
        return std::nullopt;
    }
}

/// The word of text that follows after, up to a blank, comma or colon.
std::string_view WordAfter(std::string_view text, std::string_view after) {
    const size_t at = text.find(after);
    if (at == std::string_view::npos)
        return {};
    text.remove_prefix(at + after.size());
    return text.substr(0, text.find_first_of(" ,:;"));
}

// Reads up to four hex digits after "entry 0x": "entry 0x8769," gives 0x8769. A non-hex digit
// gives 0, which SectionOfPointer maps to no section.
uint32_t EntryTag(std::string_view text) {
    const std::string_view hex = WordAfter(text, "entry 0x");
    uint32_t tag = 0;
    for (char c : hex.substr(0, 4)) {
        const int digit = (c >= '0' && c <= '9')   ? c - '0'
                          : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                   : -1;
        if (digit < 0)
            return 0;
        tag = tag * 16 + uint32_t(digit);
    }
    return tag;
}

bool Has(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Turns one of Exiv2's messages about the TIFF structure into a section's load problem.
// Messages about other directories (maker notes, further images) are not ours to show.
void Classify(std::string_view text, TExifData& data) {
    auto mark = [&](std::optional<TExifSection> section, bool TExifSectionState::*flag) {
        if (section)
            data.Sections[size_t(*section)].*flag = true;
    };
    using S = TExifSectionState;
    // A loop message begins with the group name, so the text's first word names the section.
    if (Has(text, " pointer references previously read ")) { // a loop
        mark(SectionOfGroup(text.substr(0, text.find(' '))), &S::BadOffset);
        return;
    }
    if (text.rfind("Offset of directory ", 0) == 0 ||
        text.rfind("Upper boundary of data for directory ", 0) == 0) {
        mark(SectionOfGroup(WordAfter(text, "directory ")), &S::BadTagHeader);
        return;
    }
    if (text.rfind("Entry in directory ", 0) == 0) {
        mark(SectionOfGroup(WordAfter(text, "directory ")), &S::BadTagHeader);
        return;
    }
    if (text.rfind("Directory ", 0) != 0)
        return;
    const auto section = SectionOfGroup(WordAfter(text, "Directory "));
    if (Has(text, "Sub-IFD pointer") && Has(text, "out of bounds")) {
        mark(SectionOfPointer(EntryTag(text)), &S::BadOffset);
    } else if (Has(text, "Next pointer is out of bounds")) {
        if (section == TExifSection::Main)
            mark(TExifSection::Thumbnail, &S::BadOffset);
    } else if (Has(text, "cannot read entry count")) {
        mark(section, &S::BadOffset);
    } else if (Has(text, "entries considered invalid") || Has(text, "lies outside of the data") ||
               Has(text, "cannot read next pointer")) {
        mark(section, &S::BadTagCount);
    } else if (Has(text, "has invalid size") || Has(text, "has unknown Exif (TIFF) type") ||
               Has(text, "doesn't look like a sub-IFD")) {
        mark(section, &S::BadTagHeader);
    }
}

// Exiv2's ids from unsignedByte to tiffDouble pass through unchanged and are stored as the et*
// type codes. An IFD pointer is kept as a long, and any other id becomes undefined.
uint16_t TypeOf(Exiv2::TypeId type) {
    if (type >= Exiv2::unsignedByte && type <= Exiv2::tiffDouble)
        return uint16_t(type);
    if (type == Exiv2::tiffIfd)
        return etLong;
    return etUndefined;
}

// Copies what Exiv2 decoded into our own values; Exiv2's objects stay inside the reader.
void TakeOver(const Exiv2::ExifData& exif, const std::vector<std::string>& messages,
              TExifData& data) {
    try {
        for (const std::string& m : messages)
            Classify(m, data);
        const Exiv2::ByteOrder order =
            data.ByteOrder == TExifByteOrder::Intel ? Exiv2::littleEndian : Exiv2::bigEndian;
        for (const Exiv2::Exifdatum& d : exif) {
            const auto section = SectionOfGroup(d.groupName());
            if (!section)
                continue;
            TExifSectionState& state = data.Sections[size_t(*section)];
            // TagCount counts every datum of the section, repeats included, while Tags keeps only
            // the first.
            ++state.TagCount;
            if (*section == TExifSection::Thumbnail && d.tag() == 0x0201 && d.sizeDataArea() <= 0)
                state.BadImageOffset = true;
            const uint32_t key = TExifData::Key(*section, d.tag());
            if (data.Tags.count(key))
                continue; // a repeated tag: the first one counts
            TExifValue value;
            value.Type = TypeOf(d.typeId());
            value.Count = uint32_t(std::max(0L, d.count()));
            value.Order = data.ByteOrder;
            const long size = d.size();
            // The data is copied in the block's byte order, so Integer and Rational can read it
            // back with Order. It then shrinks to what copy wrote, kept between 0 and size.
            if (size > 0) {
                value.Data.resize(size_t(size));
                const long copied = d.copy(value.Data.data(), order);
                value.Data.resize(size_t(std::clamp(copied, 0L, size)));
            }
            data.Tags.emplace(key, std::move(value));
        }
    } catch (...) {
        // Whatever was taken over so far stays.
    }
}

void Decode(const std::vector<uint8_t>& block, TExifData& data) {
    // Found is set before any check, so a block that fails to decode still counts as EXIF present;
    // ExifDateTimeOf relies on this to tell no EXIF from a bad block.
    data.Found = true;
    // Exiv2 throws on a header it cannot take; a header whose first directory lies outside
    // the block is a bad offset of IFD0, not a failure.
    if (block.size() < 8 ||
        !((block[0] == 'I' && block[1] == 'I') || (block[0] == 'M' && block[1] == 'M'))) {
        data.Failed = true;
        return;
    }
    data.ByteOrder = block[0] == 'I' ? TExifByteOrder::Intel : TExifByteOrder::Motorola;
    if (Unsigned(block.data() + 2, 2, data.ByteOrder) != 42) {
        data.Failed = true;
        return;
    }
    const uint64_t first = Unsigned(block.data() + 4, 4, data.ByteOrder);
    // The first directory needs at least its two-byte entry count inside the block. An offset of 8
    // into a 10-byte block passes, while 8 into a 9-byte block marks BadOffset and Exiv2 is never
    // called.
    if (first < 8 || first + 2 > block.size()) {
        data.Sections[size_t(TExifSection::Main)].BadOffset = true;
        return;
    }

    InstallHandler();
    std::vector<std::string> messages;
    {
        // One decode at a time: the handler is shared by the whole process, and Capture must point
        // at this call's list for exactly the length of its decode.
        const std::lock_guard lock(ExifLock);
        Exiv2::ExifData exif;
        Capture = &messages;
        try {
            Exiv2::ExifParser::decode(exif, block.data(), uint32_t(block.size()));
        } catch (...) {
            data.Failed = true;
        }
        // Cleared before messages goes out of scope, so the handler never writes to a dead list.
        Capture = nullptr;
        if (!data.Failed)
            TakeOver(exif, messages, data);
    }
}

} // namespace

TExifData ReadExif(const uint8_t* data, size_t size) {
    TExifData result;
    // A null buffer is treated as empty: no container is found, and result keeps Found false.
    TMemorySource source(data, data ? size : 0);
    std::vector<uint8_t> block;
    if (FindExifBlock(source, block))
        Decode(block, result);
    return result;
}

bool ReadExifFile(const std::string& path, TExifData& data) {
    data = TExifData();
    // Non-blocking, so that a FIFO given as a picture cannot hang the reader.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool read = ReadExifDescriptor(fd, data);
    ::close(fd);
    return read;
}

bool ReadExifDescriptor(int fd, TExifData& data) {
    data = TExifData();
    struct stat st;
    // Anything but a regular file is refused, so a FIFO opened without blocking is never read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    TFileSource source(fd, uint64_t(st.st_size));
    std::vector<uint8_t> block;
    const bool found = FindExifBlock(source, block);
    // Only an I/O error makes the file unreadable. A file without a block, or one that ended
    // early, is still readable, with Found false.
    if (source.Failed)
        return false;
    if (found)
        Decode(block, data);
    return true;
}

// ---------------------------------------------------------------------------------------------
// EXIF date

std::optional<double> ExifDateTimeValue(const std::string& text, const std::string& subSeconds) {
    // Only the two date colons are checked by position; the other separators are skipped over.
    if (text.size() != 19 || text[4] != ':' || text[7] != ':')
        return std::nullopt;
    auto number = [&](size_t at, size_t width) -> int {
        int v = 0;
        for (size_t i = at; i < at + width; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return -1;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    // A month or day of 0 passes here and is then refused by QDate.
    if (year < 1 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    int millis = 0, digits = 0;
    size_t i = subSeconds.find_first_not_of(' ');
    // Takes up to three sub-second digits after leading blanks and pads them to milliseconds: "5"
    // gives 500, "05" gives 50, "1234" gives 123.
    for (; i != std::string::npos && i < subSeconds.size() && digits < 3; ++i, ++digits) {
        if (subSeconds[i] < '0' || subSeconds[i] > '9')
            break;
        millis = millis * 10 + (subSeconds[i] - '0');
    }
    for (; digits > 0 && digits < 3; ++digits)
        millis *= 10;
    // Days count from DayZero, and the fraction of a day from midnight. Noon of a date 36526 days
    // after DayZero gives 36526.5; 06:00:00 with sub-seconds "5" adds 21600500 / 86400000, about
    // 0.250006.
    static const qint64 DayZero = QDate(1899, 12, 30).toJulianDay();
    return double(date.toJulianDay() - DayZero) +
           (double(hour * 3600 + minute * 60 + second) * 1000.0 + millis) / 86400000.0;
}

// There are three results: 0 when no EXIF block was found; NoDate when the block failed to decode,
// lacks the main directory's date tag or holds unparsable text; otherwise the parsed value.
double ExifDateTimeOf(const TExifData& data) {
    static constexpr double NoDate = -700000.0;
    if (!data.Found)
        return 0;
    const TExifValue* dateTime = data.Find(TExifSection::Main, 306);
    if (data.Failed || !dateTime)
        return NoDate;
    const TExifValue* subSeconds = data.Find(TExifSection::Exif, 37520);
    return ExifDateTimeValue(dateTime->Text(), subSeconds ? subSeconds->Text() : std::string())
        .value_or(NoDate);
}

// A file that cannot be read gives 0, the same as a file without EXIF. TryExifDateTimeOf keeps the
// two apart by returning nullopt.
double ExifDateTimeOf(const std::string& fileName) {
    return TryExifDateTimeOf(fileName).value_or(0.0);
}

std::optional<double> TryExifDateTimeOf(const std::string& fileName) {
    TExifData data;
    if (!ReadExifFile(fileName, data))
        return std::nullopt;
    return ExifDateTimeOf(data);
}

} // namespace qvx

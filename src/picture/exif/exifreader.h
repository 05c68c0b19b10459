#pragma once
// Reading the EXIF block of JPEG, TIFF and PSD files into plain values.
//
// Contract: nothing here throws. Files are opened by their native byte path and read with
// POSIX calls; the bytes are handed to Exiv2 from memory. Only the first bytes of a file
// decide its format (JPEG, TIFF or PSD); any other file has no EXIF metadata. Reads are
// serialised: Exiv2's message handler is process-wide, so one read at a time captures the
// messages that tell a directory's load problems, and nothing is ever printed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qvx {

/// The directories shown: IFD0, the Exif, Interoperability and GPS sub-IFDs and IFD1.
enum class TExifSection : uint8_t { Main, Exif, Interop, Gps, Thumbnail };
inline constexpr int ExifSectionCount = 5;

enum class TExifByteOrder : uint8_t { Intel, Motorola };

/// TIFF field types as stored (values 1 to 12); anything else reads as undefined (7).
enum TExifType : uint16_t {
    etByte = 1,
    etAscii = 2,
    etShort = 3,
    etLong = 4,
    etRational = 5,
    etSByte = 6,
    etUndefined = 7,
    etSShort = 8,
    etSLong = 9,
    etSRational = 10,
    etFloat = 11,
    etDouble = 12,
};

struct TExifRational {
    int64_t Numerator = 0;
    int64_t Denominator = 0;
};

/// One tag as stored in its directory.
struct TExifValue {
    uint16_t Type = etUndefined;
    uint32_t Count = 0;
    TExifByteOrder Order = TExifByteOrder::Intel; ///< of the bytes in Data
    std::vector<uint8_t> Data;                    ///< the value's bytes, as in the file

    /// Element index of an integer type (signed or unsigned); nullopt for other types or
    /// an index past the end.
    std::optional<int64_t> Integer(size_t index = 0) const;
    /// Element index of a rational type (RATIONAL or SRATIONAL), denominator as stored
    /// (it may be 0); nullopt for other types or an index past the end.
    std::optional<TExifRational> Rational(size_t index = 0) const;
    /// The bytes up to the first NUL, as they are.
    std::string Text() const;
};

/// What one directory held and what went wrong loading it.
struct TExifSectionState {
    int TagCount = 0;
    bool BadOffset = false;      ///< the directory lies outside the block or in a loop
    bool BadTagCount = false;    ///< its entry count cannot be right
    bool BadTagHeader = false;   ///< one or more entries could not be read
    bool BadImageOffset = false; ///< IFD1 only: the thumbnail picture cannot be read

    bool HasProblems() const { return BadOffset || BadTagCount || BadTagHeader || BadImageOffset; }
};

/// The EXIF metadata of one file.
struct TExifData {
    bool Found = false;  ///< the file is a JPEG, TIFF or PSD file carrying an EXIF block
    bool Failed = false; ///< Found, but the block could not be decoded at all
    TExifByteOrder ByteOrder = TExifByteOrder::Intel;
    std::array<TExifSectionState, ExifSectionCount> Sections{};
    std::map<uint32_t, TExifValue> Tags; ///< by Key(section, tag)

    static uint32_t Key(TExifSection section, uint16_t tag) {
        return (uint32_t(section) << 16) | tag;
    }
    /// The tag's value; nullptr when the tag is missing.
    const TExifValue* Find(TExifSection section, uint16_t tag) const;
    const TExifSectionState& State(TExifSection section) const { return Sections[size_t(section)]; }
};

/// Largest file read whole (TIFF); past it a TIFF's directories count as out of the block.
inline constexpr uint64_t ExifMaxTiffBytes = 128ull << 20;

/// Metadata of a file already in memory (what a file of these bytes would give).
TExifData ReadExif(const uint8_t* data, size_t size);

/// Metadata of the file at path. False when the file cannot be opened or read (gone, not
/// readable, an I/O error); data is then empty.
bool ReadExifFile(const std::string& path, TExifData& data);
/// The same for a regular file already open (read with pread; its offset stays).
bool ReadExifDescriptor(int fd, TExifData& data);

/// Date-time value (days since 30 December 1899, time of day as fraction) of text laid out
/// as "YYYY:MM:DD HH:MM:SS" (exactly 19 characters; the colons after year and month are
/// checked, every number must be digits and the date and time valid) plus the first up to
/// three digits of subSeconds as a fraction of a second. nullopt when malformed.
std::optional<double> ExifDateTimeValue(const std::string& text, const std::string& subSeconds);

/// Date-time value of IFD0's DateTime with the Exif sub-IFD's SubsecTime: 0 without EXIF
/// metadata, -700000.0 when the block exists but the date is missing or malformed.
double ExifDateTimeOf(const TExifData& data);

/// ExifDateTimeOf of the file at path (native byte path); 0 also when the file cannot be
/// opened or read.
double ExifDateTimeOf(const std::string& fileName);

/// As ExifDateTimeOf, but nullopt when the file cannot be opened or read at all, so that a
/// caller can tell "cannot judge" from "no EXIF date".
std::optional<double> TryExifDateTimeOf(const std::string& fileName);

} // namespace qvx

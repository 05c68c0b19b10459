/*
 * Turns bitmaps into any of the eight orientations and reads the EXIF orientation tag of JPEG or
 * TIFF files. Orient walks the destination and asks SourceOf which source pixel lands at each
 * position, so every output pixel is written once. ReadExifOrientation reads only with pread at
 * explicit offsets. For a JPEG it walks the segments to the EXIF block and hands the TIFF
 * structure inside to OrientationInTiff, which searches the first directory and returns a tag
 * value from 1 to 8, or 0.
 */
#include "picture/orientation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <utility>
#include <vector>

namespace qvx {

namespace {

// The source position read for destination position (x, y); w and h are the source's size.
inline void SourceOf(TOrientation o, int x, int y, int w, int h, int& sx, int& sy) {
    // Inverse mapping. For Rotate90 with a 4 x 3 source, the output is 3 wide and 4 high, and
    // destination (0, 0) reads source (0, 2), the bottom-left pixel, as a clockwise quarter turn
    // needs.
    switch (o) {
    case TOrientation::Identity:
        sx = x, sy = y;
        break;
    case TOrientation::Rotate90:
        sx = y, sy = h - 1 - x;
        break;
    case TOrientation::Rotate180:
        sx = w - 1 - x, sy = h - 1 - y;
        break;
    case TOrientation::Rotate270:
        sx = w - 1 - y, sy = x;
        break;
    case TOrientation::MirrorLeftRight:
        sx = w - 1 - x, sy = y;
        break;
    case TOrientation::MirrorTopBottom:
        sx = x, sy = h - 1 - y;
        break;
    case TOrientation::Transpose:
        sx = y, sy = x;
        break;
    case TOrientation::AntiTranspose:
        sx = w - 1 - y, sy = h - 1 - x;
        break;
    }
}

// Loops because pread may return fewer bytes than asked; a return of 0 (end of file) or -1 fails
// the whole read.
bool ReadAt(int fd, int64_t offset, void* buffer, size_t size) {
    auto* out = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (got <= 0)
            return false;
        out += got;
        size -= static_cast<size_t>(got);
        offset += got;
    }
    return true;
}

// The orientation tag of the TIFF structure that starts at `base`.
int OrientationInTiff(int fd, int64_t base, int64_t limit) {
    uint8_t header[8];
    // limit bounds every read to the EXIF block or the file, so offsets inside the structure
    // cannot reach outside it.
    if (limit - base < 8 || !ReadAt(fd, base, header, sizeof(header)))
        return 0;
    bool intel = false;
    // The first four bytes are II 42 0 for little-endian or MM 0 42 for big-endian; anything else
    // is not TIFF.
    if (header[0] == 'I' && header[1] == 'I' && header[2] == 42 && header[3] == 0)
        intel = true;
    else if (!(header[0] == 'M' && header[1] == 'M' && header[2] == 0 && header[3] == 42))
        return 0;
    const auto u16 = [intel](const uint8_t* p) {
        return intel ? static_cast<uint32_t>(p[0] | p[1] << 8)
                     : static_cast<uint32_t>(p[0] << 8 | p[1]);
    };
    const auto u32 = [intel](const uint8_t* p) {
        return intel ? static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24
                     : static_cast<uint32_t>(p[3]) | static_cast<uint32_t>(p[2]) << 8 |
                           static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[0]) << 24;
    };
    // The first directory's offset counts from base, the start of the TIFF header, not from the
    // start of the file.
    const int64_t ifd = base + u32(header + 4);
    uint8_t countBytes[2];
    if (ifd + 2 > limit || !ReadAt(fd, ifd, countBytes, 2))
        return 0;
    const int64_t count = u16(countBytes);
    // A directory is a 2-byte count followed by 12-byte entries: 10 entries need 122 bytes from
    // ifd.
    if (ifd + 2 + count * 12 > limit)
        return 0;
    std::vector<uint8_t> entries(static_cast<size_t>(count) * 12);
    if (count == 0 || !ReadAt(fd, ifd + 2, entries.data(), entries.size()))
        return 0;
    for (int64_t k = 0; k < count; ++k) {
        const uint8_t* e = entries.data() + k * 12;
        // The orientation tag with type SHORT and a count of at least one; a SHORT value sits in
        // the first two bytes of the value field, in the file's byte order.
        if (u16(e) == 0x0112 && u16(e + 2) == 3 && u32(e + 4) >= 1) {
            const uint32_t value = u16(e + 8);
            // A value outside 1 to 8 counts as no tag.
            return value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
        }
    }
    return 0;
}

} // namespace

bool SwapsSides(TOrientation o) {
    return o == TOrientation::Rotate90 || o == TOrientation::Rotate270 ||
           o == TOrientation::Transpose || o == TOrientation::AntiTranspose;
}

void Orient(const TBitmap32& source, TOrientation orientation, TBitmap32& destination) {
    const int w = source.Width(), h = source.Height();
    const bool swap = SwapsSides(orientation);
    // A side-swapping orientation turns a 4 x 3 source into a 3 x 4 bitmap.
    TBitmap32 out(swap ? h : w, swap ? w : h);
    for (int y = 0; y < out.Height(); ++y) {
        uint32_t* row = out.ScanLine(y);
        for (int x = 0; x < out.Width(); ++x) {
            int sx = 0, sy = 0;
            SourceOf(orientation, x, y, w, h, sx, sy);
            row[x] = source.Pixel(sx, sy);
        }
    }
    // Built in a separate bitmap and moved in last, which is what lets destination be source.
    destination = std::move(out);
}

// Tag 1 and any unknown value map to Identity; tag 6, for example, gives Rotate90, a clockwise
// quarter turn.
TOrientation UprightFromExif(int tag) {
    switch (tag) {
    case 2:
        return TOrientation::MirrorLeftRight;
    case 3:
        return TOrientation::Rotate180;
    case 4:
        return TOrientation::MirrorTopBottom;
    case 5:
        return TOrientation::Transpose;
    case 6:
        return TOrientation::Rotate90;
    case 7:
        return TOrientation::AntiTranspose;
    case 8:
        return TOrientation::Rotate270;
    default:
        return TOrientation::Identity;
    }
}

int ReadExifOrientation(const TPictureFile& file) {
    const int fd = file.Fd();
    struct stat st {};
    // Fewer than 8 bytes cannot hold a TIFF header, so such a file has no tag.
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < 8)
        return 0;
    const int64_t end = st.st_size;
    uint8_t start[4];
    if (!ReadAt(fd, 0, start, sizeof(start)))
        return 0;
    // Not a JPEG start (FF D8): the file itself is tried as TIFF from offset 0.
    if (start[0] != 0xFF || start[1] != 0xD8)
        return OrientationInTiff(fd, 0, end);
    // JPEG: the segments before the picture data, looking for the EXIF block.
    int64_t at = 2;
    // At most 64 segments are walked, so a long run of markers ends the search.
    for (int segments = 0; segments < 64 && at + 4 <= end; ++segments) {
        uint8_t marker[4];
        if (!ReadAt(fd, at, marker, sizeof(marker)) || marker[0] != 0xFF)
            return 0;
        // Start of scan or end of image: an EXIF block would have come before either.
        if (marker[1] == 0xDA || marker[1] == 0xD9)
            return 0; // picture data: no EXIF block before it
        // The big-endian length counts its own two bytes but not the marker: a length of 18 at
        // offset 2 puts the next marker at 22.
        const int64_t length = marker[2] << 8 | marker[3];
        if (length < 2)
            return 0;
        // An APP1 segment of at least 16 bytes can hold the length, the 6-byte Exif name and an
        // 8-byte TIFF header.
        if (marker[1] == 0xE1 && length >= 16) {
            uint8_t name[6];
            if (ReadAt(fd, at + 4, name, sizeof(name)) && name[0] == 'E' && name[1] == 'x' &&
                name[2] == 'i' && name[3] == 'f' && name[4] == 0 && name[5] == 0)
                return OrientationInTiff(fd, at + 10, std::min<int64_t>(end, at + 2 + length));
        }
        at += 2 + length;
    }
    return 0;
}

} // namespace qvx

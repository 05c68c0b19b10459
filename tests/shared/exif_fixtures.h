#pragma once
// EXIF fixtures made on the spot: tags written by Exiv2 into a block, or blocks put together
// byte by byte where a damaged structure is the point; wrapped as JPEG (a picture drawn by
// Qt), TIFF or PSD files.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>

#include <exiv2/exif.hpp>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace qvx::test {

using TBlock = std::vector<uint8_t>;

/// Tags given as Exiv2 keys and values in Exiv2's text form ("1/250", "6", "2 2 0 0").
using TTags = std::vector<std::pair<std::string, std::string>>;

/// An EXIF block (TIFF structure) holding tags, written by Exiv2.
inline TBlock EncodeExif(const TTags& tags, bool bigEndian = false) {
    Exiv2::ExifData exif;
    for (const auto& [key, value] : tags)
        exif[key] = value; // a new datum of the tag's default type, parsed from text
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, bigEndian ? Exiv2::bigEndian : Exiv2::littleEndian, exif);
    return TBlock(blob.begin(), blob.end());
}

/// A small JPEG drawn by Qt (no metadata of its own beyond JFIF).
inline QByteArray DrawnJpeg() {
    QImage image(24, 16, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(4, 4, 10, 6, Qt::darkBlue);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

inline QByteArray Segment(uint8_t marker, const QByteArray& payload) {
    QByteArray s;
    s.append(char(0xFF)).append(char(marker));
    const int size = int(payload.size()) + 2;
    s.append(char(size >> 8)).append(char(size & 0xFF));
    return s + payload;
}

/// The drawn JPEG with block as its EXIF APP1 segment, placed after the segments in before.
inline QByteArray JpegWithExif(const TBlock& block, const QByteArray& before = {}) {
    const QByteArray jpeg = DrawnJpeg();
    QByteArray app1("Exif\0\0", 6);
    app1.append(reinterpret_cast<const char*>(block.data()), qsizetype(block.size()));
    return jpeg.left(2) + before + Segment(0xE1, app1) + jpeg.mid(2);
}

/// A TIFF file is its own block: the tags are those of its first directory.
inline QByteArray TiffWithExif(const TBlock& block) {
    return QByteArray(reinterpret_cast<const char*>(block.data()), qsizetype(block.size()));
}

/// A one-pixel-square PSD whose image resources hold the block as resource 0x0422, after
/// another resource.
inline QByteArray PsdWithExif(const TBlock& block) {
    auto be = [](QByteArray& out, uint32_t v, int width) {
        for (int i = width - 1; i >= 0; --i)
            out.append(char((v >> (8 * i)) & 0xFF));
    };
    QByteArray psd("8BPS");
    be(psd, 1, 2);                   // version
    psd.append(QByteArray(6, '\0')); // reserved
    be(psd, 3, 2);                   // channels
    be(psd, 1, 4);                   // height
    be(psd, 1, 4);                   // width
    be(psd, 8, 2);                   // depth
    be(psd, 3, 2);                   // RGB
    be(psd, 0, 4);                   // no colour-mode data
    QByteArray resources;
    resources.append("8BIM");
    be(resources, 0x0409, 2);                // some other resource first
    resources.append(char(3)).append("abc"); // name, already even with its length byte
    be(resources, 3, 4);
    resources.append("xyz").append('\0'); // odd size, padded
    resources.append("8BIM");
    be(resources, 0x0422, 2);
    resources.append(QByteArray(2, '\0')); // empty name, padded
    be(resources, uint32_t(block.size()), 4);
    resources.append(reinterpret_cast<const char*>(block.data()), qsizetype(block.size()));
    if (block.size() % 2)
        resources.append('\0');
    be(psd, uint32_t(resources.size()), 4);
    psd += resources;
    be(psd, 0, 4); // no layers
    be(psd, 0, 2); // raw image data follows; not needed for metadata
    return psd;
}

/// Builds a little-endian TIFF structure by hand, for directories that no writer would make.
class TRawTiff {
public:
    TRawTiff() { Bytes = {'I', 'I', 42, 0, 8, 0, 0, 0}; }

    TBlock Bytes;

    void U16(uint32_t v) {
        Bytes.push_back(uint8_t(v));
        Bytes.push_back(uint8_t(v >> 8));
    }
    void U32(uint32_t v) {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t valueOrOffset) {
        U16(tag);
        U16(type);
        U32(count);
        U32(valueOrOffset);
    }
    void Put32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            Bytes[at + size_t(i)] = uint8_t(v >> (8 * i));
    }
    size_t Size() const { return Bytes.size(); }
};

} // namespace qvx::test

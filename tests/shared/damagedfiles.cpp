/*
 * Builds picture files for decoder tests, some byte by byte (PSD, GIF, BMP version 5) and others
 * through Qt's writers. GoodPicture draws a seeded picture, and EncodePicture or DamagedOriginal
 * turns it into file bytes. Damage then either truncates those bytes or XORs a few of them, driven
 * by a TRandom. WriteDamagedSet and WriteDamagedCopies seed that TRandom from the caller's seed, a
 * kind byte and the file number, name the files and write them through WriteFileBytes. The same
 * arguments therefore always give the same files.
 */
#include "damagedfiles.h"

#include "random.h"

#include <QBuffer>
#include <QColor>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>
#include <QRadialGradient>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <utility>

namespace qvx::test {
namespace {

// Appends the low width bytes of v, most significant first. PutBE(out, 0x0102, 2) appends 01 02.
void PutBE(QByteArray& out, uint32_t v, int width) {
    for (int i = width - 1; i >= 0; --i)
        out.append(char((v >> (8 * i)) & 0xFF));
}
// Appends least significant first. PutLE(out, 0x0102, 2) appends 02 01.
void PutLE(QByteArray& out, uint32_t v, int width) {
    for (int i = 0; i < width; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}
// Overwrites four bytes in place, so bytes must already hold at + 4 bytes.
void SetBE32(QByteArray& bytes, int at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((v >> (8 * (3 - i))) & 0xFF);
}
void SetLE32(QByteArray& bytes, int at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((v >> (8 * i)) & 0xFF);
}

// Encodes into memory through QImageWriter. A quality of -1 keeps the writer's default, and a
// failed write gives an empty array.
QByteArray QtBytes(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image))
        return {};
    return bytes;
}

/// PackBits, as PSD rows use it: a run of 3 to 128 equal bytes is 1 - n and the byte, anything
/// else literal runs of up to 128 bytes led by n - 1.
QByteArray PackBits(const uchar* row, int length) {
    // runAt counts equal bytes starting at i, stopping at 128 or at the end of the row.
    QByteArray out;
    auto runAt = [&](int i) {
        int run = 1;
        while (i + run < length && run < 128 && row[i + run] == row[i])
            ++run;
        return run;
    };
    int i = 0;
    while (i < length) {
        const int run = runAt(i);
        // Example: the row AA AA AA AA 01 02 gives FD AA for the run of four (1 - 4 = -3). The
        // rest becomes 01 01 02, a literal of two bytes led by 2 - 1.
        if (run >= 3) {
            out.append(char(1 - run)).append(char(row[i]));
            i += run;
            continue;
        }
        const int start = i;
        // A literal stops at 128 bytes or just before a run of three or more begins. Pairs of
        // equal bytes stay literal, since a run header would cost as much.
        while (i < length && i - start < 128 && (i == start || runAt(i) < 3))
            ++i;
        out.append(char(i - start - 1))
            .append(reinterpret_cast<const char*>(row + start), i - start);
    }
    return out;
}

/// Version 1 PSD, 8-bit RGB, no colour-mode data, resources or layers, planar pixels raw or
/// PackBits-compressed.
QByteArray PsdBytes(const QImage& picture, bool packBits) {
    // The channels are written as planes: every row of red, then green, then blue, taken from bits
    // 16, 8 and 0 of each QRgb. All rows are kept first because a PackBits file lists every row's
    // compressed size, two bytes each for 3 × h rows, before any pixel data.
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const int w = image.width(), h = image.height();
    QByteArray psd("8BPS");
    PutBE(psd, 1, 2);
    // Six reserved zero bytes.
    psd.append(QByteArray(6, '\0'));
    PutBE(psd, 3, 2); // channels
    PutBE(psd, uint32_t(h), 4);
    PutBE(psd, uint32_t(w), 4);
    PutBE(psd, 8, 2); // bits per channel
    PutBE(psd, 3, 2); // RGB
    PutBE(psd, 0, 4); // colour-mode data
    PutBE(psd, 0, 4); // image resources
    PutBE(psd, 0, 4); // layers and masks
    // Compression method: 1 for PackBits, 0 for raw.
    PutBE(psd, packBits ? 1 : 0, 2);
    std::vector<QByteArray> rows;
    std::vector<uchar> plane(size_t(w), 0);
    for (int shift : {16, 8, 0})
        for (int y = 0; y < h; ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < w; ++x)
                plane[size_t(x)] = uchar((line[x] >> shift) & 0xFF);
            rows.push_back(packBits ? PackBits(plane.data(), w)
                                    : QByteArray(reinterpret_cast<const char*>(plane.data()), w));
        }
    if (packBits)
        for (const QByteArray& row : rows)
            PutBE(psd, uint32_t(row.size()), 2);
    for (const QByteArray& row : rows)
        psd += row;
    return psd;
}

/// Packs variable-width codes least significant bit first, as GIF wants.
class TBitWriter {
public:
    // ORs code in above the fCount bits already waiting and writes out whole bytes, lowest first.
    // Put(4, 3) then Put(5, 3) leaves 4 | 5 << 3 = 44 in six bits with nothing written yet. Codes
    // of at most 12 bits plus at most 7 waiting bits fit in 32.
    void Put(int code, int width) {
        fBits |= uint32_t(code) << fCount;
        fCount += width;
        while (fCount >= 8) {
            Bytes.append(char(fBits & 0xFF));
            fBits >>= 8;
            fCount -= 8;
        }
    }
    // Writes the last partial byte with zeros above its bits, then resets the writer.
    void Flush() {
        if (fCount > 0)
            Bytes.append(char(fBits & 0xFF));
        fBits = 0;
        fCount = 0;
    }
    QByteArray Bytes;

private:
    uint32_t fBits = 0;
    int fCount = 0;
};

/// GIF89a, one frame, global palette from Qt's 8-bit conversion, real LZW data (Qt has no
/// GIF writer, and a decoder should meet the code-width changes a real file has).
QByteArray GifBytes(const QImage& picture) {
    // Palette entries are padded up to a power of two of at least 4. For example, 200 colours give
    // paletteBits 8 and a 256-entry table.
    const QImage image =
        picture.convertToFormat(QImage::Format_RGB32)
            .convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
    const QList<QRgb> palette = image.colorTable();
    int paletteBits = 2; // LZW needs a minimum code size of 2
    while ((1 << paletteBits) < palette.size())
        ++paletteBits;
    QByteArray gif("GIF89a");
    PutLE(gif, uint32_t(image.width()), 2);
    PutLE(gif, uint32_t(image.height()), 2);
    // 0x80 marks a global table, 7 << 4 is the colour resolution, and the low three bits give the
    // table size as paletteBits - 1.
    gif.append(char(0x80 | (7 << 4) | (paletteBits - 1))); // global table, 8-bit colour
    gif.append('\0');                                      // background
    gif.append('\0');                                      // aspect ratio
    for (int i = 0; i < (1 << paletteBits); ++i) {
        // Entries past the real palette are written as black.
        const QRgb c = i < palette.size() ? palette[i] : 0;
        gif.append(char(qRed(c))).append(char(qGreen(c))).append(char(qBlue(c)));
    }
    // Image descriptor at position 0,0, covering the whole picture.
    gif.append(char(0x2C));
    PutLE(gif, 0, 2);
    PutLE(gif, 0, 2);
    PutLE(gif, uint32_t(image.width()), 2);
    PutLE(gif, uint32_t(image.height()), 2);
    gif.append('\0'); // no local table, not interlaced
    // The LZW minimum code size that the decoder starts from.
    gif.append(char(paletteBits));

    // With paletteBits 2, clear is 4, end is 5, the first free code is 6 and codes start 3 bits
    // wide.
    const int clear = 1 << paletteBits, end = clear + 1;
    // codes maps (string's code, next index) to the code of the longer string. current is the code
    // of the longest string matched so far, or -1 before the first pixel.
    std::map<std::pair<int, int>, int> codes;
    int next = end + 1, width = paletteBits + 1, current = -1;
    TBitWriter bits;
    bits.Put(clear, width);
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            const int index = line[x];
            if (current < 0) {
                current = index;
                continue;
            }
            const auto found = codes.find({current, index});
            if (found != codes.end()) {
                current = found->second;
                continue;
            }
            // The matched string is written at the current width before its extension is added.
            // Adding code 8 while width is 3 makes 8 >= 1 << 3, so width grows to 4 for later
            // codes.
            bits.Put(current, width);
            const int added = next++;
            codes[{current, index}] = added;
            if (added >= (1 << width) && width < 12)
                ++width;
            // Once code 4095, the last 12-bit code, is given out, a clear code resets the table,
            // the next free code and the width.
            if (added == 4095) {
                bits.Put(clear, width);
                codes.clear();
                next = end + 1;
                width = paletteBits + 1;
            }
            current = index;
        }
    }
    // Writes the string still pending. A picture with no pixels gets only the clear and end codes.
    if (current >= 0)
        bits.Put(current, width);
    bits.Put(end, width);
    bits.Flush();
    // The LZW data goes into sub-blocks of at most 255 bytes, each led by its length.
    for (qsizetype at = 0; at < bits.Bytes.size(); at += 255) {
        const QByteArray block = bits.Bytes.mid(at, 255);
        gif.append(char(block.size())).append(block);
    }
    gif.append('\0');       // end of the data blocks
    gif.append(char(0x3B)); // trailer
    return gif;
}

/// Where a damage lands: half the time in the first 128 bytes, where the headers that steer a
/// decoder are, else anywhere in the size bytes.
int Position(TRandom& random, int size) {
    // std::min keeps the header case inside files shorter than 128 bytes. size must be at least 1.
    return random.Below(2) ? random.Below(std::min(size, 128)) : random.Below(size);
}

std::pair<QByteArray, std::string> Damage(const QByteArray& good, TRandom& random) {
    const int size = int(good.size());
    // Truncation keeps 1 to size - 1 bytes: Position gives 0 to size - 2, plus one. Some bytes are
    // therefore always cut, which needs at least two bytes.
    if (random.Below(2) == 0) {
        const int at = 1 + Position(random, size - 1);
        return {good.left(at), "truncated at " + std::to_string(at)};
    }
    const int count = 1 + random.Below(4);
    std::set<int> positions;
    // A set keeps the 1 to 4 positions distinct and in ascending order for the text, as in "bytes
    // changed at 40,41".
    while (int(positions.size()) < count)
        positions.insert(Position(random, size));
    QByteArray bytes = good;
    std::string text = "bytes changed at ";
    for (int at : positions) {
        // XOR with a value from 1 to 255 is never zero, so every chosen byte really changes.
        bytes[at] = char(bytes[at] ^ (1 + random.Below(255)));
        if (at != *positions.begin())
            text += ',';
        text += std::to_string(at);
    }
    return {bytes, text};
}

// Pads to at least two digits: 7 gives "07", and 123 stays "123".
std::string TwoDigits(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

} // namespace

// The order matters: each kind's index goes into WriteDamagedSet's seeds.
const std::vector<std::string>& DamagedKinds() {
    static const std::vector<std::string> kinds = {"psd", "xbm", "tiff", "jpeg",
                                                   "png", "gif", "bmp"};
    return kinds;
}

// "jpeg" becomes "jpg" and "tiff" becomes "tif"; any other kind is its own extension.
std::string KindExtension(const std::string& kind) {
    return kind == "jpeg" ? "jpg" : kind == "tiff" ? "tif" : kind;
}

QImage GoodPicture(int variant) {
    // The variant fills the seed's low 32 bits, so a variant always draws the same picture. The
    // layers are a linear-gradient background, a radial-gradient ellipse, an outlined rectangle
    // and a filled triangle.
    TRandom random(0xD1CEull << 32 | uint32_t(variant));
    auto colour = [&] { return QColor(random.Below(256), random.Below(256), random.Below(256)); };
    QImage image(64, 48, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient background(0, random.Below(48), 64, random.Below(48));
    background.setColorAt(0, colour());
    background.setColorAt(1, colour());
    painter.fillRect(image.rect(), background);
    const QPointF centre(8 + random.Below(48), 8 + random.Below(32));
    QRadialGradient glow(centre, 6 + random.Below(14));
    glow.setColorAt(0, colour());
    glow.setColorAt(1, colour());
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(centre, 6 + random.Below(14), 6 + random.Below(10));
    painter.setPen(QPen(colour(), 1 + random.Below(3)));
    painter.setBrush(colour());
    painter.drawRect(random.Below(40), random.Below(30), 8 + random.Below(20),
                     6 + random.Below(14));
    painter.setBrush(colour());
    painter.drawPolygon(QPolygonF({QPointF(random.Below(64), random.Below(48)),
                                   QPointF(random.Below(64), random.Below(48)),
                                   QPointF(random.Below(64), random.Below(48))}));
    return image;
}

// PSD is always raw here and JPEG uses quality 90. A kind outside DamagedKinds gives an empty
// array.
QByteArray EncodePicture(const QImage& picture, const char* kind) {
    const std::string k = kind;
    if (k == "psd")
        return PsdBytes(picture, false);
    if (k == "gif")
        return GifBytes(picture);
    if (k == "jpeg")
        return QtBytes(picture, "jpeg", 90);
    if (k == "xbm") {
        // Qt names the picture after the file, which a buffer does not have.
        QByteArray xbm = QtBytes(picture, kind);
        return xbm.replace("#define _", "#define picture_").replace(" _bits", " picture_bits");
    }
    if (k == "tiff" || k == "png" || k == "bmp")
        return QtBytes(picture, kind);
    return {};
}

QByteArray DamagedOriginal(const std::string& kind, int variant) {
    // Most real PSDs keep their pixels PackBits-compressed; every fourth stays raw.
    if (kind == "psd")
        return PsdBytes(GoodPicture(variant), variant % 4 != 3);
    return EncodePicture(GoodPicture(variant), kind.c_str());
}

// False when encoding gave nothing or the file could not be written.
bool WriteGoodPicture(const std::string& path, const char* kind, int variant) {
    const QByteArray bytes = EncodePicture(GoodPicture(variant), kind);
    return !bytes.isEmpty() && WriteFileBytes(path, bytes);
}

QByteArray BmpV5Bytes(const QImage& picture) {
    const bool alpha = picture.hasAlphaChannel();
    const QImage image =
        picture.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const int w = image.width(), h = image.height(), bytesPerPixel = alpha ? 4 : 3;
    // Rows are padded to a multiple of 4 bytes. A 65-pixel row of 3 bytes each takes 195 bytes,
    // and (195 + 3) & ~3 = 196.
    const uint32_t stride = uint32_t(w * bytesPerPixel + 3) & ~3u;
    const uint32_t headers = 14 + 124;
    QByteArray bmp("BM");
    PutLE(bmp, headers + stride * uint32_t(h), 4);
    PutLE(bmp, 0, 4); // reserved
    PutLE(bmp, headers, 4);
    PutLE(bmp, 124, 4);
    PutLE(bmp, uint32_t(w), 4);
    PutLE(bmp, uint32_t(h), 4); // positive: bottom row first
    PutLE(bmp, 1, 2);           // planes
    PutLE(bmp, uint32_t(bytesPerPixel * 8), 2);
    PutLE(bmp, alpha ? 3 : 0, 4); // BI_BITFIELDS : BI_RGB
    PutLE(bmp, stride * uint32_t(h), 4);
    PutLE(bmp, 2835, 4); // 72 dpi
    PutLE(bmp, 2835, 4);
    PutLE(bmp, 0, 4); // colours used
    PutLE(bmp, 0, 4); // colours important
    // Masks are filled in only for BI_BITFIELDS; with BI_RGB they are zero.
    for (uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u})
        PutLE(bmp, alpha ? mask : 0, 4);
    PutLE(bmp, 0x73524742, 4);             // LCS_sRGB
    bmp.append(QByteArray(36 + 12, '\0')); // end points, gamma: unused with sRGB
    PutLE(bmp, 4, 4);                      // LCS_GM_IMAGES
    PutLE(bmp, 0, 4);                      // profile offset
    PutLE(bmp, 0, 4);                      // profile size
    PutLE(bmp, 0, 4);                      // reserved
    // Rows are written from the bottom up, each pixel as blue, green, red and, when present,
    // alpha.
    for (int y = h - 1; y >= 0; --y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const qsizetype start = bmp.size();
        for (int x = 0; x < w; ++x) {
            bmp.append(char(qBlue(line[x])))
                .append(char(qGreen(line[x])))
                .append(char(qRed(line[x])));
            if (alpha)
                bmp.append(char(qAlpha(line[x])));
        }
        // Pads the row just written up to stride.
        bmp.append(QByteArray(qsizetype(stride) - (bmp.size() - start), '\0'));
    }
    return bmp;
}

bool WriteBmpV5(const std::string& path, const QImage& image) {
    return !image.isNull() && WriteFileBytes(path, BmpV5Bytes(image));
}

// Each file's TRandom seed puts seed in the top 32 bits, the kind index in bits 24 to 31 and the
// file number below. A file therefore depends only on those three, and a smaller perKind writes a
// prefix of a larger one's files. On any failure the list comes back empty, while files already
// written stay on disk.
std::vector<TDamagedFile> WriteDamagedSet(const std::string& folder, uint32_t seed, int perKind) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::vector<TDamagedFile> files;
    const std::vector<std::string>& kinds = DamagedKinds();
    for (size_t k = 0; k < kinds.size(); ++k) {
        for (int i = 0; i < perKind; ++i) {
            const QByteArray good = DamagedOriginal(kinds[k], i);
            // Damage needs at least two bytes to truncate.
            if (good.size() < 2)
                return {};
            TRandom random(uint64_t(seed) << 32 | uint64_t(k) << 24 | uint32_t(i));
            auto [bytes, damage] = Damage(good, random);
            TDamagedFile file{folder + "/damaged-" + kinds[k] + "-" + TwoDigits(i) + "." +
                                  KindExtension(kinds[k]),
                              kinds[k], damage};
            if (!WriteFileBytes(file.Path, bytes))
                return {};
            files.push_back(std::move(file));
        }
    }
    // A small file whose header asks for a picture of 2.7 GB.
    const uint32_t huge = 30000;
    QByteArray psd = PsdBytes(GoodPicture(0), true);
    // In a PSD, height sits at byte 14, after the signature, version, reserved bytes and channel
    // count, and width at byte 18.
    SetBE32(psd, 14, huge); // height
    SetBE32(psd, 18, huge); // width
    QByteArray bmp = QtBytes(GoodPicture(0), "bmp");
    // In a BMP, width sits at byte 18, after the 14-byte file header and the 4-byte header size,
    // and height at byte 22. Checking for 26 bytes makes sure both fields exist.
    if (bmp.size() < 26)
        return {};
    SetLE32(bmp, 18, huge); // width
    SetLE32(bmp, 22, huge); // height
    for (auto& [kind, bytes] : {std::pair<std::string, QByteArray>{"psd", psd}, {"bmp", bmp}}) {
        TDamagedFile file{folder + "/damaged-" + kind + "-huge." + KindExtension(kind), kind,
                          "claims 30000 x 30000"};
        if (!WriteFileBytes(file.Path, bytes))
            return {};
        files.push_back(std::move(file));
    }
    return files;
}

std::vector<TDamagedFile> WriteDamagedCopies(const std::string& folder, const std::string& kind,
                                             const std::string& extension, const QByteArray& good,
                                             uint32_t seed, int count) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    if (good.size() < 2)
        return {};
    // Seeded apart from WriteDamagedSet's kinds, which use the top byte's low bits.
    uint32_t kindHash = 0;
    for (char c : kind)
        kindHash = kindHash * 31 + uint8_t(c);
    std::vector<TDamagedFile> files;
    for (int i = 0; i < count; ++i) {
        TRandom random(uint64_t(seed) << 32 | uint64_t(0x80 | (kindHash & 0x7F)) << 24 |
                       uint32_t(i));
        auto [bytes, damage] = Damage(good, random);
        TDamagedFile file{folder + "/damaged-" + kind + "-" + TwoDigits(i) + "." + extension, kind,
                          damage};
        if (!WriteFileBytes(file.Path, bytes))
            return {};
        files.push_back(std::move(file));
    }
    return files;
}

bool WriteFileBytes(const std::string& path, const QByteArray& bytes) {
    // Opens with truncation and mode 0644, which the process umask can narrow.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    // write may take fewer bytes than asked, so the loop goes on until all are written. An error
    // or a zero-byte write closes the file and gives false.
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        data += n;
        left -= n;
    }
    // A failing close also counts as a failed write.
    return ::close(fd) == 0;
}

} // namespace qvx::test

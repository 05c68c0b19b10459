#pragma once
// A folder tree for whole searches: near-copies in several formats, nested and hidden folders,
// a link loop, a hard link, broken files and a name that is not valid UTF-8.

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

namespace qvxtest {

/// Coloured blocks from a seed: pictures of different seeds differ in most pixels.
inline QImage BlockPicture(unsigned seed, int width = 200, int height = 150) {
    QImage image(width, height, QImage::Format_RGB32);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> channel(0, 255);
    QPainter painter(&image);
    const int columns = 8, rows = 6;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            painter.fillRect(x * width / columns, y * height / rows, width / columns + 1,
                             height / rows + 1,
                             QColor(channel(random), channel(random), channel(random)));
    return image;
}

inline bool SaveImage(const QImage& image, const std::string& path, const char* format,
                      int quality = -1) {
    // QImage::save takes text; write through a byte path so odd names work too.
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, format, quality))
            return false;
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok =
        std::fwrite(bytes.constData(), 1, bytes.size(), f) == static_cast<size_t>(bytes.size());
    return std::fclose(f) == 0 && ok;
}

inline void WriteBytes(const std::string& path, const QByteArray& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(bytes.constData(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

inline QByteArray ReadBytes(const std::string& path) {
    QByteArray bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.append(buffer, static_cast<qsizetype>(n));
    std::fclose(f);
    return bytes;
}

/// The name of the file whose name is not valid UTF-8 (bytes FF FE).
inline std::string OddName() {
    return std::string("\xff\xfe.png");
}

/// Builds the tree under root (which must exist). Expected groups, as sets of paths relative to
/// root: {a/deep/p3.png, b/p3_copy.png}, {a/p1.png, a/p1_copy.jpg}, {a/p2.bmp, c/<odd>}.
/// Pictures found: 9 (the hard link counts once, the hidden folder is not entered). With
/// withUnreadable, unreadable/ holds another pair that a test makes unreadable.
inline void BuildSearchTree(const std::string& root, bool withUnreadable) {
    namespace fs = std::filesystem;
    for (const char* dir : {"a", "a/deep", "b", "c", ".hidden"})
        fs::create_directories(root + "/" + dir);
    SaveImage(BlockPicture(1), root + "/a/p1.png", "PNG");
    SaveImage(BlockPicture(1), root + "/a/p1_copy.jpg", "JPEG", 92);
    SaveImage(BlockPicture(2), root + "/a/p2.bmp", "BMP");
    SaveImage(BlockPicture(3), root + "/a/deep/p3.png", "PNG");
    SaveImage(BlockPicture(3), root + "/b/p3_copy.png", "PNG");
    SaveImage(BlockPicture(4), root + "/b/p4.png", "PNG");
    ::link((root + "/b/p4.png").c_str(), (root + "/b/p4_hard.png").c_str());
    SaveImage(BlockPicture(4), root + "/.hidden/p4_copy.png", "PNG");
    SaveImage(BlockPicture(2), root + "/c/" + OddName(), "PNG");
    WriteBytes(root + "/b/broken.jpg", QByteArray("this is no picture at all"));
    WriteBytes(root + "/b/empty.png", QByteArray());
    WriteBytes(root + "/b/notes.txt", QByteArray("not a picture type"));
    fs::create_directory_symlink("..", root + "/b/loop");
    if (withUnreadable) {
        fs::create_directories(root + "/unreadable");
        SaveImage(BlockPicture(5), root + "/unreadable/p5.png", "PNG");
        SaveImage(BlockPicture(5), root + "/unreadable/p5_copy.png", "PNG");
    }
}

} // namespace qvxtest

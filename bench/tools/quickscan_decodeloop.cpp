// The bare decode loop of bench/quickscan.sh: one thread, one process, no helpers, every file
// of the given folders once per way, by kind (baseline JPEG, progressive JPEG, RAW, HEIC):
//   decode      the full decode alone (FreeImage; a format library for RAW and HEIC)
//   full        the compare bitmap as a full scan makes it (decode and resample)
//   scaled      the quick scan's decode alone (scaled JPEG, RAW preview, HEIF thumbnail)
//   quick       the compare bitmap as a quick scan makes it
//   thumb whole a 160 x 120 thumbnail from the whole picture (as thumbnails were made before)
//   thumb       a thumbnail as the helpers make it now (through the scaled decode)
// Prints milliseconds per picture and the ratios to "full".
//
//   quickscan_decodeloop [--size N] [--every K] DIR...

#include <QCoreApplication>
#include <QDirIterator>
#include <QImage>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "picture/cvfunctions.h"
#include "picture/decoders.h"
#include "picture/decoding/decodejobs.h"
#include "picture/formatdecoders.h"
#include "picture/freeimagebinding.h"
#include "picture/picturefile.h"
#include "picture/scaleddecode.h"

namespace {

using namespace qvx;

struct TTimes {
    int Files = 0;
    double Decode = 0, Full = 0, Scaled = 0, Quick = 0, ThumbWhole = 0, Thumb = 0;
};

double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string KindOf(const std::string& path) {
    TPictureFile file;
    if (!TPictureFile::Open(path.c_str(), file))
        return {};
    const std::string ext = file.UpperExtension();
    if (ext == ".DNG")
        return "RAW (DNG, preview)";
    if (ext == ".HEIC")
        return "HEIC (thumbnail)";
    std::vector<uint8_t> head(1 << 16);
    const ssize_t got = ::pread(file.Fd(), head.data(), head.size(), 0);
    return JpegIsProgressive(head.data(), size_t(std::max<ssize_t>(got, 0))) ? "JPEG progressive"
                                                                             : "JPEG baseline";
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    int size = 75, every = 1;
    std::vector<std::string> files;
    const QStringList arguments = app.arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--size") && i + 1 < arguments.size()) {
            size = arguments[++i].toInt();
        } else if (arguments[i] == QLatin1String("--every") && i + 1 < arguments.size()) {
            every = std::max(1, arguments[++i].toInt());
        } else {
            QStringList found;
            QDirIterator it(arguments[i], QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                found.append(it.next());
            found.sort();
            for (int k = 0; k < found.size(); k += every)
                files.push_back(found[k].toStdString());
        }
    }
    std::map<std::string, TTimes> times;
    const TLoadParameters full{1, size, size, 2, false, false};
    const TLoadParameters quick{1, size, size, 2, false, true};
    for (const std::string& path : files) {
        TTimes& t = times[KindOf(path)];
        ++t.Files;
        t.Decode += Seconds([&] {
            TPictureFile file;
            if (!TPictureFile::Open(path.c_str(), file))
                return;
            const TLibraryFormat library = LibraryFormatOf(file);
            if (library != TLibraryFormat::None) {
                QImage image;
                TCVDimensions original;
                (void)LibraryReadImage(file, library, image, original);
                return;
            }
            const TFreeImageApi& api = FreeImage().Api();
            TDib dib(FILoadFullSize(api, file, FIGetFileFormat(file)), TUnloader{&api});
        });
        t.Full += Seconds([&] {
            TPictureFile file;
            TBitmap32 bitmap;
            TCVDimensions original;
            if (TPictureFile::Open(path.c_str(), file))
                (void)CVLoadPictureFrom(file, full, bitmap, original);
        });
        t.Scaled += Seconds([&] {
            TPictureFile file;
            TScaledPicture scaled;
            if (TPictureFile::Open(path.c_str(), file))
                (void)DecodeScaled(
                    file, TScaleGoal::AtLeastSize(size * QuickScanFactor, size * QuickScanFactor),
                    scaled);
        });
        t.Quick += Seconds([&] {
            TPictureFile file;
            TBitmap32 bitmap;
            TCVDimensions original;
            if (TPictureFile::Open(path.c_str(), file))
                (void)CVLoadPictureFrom(file, quick, bitmap, original);
        });
        t.ThumbWhole += Seconds([&] {
            TPictureFile file;
            TBitmap32 picture, piece;
            TCVDimensions original;
            int32_t left = 0, top = 0;
            if (TPictureFile::Open(path.c_str(), file) && DecodeForDisplay(file, picture, original))
                (void)ThumbnailPiece(picture, 160, 120, piece, left, top);
        });
        t.Thumb += Seconds([&] {
            TPictureFile file;
            TDecodeJobResult result;
            if (TPictureFile::Open(path.c_str(), file))
                RunDecodeJob(file, {TDecodeKind::Thumbnail, {}, 160, 120}, result);
        });
    }
    std::printf("%-20s %6s %9s %9s %9s %9s %11s %12s %11s %9s %11s\n", "kind", "files", "decode",
                "full", "scaled", "quick", "full/quick", "decode/quick", "thumb whole", "thumb",
                "whole/thumb");
    for (const auto& [kind, t] : times) {
        const double n = t.Files;
        std::printf("%-20s %6d %7.1fms %7.1fms %7.1fms %7.1fms %10.2fx %11.2fx %9.1fms %7.1fms "
                    "%10.2fx\n",
                    kind.c_str(), t.Files, 1000 * t.Decode / n, 1000 * t.Full / n,
                    1000 * t.Scaled / n, 1000 * t.Quick / n, t.Full / t.Quick, t.Decode / t.Quick,
                    1000 * t.ThumbWhole / n, 1000 * t.Thumb / n, t.ThumbWhole / t.Thumb);
    }
    return 0;
}

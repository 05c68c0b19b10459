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
// With --pairs it makes the full and the quick compare bitmap of every file instead (two
// threads) and holds every pair of pictures against the search's pixel rule, at the default
// setting and a strict one (difference 5 %, tolerances 15): the matching pairs of the full
// bitmaps, how many of them the quick ones find, and the pairs the quick ones add and lose.
//
// With --scans it decodes every progressive JPEG at the quick scan's scale twice, with every
// scan and without the scans that scale leaves unused, and says whether the pictures are the
// same to the byte and what each way costs.
//
//   quickscan_decodeloop [--size N] [--every K] DIR...
//   quickscan_decodeloop --pairs [--size N] DIR...
//   quickscan_decodeloop --scans [--size N] DIR...

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QImage>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "compare/cvcompare.h"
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

/// The pairs report of --pairs.
int ReportPairs(const std::vector<std::string>& files, int size) {
    const size_t n = files.size();
    std::vector<TBitmap32> full(n), quick(n);
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (size_t k; (k = next.fetch_add(1)) < n;) {
                for (const bool q : {false, true}) {
                    TPictureFile file;
                    TCVDimensions original;
                    if (TPictureFile::Open(files[k].c_str(), file))
                        (void)CVLoadPictureFrom(file, {1, size, size, 2, false, q},
                                                q ? quick[k] : full[k], original);
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    struct TSetting {
        const char* Name;
        int Difference, Tolerance;
    };
    std::printf("%-8s %8s %8s %8s %8s %8s\n", "setting", "pairs", "found", "share", "added",
                "lost");
    for (const TSetting& s : {TSetting{"default", 100, 25}, TSetting{"strict", 50, 15}}) {
        const auto t = static_cast<uint8_t>(s.Tolerance);
        const TPixelRule rule{ComputeAllowedDifferentPixels(size, size, s.Difference), t, t, t, t};
        int64_t pairs = 0, found = 0, added = 0;
        for (size_t a = 0; a < n; ++a)
            for (size_t b = a + 1; b < n; ++b) {
                const bool f =
                    !full[a].Empty() && !full[b].Empty() && BitmapsMatch(full[a], full[b], rule);
                const bool q = !quick[a].Empty() && !quick[b].Empty() &&
                               BitmapsMatch(quick[a], quick[b], rule);
                pairs += f;
                found += f && q;
                added += q && !f;
            }
        std::printf("%-8s %8lld %8lld %7.2f%% %8lld %8lld\n", s.Name, (long long)pairs,
                    (long long)found, pairs ? 100.0 * double(found) / double(pairs) : 100.0,
                    (long long)added, (long long)(pairs - found));
    }
    return 0;
}

} // namespace

/// The report of --scans.
int ReportScans(const std::vector<std::string>& files, int size) {
    const TScaleGoal goal = TScaleGoal::AtLeastSize(size * QuickScanFactor, size * QuickScanFactor);
    int progressive = 0, shortened = 0, same = 0;
    double every = 0, lean = 0;
    int64_t bytes = 0, leanBytes = 0;
    for (const std::string& path : files) {
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray data = file.readAll();
        const auto* bytesIn = reinterpret_cast<const uint8_t*>(data.constData());
        const auto length = static_cast<size_t>(data.size());
        if (!JpegIsProgressive(bytesIn, length))
            continue;
        ++progressive;
        std::vector<uint8_t> shorter;
        if (JpegWithoutUnusedScans(bytesIn, length, shorter)) {
            ++shortened;
            bytes += data.size();
            leanBytes += static_cast<int64_t>(shorter.size());
        }
        TBitmap32 a, b;
        TCVDimensions original;
        every += Seconds(
            [&] { (void)DecodeJpegScaled(bytesIn, length, goal, true, a, original, true); });
        lean += Seconds([&] { (void)DecodeJpegScaled(bytesIn, length, goal, true, b, original); });
        same += a.Width() == b.Width() && a.Height() == b.Height() &&
                std::memcmp(a.Bits(), b.Bits(), a.ByteSize()) == 0;
    }
    std::printf("progressive JPEGs %d, shortened %d (%.1f%% of their bytes kept), same to the "
                "byte %d\n",
                progressive, shortened, bytes ? 100.0 * double(leanBytes) / double(bytes) : 0.0,
                same);
    if (progressive > 0)
        std::printf("every scan %.1fms, unused scans left out %.1fms per picture: %.2fx\n",
                    1000 * every / progressive, 1000 * lean / progressive, every / lean);
    return same == progressive ? 0 : 1;
}

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    int size = 75, every = 1;
    bool pairs = false, scans = false;
    std::vector<std::string> files;
    const QStringList arguments = app.arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--pairs")) {
            pairs = true;
        } else if (arguments[i] == QLatin1String("--scans")) {
            scans = true;
        } else if (arguments[i] == QLatin1String("--size") && i + 1 < arguments.size()) {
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
    if (pairs)
        return ReportPairs(files, size);
    if (scans)
        return ReportScans(files, size);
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

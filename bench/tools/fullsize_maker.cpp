// Builds the full-size set that bench/quickscan.sh searches: camera-sized photographs made from
// the photographs Debian packages ship (a random crop, sometimes mirrored, upscaled to 8 to 12
// megapixels), a quarter of them progressive JPEGs, and near-copies of every third (smaller,
// re-encoded, brightened or watermarked); beside them camera RAW files (DNG) with an embedded
// JPEG preview and HEIC files with a stored thumbnail. Everything follows from the seed.
//
//   fullsize_maker --out DIR [--count N] [--raw N] [--heic N] [--seed S] --photos ROOT...
//   fullsize_maker --recipe        # the recipe number, part of the cache folder's name

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "formatfixtures.h"
#include "previewdng.h"
#include "random.h"

namespace {

// Raise when the pictures made change, so a cached set is made again.
constexpr int Recipe = 1;
// A photograph is used as a source only if both sides reach this.
constexpr int MinSourceSide = 500;

// Defaults apply when an option is absent: 520 JPEG originals plus their near-copies, 24 DNG and
// 24 HEIC files.
struct TOptions {
    QString Out;
    int Count = 520;
    int Raw = 24;
    int Heic = 24;
    uint64_t Seed = 20250101;
    QStringList Roots;
};

// Each root's paths are sorted before filtering, so the source list, and with it what every index
// k picks, does not depend on directory listing order. The reader is asked for the size only.
QStringList FindSources(const QStringList& roots) {
    QStringList sources;
    for (const QString& root : roots) {
        QStringList paths;
        QDirIterator it(root, {"*.jpg", "*.jpeg", "*.png"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            paths.append(it.next());
        paths.sort();
        for (const QString& path : paths) {
            const QSize size = QImageReader(path).size();
            if (size.width() >= MinSourceSide && size.height() >= MinSourceSide)
                sources.append(path);
        }
    }
    return sources;
}

// Paints the picture over white into RGB32, so every picture made from a source starts without
// transparency.
QImage Opaque(const QImage& image) {
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    return flat;
}

/// A crop of 70 to 100 % of each side, mirrored one time in four, scaled to megapixels.
QImage CameraPicture(const QImage& source, qvx::test::TRandom& random, double megapixels) {
    // Each side is cut to 70 to 100 % of the source and never below 64 pixels; a 1000-wide source
    // with Unit() 0.5 gives cw = 850.
    const int cw = std::max(64, int(source.width() * (0.7 + 0.3 * random.Unit())));
    const int ch = std::max(64, int(source.height() * (0.7 + 0.3 * random.Unit())));
    // The max(1, ...) keeps Below's bound positive when the crop fills the whole side.
    const int x = random.Below(std::max(1, source.width() - cw + 1));
    const int y = random.Below(std::max(1, source.height() - ch + 1));
    QImage crop = source.copy(x, y, cw, ch);
    if (random.Below(4) == 0)
        crop = crop.mirrored(true, false);
    // Factor from the wanted pixel count: an 850 x 600 crop at 10 megapixels gives sqrt(1e7 /
    // 510000), about 4.43, so roughly 3765 x 2657.
    const double scale = std::sqrt(megapixels * 1e6 / (double(cw) * ch));
    return crop.scaled(int(cw * scale), int(ch * scale), Qt::IgnoreAspectRatio,
                       Qt::SmoothTransformation);
}

/// A near-copy: smaller and re-encoded, brighter, watermarked or only re-encoded harder.
QImage NearCopy(const QImage& picture, int kind, int& quality) {
    // kind is taken modulo 4; quality is an out-parameter that the caller passes to the encoder.
    switch (kind % 4) {
    case 0:
        // Three quarters per side: 4000 x 3000 becomes 3000 x 2250.
        quality = 80;
        return picture.scaled(picture.width() * 3 / 4, picture.height() * 3 / 4,
                              Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    case 1: {
        quality = 88;
        QImage out = picture.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < out.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < out.width(); ++x)
                row[x] = qRgb(std::min(255, qRed(row[x]) + 6), std::min(255, qGreen(row[x]) + 6),
                              std::min(255, qBlue(row[x]) + 6));
        }
        return out;
    }
    case 2: {
        quality = 90;
        QImage out = picture.convertToFormat(QImage::Format_RGB32);
        QPainter painter(&out);
        QFont font = painter.font();
        // Text a thirtieth of the height tall, right-aligned in a band that starts nine tenths of
        // the way down and ends 2 % short of the right edge.
        font.setPixelSize(out.height() / 30);
        painter.setFont(font);
        painter.setPen(QColor(255, 255, 255, 200));
        painter.drawText(QRect(0, out.height() * 9 / 10, out.width() * 98 / 100, out.height() / 12),
                         Qt::AlignRight, QStringLiteral("(c) Quorvex bench"));
        return out;
    }
    default:
        quality = 70;
        // Pixels unchanged; only the quality of 70 differs from the original's.
        return picture;
    }
}

bool SaveJpeg(const QImage& image, const QString& path, int quality, bool progressive) {
    QImageWriter writer(path, "jpeg");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    return writer.write(image);
}

// Writes a PNG at scratch + ".png", passes it to heif-enc at quality 85 with a 320-pixel
// thumbnail, and removes the PNG whatever the outcome.
bool SaveHeic(const QImage& image, const QString& path, const QString& scratch) {
    const QString png = scratch + QStringLiteral(".png");
    if (!image.save(png, "PNG"))
        return false;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("heif-enc"),
                  {QStringLiteral("-q"), QStringLiteral("85"), QStringLiteral("-t"),
                   QStringLiteral("320"), png, QStringLiteral("-o"), path});
    // Waits up to ten minutes; a timeout, a failed start or a nonzero exit code all give false.
    const bool ok = process.waitForFinished(600000) && process.exitCode() == 0;
    QFile::remove(png);
    return ok;
}

/// Runs work(0 .. count - 1) on two threads; each item depends on its index alone.
template <typename F> bool ForEach(int count, F work) {
    // An atomic counter hands out the indices, so which thread makes which item varies, but the
    // files do not, since each item seeds its own stream.
    std::atomic<int> next{0};
    std::atomic<bool> ok{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            // A failed item clears ok, but the loop goes on with the rest.
            for (int k; (k = next.fetch_add(1)) < count;)
                if (!work(k))
                    ok = false;
        });
    for (std::thread& thread : threads)
        thread.join();
    return ok;
}

} // namespace

int main(int argc, char* argv[]) {
    // The watermark's text needs fonts, so a GUI application, with no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    TOptions o;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        // An option that needs a value is ignored when it is the last argument, and unknown
        // arguments are skipped.
        const bool hasValue = i + 1 < arguments.size();
        // Prints and exits at once, wherever it appears.
        if (a == QLatin1String("--recipe")) {
            std::printf("%d\n", Recipe);
            return 0;
        } else if (a == QLatin1String("--out") && hasValue) {
            o.Out = arguments[++i];
        } else if (a == QLatin1String("--count") && hasValue) {
            o.Count = arguments[++i].toInt();
        } else if (a == QLatin1String("--raw") && hasValue) {
            o.Raw = arguments[++i].toInt();
        } else if (a == QLatin1String("--heic") && hasValue) {
            o.Heic = arguments[++i].toInt();
        } else if (a == QLatin1String("--seed") && hasValue) {
            o.Seed = arguments[++i].toULongLong();
        } else if (a == QLatin1String("--photos")) {
            // Takes every following argument up to the next one beginning with --.
            while (i + 1 < arguments.size() && !arguments[i + 1].startsWith(QLatin1String("--")))
                o.Roots.append(arguments[++i]);
        }
    }
    // Raw and Heic may be 0, in which case ForEach does nothing and returns true.
    if (o.Out.isEmpty() || o.Roots.isEmpty() || o.Count < 1) {
        std::fprintf(stderr, "usage: fullsize_maker --out DIR [--count N] [--raw N] [--heic N] "
                             "[--seed S] --photos ROOT...\n");
        return 2;
    }
    const QStringList sources = FindSources(o.Roots);
    if (sources.isEmpty()) {
        std::fprintf(stderr, "fullsize_maker: no photographs under the roots\n");
        return 1;
    }
    for (const char* sub : {"jpeg", "raw", "heic"})
        QDir().mkpath(o.Out + QLatin1Char('/') + QLatin1String(sub));
    const auto sourceOf = [&](int k, qvx::test::TRandom& random) {
        (void)random;
        // Sources are reused cyclically (index k picks sources[k mod count]). Orientation metadata
        // is not applied, so the pixels come out as stored.
        QImageReader reader(sources[k % sources.size()]);
        reader.setAutoTransform(false);
        return Opaque(reader.read());
    };
    // JPEGs: originals p0000.jpg ..., near-copies c0000.jpg of every third.
    const bool jpegs = ForEach(o.Count, [&](int k) {
        // Mixing the seed with k gives each JPEG its own stream, so the same seed and k always
        // make the same file.
        qvx::test::TRandom random(o.Seed * 1000003u + uint64_t(k));
        const QImage source = sourceOf(k, random);
        if (source.isNull())
            return false;
        const QImage picture = CameraPicture(source, random, 8.0 + 4.0 * random.Unit());
        // Every fourth picture (k = 3, 7, 11, ...) is written progressive, and so is its
        // near-copy.
        const bool progressive = k % 4 == 3;
        const QString name =
            QStringLiteral("%1/jpeg/p%2.jpg").arg(o.Out).arg(k, 4, 10, QLatin1Char('0'));
        if (!SaveJpeg(picture, name, 88 + random.Below(6), progressive))
            return false;
        // Only k divisible by 3 get a near-copy, c with the same number. k / 3 picks its kind, so
        // k = 0, 3, 6, 9 give kinds 0, 1, 2, 3.
        if (k % 3 != 0)
            return true;
        // NearCopy overwrites this 85 in every case.
        int quality = 85;
        const QImage copy = NearCopy(picture, k / 3, quality);
        return SaveJpeg(
            copy, QStringLiteral("%1/jpeg/c%2.jpg").arg(o.Out).arg(k, 4, 10, QLatin1Char('0')),
            quality, progressive);
    });
    // RAW: the sensor at 6 megapixels with the camera's 1620-wide preview; every third a
    // brightened copy.
    const bool raws = ForEach(o.Raw, [&](int k) {
        qvx::test::TRandom random(o.Seed * 2000003u + uint64_t(k));
        // Groups of three share base = k - k mod 3 and a picture stream seeded from base, so r000
        // to r002 are the same crop. Within each group, the member with k mod 3 == 2 is
        // brightened; for example, k = 5 has base 3 and is brightened.
        const int base = k - k % 3;
        qvx::test::TRandom pictureRandom(o.Seed * 2000003u + uint64_t(base) + 7);
        // The source index base * 7 + 1 wraps modulo the source count inside sourceOf.
        QImage picture = CameraPicture(sourceOf(base * 7 + 1, random), pictureRandom, 6.0);
        int quality = 85;
        if (k % 3 == 2)
            picture = NearCopy(picture, 1, quality);
        // The preview is 1620 wide with the picture's aspect: a 3000 x 2000 picture gives 1620 x
        // 1080.
        const int pw = 1620,
                  ph = std::max(1, int(std::lround(1620.0 * picture.height() / picture.width())));
        const QByteArray preview = qvx::test::PreviewJpeg(picture, pw, ph);
        return qvx::test::WritePreviewDng(picture,
                                          QStringLiteral("%1/raw/r%2.dng")
                                              .arg(o.Out)
                                              .arg(k, 3, 10, QLatin1Char('0'))
                                              .toStdString(),
                                          preview, pw, ph);
    });
    // HEIC: 8 megapixels with a 320-pixel thumbnail; every third a brightened copy.
    const bool heics = ForEach(o.Heic, [&](int k) {
        qvx::test::TRandom random(o.Seed * 3000017u + uint64_t(k));
        const int base = k - k % 3;
        qvx::test::TRandom pictureRandom(o.Seed * 3000017u + uint64_t(base) + 11);
        // Same grouping as the RAW files, with base * 5 + 2 as source index and its own seed
        // constants.
        QImage picture = CameraPicture(sourceOf(base * 5 + 2, random), pictureRandom, 8.0);
        int quality = 85;
        if (k % 3 == 2)
            picture = NearCopy(picture, 1, quality);
        const QString name =
            QStringLiteral("%1/heic/h%2.heic").arg(o.Out).arg(k, 3, 10, QLatin1Char('0'));
        // The output name also serves as the scratch prefix, so the temporary PNG is h000.heic.png
        // beside h000.heic.
        return SaveHeic(picture, name, name);
    });
    // All three batches run to the end before any failure is reported; exit status 1 means at
    // least one file was not made.
    if (!jpegs || !raws || !heics) {
        std::fprintf(stderr, "fullsize_maker: some pictures could not be made\n");
        return 1;
    }
    return 0;
}

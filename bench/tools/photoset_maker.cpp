// Builds a seeded set of small pictures (about 150 x 100) and near-copies of some of them, for
// timing whole searches. The pictures are either tiles cut from photographs (one folder tree per
// source, e.g. an unpacked wallpaper package) or drawn by the bench generator; the near-copies
// are made the same way for both. The same arguments give the same files on every run.
//
//   photoset_maker --out DIR [--count N] [--seed S] [--copies PERCENT] [--low-texture]
//                  --photos ROOT...
//   photoset_maker --out DIR [--count N] [--seed S] [--copies PERCENT] --generated
//
// --low-texture keeps the crops that are usually tried again: flat ones (dark night sky, pale
// texture), which match one another far more often than tiles of ordinary photographs and chain
// into large groups: the set where matching pairs, not rejected ones, are the compare stage's
// work.
//
// DIR must not exist; the set is written to DIR.part and renamed when complete, so an
// interrupted run leaves no set that looks finished. DIR/manifest.tsv lists every file with how
// it was made (the near-copies name their original).

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "generator.h"
#include "platform/system.h"

namespace {

using qvx::bench::TRandom;

// Changing what a seed produces: bump it, so that cached sets of the old recipe are not reused.
constexpr int RecipeVersion = 1;

constexpr int MinSourceSide = 500; // smaller pictures are icons, previews and thumbnails
constexpr int FlatTileRetries = 8;
constexpr double MinTileSpread = 12.0; // luminance standard deviation of a usable tile

struct TOptions {
    QString Out;
    int Count = 10000;
    uint64_t Seed = 20250101;
    int CopiesPercent = 20;
    bool Generated = false;
    bool LowTexture = false;
    QStringList Roots;
};

struct TSource {
    QString Path; // below a root as given, so relative roots keep the manifest's paths short
    QSize Size;
};

// Everything the manifest says about one file.
struct TEntry {
    QString Name; // relative to the set folder
    bool Copy = false;
    int Parent = -1;
    int Source = -1;
    QRect Crop;
    QSize Size;
    QByteArray Format;
    int Quality = -1;
    int Brighten = 0;
    bool Watermark = false;
};

// Independent streams per file, so that the threads' order does not change the set.
TRandom StreamFor(uint64_t seed, uint64_t index) {
    TRandom mixer(seed ^ ((index + 1) * 0xD1B54A32D192ED03ull));
    return TRandom(mixer.Next());
}

QString NameFor(uint64_t seed, int index, const QByteArray& format) {
    TRandom hash = StreamFor(seed ^ 0xA5A5A5A5ull, static_cast<uint64_t>(index));
    const uint64_t h = hash.Next();
    // Hashed names spread the near-copies over the walk order, as in a real collection.
    return QStringLiteral("d%1/%2.%3")
        .arg(h % 16, 2, 10, QLatin1Char('0'))
        .arg(h >> 24, 10, 16, QLatin1Char('0'))
        .arg(format == "jpg" ? QStringLiteral("jpg") : QStringLiteral("png"));
}

std::optional<TOptions> ParseArguments(const QStringList& arguments) {
    TOptions o;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        bool ok = true;
        if (a == QLatin1String("--out") && hasValue) {
            o.Out = arguments[++i];
        } else if (a == QLatin1String("--count") && hasValue) {
            o.Count = arguments[++i].toInt(&ok);
            ok = ok && o.Count >= 2;
        } else if (a == QLatin1String("--seed") && hasValue) {
            o.Seed = arguments[++i].toULongLong(&ok);
        } else if (a == QLatin1String("--copies") && hasValue) {
            o.CopiesPercent = arguments[++i].toInt(&ok);
            ok = ok && o.CopiesPercent >= 0 && o.CopiesPercent < 100;
        } else if (a == QLatin1String("--generated")) {
            o.Generated = true;
        } else if (a == QLatin1String("--low-texture")) {
            o.LowTexture = true;
        } else if (a == QLatin1String("--photos")) {
            while (i + 1 < arguments.size() && !arguments[i + 1].startsWith(QLatin1String("--")))
                o.Roots.append(arguments[++i]);
        } else if (a == QLatin1String("--recipe")) {
            std::printf("%d\n", RecipeVersion);
            std::exit(0);
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "photoset_maker: bad argument %s\n", qPrintable(a));
            return std::nullopt;
        }
    }
    if (o.Out.isEmpty() || o.Generated == !o.Roots.isEmpty() || (o.LowTexture && o.Generated)) {
        std::fprintf(stderr, "usage: photoset_maker --out DIR [--count N] [--seed S] "
                             "[--copies PERCENT] ([--low-texture] --photos ROOT... | "
                             "--generated)\n");
        return std::nullopt;
    }
    return o;
}

// Every raster picture of at least MinSourceSide on both sides, per root in path order.
std::vector<std::vector<TSource>> FindSources(const QStringList& roots) {
    std::vector<std::vector<TSource>> groups;
    for (const QString& root : roots) {
        QStringList paths;
        QDirIterator it(root, {"*.jpg", "*.jpeg", "*.png", "*.webp"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            paths.append(it.next());
        paths.sort();
        std::vector<TSource> group;
        for (const QString& path : paths) {
            const QSize size = QImageReader(path).size();
            if (size.width() >= MinSourceSide && size.height() >= MinSourceSide)
                group.push_back({path, size});
        }
        if (!group.empty())
            groups.push_back(std::move(group));
    }
    return groups;
}

QImage Opaque(const QImage& image) {
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_RGB32);
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    return flat;
}

bool FullyOpaque(const QImage& image) {
    if (!image.hasAlphaChannel())
        return true;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(line[x]) != 255)
                return false;
    }
    return true;
}

double LuminanceSpread(const QImage& image) {
    double sum = 0, squares = 0;
    const double n = static_cast<double>(image.width()) * image.height();
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const double v = qGray(line[x]);
            sum += v;
            squares += v * v;
        }
    }
    const double mean = sum / n;
    return std::sqrt(std::max(0.0, squares / n - mean * mean));
}

QSize TileSize(TRandom& rng) {
    return rng.Range(0, 4) == 0 ? QSize(100, 150) : QSize(150, 100);
}

// A tile cut from source: a crop of the tile's aspect, from a tenth to six tenths of the
// photograph's width, scaled down smoothly. Flat crops (sky, black space) and crops with
// transparent parts (logos, glows) are tried again; with lowTexture it is textured crops that
// are tried again.
QImage CutTile(const QImage& source, TRandom& rng, TEntry& entry, bool lowTexture) {
    const QSize size = TileSize(rng);
    const double aspect = static_cast<double>(size.width()) / size.height();
    QImage tile;
    for (int attempt = 0; attempt <= FlatTileRetries; ++attempt) {
        const int maxWidth = std::min(source.width(), static_cast<int>(source.height() * aspect));
        const int minWidth = std::min(maxWidth, std::max(size.width(), source.width() / 10));
        const int w = rng.Range(minWidth, std::max(minWidth, maxWidth * 6 / 10));
        const int h = std::max(1, static_cast<int>(std::lround(w / aspect)));
        const QRect crop(rng.Range(0, source.width() - w), rng.Range(0, source.height() - h), w, h);
        const QImage scaled =
            source.copy(crop).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        tile = Opaque(scaled);
        entry.Crop = crop;
        if (FullyOpaque(scaled) && (LuminanceSpread(tile) >= MinTileSpread) != lowTexture)
            break;
    }
    entry.Size = size;
    return tile;
}

QImage DrawTile(TRandom& rng, TEntry& entry) {
    const QSize size = TileSize(rng);
    const qvx::TBitmap32 drawn = qvx::bench::DrawPicture(rng, size.width(), size.height());
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y)
        std::copy_n(drawn.ScanLine(y), size.width(),
                    reinterpret_cast<uint32_t*>(image.scanLine(y)));
    entry.Size = size;
    return image;
}

QByteArray Encode(const QImage& image, const QByteArray& format, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format == "jpg" ? QByteArray("jpeg") : format);
    if (quality >= 0)
        writer.setQuality(quality);
    if (!writer.write(format == "jpg" ? Opaque(image) : image))
        return {};
    return bytes;
}

// The original's file format: mostly JPEG at a camera's quality, some PNG.
void ChooseFormat(TRandom& rng, TEntry& entry) {
    if (rng.Range(0, 99) < 15) {
        entry.Format = "png";
    } else {
        entry.Format = "jpg";
        entry.Quality = rng.Range(80, 95);
    }
}

// A small drawn mark in a corner: a translucent plate with a ring and a stroke, as a photo
// site or a camera app stamps it.
void DrawWatermark(QImage& image, TRandom& rng) {
    const int w = std::max(8, image.width() * rng.Range(8, 14) / 100);
    const int h = std::max(5, w * 6 / 10);
    const int margin = std::max(2, image.width() / 40);
    const bool right = rng.Range(0, 1) != 0, bottom = rng.Range(0, 1) != 0;
    const QRectF plate(right ? image.width() - margin - w : margin,
                       bottom ? image.height() - margin - h : margin, w, h);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, rng.Range(70, 130)));
    painter.drawRoundedRect(plate, h / 4.0, h / 4.0);
    painter.setPen(QPen(QColor(30, 30, 30, 170), std::max(1.0, h / 8.0)));
    painter.setBrush(Qt::NoBrush);
    const double r = h * 0.3;
    painter.drawEllipse(QPointF(plate.left() + h * 0.5, plate.center().y()), r, r);
    painter.drawLine(QPointF(plate.left() + h, plate.bottom() - h * 0.3),
                     QPointF(plate.right() - h * 0.25, plate.top() + h * 0.3));
}

// A near-copy of an original file: decoded again, then maybe resized, brightened and
// watermarked, and always saved as JPEG at another quality.
QByteArray MakeCopy(const QByteArray& original, const TEntry& parent, TRandom& rng, TEntry& entry) {
    QImage image = Opaque(QImage::fromData(original));
    if (image.isNull())
        return {};
    if (rng.Range(0, 99) < 60) {
        const double scale = 0.7 + rng.Unit() * 0.9;
        image = image.scaled(std::max(8, static_cast<int>(std::lround(image.width() * scale))),
                             std::max(8, static_cast<int>(std::lround(image.height() * scale))),
                             Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (rng.Range(0, 99) < 50) {
        entry.Brighten = rng.Range(6, 24);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const auto up = [&](int v) { return std::min(255, v + entry.Brighten); };
                line[x] = qRgb(up(qRed(line[x])), up(qGreen(line[x])), up(qBlue(line[x])));
            }
        }
    }
    if (rng.Range(0, 99) < 40) {
        entry.Watermark = true;
        DrawWatermark(image, rng);
    }
    entry.Format = "jpg";
    do {
        entry.Quality = rng.Range(35, 75);
    } while (entry.Quality == parent.Quality);
    entry.Size = image.size();
    return Encode(image, entry.Format, entry.Quality);
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return !bytes.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

int Run(const TOptions& o) {
    if (QFileInfo::exists(o.Out)) {
        std::fprintf(stderr, "photoset_maker: %s exists already\n", qPrintable(o.Out));
        return 1;
    }
    QImageReader::setAllocationLimit(0); // 5K wallpapers exceed Qt's default limit
    std::vector<std::vector<TSource>> groups;
    std::vector<const TSource*> sources; // flat index for the manifest
    if (!o.Generated) {
        groups = FindSources(o.Roots);
        if (groups.empty()) {
            std::fprintf(stderr, "photoset_maker: no photograph of at least %d x %d found\n",
                         MinSourceSide, MinSourceSide);
            return 1;
        }
        for (const auto& group : groups)
            for (const TSource& source : group)
                sources.push_back(&source);
    }

    const int copies = o.Count * o.CopiesPercent / 100;
    const int tiles = o.Count - copies;
    std::vector<TEntry> entries(static_cast<size_t>(o.Count));
    std::vector<TRandom> streams;
    for (int k = 0; k < o.Count; ++k)
        streams.push_back(StreamFor(o.Seed, static_cast<uint64_t>(k)));

    // Which source each tile comes from (a root first, so that one package with hundreds of
    // pictures does not make up most of the set), and which original each copy is of.
    std::map<int, std::vector<int>> tilesOfSource; // source -1: drawn
    for (int k = 0; k < tiles; ++k) {
        TRandom& rng = streams[static_cast<size_t>(k)];
        TEntry& e = entries[static_cast<size_t>(k)];
        if (!o.Generated) {
            const auto& group =
                groups[static_cast<size_t>(rng.Range(0, static_cast<int>(groups.size()) - 1))];
            const TSource* source =
                &group[static_cast<size_t>(rng.Range(0, static_cast<int>(group.size()) - 1))];
            e.Source = static_cast<int>(std::find(sources.begin(), sources.end(), source) -
                                        sources.begin());
        }
        ChooseFormat(rng, e);
        tilesOfSource[e.Source].push_back(k);
    }
    std::vector<std::vector<int>> copiesOf(static_cast<size_t>(tiles));
    for (int k = tiles; k < o.Count; ++k) {
        TEntry& e = entries[static_cast<size_t>(k)];
        e.Copy = true;
        e.Parent = streams[static_cast<size_t>(k)].Range(0, tiles - 1);
        copiesOf[static_cast<size_t>(e.Parent)].push_back(k);
    }

    // Work items: every tile of one photograph together (decoded once), drawn tiles in chunks.
    std::vector<std::vector<int>> items;
    for (auto& [source, list] : tilesOfSource) {
        if (source >= 0) {
            items.push_back(list);
            continue;
        }
        for (size_t first = 0; first < list.size(); first += 256)
            items.emplace_back(list.begin() + static_cast<std::ptrdiff_t>(first),
                               list.begin() +
                                   static_cast<std::ptrdiff_t>(std::min(list.size(), first + 256)));
    }

    const QString part = o.Out + QStringLiteral(".part");
    QDir(part).removeRecursively();
    for (int d = 0; d < 16; ++d)
        QDir().mkpath(part + QStringLiteral("/d%1").arg(d, 2, 10, QLatin1Char('0')));

    std::atomic<size_t> next{0};
    std::atomic<int> failed{0}, done{0};
    std::mutex printLock;
    int shown = 0; // thousands of pictures reported
    const auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < items.size();) {
            const std::vector<int>& item = items[i];
            QImage source;
            const int sourceIndex = entries[static_cast<size_t>(item.front())].Source;
            if (sourceIndex >= 0) {
                source = QImageReader(sources[static_cast<size_t>(sourceIndex)]->Path).read();
                if (source.isNull()) {
                    failed += static_cast<int>(item.size());
                    continue;
                }
            }
            for (int k : item) {
                TEntry& e = entries[static_cast<size_t>(k)];
                TRandom& rng = streams[static_cast<size_t>(k)];
                const QImage tile =
                    source.isNull() ? DrawTile(rng, e) : CutTile(source, rng, e, o.LowTexture);
                e.Name = NameFor(o.Seed, k, e.Format);
                const QByteArray bytes = Encode(tile, e.Format, e.Quality);
                if (!WriteFile(part + QLatin1Char('/') + e.Name, bytes))
                    ++failed;
                for (int c : copiesOf[static_cast<size_t>(k)]) {
                    TEntry& copy = entries[static_cast<size_t>(c)];
                    const QByteArray copyBytes =
                        MakeCopy(bytes, e, streams[static_cast<size_t>(c)], copy);
                    copy.Name = NameFor(o.Seed, c, copy.Format);
                    if (!WriteFile(part + QLatin1Char('/') + copy.Name, copyBytes))
                        ++failed;
                }
                done += 1 + static_cast<int>(copiesOf[static_cast<size_t>(k)].size());
            }
            const std::lock_guard<std::mutex> lock(printLock);
            if (done.load() / 1000 > shown) {
                shown = done.load() / 1000;
                std::fprintf(stderr, "  %d of %d pictures\n", done.load(), o.Count);
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < qvx::UsableCpuCount(); ++t)
        threads.emplace_back(work);
    for (std::thread& thread : threads)
        thread.join();
    if (failed.load() != 0) {
        std::fprintf(stderr, "photoset_maker: %d pictures could not be made\n", failed.load());
        return 1;
    }

    QFile manifest(part + QStringLiteral("/manifest.tsv"));
    if (!manifest.open(QIODevice::WriteOnly | QIODevice::Text))
        return 1;
    manifest.write(QStringLiteral("# recipe %1, seed %2, %3 pictures, %4 near-copies%5\n"
                                  "name\tkind\toriginal\tsource\tcrop\tsize\tformat\tquality\t"
                                  "brighten\twatermark\n")
                       .arg(RecipeVersion)
                       .arg(o.Seed)
                       .arg(o.Count)
                       .arg(copies)
                       .arg(o.LowTexture ? QStringLiteral(", low texture") : QString())
                       .toUtf8());
    for (const TEntry& e : entries) {
        const QString crop = e.Crop.isNull() ? QStringLiteral("-")
                                             : QStringLiteral("%1,%2,%3x%4")
                                                   .arg(e.Crop.x())
                                                   .arg(e.Crop.y())
                                                   .arg(e.Crop.width())
                                                   .arg(e.Crop.height());
        manifest.write(
            QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6x%7\t%8\t%9\t%10\t%11\n")
                .arg(e.Name, e.Copy ? QStringLiteral("copy") : QStringLiteral("original"),
                     e.Copy ? entries[static_cast<size_t>(e.Parent)].Name : QStringLiteral("-"),
                     e.Source >= 0 ? sources[static_cast<size_t>(e.Source)]->Path
                     : e.Copy      ? QStringLiteral("-")
                                   : QStringLiteral("drawn"),
                     crop)
                .arg(e.Size.width())
                .arg(e.Size.height())
                .arg(QString::fromLatin1(e.Format))
                .arg(e.Quality)
                .arg(e.Brighten)
                .arg(e.Watermark ? 1 : 0)
                .toUtf8());
    }
    manifest.close();
    if (!QDir().rename(part, o.Out)) {
        std::fprintf(stderr, "photoset_maker: cannot rename %s\n", qPrintable(part));
        return 1;
    }
    std::printf("%s: %d pictures (%d near-copies)%s\n", qPrintable(o.Out), o.Count, copies,
                o.Generated ? ""
                            : qPrintable(QStringLiteral(" from %1 photographs in %2 roots")
                                             .arg(sources.size())
                                             .arg(groups.size())));
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv); // finds the image-format plugins
    // libpng's complaints about the wallpapers' colour profiles say nothing about the set.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    const std::optional<TOptions> options = ParseArguments(QCoreApplication::arguments());
    return options ? Run(*options) : 1;
}

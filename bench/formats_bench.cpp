// Decoding speed of today's formats against JPEG of the same pixel count: each benchmark makes a
// compare bitmap (decode + rescale to 75 x 75, bilinear) of one generated photo-like picture in
// this process, as a decoder helper does for every picture of a search. The report ends with each
// format's pictures per second as a ratio to JPEG's from the same run, and what RAW half size
// changes in the compare bitmap against a full demosaic.
//
//   build/release/bench/formats_bench
//   QVX_FORMATS_BENCH_SIZE=4000x3000 build/release/bench/formats_bench
//
// The encoders (heif-enc, avifenc, cwebp, cjxl) come with scripts/deps.sh; a format whose encoder
// is missing is left out.

#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "formatfixtures.h"
#include "generator.h"
#include "picture/decoders.h"
#include "picture/decoding/decodejobs.h"
#include "picture/formatdecoders.h"
#include "picture/resample.h"

namespace {

using namespace qvx;

struct TSet {
    QTemporaryDir Dir;
    int Width = 1024, Height = 768;
    std::map<std::string, std::string> Files; ///< kind -> path
};

TSet& Set() {
    static TSet* set = [] {
        auto* s = new TSet;
        if (const char* size = std::getenv("QVX_FORMATS_BENCH_SIZE"))
            std::sscanf(size, "%dx%d", &s->Width, &s->Height);
        bench::TRandom rng(20261213);
        const QImage picture = ImageFromBitmap32(bench::DrawPicture(rng, s->Width, s->Height))
                                   .convertToFormat(QImage::Format_RGB32);
        const std::string root = s->Dir.path().toStdString();
        if (picture.save(QString::fromStdString(root + "/p.jpg"), "JPG", 90))
            s->Files["jpeg"] = root + "/p.jpg";
        for (const char* kind : {"heic", "avif", "webp", "jxl"}) {
            const std::string path = root + "/p." + kind;
            if (test::EncodeWithTool(picture, path, kind))
                s->Files[kind] = path;
        }
        // A sensor of twice the size in each direction: half size gives the same pixel count.
        const QImage sensor = picture.scaled(s->Width * 2, s->Height * 2);
        if (test::WriteCfaDng(sensor, root + "/p.dng"))
            s->Files["dng-half"] = root + "/p.dng";
        if (test::WriteCfaDng(picture, root + "/same.dng"))
            s->Files["dng-full"] = root + "/same.dng";
        return s;
    }();
    return *set;
}

void BM_CompareBitmap(benchmark::State& state, const std::string& kind) {
    const auto it = Set().Files.find(kind);
    if (it == Set().Files.end()) {
        state.SkipWithError("no encoder for this format");
        return;
    }
    for (auto _ : state) {
        TPictureFile file;
        TPictureFile::Open(it->second.c_str(), file);
        TDecodeJobResult result;
        if (kind == "dng-full") {
            // The full demosaic, resampled as the compare path would.
            QImage image;
            TCVDimensions original;
            LibraryReadImage(file, TLibraryFormat::Raw, image, original, TRawScale::Full);
            TBitmap32 full;
            Bitmap32FromImage(image, full);
            ResampleBitmap32(full, 75, 75, result.Bitmap);
            result.Decoded = !result.Bitmap.Empty();
        } else {
            RunDecodeJob(file, {TDecodeKind::Compare, {1, 75, 75, rsBilinear}, 0, 0}, result);
        }
        if (!result.Decoded) {
            state.SkipWithError("not decoded");
            return;
        }
        benchmark::DoNotOptimize(result.Bitmap.Bits());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["pixels"] = double(Set().Width) * Set().Height;
}

/// Compare bitmaps of one DNG from a half-size and a full demosaic: how many of the 75 x 75
/// positions differ by more than the default tolerance (25) in a channel, and the largest
/// channel difference.
void ReportRawHalfAgainstFull() {
    const auto it = Set().Files.find("dng-full");
    if (it == Set().Files.end())
        return;
    TBitmap32 bitmaps[2];
    for (int i = 0; i < 2; ++i) {
        TPictureFile file;
        TPictureFile::Open(it->second.c_str(), file);
        QImage image;
        TCVDimensions original;
        LibraryReadImage(file, TLibraryFormat::Raw, image, original,
                         i == 0 ? TRawScale::Half : TRawScale::Full);
        TBitmap32 decoded;
        Bitmap32FromImage(image, decoded);
        ResampleBitmap32(decoded, 75, 75, bitmaps[i]);
    }
    if (bitmaps[0].Empty() || bitmaps[1].Empty())
        return;
    int differing = 0, largest = 0;
    for (int p = 0; p < 75 * 75; ++p) {
        const uint32_t a = bitmaps[0].Bits()[p], b = bitmaps[1].Bits()[p];
        int worst = 0;
        for (int shift = 0; shift < 32; shift += 8)
            worst = std::max(worst, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
        largest = std::max(largest, worst);
        differing += worst > 25 ? 1 : 0;
    }
    std::printf(
        "RAW half size against full demosaic, 75 x 75 compare bitmaps: %d of 5625 positions "
        "differ by more than 25 (default tolerance), largest channel difference %d\n",
        differing, largest);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (const char* kind : {"jpeg", "heic", "avif", "webp", "jxl", "dng-half", "dng-full"})
        benchmark::RegisterBenchmark((std::string("CompareBitmap/") + kind).c_str(),
                                     [kind](benchmark::State& s) { BM_CompareBitmap(s, kind); })
            ->Unit(benchmark::kMillisecond);

    class TRatioReporter : public benchmark::ConsoleReporter {
    public:
        void ReportRuns(const std::vector<Run>& runs) override {
            ConsoleReporter::ReportRuns(runs);
            for (const Run& run : runs)
                if (!run.error_occurred && run.iterations > 0)
                    Rates[run.benchmark_name()] =
                        benchmark::GetTimeUnitMultiplier(run.time_unit) / run.GetAdjustedRealTime();
        }
        std::map<std::string, double> Rates;
    } reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double jpeg = reporter.Rates["CompareBitmap/jpeg"];
    std::printf("\n%d x %d pictures, compare bitmaps per second and ratio to JPEG:\n", Set().Width,
                Set().Height);
    for (const auto& [name, rate] : reporter.Rates)
        std::printf("  %-24s %8.1f /s  %5.2f x JPEG\n", name.c_str(), rate,
                    jpeg > 0 ? rate / jpeg : 0.0);
    ReportRawHalfAgainstFull();
    benchmark::Shutdown();
    return 0;
}

// What the compare view waits for, for a pair of 1024 x 768 JPEGs and a pair of 24-megapixel
// (6000 x 4000) JPEGs made here: the full decode of the pair through the display pool (the
// baseline), the reduced decode shown first (longest side 1600), the full-resolution
// difference of the decoded pair and turning one picture the way a rotated match is shown.
// Compare the ratios against the full decode of the same run.
//
//   build/release/bench/compareview_bench --benchmark_min_time=2
//
// The two decodes of a pair run at once, as the view starts them.

#include <benchmark/benchmark.h>

#include <QImage>
#include <QTemporaryDir>

#include <atomic>
#include <future>
#include <memory>
#include <string>

#include "compare/pairdifference.h"
#include "generator.h"
#include "picture/decoders.h"
#include "picture/decoding/decoderpool.h"

namespace qvx {
namespace {

struct TPair {
    std::string First, Second;
    TBitmap32 FirstDecoded, SecondDecoded;
};

// A generated picture stretched to the size (drawing 24 megapixels directly would take
// gigabytes), and a near-copy of it, as JPEGs at quality 90.
TPair MakePair(const QString& folder, int width, int height) {
    bench::TRandom rng(20240611u + static_cast<uint64_t>(width));
    const TBitmap32 drawn = bench::DrawPicture(rng, 1024, 768);
    const TBitmap32 copy = bench::NearCopy(drawn, rng);
    TPair pair;
    const auto save = [&](const TBitmap32& bitmap, const char* name) {
        const QImage image =
            ImageFromBitmap32(bitmap)
                .scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_RGB32);
        const QString path = folder + QStringLiteral("/%1-%2.jpg").arg(width).arg(name);
        image.save(path, "JPG", 90);
        return path.toStdString();
    };
    pair.First = save(drawn, "a");
    pair.Second = save(copy, "b");
    return pair;
}

TPair& Pair(int megapixels) {
    static QTemporaryDir folder;
    static TPair small = MakePair(folder.path(), 1024, 768);
    static TPair large = MakePair(folder.path(), 6000, 4000);
    TPair& pair = megapixels > 1 ? large : small;
    if (pair.FirstDecoded.Empty()) {
        TDecodeJob job;
        job.Kind = TDecodeKind::Display;
        pair.FirstDecoded = DisplayDecoders().Decode(pair.First, job).Result.Bitmap;
        pair.SecondDecoded = DisplayDecoders().Decode(pair.Second, job).Result.Bitmap;
    }
    return pair;
}

void SetLabel(benchmark::State& state, const TPair& pair) {
    state.SetLabel(std::to_string(pair.FirstDecoded.Width()) + "x" +
                   std::to_string(pair.FirstDecoded.Height()));
}

void BM_FullDecodeOfThePair(benchmark::State& state) {
    TPair& pair = Pair(static_cast<int>(state.range(0)));
    TDecodeJob job;
    job.Kind = TDecodeKind::Display;
    for (auto _ : state) {
        auto second = std::async(std::launch::async,
                                 [&] { return DisplayDecoders().Decode(pair.Second, job); });
        const TDecodeReply first = DisplayDecoders().Decode(pair.First, job);
        const TDecodeReply other = second.get();
        if (first.Outcome != TDecodeOutcome::Decoded || other.Outcome != TDecodeOutcome::Decoded)
            state.SkipWithError("not decoded");
        benchmark::DoNotOptimize(first.Result.Bitmap.Bits());
    }
    SetLabel(state, pair);
}

void BM_ReducedDecodeOfThePair(benchmark::State& state) {
    TPair& pair = Pair(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto second = std::async(std::launch::async, [&] {
            TBitmap32 out;
            TCVDimensions original;
            return DecodeReduced(DisplayDecoders(), pair.Second, 1600, out, original);
        });
        TBitmap32 out;
        TCVDimensions original;
        const bool first = DecodeReduced(DisplayDecoders(), pair.First, 1600, out, original);
        if (!first || !second.get())
            state.SkipWithError("not decoded");
        benchmark::DoNotOptimize(out.Bits());
    }
    SetLabel(state, pair);
}

void BM_FullResolutionDifference(benchmark::State& state) {
    TPair& pair = Pair(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const TBitmap32 difference =
            FullResolutionDifference(pair.FirstDecoded, pair.SecondDecoded, 4);
        benchmark::DoNotOptimize(difference.Bits());
    }
    SetLabel(state, pair);
}

void BM_AlignedForDisplay(benchmark::State& state) {
    TPair& pair = Pair(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const TBitmap32 aligned = AlignedForDisplay(pair.SecondDecoded, TOrientation::Rotate90);
        benchmark::DoNotOptimize(aligned.Bits());
    }
    SetLabel(state, pair);
}

// Argument: megapixels of the pair (1 for 1024 x 768, 24).
BENCHMARK(BM_FullDecodeOfThePair)->Arg(1)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReducedDecodeOfThePair)->Arg(1)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullResolutionDifference)->Arg(1)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlignedForDisplay)->Arg(1)->Arg(24)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace qvx

BENCHMARK_MAIN();

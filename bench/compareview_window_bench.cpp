// The compare view as a person meets it, for a pair of 1024 x 768 JPEGs and a pair of
// 24-megapixel (6000 x 4000) JPEGs made here: from asking for the pair (the key press) to the
// first pictures drawn, and to the whole pictures drawn with the count known; and the repaint
// of one zoom step on the pair. The baseline is decoding the two pictures alone, in the same
// run, through the same helpers.
//
//   QT_QPA_PLATFORM=offscreen build/release/bench/compareview_window_bench

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>

#include <chrono>
#include <future>
#include <string>

#include "generator.h"
#include "picture/decoders.h"
#include "picture/decoding/decoderpool.h"
#include "results/widgets/compareview.h"
#include "results/widgets/listviewmatches.h"

namespace qvx {
namespace {

using TClock = std::chrono::steady_clock;

struct TPair {
    std::string First, Second;
    int Width = 0, Height = 0;
};

TPair MakePair(const QString& folder, int width, int height) {
    bench::TRandom rng(77u + static_cast<uint64_t>(width));
    const TBitmap32 drawn = bench::DrawPicture(rng, 1024, 768);
    const TBitmap32 copy = bench::NearCopy(drawn, rng);
    const auto save = [&](const TBitmap32& bitmap, const char* name) {
        const QString path = folder + QStringLiteral("/%1-%2.jpg").arg(width).arg(name);
        ImageFromBitmap32(bitmap)
            .scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_RGB32)
            .save(path, "JPG", 90);
        return path.toStdString();
    };
    return {save(drawn, "a"), save(copy, "b"), width, height};
}

const TPair& Pair(int64_t megapixels) {
    static QTemporaryDir folder;
    static const TPair small = MakePair(folder.path(), 1024, 768);
    static const TPair large = MakePair(folder.path(), 6000, 4000);
    return megapixels > 1 ? large : small;
}

// A list holding the pair and a view on it, as the window has them.
struct TScene {
    TListViewMatches List;
    TCompareView View{&List, TCompareParameters{}};
    explicit TScene(const TPair& pair) {
        List.SetThumbnailsEnabled(false);
        List.AddMatchGroupToList(
            {{pair.First, {pair.Width, pair.Height}}, {pair.Second, {pair.Width, pair.Height}}});
        View.resize(1000, 700);
        View.show();
        QApplication::processEvents();
    }
};

template <typename Ready> void WaitFor(Ready ready) {
    while (!ready())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_DecodePairAlone(benchmark::State& state) {
    const TPair& pair = Pair(state.range(0));
    TDecodeJob job;
    job.Kind = TDecodeKind::Display;
    for (auto _ : state) {
        auto second = std::async(std::launch::async,
                                 [&] { return DisplayDecoders().Decode(pair.Second, job); });
        benchmark::DoNotOptimize(DisplayDecoders().Decode(pair.First, job));
        benchmark::DoNotOptimize(second.get());
    }
}

void BM_OpenToFirstPictures(benchmark::State& state) {
    const TPair& pair = Pair(state.range(0));
    TScene scene(pair);
    TCompareCanvas* canvas = scene.View.Canvas();
    for (auto _ : state) {
        const auto start = TClock::now();
        scene.View.ShowPair(0, 1);
        WaitFor([&] { return canvas->HasPicture(0) && canvas->HasPicture(1); });
        canvas->repaint();
        state.SetIterationTime(std::chrono::duration<double>(TClock::now() - start).count());
        WaitFor([&] { return scene.View.Settled(); }); // the next round starts from quiet
    }
}

void BM_OpenToFullPair(benchmark::State& state) {
    const TPair& pair = Pair(state.range(0));
    TScene scene(pair);
    TCompareCanvas* canvas = scene.View.Canvas();
    for (auto _ : state) {
        const auto start = TClock::now();
        scene.View.ShowPair(0, 1);
        WaitFor([&] {
            return scene.View.Settled() && canvas->PictureWidth(0) == pair.Width &&
                   canvas->PictureWidth(1) == pair.Width;
        });
        canvas->repaint();
        state.SetIterationTime(std::chrono::duration<double>(TClock::now() - start).count());
    }
}

// One wheel step in and out again, each followed by a repaint, from fit (the whole picture from
// a halved copy) and from 1:1 (a part of the full picture).
void BM_ZoomStepRepaint(benchmark::State& state) {
    const TPair& pair = Pair(state.range(0));
    TScene scene(pair);
    TCompareCanvas* canvas = scene.View.Canvas();
    scene.View.ShowPair(0, 1);
    WaitFor([&] {
        return scene.View.Settled() && canvas->PictureWidth(0) == pair.Width &&
               canvas->PictureWidth(1) == pair.Width;
    });
    if (state.range(1) == 1)
        canvas->ActualSize();
    else
        canvas->Fit();
    canvas->repaint();
    bool in = true;
    for (auto _ : state) {
        canvas->ZoomBy(in ? 1.25 : 1 / 1.25);
        canvas->repaint();
        in = !in;
    }
    state.SetLabel(state.range(1) == 1 ? "from 1:1" : "from fit");
}

BENCHMARK(BM_DecodePairAlone)->Arg(1)->Arg(24)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenToFirstPictures)
    ->Arg(1)
    ->Arg(24)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK(BM_OpenToFullPair)
    ->Arg(1)
    ->Arg(24)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK(BM_ZoomStepRepaint)->Args({24, 0})->Args({24, 1})->Unit(benchmark::kMillisecond);

} // namespace
} // namespace qvx

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                    : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The results list at 50 000 tiles in 20 000 groups, offscreen:
//  - insertion, against putting the same 50 000 captioned items into a QStandardItemModel
//    shown in a QListView (measured in the same run, interleaved); target ratio <= 1.5;
//  - scrolling through the whole list one screen at a time, with thumbnails being made and
//    arriving meanwhile; target median frame < 16 ms, worst < 50 ms;
//  - selecting a 50-megapixel picture for the preview: the longest stall of the event loop.
//
//   build/release/bench/listview_bench
//   build/release/bench/listview_bench --benchmark_filter=Scroll
//   QUORVEX_BENCH_GROUPS=100000 build/release/bench/listview_bench   # 250 000 tiles
//
// Each run is long, so every benchmark runs a fixed, small number of times.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "benchmemory.h"
#include "results/widgets/listviewmatches.h"
#include "results/widgets/matchesmodel.h"
#include "results/widgets/picturepreview.h"
#include "results/widgets/thumbnails.h"

namespace {

using namespace qvx;
using qvx::bench::PeakResidentMB;

// QUORVEX_BENCH_GROUPS sets the number of groups (default 20 000); tiles are 2.5 per group.
const int GroupTotal = [] {
    const char* env = std::getenv("QUORVEX_BENCH_GROUPS");
    return env && std::atoi(env) > 0 ? std::atoi(env) : 20000;
}();
const int TileCount = GroupTotal / 2 * 5 + GroupTotal % 2 * 2;
const QSize WindowSize(1000, 700);
// QUORVEX_BENCH_PUMP_EVERY_GROUPS=1: the window's turn every 8 groups, as before the hand-over
// took turns by time (the baseline of that change).
const bool PumpEveryGroups = qEnvironmentVariableIntValue("QUORVEX_BENCH_PUMP_EVERY_GROUPS") != 0;

// Groups of 2 or 3 (2.5 on average) with realistic paths; each name once.
std::vector<TMatchGroup> MakeGroups(const std::vector<std::string>& files) {
    std::vector<TMatchGroup> groups(GroupTotal);
    int tile = 0;
    for (int g = 0; g < GroupTotal; ++g) {
        const int size = (g % 2 == 0) ? 2 : 3;
        for (int m = 0; m < size && tile < TileCount; ++m, ++tile) {
            const std::string name = files.empty()
                                         ? "/home/user/Pictures/" + std::to_string(2000 + g % 25) +
                                               "/IMG_" + std::to_string(100000 + tile) + ".jpg"
                                         : files[tile % files.size()];
            groups[g].push_back(TMatch{name, TCVDimensions{4032, 3024}});
        }
    }
    return groups;
}

// Files the thumbnail workers can really decode: small pictures written once.
const std::vector<std::string>& PictureFiles() {
    static QTemporaryDir dir;
    static std::vector<std::string> files;
    if (files.empty()) {
        for (int i = 0; i < 64; ++i) {
            QImage image(320, 240, QImage::Format_RGB32);
            image.fill(QColor::fromHsv(i * 5, 160, 220));
            QPainter painter(&image);
            painter.setBrush(QColor::fromHsv((i * 37) % 360, 200, 120));
            painter.drawEllipse(40 + i, 30, 200, 160);
            painter.end();
            const QString path = dir.filePath(QStringLiteral("pic%1.jpg").arg(i));
            image.save(path, "jpeg", 85);
            files.push_back(QFile::encodeName(path).toStdString());
        }
    }
    return files;
}

double BaselineInsertMs(const std::vector<TMatchGroup>& groups, QListView::ViewMode mode) {
    QStandardItemModel model;
    QListView view;
    view.setViewMode(mode);
    view.setModel(&model);
    view.resize(WindowSize);
    view.show();
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    for (const TMatchGroup& group : groups)
        for (const TMatch& member : group)
            model.appendRow(new QStandardItem(FileNamePart(member.FileName)));
    QCoreApplication::processEvents();
    view.repaint();
    return timer.nsecsElapsed() / 1e6;
}

double TilesInsertMs(const std::vector<TMatchGroup>& groups, bool thumbnails) {
    TListViewMatches list;
    list.SetThumbnailsEnabled(thumbnails);
    list.resize(WindowSize);
    list.show();
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    list.BeginBulkUpdate();
    QElapsedTimer pump;
    pump.start();
    for (size_t g = 0; g < groups.size(); ++g) {
        list.AddMatchGroupToList(groups[g]);
        // As the main window does during the hand-over: a turn every 20 ms.
        if (PumpEveryGroups ? g % 8 == 0 : pump.elapsed() >= 20) {
            QCoreApplication::processEvents();
            pump.restart();
        }
    }
    list.EndBulkUpdate();
    QCoreApplication::processEvents();
    list.repaint();
    const double ms = timer.nsecsElapsed() / 1e6;
    if (list.ItemCount() != TileCount)
        std::fprintf(stderr, "unexpected tile count %d\n", list.ItemCount());
    list.MatchesModel()->ThumbnailPool().Clear();
    return ms;
}

// Interleaved: the baseline (the faster of QListView's list and icon modes), ours without
// thumbnail jobs, ours with them; medians reported.
void BM_Insert50kTiles(benchmark::State& state) {
    const std::vector<TMatchGroup> groups = MakeGroups({});
    std::vector<double> baseline, plain, withJobs;
    for (auto _ : state) {
        baseline.push_back(std::min(BaselineInsertMs(groups, QListView::ListMode),
                                    BaselineInsertMs(groups, QListView::IconMode)));
        plain.push_back(TilesInsertMs(groups, false));
        withJobs.push_back(TilesInsertMs(groups, true));
        state.SetIterationTime(withJobs.back() / 1000.0);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["baseline_ms"] = median(baseline);
    state.counters["tiles_ms"] = median(plain);
    state.counters["tiles_with_jobs_ms"] = median(withJobs);
    state.counters["ratio"] = median(plain) / median(baseline);
    state.counters["ratio_with_jobs"] = median(withJobs) / median(baseline);
}
BENCHMARK(BM_Insert50kTiles)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// One frame = pending events (arriving thumbnails) + one screen of scrolling + the repaint.
void BM_ScrollWholeList(benchmark::State& state) {
    const std::vector<TMatchGroup> groups = MakeGroups(PictureFiles());
    for (auto _ : state) {
        TListViewMatches list;
        list.resize(WindowSize);
        list.show();
        list.BeginBulkUpdate();
        for (const TMatchGroup& group : groups)
            list.AddMatchGroupToList(group);
        list.EndBulkUpdate();
        QCoreApplication::processEvents();

        QScrollBar* bar = list.verticalScrollBar();
        std::vector<double> frames;
        QElapsedTimer timer;
        timer.start();
        for (int value = 0;; value += bar->pageStep()) {
            QElapsedTimer frame;
            frame.start();
            QCoreApplication::processEvents();
            bar->setValue(std::min(value, bar->maximum()));
            list.viewport()->repaint();
            frames.push_back(frame.nsecsElapsed() / 1e6);
            if (value >= bar->maximum())
                break;
        }
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        std::sort(frames.begin(), frames.end());
        state.counters["frames"] = static_cast<double>(frames.size());
        state.counters["median_frame_ms"] = frames[frames.size() / 2];
        state.counters["p99_frame_ms"] = frames[frames.size() * 99 / 100];
        state.counters["worst_frame_ms"] = frames.back();
        state.counters["cached_thumbnails"] = list.MatchesModel()->CachedThumbnailCount();
        state.counters["cache_MB"] = list.MatchesModel()->ThumbnailCacheBytes() / 1048576.0;
        state.counters["peak_rss_MB"] = PeakResidentMB();
    }
}
BENCHMARK(BM_ScrollWholeList)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// A 50-megapixel picture decoded and fitted for the preview while the event loop runs: the
// longest gap between two 5 ms timer ticks is the longest the window would stand still.
void BM_PreviewLargePicture(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("huge.jpg"));
    {
        QImage image(8660, 5774, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, image.width(), image.height());
        gradient.setColorAt(0, Qt::darkBlue);
        gradient.setColorAt(1, Qt::yellow);
        painter.fillRect(image.rect(), gradient);
        painter.end();
        image.save(path, "jpeg", 90);
    }
    const std::string file = QFile::encodeName(path).toStdString();
    for (auto _ : state) {
        TPicturePreview preview;
        preview.resize(420, 360);
        preview.show();
        QCoreApplication::processEvents();
        QElapsedTimer timer, sinceTick;
        double worstGap = 0;
        QTimer tick;
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            worstGap = std::max(worstGap, sinceTick.nsecsElapsed() / 1e6);
            sinceTick.restart();
        });
        timer.start();
        sinceTick.start();
        tick.start();
        preview.LoadPicture(file);
        while (preview.Busy())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        state.counters["longest_stall_ms"] = worstGap;
        state.counters["picture_MP"] = preview.PictureSize().width() *
                                       static_cast<double>(preview.PictureSize().height()) / 1e6;
    }
}
BENCHMARK(BM_PreviewLargePicture)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

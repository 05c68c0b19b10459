// Ordering and filtering the results list at 200 000 tiles in 50 000 groups, offscreen: a new
// sort or filter lays out the view order and paints one screen. Measured against adding the
// same groups and against one full layout (a width change), in the same run; goal: a re-sort
// and a re-filter under 100 ms each.
// Also what reading each tile's file size and date costs while the groups are added: the same
// groups over real files with the facts read and without.
//
//   build/release/bench/sortfilter_bench

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <string>
#include <vector>

#include "results/widgets/listviewmatches.h"
#include "results/widgets/matchesmodel.h"
#include "results/widgets/sortfilter.h"

namespace {

using namespace qvx;

constexpr int GroupTotal = 50000;
constexpr int GroupSize = 4;
const QSize WindowSize(1000, 700);

// Paths spread over folders; scores, identical flags and sizes vary from group to group.
std::vector<TMatchGroup> MakeGroups(const std::vector<std::string>& files) {
    std::vector<TMatchGroup> groups(GroupTotal);
    int tile = 0;
    for (int g = 0; g < GroupTotal; ++g) {
        for (int m = 0; m < GroupSize; ++m, ++tile) {
            const std::string name =
                files.empty() ? "/home/user/Pictures/" + std::to_string(2000 + (g + m) % 25) +
                                    "/IMG_" + std::to_string(100000 + tile) + ".jpg"
                              : files[static_cast<size_t>(tile) % files.size()];
            TMatch member{name, TCVDimensions{4032 - (g % 7) * 100, 3024}};
            member.Differing = (g * 37 + m * 11) % 563;
            member.IdenticalFile = g % 9 == 0 && m < 2;
            groups[static_cast<size_t>(g)].push_back(member);
        }
    }
    return groups;
}

double Ms(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void BM_SortAndFilter200kTiles(benchmark::State& state) {
    const std::vector<TMatchGroup> groups = MakeGroups({});
    std::vector<double> add, layout, sort, filter, reset;
    for (auto _ : state) {
        TListViewMatches list;
        list.SetThumbnailsEnabled(false);
        list.MatchesModel()->SetReadFileFacts(false);
        list.MatchesModel()->SetAllowedPositions(562);
        list.resize(WindowSize);
        list.show();
        QCoreApplication::processEvents();

        QElapsedTimer timer;
        timer.start();
        list.BeginBulkUpdate();
        for (const TMatchGroup& group : groups)
            list.AddMatchGroupToList(group);
        list.EndBulkUpdate();
        list.viewport()->repaint();
        add.push_back(Ms(timer));

        // One full layout: a width that changes the column count.
        timer.restart();
        list.resize(WindowSize.width() - 200, WindowSize.height());
        QCoreApplication::processEvents();
        list.viewport()->repaint();
        layout.push_back(Ms(timer));

        const auto apply = [&](const TGroupView& view, std::vector<double>& into) {
            timer.restart();
            list.SetGroupView(view);
            list.viewport()->repaint();
            into.push_back(Ms(timer));
        };
        TGroupView byScore;
        byScore.Sort = TGroupSort::Score;
        apply(byScore, sort);
        TGroupView bySpace;
        bySpace.Sort = TGroupSort::SpaceWon;
        bySpace.Reversed = true;
        apply(bySpace, sort);
        TGroupView filtered = byScore;
        filtered.PathText = QStringLiteral("/2012/img_1");
        filtered.MinScore = 10;
        apply(filtered, filter);
        TGroupView identical;
        identical.IdenticalOnly = true;
        identical.Folders = TFolderFilter::DifferentFolders;
        apply(identical, filter);
        apply(TGroupView(), reset);
        state.SetIterationTime(sort.back() / 1000.0);
    }
    state.counters["add_ms"] = Median(add);
    state.counters["full_layout_ms"] = Median(layout);
    state.counters["sort_ms"] = Median(sort);
    state.counters["filter_ms"] = Median(filter);
    state.counters["reset_ms"] = Median(reset);
    state.counters["sort_per_add"] = Median(sort) / Median(add);
    state.counters["filter_per_add"] = Median(filter) / Median(add);
    state.counters["sort_per_layout"] = Median(sort) / Median(layout);
    state.counters["filter_per_layout"] = Median(filter) / Median(layout);
}
BENCHMARK(BM_SortAndFilter200kTiles)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// Adding 200 000 tiles of real files (2000 files, each in many groups) with each tile's size
// and date read (on the reader thread), against the same without; interleaved. "with" is the
// window thread's time; "all in" lasts until the last facts have arrived.
void BM_AddWithFileFacts(benchmark::State& state) {
    QTemporaryDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 2000; ++i) {
        const QString path = dir.filePath(QStringLiteral("f%1.jpg").arg(i));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(100 + i, 'x'));
        files.push_back(QFile::encodeName(path).toStdString());
    }
    const std::vector<TMatchGroup> groups = MakeGroups(files);
    std::vector<double> with, without, allIn;
    for (auto _ : state) {
        for (const bool facts : {false, true}) {
            TListViewMatches list;
            list.SetThumbnailsEnabled(false);
            list.MatchesModel()->SetReadFileFacts(facts);
            QElapsedTimer timer;
            timer.start();
            list.BeginBulkUpdate();
            for (size_t g = 0; g < groups.size(); ++g) {
                list.AddMatchGroupToList(groups[g]);
                if (g % 8 == 0)
                    QCoreApplication::processEvents(); // as the main window does
            }
            list.EndBulkUpdate();
            QCoreApplication::processEvents();
            (facts ? with : without).push_back(Ms(timer));
            if (facts) {
                list.MatchesModel()->SettleFileFacts();
                allIn.push_back(Ms(timer));
            }
        }
        state.SetIterationTime(with.back() / 1000.0);
    }
    state.counters["without_facts_ms"] = Median(without);
    state.counters["with_facts_ms"] = Median(with);
    state.counters["facts_all_in_ms"] = Median(allIn);
    state.counters["ratio"] = Median(with) / Median(without);
    state.counters["ratio_all_in"] = Median(allIn) / Median(without);
}
BENCHMARK(BM_AddWithFileFacts)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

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

// Settings store: a full settings-dialog save (48 keys, each an atomic replace of the file)
// and a load of the same keys, on a file of realistic size.

#include "settings/inifile.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

namespace {

// Writes 48 keys in all: 39 file-type flags, where every third is false, then 8 compare options
// and 1 version.
void WriteDialogKeys(qvx::TIniFile& ini) {
    for (int n = 0; n < 39; ++n)
        ini.WriteBool(QStringLiteral("File types"), QStringLiteral("File type %1").arg(n),
                      n % 3 != 0);
    const char* keys[] = {
        "Resample X",      "Resample Y",    "Resampler",       "Pixel difference tolerance",
        "Alpha tolerance", "Red tolerance", "Green tolerance", "Blue tolerance"};
    int value = 0;
    for (const char* key : keys)
        ini.WriteInteger(QStringLiteral("Compare options"), QString::fromUtf8(key), value++);
    ini.WriteInteger(QStringLiteral("Misc"), QStringLiteral("Version"), 2);
}

void BM_SaveSettingsDialog(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.ini"));
    for (auto _ : state) {
        // Each iteration opens a fresh store on the same file, so construction is part of the
        // timed save.
        qvx::TIniFile ini(path);
        WriteDialogKeys(ini);
    }
    // 48 is 39 flags plus 8 options plus the version key.
    state.SetItemsProcessed(state.iterations() * 48);
}
BENCHMARK(BM_SaveSettingsDialog)->Unit(benchmark::kMillisecond);

void BM_LoadSettingsDialog(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.ini"));
    {
        qvx::TIniFile ini(path);
        WriteDialogKeys(ini);
    }
    for (auto _ : state) {
        const qvx::TIniFile ini(path);
        int sum = 0;
        // Together with the integer below, each pass reads 40 keys. Summing them keeps the reads
        // from being optimized away.
        for (int n = 0; n < 39; ++n)
            sum += ini.ReadBool(QStringLiteral("File types"), QStringLiteral("File type %1").arg(n),
                                true);
        sum +=
            ini.ReadInteger(QStringLiteral("Compare options"), QStringLiteral("Blue tolerance"), 0);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 40);
}
BENCHMARK(BM_LoadSettingsDialog)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

// Throughput of the load stage (load threads over a file list, decode + compare-size resample into
// the picture table), decoding in helper processes as a search does (their start included) and in
// this process, against a bare FreeImage loop over the same files: FreeImage_Load (JPEG with its
// accurate flag) + FreeImage_Rescale to 75 x 75 (bilinear) + unload, on the same number of
// threads at the same priority. Each round runs the three in a rotated order over a warm file
// cache; the report gives medians with min/max, pictures per second, their ratios and peak RSS
// (of this process: the helpers' memory is their own).
//
//   build-rel/bench/load_bench
//   QVX_LOAD_BENCH_COUNT=300 QVX_LOAD_BENCH_ROUNDS=3 build-rel/bench/load_bench   (quick)
//   QVX_LOAD_BENCH_SET=12mp-jpeg build-rel/bench/load_bench
//
// Environment:
//   QVX_LOAD_BENCH_SET       1024-jpeg (default: 1024 x 768 JPEG), 12mp-jpeg or 12mp-png
//                            (4000 x 3000)
//   QVX_LOAD_BENCH_COUNT     pictures in the set (default 2000; 16 for the 12-megapixel sets)
//   QVX_LOAD_BENCH_ROUNDS    timed runs of each variant (default 5)
//   QVX_LOAD_BENCH_THREADS   threads of both variants (default: every usable CPU)
//   QVX_LOAD_BENCH_PRIORITY  idle (default, as a search runs) or normal, for a busy machine where
//                            idle threads would mostly wait
//   QVX_LOAD_BENCH_PREPARE_ONLY  set: only make the set and print its folder
//   QVX_LOAD_BENCH_DIR       folder of the generated sets (default $XDG_CACHE_HOME, else
//                            ~/.cache, + /quorvex/load_bench); a set is generated once and kept

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "generator.h"
#include "picture/decoding/decoderpool.h"
#include "picture/freeimagebinding.h"
#include "picture/loadthreads.h"
#include "platform/system.h"

namespace {

using namespace qvx;
using Seconds = std::chrono::duration<double>;

struct TOptions {
    std::string Set = "1024-jpeg";
    int Width = 1024, Height = 768;
    bool Png = false;
    int Count = 2000;
    int Rounds = 5;
    int Threads = 0;
    bool Idle = true;
    std::string Dir;
};

int EnvInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::max(1, std::atoi(value)) : fallback;
}

TOptions ReadOptions() {
    TOptions o;
    if (const char* set = std::getenv("QVX_LOAD_BENCH_SET"); set && *set)
        o.Set = set;
    if (o.Set == "12mp-jpeg" || o.Set == "12mp-png") {
        o.Width = 4000, o.Height = 3000, o.Count = 16;
        o.Png = o.Set == "12mp-png";
    } else if (o.Set != "1024-jpeg") {
        std::fprintf(stderr, "unknown QVX_LOAD_BENCH_SET %s\n", o.Set.c_str());
        std::exit(1);
    }
    o.Count = EnvInt("QVX_LOAD_BENCH_COUNT", o.Count);
    o.Rounds = EnvInt("QVX_LOAD_BENCH_ROUNDS", 5);
    o.Threads = EnvInt("QVX_LOAD_BENCH_THREADS", UsableCpuCount());
    if (const char* p = std::getenv("QVX_LOAD_BENCH_PRIORITY"))
        o.Idle = std::string(p) != "normal";
    if (const char* d = std::getenv("QVX_LOAD_BENCH_DIR"); d && *d) {
        o.Dir = d;
    } else {
        const char* cache = std::getenv("XDG_CACHE_HOME");
        const char* home = std::getenv("HOME");
        o.Dir = cache && *cache ? std::string(cache)
                : home && *home ? std::string(home) + "/.cache"
                                : std::string("/tmp");
        o.Dir += "/quorvex/load_bench";
    }
    o.Dir += "/" + o.Set;
    return o;
}

// --- The picture set ---------------------------------------------------------------------------

// Draws a photo-like picture (detail at up to 1024 x 768, enlarged beyond that, plus sensor-like
// noise) and writes it; FreeImage does the encoding.
bool WritePicture(const TOptions& o, int index, const std::string& path) {
    const TFreeImageApi& api = FreeImage().Api();
    bench::TRandom rng(0x5EED0000u + static_cast<uint64_t>(index));
    const int drawW = std::min(o.Width, 1024), drawH = std::min(o.Height, 768);
    const TBitmap32 drawn = bench::DrawPicture(rng, drawW, drawH);
    FIBITMAP* small = api.Allocate(drawW, drawH, 24, 0, 0, 0);
    if (!small)
        return false;
    for (int y = 0; y < drawH; ++y) {
        BYTE* line =
            api.GetBits(small) + static_cast<size_t>(api.GetPitch(small)) * (drawH - 1 - y);
        const uint32_t* source = drawn.ScanLine(y);
        for (int x = 0; x < drawW; ++x) {
            line[x * 3 + 0] = static_cast<BYTE>(source[x]);
            line[x * 3 + 1] = static_cast<BYTE>(source[x] >> 8);
            line[x * 3 + 2] = static_cast<BYTE>(source[x] >> 16);
        }
    }
    FIBITMAP* dib = small;
    if (drawW != o.Width || drawH != o.Height) {
        dib = api.Rescale(small, o.Width, o.Height, FILTER_BICUBIC);
        api.Unload(small);
        if (!dib)
            return false;
        for (int y = 0; y < o.Height; ++y) {
            BYTE* line = api.GetBits(dib) + static_cast<size_t>(api.GetPitch(dib)) * y;
            for (int x = 0; x < o.Width * 3; ++x)
                line[x] = static_cast<BYTE>(std::clamp(line[x] + rng.Range(-6, 6), 0, 255));
        }
    }
    const bool saved = o.Png ? api.Save(FIF_PNG, dib, path.c_str(), PNG_DEFAULT) != 0
                             : api.Save(FIF_JPEG, dib, path.c_str(), 90) != 0;
    api.Unload(dib);
    return saved;
}

std::vector<std::string> PrepareSet(const TOptions& o) {
    std::filesystem::create_directories(o.Dir);
    std::vector<std::string> files;
    for (int i = 0; i < o.Count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/p%05d.%s", i, o.Png ? "png" : "jpg");
        files.push_back(o.Dir + name);
    }
    std::vector<int> missing;
    for (int i = 0; i < o.Count; ++i) {
        struct stat st {};
        if (::stat(files[i].c_str(), &st) != 0 || st.st_size == 0)
            missing.push_back(i);
    }
    if (!missing.empty()) {
        std::printf("generating %zu pictures in %s ...\n", missing.size(), o.Dir.c_str());
        std::fflush(stdout);
        std::atomic<size_t> next{0};
        std::atomic<int> failed{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < UsableCpuCount(); ++t)
            workers.emplace_back([&] {
                for (size_t k; (k = next.fetch_add(1)) < missing.size();) {
                    const int i = missing[k];
                    // Written under a temporary name, so an interrupted run leaves no half file.
                    const std::string temporary = files[i] + ".part";
                    if (WritePicture(o, i, temporary))
                        std::filesystem::rename(temporary, files[i]);
                    else
                        ++failed;
                }
            });
        for (auto& w : workers)
            w.join();
        if (failed) {
            std::fprintf(stderr, "%d pictures could not be written\n", failed.load());
            std::exit(1);
        }
    }
    return files;
}

// Reads every file once so that both variants start from a warm page cache.
int64_t WarmCache(const std::vector<std::string>& files) {
    int64_t total = 0;
    std::vector<char> buffer(1 << 20);
    for (const std::string& f : files) {
        std::ifstream in(f, std::ios::binary);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount())
            total += in.gcount();
    }
    return total;
}

// --- Memory ------------------------------------------------------------------------------------

// Resets the kernel's peak-RSS mark, so each run reports its own peak; false when not allowed.
bool ResetPeakRss() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
    f.flush();
    return static_cast<bool>(f);
}

long PeakRssKb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// --- The two variants ----------------------------------------------------------------------------

struct TRun {
    double Seconds = 0;
    int Loaded = 0;
    long PeakKb = 0;
};

void SetPriority(bool idle) {
    sched_param parameter{};
    (void)pthread_setschedparam(pthread_self(), idle ? SCHED_IDLE : SCHED_OTHER, &parameter);
}

TRun RunLoadStage(const TOptions& o, const std::vector<std::string>& files, bool helpers) {
    TPictureObjects table;
    TLoadStage stage;
    stage.FileList = &files;
    stage.PictureObjects = &table;
    stage.IdlePriority = o.Idle;
    TRun run;
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<TDecoderPool> pool;
    if (helpers) {
        TDecoderPoolOptions options;
        options.Helpers = o.Threads;
        options.IdlePriority = o.Idle;
        pool = std::make_unique<TDecoderPool>(options);
        std::string error;
        if (!pool->Start(&error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(1);
        }
        stage.Decoders = pool.get();
    }
    ResetPictureObjects(table, files.size());
    auto threads = StartLoadThreads(stage, o.Threads, TLoadThreadParameters{});
    while (stage.RunningLoadThreads.load() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    TerminateLoadThreads(threads);
    pool.reset();
    run.Seconds = Seconds(std::chrono::steady_clock::now() - start).count();
    for (const TCVObject& entry : table)
        run.Loaded += entry.ProcessedDimensions.Width == 75 ? 1 : 0;
    run.PeakKb = PeakRssKb();
    FreePictureObjects(table);
    return run;
}

TRun RunBareLoop(const TOptions& o, const std::vector<std::string>& files) {
    const TFreeImageApi& api = FreeImage().Api();
    std::atomic<int64_t> next{-1};
    std::atomic<int> loaded{0};
    TRun run;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < o.Threads; ++t)
        workers.emplace_back([&] {
            SetPriority(o.Idle);
            for (int64_t i; (i = next.fetch_add(1) + 1) < static_cast<int64_t>(files.size());) {
                const char* path = files[static_cast<size_t>(i)].c_str();
                FREE_IMAGE_FORMAT fif = api.GetFileType(path, 0);
                if (fif == FIF_UNKNOWN)
                    fif = api.GetFIFFromFilename(path);
                FIBITMAP* dib = api.Load(fif, path, fif == FIF_JPEG ? JPEG_ACCURATE : 0);
                if (!dib)
                    continue;
                FIBITMAP* small = api.Rescale(dib, 75, 75, FILTER_BILINEAR);
                api.Unload(dib);
                if (small) {
                    ++loaded;
                    api.Unload(small);
                }
            }
        });
    for (auto& w : workers)
        w.join();
    run.Seconds = Seconds(std::chrono::steady_clock::now() - start).count();
    run.Loaded = loaded.load();
    run.PeakKb = PeakRssKb();
    return run;
}

struct TSummary {
    double Median, Min, Max;
    long PeakKb;
};

TSummary Summarise(const std::vector<TRun>& runs) {
    std::vector<double> s;
    long peak = 0;
    for (const TRun& r : runs) {
        s.push_back(r.Seconds);
        peak = std::max(peak, r.PeakKb);
    }
    std::sort(s.begin(), s.end());
    const size_t n = s.size();
    const double median = n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
    return {median, s.front(), s.back(), peak};
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main() {
    if (!FreeImageAvailable()) {
        std::fprintf(stderr, "%s is not available\n", FreeImageLibraryName);
        return 1;
    }
    const TOptions o = ReadOptions();
    const std::vector<std::string> files = PrepareSet(o);
    if (std::getenv("QVX_LOAD_BENCH_PREPARE_ONLY")) {
        // For bench/cache.sh, which searches the set with the programs themselves.
        std::printf("%s\n", o.Dir.c_str());
        return 0;
    }
    const int64_t bytes = WarmCache(files);
    std::printf("set %s: %d pictures %dx%d, %.1f MB; %d threads at %s priority, %d rounds\n",
                o.Set.c_str(), o.Count, o.Width, o.Height, bytes / 1e6, o.Threads,
                o.Idle ? "idle" : "normal", o.Rounds);

    // A short untimed run of each, so that library start-up costs land nowhere.
    const std::vector<std::string> few(files.begin(),
                                       files.begin() + std::min<size_t>(files.size(), 8));
    (void)RunLoadStage(o, few, true);
    (void)RunLoadStage(o, few, false);
    (void)RunBareLoop(o, few);

    const bool perRunPeak = ResetPeakRss();
    std::vector<TRun> helpers, ours, bare;
    std::vector<double> ratios, helperRatios;
    const char* const names[] = {"helpers", "in-process", "bare loop"};
    for (int r = 0; r < o.Rounds; ++r) {
        // A rotated order cancels a drift of the machine's speed.
        for (int k = 0; k < 3; ++k) {
            const int variant = (k + r) % 3;
            ResetPeakRss();
            const TRun run = variant == 0   ? RunLoadStage(o, files, true)
                             : variant == 1 ? RunLoadStage(o, files, false)
                                            : RunBareLoop(o, files);
            (variant == 0 ? helpers : variant == 1 ? ours : bare).push_back(run);
            std::printf("  round %d %-10s %7.3f s  %8.1f pictures/s  loaded %d  peak %ld MB\n",
                        r + 1, names[variant], run.Seconds, o.Count / run.Seconds, run.Loaded,
                        run.PeakKb / 1024);
            std::fflush(stdout);
            if (run.Loaded != o.Count)
                std::fprintf(stderr, "  warning: %d of %d pictures loaded\n", run.Loaded, o.Count);
        }
        ratios.push_back(bare.back().Seconds / ours.back().Seconds);
        helperRatios.push_back(ours.back().Seconds / helpers.back().Seconds);
    }

    const TSummary h = Summarise(helpers), a = Summarise(ours), b = Summarise(bare);
    const auto line = [&](const char* name, const TSummary& s) {
        std::printf("%-11s median %7.3f s (min %.3f, max %.3f, spread %.1f %%)  %8.1f pictures/s",
                    name, s.Median, s.Min, s.Max, 100.0 * (s.Max - s.Min) / s.Median,
                    o.Count / s.Median);
        if (perRunPeak)
            std::printf("  peak RSS %ld MB", s.PeakKb / 1024);
        std::printf("\n");
    };
    line("helpers", h);
    line("in-process", a);
    line("bare loop", b);
    std::printf("ratio (helpers / in-process throughput): median of rounds %.3f, of medians %.3f\n",
                Median(helperRatios), a.Median / h.Median);
    std::printf(
        "ratio (in-process / bare loop throughput): median of rounds %.3f, of medians %.3f\n",
        Median(ratios), b.Median / a.Median);
    // Resetting the peak mark also resets ru_maxrss, so the runs' own peaks count as well.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long peakKb = std::max({usage.ru_maxrss, h.PeakKb, a.PeakKb, b.PeakKb});
    std::printf("process peak RSS %ld MB\n", peakKb / 1024);
    return 0;
}

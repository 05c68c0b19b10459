#pragma once
// What the compare-engine tests share: a picture table as the load stage leaves it, and the
// counters and match list of one engine run, waited for as the search run waits.

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "compare/compareengine.h"
#include "compare/matchlist.h"
#include "picture/cvtypes.h"

#include "compare_reference.h"

namespace qvx::fixture {

using TPairs = std::vector<std::pair<std::string, std::string>>;

// Names "/p/0", "/p/1", ... owned by the table, like the file list owns them in a search.
class TTable {
public:
    // Adds a picture filled from pixels; width 0 gives an empty bitmap, hasImage false none.
    void Add(int width, int height, const std::vector<uint32_t>& pixels, bool hasImage = true) {
        fNames.push_back(std::make_unique<std::string>("/p/" + std::to_string(fNames.size())));
        TCVObject object;
        object.FileName = fNames.back()->c_str();
        object.OriginalDimensions = {static_cast<int32_t>(fNames.size()) * 10, 7};
        if (hasImage) {
            fImages.push_back(std::make_unique<TCVImageObject>());
            fImages.back()->Bitmap.SetSize(width, height);
            std::copy(pixels.begin(), pixels.end(), fImages.back()->Bitmap.Bits());
            object.ImageObject = fImages.back().get();
        }
        Objects.push_back(object);
    }
    void AddFilled(int width, int height, uint32_t fill) {
        Add(width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height, fill));
    }

    std::vector<TCVObject> Objects;

private:
    std::vector<std::unique_ptr<std::string>> fNames;
    std::vector<std::unique_ptr<TCVImageObject>> fImages;
};

// Every ordered pair the plain rule matches, sorted.
inline TPairs ReferencePairs(const TTable& table, const TCompareParameters& parameters) {
    TPairs pairs;
    const size_t n = table.Objects.size();
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            int32_t match = 0;
            if (i != j &&
                reference::Compare(table.Objects[i], table.Objects[j],
                                   parameters.AllowedDifferentPixels, parameters.AlphaTolerance,
                                   parameters.RedTolerance, parameters.GreenTolerance,
                                   parameters.BlueTolerance, match) == 0 &&
                match != 0)
                pairs.emplace_back(table.Objects[i].FileName, table.Objects[j].FileName);
        }
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

// Pictures of 16 x 12 made of a few flat blocks, so the summaries tell most apart, with near
// copies that differ in a handful of positions.
inline TTable CopiesTable(std::mt19937& rng, int count) {
    const auto uniform = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    constexpr int W = 16, H = 12;
    std::vector<std::vector<uint32_t>> drawn;
    TTable table;
    for (int k = 0; k < count; ++k) {
        std::vector<uint32_t> pixels(W * H);
        if (drawn.empty() || uniform(0, 2) == 0) {
            for (int block = 0; block < 4; ++block) {
                const uint32_t colour = 0xFF000000u | static_cast<uint32_t>(uniform(0, 0xFFFFFF));
                for (int y = 0; y < H; ++y)
                    for (int x = (block * W) / 4; x < ((block + 1) * W) / 4; ++x)
                        pixels[static_cast<size_t>(y * W + x)] = colour;
            }
        } else {
            pixels = drawn[static_cast<size_t>(uniform(0, static_cast<int>(drawn.size()) - 1))];
            for (int changed = uniform(0, 8); changed > 0; --changed)
                pixels[static_cast<size_t>(uniform(0, W * H - 1))] ^= 0x00808080u;
        }
        if (uniform(0, 15) == 0) {
            table.Add(0, 0, {}); // a picture that failed to load
        } else {
            drawn.push_back(pixels);
            table.Add(W, H, pixels);
        }
    }
    return table;
}

struct TRunState {
    TCompareCounters Counters;
    TMatchesListHolder Matches;

    TCompareJob Job(const TTable& table, const TCompareParameters& parameters, int threads) {
        TCompareJob job;
        job.PictureObjects = table.Objects;
        job.Parameters = parameters;
        job.Counters = &Counters;
        job.Matches = &Matches;
        job.ThreadCount = threads;
        return job;
    }
    // Polls the running counter, then ends the threads.
    void WaitByPolling(TCompareEngine& engine) {
        while (Counters.RunningCompareThreads.load() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        engine.Terminate();
    }
    TPairs SortedPairs() const {
        TPairs pairs;
        for (uint64_t k = 0; k < Matches.Count(); ++k)
            pairs.emplace_back(Matches.Item(k).FileName1, Matches.Item(k).FileName2);
        std::sort(pairs.begin(), pairs.end());
        return pairs;
    }
};

} // namespace qvx::fixture

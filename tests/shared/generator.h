#pragma once
// Seeded generator of compare bitmaps that look like small photos: smooth gradients, shapes,
// texture and noise, with a share of near-copies (what re-encoding, resizing or a small edit
// leaves of a picture). The same seed gives the same pictures on every run, so benchmark
// figures of different engines are comparable.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "picture/cvtypes.h"

namespace qvx::bench {

/// splitmix64: tiny, fast and the same everywhere (std distributions are not).
class TRandom {
public:
    explicit TRandom(uint64_t seed) : fState(seed) {}
    uint64_t Next() {
        uint64_t z = (fState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    /// Uniform in [lo, hi].
    int Range(int lo, int hi) {
        return lo + static_cast<int>(Next() % static_cast<uint64_t>(hi - lo + 1));
    }
    /// Uniform in [0, 1).
    double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }

private:
    uint64_t fState;
};

struct TGeneratorOptions {
    int Count = 2000;
    int Width = 75;
    int Height = 75;
    uint64_t Seed = 20240611;
    int NearCopyPercent = 10; ///< share of pictures drawn as a near-copy of an earlier one
};

/// One picture from scratch.
TBitmap32 DrawPicture(TRandom& rng, int width, int height);

/// A near-copy of source: noise, a brightness shift and sometimes a small changed patch.
TBitmap32 NearCopy(const TBitmap32& source, TRandom& rng);

/// A picture table as the load stage leaves it, owning its names and image objects.
class TGeneratedTable {
public:
    explicit TGeneratedTable(const TGeneratorOptions& options);

    std::span<const TCVObject> Objects() const { return fObjects; }
    int NearCopies() const { return fNearCopies; }

private:
    std::vector<std::string> fNames;
    std::vector<std::unique_ptr<TCVImageObject>> fImages;
    std::vector<TCVObject> fObjects;
    int fNearCopies = 0;
};

/// A table of count pictures with the default options, made once per count and kept.
const TGeneratedTable& SharedGeneratedTable(int count);

} // namespace qvx::bench

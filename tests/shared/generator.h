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
#include "random.h"

namespace qvx::bench {

using TRandom = test::TRandom;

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

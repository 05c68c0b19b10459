#pragma once
// A picture table loaded from a folder of real files (the photo sets of bench/photoset.sh), the
// way a search loads it, kept next to the folder so the next run skips the decoding.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "picture/cvtypes.h"

namespace qvx::bench {

class TLoadedTable {
public:
    /// Every picture under folder (the default file types, the search's walk order) at the
    /// parameters' compare size. The bitmaps are stored in folder + ".compare-XxY-fF.bin" and
    /// read from there when it exists. Pictures that fail to load stay in the table, empty.
    TLoadedTable(const std::string& folder, const TCompareParameters& parameters);

    std::span<const TCVObject> Objects() const { return fObjects; }

private:
    std::vector<std::string> fNames;
    std::vector<std::unique_ptr<TCVImageObject>> fImages;
    std::vector<TCVObject> fObjects;
};

} // namespace qvx::bench

#pragma once
// A picture table loaded from a folder of real files (the photo sets of bench/photoset.sh), the
// way a search loads it, kept next to the folder so the next run skips the decoding.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <QStringList>

#include "picture/cvtypes.h"
#include "picture/picturetable.h"

namespace qvx::bench {

/// The pictures under folder with one of extensions, in the search's own walk order.
std::vector<std::string> ListPictures(const std::string& folder, const QStringList& extensions);

/// Loads files into table at the parameters' compare size, as the load stage of a search does
/// (threads 0: one per usable CPU), as fast as the machine allows. Returns how many loaded.
int64_t LoadPictures(const std::vector<std::string>& files, const TCompareParameters& parameters,
                     int threads, TPictureObjects& table);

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

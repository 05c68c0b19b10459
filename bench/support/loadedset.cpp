/*
 * Lists a folder's pictures with the search's own file walk, loads them through the search's load
 * threads at the compare size, and keeps the resulting bitmaps in a binary file beside the folder.
 * TLoadedTable reads that file first. When the file is missing, holds another count or is cut
 * short, it loads afresh with LoadPictures and writes the file again. The table owns one
 * TCVImageObject per name in fImages. Each TCVObject in fObjects points at that image and at the
 * name in fNames, so the three vectors share order and length.
 */
#include "loadedset.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "discovery/extensions.h"
#include "discovery/filesprocess.h"
#include "picture/loadthreads.h"
#include "picture/picturetable.h"
#include "settings/searchoptions.h"

namespace qvx::bench {

// Recursive walk over every file name; the callback keeps only names whose extension matches, in
// the order TFilesProcess visits them, and returns true for every file.
std::vector<std::string> ListPictures(const std::string& folder, const QStringList& extensions) {
    std::vector<std::string> files;
    TFilesProcess walk;
    walk.Path = folder;
    walk.Criteria = "*.*";
    walk.Recurse = true;
    walk.MediaTypes = mtDRIVE_FIXED;
    walk.FileProcessCallback = [&](TFilesProcess&, const std::string& fileName, int64_t, bool&) {
        if (ExtensionMatches(fileName, extensions))
            files.push_back(fileName);
        return true;
    };
    walk.Execute();
    return files;
}

int64_t LoadPictures(const std::vector<std::string>& files, const TCompareParameters& parameters,
                     int threads, TPictureObjects& table) {
    // The stage reads the file list and fills table through the pointers set here, so files and
    // table must stay alive until the threads are terminated below.
    TLoadStage stage;
    stage.FileList = &files;
    stage.PictureObjects = &table;
    stage.Parameters = parameters.LoadParameters();
    stage.IdlePriority = false; // untimed: done as soon as the machine allows
    // Sized to one entry per file before any load thread starts.
    ResetPictureObjects(table, files.size());
    auto loadThreads = StartLoadThreads(stage, threads, TLoadThreadParameters{});
    // Polls every 5 ms until the stage's running-thread count reaches zero; only then are the
    // threads terminated.
    while (stage.RunningLoadThreads.load() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    TerminateLoadThreads(loadThreads);
    // Counts the entries whose processed width came out as ResampleX.
    return std::count_if(table.begin(), table.end(), [&](const TCVObject& entry) {
        return entry.ProcessedDimensions.Width == parameters.ResampleX;
    });
}

TLoadedTable::TLoadedTable(const std::string& folder, const TCompareParameters& parameters) {
    // The cache name carries the compare size and resampler, so another size never reads a stale
    // cache: folder photos at 75 x 75 with resampler 2 gives photos.compare-75x75-f2.bin.
    const std::string store = folder + ".compare-" + std::to_string(parameters.ResampleX) + "x" +
                              std::to_string(parameters.ResampleY) + "-f" +
                              std::to_string(parameters.Resampler) + ".bin";
    fNames = ListPictures(folder, EnabledExtensionsOf(TSearchOptions{}));
    const size_t n = fNames.size();
    const size_t pixels = static_cast<size_t>(parameters.ResampleX) * parameters.ResampleY;
    fImages.resize(n);
    fObjects.resize(n);
    // FileName points into fNames[k]'s buffer, so fNames must not change after this.
    for (size_t k = 0; k < n; ++k) {
        fImages[k] = std::make_unique<TCVImageObject>();
        fObjects[k].FileName = fNames[k].c_str();
    }
    // Cache layout: a uint64 count, then per picture one flag byte and, when the flag is 1,
    // ResampleX * ResampleY four-byte pixels. A count other than n or any short read clears ok and
    // falls through to a fresh load.
    if (FILE* f = std::fopen(store.c_str(), "rb")) {
        uint64_t count = 0;
        bool ok = std::fread(&count, sizeof(count), 1, f) == 1 && count == n;
        for (size_t k = 0; ok && k < n; ++k) {
            uint8_t loaded = 0;
            ok = std::fread(&loaded, 1, 1, f) == 1;
            if (ok && loaded) {
                fImages[k]->Bitmap.SetSize(parameters.ResampleX, parameters.ResampleY);
                ok = std::fread(fImages[k]->Bitmap.Bits(), 4, pixels, f) == pixels;
            }
            // Set even when the flag is 0, leaving an empty bitmap for a picture that did not
            // load.
            fObjects[k].ImageObject = fImages[k].get();
        }
        std::fclose(f);
        if (ok) {
            std::fprintf(stderr, "%zu compare bitmaps read from %s\n", n, store.c_str());
            return;
        }
    }
    std::fprintf(stderr, "loading %zu pictures of %s...\n", n, folder.c_str());
    TPictureObjects table;
    LoadPictures(fNames, parameters, 0, table);
    // If the cache cannot be opened for writing, the table is still filled; only nothing is
    // stored.
    FILE* f = std::fopen(store.c_str(), "wb");
    const uint64_t count = n;
    if (f)
        std::fwrite(&count, sizeof(count), 1, f);
    for (size_t k = 0; k < n; ++k) {
        const TCVObject& entry = table[k];
        // Only a bitmap of exactly the compare size is kept; anything else leaves the empty image
        // made above and is stored as flag 0.
        const bool loaded = entry.ImageObject != nullptr &&
                            entry.ImageObject->Bitmap.Width() == parameters.ResampleX &&
                            entry.ImageObject->Bitmap.Height() == parameters.ResampleY;
        if (loaded)
            fImages[k]->Bitmap = entry.ImageObject->Bitmap;
        fObjects[k].ImageObject = fImages[k].get();
        fObjects[k].OriginalDimensions = entry.OriginalDimensions;
        if (f) {
            const uint8_t flag = loaded ? 1 : 0;
            std::fwrite(&flag, 1, 1, f);
            if (loaded)
                std::fwrite(fImages[k]->Bitmap.Bits(), 4, pixels, f);
        }
    }
    FreePictureObjects(table);
    if (f)
        std::fclose(f);
}

} // namespace qvx::bench

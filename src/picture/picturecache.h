#pragma once
/// The persistent cache of compare bitmaps: an SQLite database in the user's cache folder, so a
/// search of unchanged files decodes nothing. An entry is keyed by the file's identity and state
/// (device, inode, byte path, size, modification and change times in nanoseconds) and by all
/// that shapes its bitmap (compare size, filter, the decoders' versions); anything else is a
/// miss, so a changed, moved or replaced file is never served stale. Decode failures are kept
/// too. A cache that cannot be used is bypassed; a search never fails for it. A cache found
/// damaged during a search is given up for the rest of it and rebuilt at the next open.

#include <QString>

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "picture/cvtypes.h"
#include "picture/decoding/decoderpool.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qvx {

/// The cache folder: GenericCacheLocation + "/Keltravo/Quorvex/" (follows XDG_CACHE_HOME).
QString PictureCacheFolder();
/// The database in it.
QString PictureCacheFileName();
/// Bytes the database takes on disk, with its write-ahead log; 0 when there is none.
int64_t PictureCacheSizeOnDisk(const QString& fileName = PictureCacheFileName());
/// Removes the database and its companion files; false with a message for people on failure.
bool ClearPictureCache(QString* error = nullptr, const QString& fileName = PictureCacheFileName());

/// The identity and state of an opened file that an entry must match.
struct TFileState {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    int64_t Size = 0;
    int64_t ModifiedNs = 0;
    int64_t ChangedNs = 0;
    static TFileState Of(const struct stat& st);
    friend bool operator==(const TFileState&, const TFileState&) = default;
};

/// What an entry holds: the decode's outcome, original size and bitmap.
struct TCachedPicture {
    TDecodeOutcome Outcome = TDecodeOutcome::NotDecoded; ///< Decoded, NotDecoded or Crashed
    TCVDimensions Original;
    TBitmap32 Bitmap; ///< the compare bitmap when Decoded
};

/// True for outcomes worth keeping: they depend on the file alone, not on this machine's state
/// (a time or memory limit, a stop).
bool IsCacheableOutcome(TDecodeOutcome outcome);

/// One open cache for one search. Thread-safe. Stores are written in batches; a crash loses at
/// most what was not yet written, never what was.
class TPictureCache {
public:
    /// settingsKey: everything besides the file that shapes the bitmap.
    TPictureCache(const QString& fileName, std::string settingsKey);
    ~TPictureCache(); ///< writes what is pending
    TPictureCache(const TPictureCache&) = delete;
    TPictureCache& operator=(const TPictureCache&) = delete;

    /// False when the cache could not be opened or set up (Problem() says why): every call is
    /// then a miss that stores nothing.
    bool Usable() const { return fDb != nullptr; }
    /// The one message for people about a cache that is bypassed; empty when all is well.
    QString Problem() const;

    std::optional<TCachedPicture> Lookup(const std::string& path, const TFileState& state);
    void Store(const std::string& path, const TFileState& state, const TCachedPicture& picture);
    /// Writes what is pending.
    void Flush();
    /// Drops the entries whose file is gone, then the least recently used beyond limitBytes of
    /// pixel data.
    void Prune(int64_t limitBytes);

    int64_t Hits() const { return fHits; }
    int64_t Misses() const { return fMisses; }

private:
    struct TPending {
        std::string Path;
        TFileState State;
        TCachedPicture Picture;
    };
    bool Open(const QString& fileName);
    bool Prepare();
    void Fail(const QString& what, int code = 0);
    /// A step failed with code: the cache is given up for this search (and flagged for a
    /// rebuild when damaged).
    void Broken(const QString& what, int code);
    bool SoundOnCheck();
    int Run(const char* sql);
    void Close();
    void WritePending();
    bool Exec(const char* sql);
    void EndReading();

    mutable std::mutex fLock;
    sqlite3* fDb = nullptr;
    sqlite3_stmt* fSelect = nullptr;
    sqlite3_stmt* fPixels = nullptr;
    sqlite3_stmt* fInsert = nullptr;
    sqlite3_stmt* fStorePixels = nullptr;
    sqlite3_stmt* fDropPixels = nullptr;
    bool fReading = false; ///< a read transaction is open
    int fLookups = 0;      ///< in it
    std::string fSettings;
    QString fFileName;
    QString fProblem;
    std::vector<TPending> fPending;
    std::vector<int64_t> fUsed; ///< rowids hit in this search, marked at the next write
    int64_t fHits = 0;
    int64_t fMisses = 0;
    int64_t fNow = 0;
};

/// The settings key of a load: compare size, filter, mode and the decoders' versions.
std::string PictureCacheSettingsKey(const TLoadParameters& parameters);

} // namespace qvx

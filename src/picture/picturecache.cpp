/*
 * Keeps compare bitmaps and decode failures in an SQLite file. Entries are keyed by path and a
 * text of every setting that shapes the bitmap, and are valid only while the file's device, inode,
 * size and times match. The constructor opens the file, sets up or rebuilds the schema in one
 * exclusive transaction, switches to WAL and prepares the statements. A damaged file is deleted
 * and made again once; any other failure leaves fDb null, and every call then does nothing. Lookup
 * batches reads in shared transactions and inflates pixels outside the lock, while Store queues
 * entries that WritePending writes, together with the use marks, in one write transaction.
 */
#include "picture/picturecache.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtEndian>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "picture/freeimagebinding.h"
#include "picture/scaleddecode.h"
#include "platform/paths.h"

namespace qvx {

namespace {

/// Raised whenever the table changes shape; a cache of another version is rebuilt.
constexpr int SchemaVersion = 2;
/// Raised whenever our own decoding changes what a bitmap holds.
constexpr int DecodeRevision = 1;
// Store writes once this many entries are queued; Flush writes whatever remains.
constexpr size_t BatchSize = 256;
/// The largest compare size the settings allow, on a side.
constexpr int64_t MaxCompareSide = 10000;
/// Beside the cache while it is known to be damaged: the next open checks it.
QString DamageMark(const QString& fileName) {
    return fileName + QStringLiteral("-damaged");
}

// The pixels sit in a table of their own, so lookups, pruning and the marks of use read and
// write small rows only.
const char* const CreateSql = R"(
CREATE TABLE entries(
  id INTEGER PRIMARY KEY,
  path BLOB NOT NULL,
  settings TEXT NOT NULL,
  device INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  size INTEGER NOT NULL,
  mtime INTEGER NOT NULL,
  ctime INTEGER NOT NULL,
  outcome INTEGER NOT NULL,
  width INTEGER NOT NULL,
  height INTEGER NOT NULL,
  bw INTEGER NOT NULL,
  bh INTEGER NOT NULL,
  bytes INTEGER NOT NULL,
  used INTEGER NOT NULL,
  UNIQUE(path, settings));
CREATE TABLE pixels(id INTEGER PRIMARY KEY, data BLOB NOT NULL);
)";
/// Lookups share one read transaction for this many, instead of locking the file for each.
constexpr int LookupsPerTransaction = 4096;
/// An entry used within this many seconds is not marked again.
constexpr int64_t UseMarkSeconds = 3600;

// Stored codes are 0 for decoded, 2 for crashed and 1 for any other outcome. OutcomeOf reverses
// them, so every other outcome comes back as NotDecoded.
int OutcomeCode(TDecodeOutcome outcome) {
    switch (outcome) {
    case TDecodeOutcome::Decoded:
        return 0;
    case TDecodeOutcome::Crashed:
        return 2;
    default:
        return 1;
    }
}

TDecodeOutcome OutcomeOf(int code) {
    return code == 0   ? TDecodeOutcome::Decoded
           : code == 2 ? TDecodeOutcome::Crashed
                       : TDecodeOutcome::NotDecoded;
}

// The library's version is part of the settings key, so another FreeImage makes every old entry
// miss; without the library the key says none.
std::string FreeImageVersion() {
    const TFreeImageBinding& fi = FreeImage();
    if (!fi.Available())
        return "none";
    using TGetVersion = const char* (*)();
    void* symbol = fi.Symbol("FreeImage_GetVersion");
    if (!symbol)
        return "unknown";
    TGetVersion get = nullptr;
    // memcpy turns the looked-up data pointer into a function pointer without a cast between the
    // two pointer kinds.
    std::memcpy(&get, &symbol, sizeof(get));
    const char* version = get();
    return version ? version : "unknown";
}

} // namespace

QString PictureCacheFolder() {
    return CacheFolderPath();
}

QString PictureCacheFileName() {
    return PictureCacheFolder() + QStringLiteral("Compare bitmaps.sqlite");
}

// Counts the database with its WAL and shared-memory files; a missing one adds nothing.
int64_t PictureCacheSizeOnDisk(const QString& fileName) {
    int64_t bytes = 0;
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        const QFileInfo info(fileName + suffix);
        if (info.exists())
            bytes += info.size();
    }
    return bytes;
}

// Removes the database, its WAL and shared-memory files and the damage mark. A failure does not
// stop the others, and error holds the last failure's text.
bool ClearPictureCache(QString* error, const QString& fileName) {
    bool ok = true;
    for (const QString& name : {fileName, fileName + QStringLiteral("-wal"),
                                fileName + QStringLiteral("-shm"), DamageMark(fileName)}) {
        QFile file(name);
        if (file.exists() && !file.remove()) {
            ok = false;
            if (error)
                *error = QStringLiteral("The cache file %1 cannot be removed: %2")
                             .arg(QDir::toNativeSeparators(file.fileName()), file.errorString());
        }
    }
    return ok;
}

// Every setting that changes the bitmap is in the key. Searches share entries only when their keys
// match exactly, so a 32 x 32 search never reads a 16 x 16 entry.
std::string PictureCacheSettingsKey(const TLoadParameters& p) {
    return "mode " + std::to_string(p.Mode) + ", " + std::to_string(p.ResampleX) + " x " +
           std::to_string(p.ResampleY) + ", filter " + std::to_string(p.Resampler) +
           (p.ExifUpright ? ", upright by EXIF" : "") +
           // Quick bitmaps are close to exact ones, never the same: they never meet.
           (p.Quick ? ", quick scan at " + std::to_string(QuickScanFactor) + " times, thumbnails " +
                          std::to_string(QuickThumbnailFactor)
                    : "") +
           "; FreeImage " + FreeImageVersion() + ", Qt " + qVersion() + ", decoding " +
           std::to_string(DecodeRevision);
}

// Times are in nanoseconds: an mtime of 12 s and 5 ns gives 12000000005. Any difference in a field
// makes Lookup treat the entry as stale.
TFileState TFileState::Of(const struct stat& st) {
    TFileState state;
    state.Device = static_cast<uint64_t>(st.st_dev);
    state.Inode = static_cast<uint64_t>(st.st_ino);
    state.Size = static_cast<int64_t>(st.st_size);
    state.ModifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    state.ChangedNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return state;
}

// Only these three outcomes are stored; any other outcome is decoded again the next time.
bool IsCacheableOutcome(TDecodeOutcome outcome) {
    return outcome == TDecodeOutcome::Decoded || outcome == TDecodeOutcome::NotDecoded ||
           outcome == TDecodeOutcome::Crashed;
}

// --- the cache ---------------------------------------------------------------------------------

TPictureCache::TPictureCache(const QString& fileName, std::string settingsKey)
    : fSettings(std::move(settingsKey)), fFileName(fileName) {
    // Taken once, so every entry written and every use marked by this object carries the same
    // time.
    fNow = std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
    // A file found damaged during an earlier search is checked whole before it is used.
    const QString mark = DamageMark(fileName);
    const bool suspect = QFile::exists(mark);
    // A suspect file is used only when quick_check passes, and its mark is removed then.
    if (Open(fileName) && (!suspect || SoundOnCheck())) {
        if (suspect)
            QFile::remove(mark);
        return;
    }
    // A damaged file, or one of another kind, is rebuilt once; anything else is bypassed.
    const int code = suspect ? SQLITE_CORRUPT : fDb ? sqlite3_errcode(fDb) : SQLITE_OK;
    Close();
    // Only damage or a file that is not a database is deleted and rebuilt. Any other failure
    // leaves the cache closed and bypassed.
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) {
        ClearPictureCache(nullptr, fileName);
        if (Open(fileName)) {
            // Replaces whatever Fail recorded during the failed first attempt.
            fProblem = QStringLiteral("The picture cache was damaged and has been rebuilt.");
            return;
        }
        // A second failure leaves the cache off, with the problem first recorded.
        Close();
    }
}

// Queued entries are written before the file is closed.
TPictureCache::~TPictureCache() {
    Flush();
    Close();
}

QString TPictureCache::Problem() const {
    std::lock_guard lock(fLock);
    return fProblem;
}

// Keeps the first failure's text, but may replace a damage note so the message says the cache is
// off. The reason is the given code's text, else the handle's last message.
void TPictureCache::Fail(const QString& what, int code) {
    const QString reason = code != SQLITE_OK ? QString::fromUtf8(sqlite3_errstr(code))
                           : fDb             ? QString::fromUtf8(sqlite3_errmsg(fDb))
                                             : QStringLiteral("cannot be opened");
    if (fProblem.isEmpty() || fProblem.startsWith(QStringLiteral("The picture cache was")))
        fProblem = QStringLiteral("The picture cache %1 is not used (%2: %3); pictures are "
                                  "decoded without it.")
                       .arg(QDir::toNativeSeparators(fFileName), what, reason);
}

// Closes the cache for the rest of this object's life after a failing step. Damage leaves a mark
// file, so the next open checks or rebuilds the cache; any other failure only records the problem.
// Queued entries and use marks are dropped.
void TPictureCache::Broken(const QString& what, int code) {
    // The code of the failing step itself: a later reset or rollback reports "not an error".
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) {
        fProblem = QStringLiteral("The picture cache was damaged; it will be rebuilt next time.");
        QFile mark(DamageMark(fFileName));
        (void)mark.open(QIODevice::WriteOnly);
    } else {
        Fail(what, code);
    }
    if (fDb)
        Exec("ROLLBACK");
    fReading = false;
    fPending.clear();
    fUsed.clear();
    Close();
}

// quick_check returns the single row ok when it finds nothing; any other text, or a failed step,
// counts as damaged.
bool TPictureCache::SoundOnCheck() {
    sqlite3_stmt* check = nullptr;
    bool sound = sqlite3_prepare_v2(fDb, "PRAGMA quick_check", -1, &check, nullptr) == SQLITE_OK &&
                 sqlite3_step(check) == SQLITE_ROW;
    if (sound) {
        const auto* text = sqlite3_column_text(check, 0);
        sound = text && std::strcmp(reinterpret_cast<const char*>(text), "ok") == 0;
    }
    sqlite3_finalize(check);
    return sound;
}

// Ends an open read before finalizing. Finalizing a null statement does nothing, so Close also
// works on a half-opened cache.
void TPictureCache::Close() {
    if (fDb)
        EndReading();
    for (sqlite3_stmt** statement : {&fSelect, &fPixels, &fInsert, &fStorePixels, &fDropPixels}) {
        sqlite3_finalize(*statement);
        *statement = nullptr;
    }
    if (fDb)
        sqlite3_close(fDb);
    fDb = nullptr;
}

bool TPictureCache::Open(const QString& fileName) {
    // The folder is made first, because SQLite creates the file but not its folder.
    if (!QDir().mkpath(QFileInfo(fileName).absolutePath())) {
        Fail(QStringLiteral("its folder cannot be made"));
        return false;
    }
    const QByteArray native = QFile::encodeName(fileName);
    // NOMUTEX: this object's own lock serializes all use of the handle.
    if (sqlite3_open_v2(native.constData(), &fDb,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        Fail(QStringLiteral("open"));
        return false;
    }
    // Another Quorvex writing at the same time waits its turn rather than failing.
    sqlite3_busy_timeout(fDb, 10000);
    // Two processes that open a new or outdated cache at once must not both rebuild it: the
    // check and the rebuild are one exclusive transaction.
    if (!Exec("BEGIN EXCLUSIVE")) {
        Fail(QStringLiteral("read"));
        return false;
    }
    // Stays -1 when the version cannot be read, which marks a file SQLite cannot read.
    int version = -1;
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(fDb, "PRAGMA user_version", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            version = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
    }
    if (version < 0) {
        // No rollback: the caller tells a damaged file by the error this read left.
        Fail(QStringLiteral("read"));
        return false;
    }
    // A new file has user_version 0, so it is set up by this same branch.
    if (version != SchemaVersion) {
        // Another version's cache is rebuilt, never misread. (Free pages of a new file go back
        // to the file system after pruning.)
        if (!Exec("PRAGMA auto_vacuum = INCREMENTAL") || !Exec("DROP TABLE IF EXISTS bitmaps") ||
            !Exec("DROP TABLE IF EXISTS entries") || !Exec("DROP TABLE IF EXISTS pixels") ||
            !Exec(CreateSql) ||
            !Exec(("PRAGMA user_version = " + std::to_string(SchemaVersion)).c_str())) {
            Exec("ROLLBACK");
            Fail(QStringLiteral("set-up"));
            return false;
        }
    }
    if (!Exec("COMMIT")) {
        Exec("ROLLBACK");
        Fail(QStringLiteral("set-up"));
        return false;
    }
    // Switching to WAL needs the file alone; another process opening it at this moment makes
    // SQLite refuse at once rather than wait (a lock it could deadlock on), so it is tried again.
    int walCode = Run("PRAGMA journal_mode = WAL");
    // Up to 200 tries 50 ms apart, about 10 seconds, the same as the busy timeout.
    for (int attempt = 0; walCode == SQLITE_BUSY && attempt < 200; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        walCode = Run("PRAGMA journal_mode = WAL");
    }
    if (walCode != SQLITE_OK || !Exec("PRAGMA synchronous = NORMAL")) {
        Fail(QStringLiteral("set-up"), walCode);
        return false;
    }
    return Prepare();
}

// Prepares the lookup, pixel, upsert, pixel-store and pixel-drop statements once, with PERSISTENT,
// for the cache's lifetime. The upsert returns the row's id whether it inserted or updated, and
// that id keys the pixels row.
bool TPictureCache::Prepare() {
    const char* select = "SELECT id, device, inode, size, mtime, ctime, outcome, width, height, "
                         "bw, bh, used FROM entries WHERE path = ?1 AND settings = ?2";
    const char* pixels = "SELECT data FROM pixels WHERE id = ?1";
    const char* insert =
        "INSERT INTO entries(path, settings, device, inode, size, mtime, ctime, outcome, width, "
        "height, bw, bh, bytes, used) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
        "?13, ?14) ON CONFLICT(path, settings) DO UPDATE SET device = ?3, inode = ?4, size = ?5, "
        "mtime = ?6, ctime = ?7, outcome = ?8, width = ?9, height = ?10, bw = ?11, bh = ?12, "
        "bytes = ?13, used = ?14 RETURNING id";
    const char* store = "INSERT OR REPLACE INTO pixels(id, data) VALUES(?1, ?2)";
    const char* drop = "DELETE FROM pixels WHERE id = ?1";
    for (auto [sql, statement] :
         {std::pair{select, &fSelect}, std::pair{pixels, &fPixels}, std::pair{insert, &fInsert},
          std::pair{store, &fStorePixels}, std::pair{drop, &fDropPixels}}) {
        if (sqlite3_prepare_v3(fDb, sql, -1, SQLITE_PREPARE_PERSISTENT, statement, nullptr) !=
            SQLITE_OK) {
            Fail(QStringLiteral("read"));
            return false;
        }
    }
    return true;
}

bool TPictureCache::Exec(const char* sql) {
    return Run(sql) == SQLITE_OK;
}

int TPictureCache::Run(const char* sql) {
    return sqlite3_exec(fDb, sql, nullptr, nullptr, nullptr);
}

// Both read statements are reset before the commit, so neither is still stepping when the read
// transaction ends.
void TPictureCache::EndReading() {
    if (fReading) {
        sqlite3_reset(fSelect);
        sqlite3_reset(fPixels);
        Exec("COMMIT");
        fReading = false;
    }
}

std::optional<TCachedPicture> TPictureCache::Lookup(const std::string& path,
                                                    const TFileState& state) {
    std::unique_lock lock(fLock);
    if (!fDb)
        return std::nullopt;
    // After 4096 lookups the read transaction ends and a new one begins, so no single read stays
    // open for a whole search.
    if (fReading && fLookups >= LookupsPerTransaction)
        EndReading();
    if (!fReading) {
        // If BEGIN fails, the lookup still runs, in SQLite's own transaction for each statement.
        fReading = Exec("BEGIN");
        fLookups = 0;
    }
    ++fLookups;
    sqlite3_reset(fSelect);
    // SQLITE_STATIC: path and fSettings outlive the step, and the statement is reset before this
    // method returns.
    sqlite3_bind_blob(fSelect, 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
    sqlite3_bind_text(fSelect, 2, fSettings.data(), static_cast<int>(fSettings.size()),
                      SQLITE_STATIC);
    const int step = sqlite3_step(fSelect);
    // No row is a miss. An error also counts as a miss, after Broken has closed the cache.
    if (step != SQLITE_ROW) {
        if (step != SQLITE_DONE)
            Broken(QStringLiteral("read"), step);
        ++fMisses;
        return std::nullopt;
    }
    const auto i64 = [this](int column) { return sqlite3_column_int64(fSelect, column); };
    TFileState stored;
    stored.Device = static_cast<uint64_t>(i64(1));
    stored.Inode = static_cast<uint64_t>(i64(2));
    stored.Size = i64(3);
    stored.ModifiedNs = i64(4);
    stored.ChangedNs = i64(5);
    // Any differing field, such as a new inode after a replace or a changed mtime, makes the entry
    // stale. It stays in the table until a Store replaces it or Prune drops it.
    if (!(stored == state)) {
        sqlite3_reset(fSelect);
        ++fMisses;
        return std::nullopt;
    }
    const int64_t id = i64(0);
    TCachedPicture picture;
    picture.Outcome = OutcomeOf(static_cast<int>(i64(6)));
    const auto side = [&](int column) {
        // Stored sides are clamped into int range: -5 becomes -1, and anything above INT32_MAX
        // becomes INT32_MAX.
        return static_cast<int32_t>(std::clamp<int64_t>(i64(column), -1, INT32_MAX));
    };
    picture.Original = PlausibleDimensions({side(7), side(8)});
    const int64_t bw = i64(9), bh = i64(10);
    // Use is marked only when the last mark is more than an hour old, so repeated hits write
    // nothing.
    const bool markUse = i64(11) < fNow - UseMarkSeconds;
    sqlite3_reset(fSelect);
    if (picture.Outcome == TDecodeOutcome::Decoded) {
        // A compare bitmap is small; anything else is unreadable: decoded again and replaced.
        const bool plausible = bw > 0 && bh > 0 && bw <= MaxCompareSide && bh <= MaxCompareSide;
        sqlite3_reset(fPixels);
        sqlite3_bind_int64(fPixels, 1, id);
        const int found = sqlite3_step(fPixels);
        if (found != SQLITE_ROW && found != SQLITE_DONE) {
            Broken(QStringLiteral("read"), found);
            ++fMisses;
            return std::nullopt;
        }
        QByteArray packedCopy;
        if (plausible && found == SQLITE_ROW) {
            const auto* packed = static_cast<const uchar*>(sqlite3_column_blob(fPixels, 0));
            const int packedBytes = sqlite3_column_bytes(fPixels, 0);
            // qCompress puts the size it will inflate to first: checked before anything is
            // inflated, so a damaged entry cannot claim gigabytes.
            if (packed && packedBytes > 4 &&
                qFromBigEndian<quint32>(packed) == static_cast<quint64>(bw * bh * 4))
                packedCopy = QByteArray(reinterpret_cast<const char*>(packed), packedBytes);
        }
        sqlite3_reset(fPixels);
        // Inflating is most of a hit's work: outside the lock, the other load threads look
        // their pictures up meanwhile.
        lock.unlock();
        // qUncompress gives an empty array for damaged data, which the size check below then
        // rejects.
        const QByteArray pixels = packedCopy.isEmpty() ? QByteArray() : qUncompress(packedCopy);
        const bool whole = plausible && pixels.size() == bw * bh * 4;
        if (whole) {
            picture.Bitmap.SetSize(static_cast<int>(bw), static_cast<int>(bh));
            std::memcpy(picture.Bitmap.Bits(), pixels.constData(), picture.Bitmap.ByteSize());
        }
        // Locked again before the counters and fUsed change.
        lock.lock();
        // A decoded entry with missing or wrong pixels is a miss, so the caller decodes again and
        // Store replaces it.
        if (!whole) {
            ++fMisses;
            return std::nullopt;
        }
    }
    if (markUse)
        fUsed.push_back(id);
    ++fHits;
    return picture;
}

// Queues the entry under the lock; the write of a full batch of 256 runs on the calling thread.
void TPictureCache::Store(const std::string& path, const TFileState& state,
                          const TCachedPicture& picture) {
    if (!IsCacheableOutcome(picture.Outcome))
        return;
    std::lock_guard lock(fLock);
    if (!fDb)
        return;
    fPending.push_back({path, state, picture});
    if (fPending.size() >= BatchSize)
        WritePending();
}

void TPictureCache::Flush() {
    std::lock_guard lock(fLock);
    if (fDb)
        WritePending();
}

// The read transaction is ended first, because BEGIN cannot open a transaction inside another one.
void TPictureCache::WritePending() {
    EndReading();
    if (fPending.empty() && fUsed.empty())
        return;
    // The first failing step's own code is what counts.
    int code = Run("BEGIN IMMEDIATE");
    // Once code holds an error, every later step is skipped. A step that gives ROW where DONE was
    // wanted, or the reverse, counts as SQLITE_ERROR.
    const auto step = [&code](sqlite3_stmt* statement, int wanted) {
        if (code != SQLITE_OK)
            return;
        const int result = sqlite3_step(statement);
        if (result != wanted)
            code = result == SQLITE_ROW || result == SQLITE_DONE ? SQLITE_ERROR : result;
    };
    for (size_t i = 0; code == SQLITE_OK && i < fPending.size(); ++i) {
        const TPending& p = fPending[i];
        const bool decoded = p.Picture.Outcome == TDecodeOutcome::Decoded;
        // Level 1, the fastest compression. A picture that was not decoded stores no blob, and its
        // pixels row is dropped.
        const QByteArray packed =
            decoded ? qCompress(reinterpret_cast<const uchar*>(p.Picture.Bitmap.Bits()),
                                static_cast<qsizetype>(p.Picture.Bitmap.ByteSize()), 1)
                    : QByteArray();
        sqlite3_reset(fInsert);
        sqlite3_bind_blob(fInsert, 1, p.Path.data(), static_cast<int>(p.Path.size()),
                          SQLITE_STATIC);
        sqlite3_bind_text(fInsert, 2, fSettings.data(), static_cast<int>(fSettings.size()),
                          SQLITE_STATIC);
        sqlite3_bind_int64(fInsert, 3, static_cast<sqlite3_int64>(p.State.Device));
        sqlite3_bind_int64(fInsert, 4, static_cast<sqlite3_int64>(p.State.Inode));
        sqlite3_bind_int64(fInsert, 5, p.State.Size);
        sqlite3_bind_int64(fInsert, 6, p.State.ModifiedNs);
        sqlite3_bind_int64(fInsert, 7, p.State.ChangedNs);
        sqlite3_bind_int(fInsert, 8, OutcomeCode(p.Picture.Outcome));
        sqlite3_bind_int(fInsert, 9, p.Picture.Original.Width);
        sqlite3_bind_int(fInsert, 10, p.Picture.Original.Height);
        sqlite3_bind_int(fInsert, 11, decoded ? p.Picture.Bitmap.Width() : 0);
        sqlite3_bind_int(fInsert, 12, decoded ? p.Picture.Bitmap.Height() : 0);
        sqlite3_bind_int64(fInsert, 13, packed.size());
        sqlite3_bind_int64(fInsert, 14, fNow);
        // The upsert gives one row with the id and then DONE; both steps are taken to finish the
        // statement.
        step(fInsert, SQLITE_ROW);
        const int64_t id = code == SQLITE_OK ? sqlite3_column_int64(fInsert, 0) : 0;
        step(fInsert, SQLITE_DONE);
        // A failure outcome deletes any pixels row the id kept from an earlier decode.
        sqlite3_stmt* pixels = decoded ? fStorePixels : fDropPixels;
        sqlite3_reset(pixels);
        sqlite3_bind_int64(pixels, 1, id);
        if (decoded)
            sqlite3_bind_blob(pixels, 2, packed.constData(), static_cast<int>(packed.size()),
                              SQLITE_STATIC);
        step(pixels, SQLITE_DONE);
        sqlite3_reset(pixels);
    }
    if (code == SQLITE_OK && !fUsed.empty()) {
        sqlite3_stmt* touch = nullptr;
        code = sqlite3_prepare_v2(fDb, "UPDATE entries SET used = ?1 WHERE id = ?2", -1, &touch,
                                  nullptr);
        for (size_t i = 0; code == SQLITE_OK && i < fUsed.size(); ++i) {
            sqlite3_reset(touch);
            sqlite3_bind_int64(touch, 1, fNow);
            sqlite3_bind_int64(touch, 2, fUsed[i]);
            step(touch, SQLITE_DONE);
        }
        sqlite3_finalize(touch);
    }
    // Reset so that fInsert holds nothing from the last row after the batch.
    sqlite3_reset(fInsert);
    if (code == SQLITE_OK)
        code = Run("COMMIT");
    // The queue is emptied whether or not the write succeeded; on failure Broken then closes the
    // cache.
    fPending.clear();
    fUsed.clear();
    if (code != SQLITE_OK)
        Broken(QStringLiteral("write"), code);
}

// Keeps entries in order of latest use, newest id first among equal marks, while their bytes fit
// in limitBytes, and deletes the rest along with every entry whose file is gone. With a 10 MB
// limit and entries of 4, 4 and 4 MB, the first two are kept and the third is dropped, though a
// later 1 MB entry would still fit.
void TPictureCache::Prune(int64_t limitBytes) {
    std::lock_guard lock(fLock);
    if (!fDb)
        return;
    WritePending();
    if (!fDb)
        return;
    std::vector<int64_t> drop;
    {
        sqlite3_stmt* all = nullptr;
        if (sqlite3_prepare_v2(fDb,
                               "SELECT id, path, bytes FROM entries ORDER BY used DESC, id DESC",
                               -1, &all, nullptr) != SQLITE_OK)
            return;
        int64_t kept = 0;
        int row;
        while ((row = sqlite3_step(all)) == SQLITE_ROW) {
            const std::string path(static_cast<const char*>(sqlite3_column_blob(all, 1)),
                                   static_cast<size_t>(sqlite3_column_bytes(all, 1)));
            struct stat st {};
            // Only ENOENT counts as gone; a stat that fails for any other reason keeps the entry.
            const bool gone = ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
            const int64_t bytes = sqlite3_column_int64(all, 2);
            if (gone || kept + bytes > limitBytes)
                drop.push_back(sqlite3_column_int64(all, 0));
            else
                kept += bytes;
        }
        sqlite3_finalize(all);
        if (row != SQLITE_DONE) {
            Broken(QStringLiteral("prune"), row);
            return;
        }
    }
    if (drop.empty())
        return;
    sqlite3_stmt* remove = nullptr;
    int code = Run("BEGIN IMMEDIATE");
    if (code == SQLITE_OK)
        code = sqlite3_prepare_v2(fDb, "DELETE FROM entries WHERE id = ?1", -1, &remove, nullptr);
    for (size_t i = 0; code == SQLITE_OK && i < drop.size(); ++i) {
        // Each id is removed from both tables inside the one transaction.
        for (sqlite3_stmt* statement : {remove, fDropPixels}) {
            sqlite3_reset(statement);
            sqlite3_bind_int64(statement, 1, drop[i]);
            const int done = sqlite3_step(statement);
            sqlite3_reset(statement);
            if (done != SQLITE_DONE) {
                code = done;
                break;
            }
        }
    }
    sqlite3_finalize(remove);
    if (code == SQLITE_OK)
        code = Run("COMMIT");
    if (code != SQLITE_OK) {
        // Only damage closes the cache; any other failure rolls back and leaves the cache in use.
        if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB)
            Broken(QStringLiteral("prune"), code);
        else
            Exec("ROLLBACK");
        return;
    }
    // Freed pages go back to the file system, and the log is folded in.
    Exec("PRAGMA incremental_vacuum");
    Exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

} // namespace qvx

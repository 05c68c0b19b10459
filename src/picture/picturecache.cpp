#include "picture/picturecache.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "picture/freeimagebinding.h"

namespace qvx {

namespace {

/// Raised whenever the table changes shape; a cache of another version is rebuilt.
constexpr int SchemaVersion = 2;
/// Raised whenever our own decoding changes what a bitmap holds.
constexpr int DecodeRevision = 1;
constexpr size_t BatchSize = 256;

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

std::string FreeImageVersion() {
    const TFreeImageBinding& fi = FreeImage();
    if (!fi.Available())
        return "none";
    using TGetVersion = const char* (*)();
    void* symbol = fi.Symbol("FreeImage_GetVersion");
    if (!symbol)
        return "unknown";
    TGetVersion get = nullptr;
    std::memcpy(&get, &symbol, sizeof(get));
    const char* version = get();
    return version ? version : "unknown";
}

} // namespace

QString PictureCacheFolder() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QStringLiteral("/Keltravo/Quorvex/");
}

QString PictureCacheFileName() {
    return PictureCacheFolder() + QStringLiteral("Compare bitmaps.sqlite");
}

int64_t PictureCacheSizeOnDisk(const QString& fileName) {
    int64_t bytes = 0;
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        const QFileInfo info(fileName + suffix);
        if (info.exists())
            bytes += info.size();
    }
    return bytes;
}

bool ClearPictureCache(QString* error, const QString& fileName) {
    bool ok = true;
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        QFile file(fileName + suffix);
        if (file.exists() && !file.remove()) {
            ok = false;
            if (error)
                *error = QStringLiteral("The cache file %1 cannot be removed: %2")
                             .arg(QDir::toNativeSeparators(file.fileName()), file.errorString());
        }
    }
    return ok;
}

std::string PictureCacheSettingsKey(const TLoadParameters& p) {
    return "mode " + std::to_string(p.Mode) + ", " + std::to_string(p.ResampleX) + " x " +
           std::to_string(p.ResampleY) + ", filter " + std::to_string(p.Resampler) +
           (p.ExifUpright ? ", upright by EXIF" : "") + "; FreeImage " + FreeImageVersion() +
           ", Qt " + qVersion() + ", decoding " + std::to_string(DecodeRevision);
}

TFileState TFileState::Of(const struct stat& st) {
    TFileState state;
    state.Device = static_cast<uint64_t>(st.st_dev);
    state.Inode = static_cast<uint64_t>(st.st_ino);
    state.Size = static_cast<int64_t>(st.st_size);
    state.ModifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    state.ChangedNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return state;
}

bool IsCacheableOutcome(TDecodeOutcome outcome) {
    return outcome == TDecodeOutcome::Decoded || outcome == TDecodeOutcome::NotDecoded ||
           outcome == TDecodeOutcome::Crashed;
}

// --- the cache ---------------------------------------------------------------------------------

TPictureCache::TPictureCache(const QString& fileName, std::string settingsKey)
    : fSettings(std::move(settingsKey)), fFileName(fileName) {
    fNow = std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
    if (Open(fileName))
        return;
    // A damaged file, or one of another kind, is rebuilt once; anything else is bypassed.
    const int code = fDb ? sqlite3_errcode(fDb) : SQLITE_OK;
    Close();
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) {
        ClearPictureCache(nullptr, fileName);
        if (Open(fileName)) {
            fProblem = QStringLiteral("The picture cache was damaged and has been rebuilt.");
            return;
        }
        Close();
    }
}

TPictureCache::~TPictureCache() {
    Flush();
    Close();
}

QString TPictureCache::Problem() const {
    std::lock_guard lock(fLock);
    return fProblem;
}

void TPictureCache::Fail(const QString& what) {
    const QString reason =
        fDb ? QString::fromUtf8(sqlite3_errmsg(fDb)) : QStringLiteral("cannot be opened");
    if (fProblem.isEmpty() || fProblem.startsWith(QStringLiteral("The picture cache was")))
        fProblem = QStringLiteral("The picture cache %1 is not used (%2: %3); pictures are "
                                  "decoded without it.")
                       .arg(QDir::toNativeSeparators(fFileName), what, reason);
}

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
    if (!QDir().mkpath(QFileInfo(fileName).absolutePath())) {
        Fail(QStringLiteral("its folder cannot be made"));
        return false;
    }
    const QByteArray native = QFile::encodeName(fileName);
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
    if (!Exec("PRAGMA journal_mode = WAL") || !Exec("PRAGMA synchronous = NORMAL")) {
        Fail(QStringLiteral("set-up"));
        return false;
    }
    return Prepare();
}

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
    return sqlite3_exec(fDb, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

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
    std::lock_guard lock(fLock);
    if (!fDb)
        return std::nullopt;
    if (fReading && fLookups >= LookupsPerTransaction)
        EndReading();
    if (!fReading) {
        fReading = Exec("BEGIN");
        fLookups = 0;
    }
    ++fLookups;
    sqlite3_reset(fSelect);
    sqlite3_bind_blob(fSelect, 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
    sqlite3_bind_text(fSelect, 2, fSettings.data(), static_cast<int>(fSettings.size()),
                      SQLITE_STATIC);
    const int step = sqlite3_step(fSelect);
    if (step != SQLITE_ROW) {
        if (step != SQLITE_DONE) {
            Fail(QStringLiteral("read"));
            Close();
        }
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
    if (!(stored == state)) {
        sqlite3_reset(fSelect);
        ++fMisses;
        return std::nullopt;
    }
    const int64_t id = i64(0);
    TCachedPicture picture;
    picture.Outcome = OutcomeOf(static_cast<int>(i64(6)));
    picture.Original = {static_cast<int32_t>(i64(7)), static_cast<int32_t>(i64(8))};
    const int bw = static_cast<int>(i64(9)), bh = static_cast<int>(i64(10));
    const bool markUse = i64(11) < fNow - UseMarkSeconds;
    sqlite3_reset(fSelect);
    if (picture.Outcome == TDecodeOutcome::Decoded) {
        sqlite3_reset(fPixels);
        sqlite3_bind_int64(fPixels, 1, id);
        QByteArray pixels;
        if (sqlite3_step(fPixels) == SQLITE_ROW)
            pixels = qUncompress(static_cast<const uchar*>(sqlite3_column_blob(fPixels, 0)),
                                 sqlite3_column_bytes(fPixels, 0));
        sqlite3_reset(fPixels);
        if (bw <= 0 || bh <= 0 || pixels.size() != qsizetype(bw) * bh * 4) {
            ++fMisses; // unreadable: decoded again and replaced
            return std::nullopt;
        }
        picture.Bitmap.SetSize(bw, bh);
        std::memcpy(picture.Bitmap.Bits(), pixels.constData(), picture.Bitmap.ByteSize());
    }
    if (markUse)
        fUsed.push_back(id);
    ++fHits;
    return picture;
}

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

void TPictureCache::WritePending() {
    EndReading();
    if (fPending.empty() && fUsed.empty())
        return;
    bool ok = Exec("BEGIN IMMEDIATE");
    for (size_t i = 0; ok && i < fPending.size(); ++i) {
        const TPending& p = fPending[i];
        const bool decoded = p.Picture.Outcome == TDecodeOutcome::Decoded;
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
        ok = sqlite3_step(fInsert) == SQLITE_ROW;
        const int64_t id = ok ? sqlite3_column_int64(fInsert, 0) : 0;
        ok = ok && sqlite3_step(fInsert) == SQLITE_DONE;
        sqlite3_stmt* pixels = decoded ? fStorePixels : fDropPixels;
        sqlite3_reset(pixels);
        sqlite3_bind_int64(pixels, 1, id);
        if (decoded)
            sqlite3_bind_blob(pixels, 2, packed.constData(), static_cast<int>(packed.size()),
                              SQLITE_STATIC);
        ok = ok && sqlite3_step(pixels) == SQLITE_DONE;
        sqlite3_reset(pixels);
    }
    if (ok && !fUsed.empty()) {
        sqlite3_stmt* touch = nullptr;
        ok = sqlite3_prepare_v2(fDb, "UPDATE entries SET used = ?1 WHERE id = ?2", -1, &touch,
                                nullptr) == SQLITE_OK;
        for (size_t i = 0; ok && i < fUsed.size(); ++i) {
            sqlite3_reset(touch);
            sqlite3_bind_int64(touch, 1, fNow);
            sqlite3_bind_int64(touch, 2, fUsed[i]);
            ok = sqlite3_step(touch) == SQLITE_DONE;
        }
        sqlite3_finalize(touch);
    }
    sqlite3_reset(fInsert);
    ok = ok && Exec("COMMIT");
    fPending.clear();
    fUsed.clear();
    if (!ok) {
        Fail(QStringLiteral("write"));
        Exec("ROLLBACK");
        Close();
    }
}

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
        while (sqlite3_step(all) == SQLITE_ROW) {
            const std::string path(static_cast<const char*>(sqlite3_column_blob(all, 1)),
                                   static_cast<size_t>(sqlite3_column_bytes(all, 1)));
            struct stat st {};
            const bool gone = ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
            const int64_t bytes = sqlite3_column_int64(all, 2);
            if (gone || kept + bytes > limitBytes)
                drop.push_back(sqlite3_column_int64(all, 0));
            else
                kept += bytes;
        }
        sqlite3_finalize(all);
    }
    if (drop.empty())
        return;
    sqlite3_stmt* remove = nullptr;
    bool ok = Exec("BEGIN IMMEDIATE") &&
              sqlite3_prepare_v2(fDb, "DELETE FROM entries WHERE id = ?1", -1, &remove, nullptr) ==
                  SQLITE_OK;
    for (size_t i = 0; ok && i < drop.size(); ++i) {
        sqlite3_reset(remove);
        sqlite3_bind_int64(remove, 1, drop[i]);
        ok = sqlite3_step(remove) == SQLITE_DONE;
        sqlite3_reset(fDropPixels);
        sqlite3_bind_int64(fDropPixels, 1, drop[i]);
        ok = ok && sqlite3_step(fDropPixels) == SQLITE_DONE;
        sqlite3_reset(fDropPixels);
    }
    sqlite3_finalize(remove);
    ok = ok && Exec("COMMIT");
    if (!ok) {
        Exec("ROLLBACK");
        return;
    }
    // Freed pages go back to the file system, and the log is folded in.
    Exec("PRAGMA incremental_vacuum");
    Exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

} // namespace qvx

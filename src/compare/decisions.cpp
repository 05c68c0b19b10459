/*
 * Keeps decisions about pairs of pictures in an SQLite database, keyed by content hashes so that a
 * decision follows a file's content rather than its path. TDecisionStore opens and checks the
 * database, and sets an unreadable file aside. Each pair is stored in the fixed order of
 * TDecisionPair::Of, so both orders of a match find the same row. The database also memoises
 * hashes per path together with the file's stat state; HashesOf hashes only the missing or stale
 * files, on several threads, then stores them. ApplyDecisions hides the matches of decided pairs.
 */
#include "compare/decisions.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "platform/paths.h"
#include "platform/system.h"
#include "platform/workers.h"

namespace qvx {

namespace {

// PRAGMA application_id of a decisions store ("QVXD"): anything else is not ours.
constexpr int ApplicationId = 0x51565844;
// Written into user_version when a new store is made; Open does not read it back from an existing
// file.
constexpr int SchemaVersion = 1;
// Written as the export's version; ImportJson refuses any document whose version is higher.
constexpr int ExportVersion = 1;
const char* const ExportFormat = "quorvex-decisions";

// Both tables are created with IF NOT EXISTS, so Open runs this on new and existing stores alike.
// A decision row holds the two 16-byte hashes in Of order and the time the decision was added. The
// hashes table keys the memo by the raw bytes of the path and stores the stat state the hash was
// computed for.
const char* const CreateSql =
    "CREATE TABLE IF NOT EXISTS decisions(first BLOB NOT NULL, second BLOB NOT NULL, "
    "decided INTEGER NOT NULL, PRIMARY KEY(first, second)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS hashes(path BLOB PRIMARY KEY, device INTEGER NOT NULL, "
    "inode INTEGER NOT NULL, size INTEGER NOT NULL, mtime INTEGER NOT NULL, "
    "ctime INTEGER NOT NULL, hash BLOB NOT NULL);";

// Compares High first and then Low; this order decides which hash of a pair comes first.
bool Less(const TContentHash& a, const TContentHash& b) {
    return a.High != b.High ? a.High < b.High : a.Low < b.Low;
}

// Low fills bytes 0 to 7 and High fills bytes 8 to 15, in the machine's byte order. FromBytes
// reverses this, and the hex text follows the same byte order.
std::array<unsigned char, 16> Bytes(const TContentHash& hash) {
    std::array<unsigned char, 16> bytes{};
    std::memcpy(bytes.data(), &hash.Low, 8);
    std::memcpy(bytes.data() + 8, &hash.High, 8);
    return bytes;
}

// Rejects a missing blob and any length but 16, so readers skip a damaged row instead of
// misreading it.
std::optional<TContentHash> FromBytes(const void* data, int size) {
    if (!data || size != 16)
        return std::nullopt;
    TContentHash hash;
    std::memcpy(&hash.Low, data, 8);
    std::memcpy(&hash.High, static_cast<const char*>(data) + 8, 8);
    return hash;
}

// Owns one prepared statement and finalizes it when it goes out of scope. A statement that failed
// to prepare holds null and tests false.
class TStatement {
public:
    TStatement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &fStatement, nullptr) != SQLITE_OK)
            fStatement = nullptr;
    }
    ~TStatement() { sqlite3_finalize(fStatement); }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;
    explicit operator bool() const { return fStatement != nullptr; }
    sqlite3_stmt* operator*() const { return fStatement; }
    void BindHash(int at, const TContentHash& hash) {
        const auto bytes = Bytes(hash);
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because the array is a
        // local that ends when BindHash returns.
        sqlite3_bind_blob(fStatement, at, bytes.data(), 16, SQLITE_TRANSIENT);
    }
    // One step of a statement without result rows, ready for the next bindings.
    bool Run() {
        const int code = sqlite3_step(fStatement);
        // The reset and clear run on every outcome, so a failed step does not leave the statement
        // half-run for the next pair.
        sqlite3_reset(fStatement);
        sqlite3_clear_bindings(fStatement);
        return code == SQLITE_DONE;
    }

private:
    sqlite3_stmt* fStatement = nullptr;
};

// Joins seconds and nanoseconds into one count: 2 s and 5 ns give 2000000005.
int64_t Nanoseconds(const struct timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// The stat facts a memo entry must still match. Any change in device, inode, size or either time
// makes the stored hash stale.
struct TState {
    int64_t Device = 0, Inode = 0, Size = 0, Modified = 0, Changed = 0;
    friend bool operator==(const TState&, const TState&) = default;
};

std::optional<TState> StateOf(const std::string& path) {
    struct stat facts {};
    // A missing file, a stat error or anything other than a regular file has no state, so it is
    // neither hashed nor memoised.
    if (::stat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode))
        return std::nullopt;
    return TState{static_cast<int64_t>(facts.st_dev), static_cast<int64_t>(facts.st_ino),
                  static_cast<int64_t>(facts.st_size), Nanoseconds(facts.st_mtim),
                  Nanoseconds(facts.st_ctim)};
}

// A null pointer means no stop can be requested.
bool Stopped(const std::atomic<bool>* stop) {
    return stop && stop->load(std::memory_order_relaxed);
}

} // namespace

TDecisionPair TDecisionPair::Of(const TContentHash& a, const TContentHash& b) {
    // Example: with a.High 5 and b.High 3, the pair becomes (b, a). Equal hashes keep the given
    // order.
    return Less(b, a) ? TDecisionPair{b, a} : TDecisionPair{a, b};
}

std::string ContentHashHex(const TContentHash& hash) {
    // Writes two lowercase digits per byte in Bytes order, high nibble first, giving 32
    // characters.
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : Bytes(hash)) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

std::optional<TContentHash> ContentHashFromHex(std::string_view text) {
    // Accepts exactly 32 hex digits in either case; any other text gives no hash.
    if (text.size() != 32)
        return std::nullopt;
    std::array<unsigned char, 16> bytes{};
    for (size_t i = 0; i < 32; ++i) {
        const char c = text[i];
        int value = -1;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            value = c - 'A' + 10;
        if (value < 0)
            return std::nullopt;
        // Each digit shifts the byte left by four. Digits 3 then a give 0x03 and then 0x3a, so the
        // even position holds the high nibble.
        bytes[i / 2] = static_cast<unsigned char>(bytes[i / 2] << 4 | value);
    }
    return FromBytes(bytes.data(), 16);
}

QString DecisionsFileName() {
    return SettingsFolderPath() + QStringLiteral("decisions.sqlite");
}

// A store that fails to open keeps no handle. Decision reads then return nothing, writes fail, and
// fNotice tells why.
TDecisionStore::TDecisionStore(const QString& fileName) : fFileName(fileName) {
    if (!Open())
        Close();
}

TDecisionStore::~TDecisionStore() {
    Close();
}

void TDecisionStore::Close() {
    if (fDb)
        sqlite3_close(fDb);
    fDb = nullptr;
}

// False without a database, so a chain of Exec calls stops at the first failure or at a closed
// store.
bool TDecisionStore::Exec(const char* sql) {
    return fDb && sqlite3_exec(fDb, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool TDecisionStore::OpenFile() {
    const QByteArray native = QFile::encodeName(fFileName);
    // SQLITE_OPEN_CREATE turns a missing file into an empty database, which Open then recognises
    // by its zero application id and empty schema.
    if (sqlite3_open_v2(native.constData(), &fDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK)
        return false;
    // The window and quorvex-cli may write at the same time: each waits for the other.
    sqlite3_busy_timeout(fDb, 15000);
    return true;
}

bool TDecisionStore::Open() {
    if (!QDir().mkpath(QFileInfo(fFileName).absolutePath())) {
        fNotice = QStringLiteral("The decisions file %1 cannot be made: its folder cannot be "
                                 "created. Earlier decisions are not applied.")
                      .arg(QDir::toNativeSeparators(fFileName));
        return false;
    }
    // At most two attempts: the first may set a damaged file aside, and the second then opens or
    // creates a new file under the same name.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!OpenFile()) {
            // sqlite3_open_v2 can leave a handle behind even when it fails, so Close frees it
            // here.
            Close();
            // A failed open of a file that exists is treated as damage; when there is no file,
            // there is nothing to set aside.
            if (attempt == 0 && QFileInfo::exists(fFileName)) {
                SetAside();
                continue;
            }
            break;
        }
        // Set up (or recognise) the store in one exclusive step, so two processes opening a
        // new file at once do not both build it.
        bool sound = Exec("BEGIN EXCLUSIVE");
        int id = -1;
        int tables = -1;
        if (sound) {
            TStatement read(fDb, "PRAGMA application_id");
            if (read && sqlite3_step(*read) == SQLITE_ROW)
                id = sqlite3_column_int(*read, 0);
            TStatement count(fDb, "SELECT count(*) FROM sqlite_master");
            if (count && sqlite3_step(*count) == SQLITE_ROW)
                tables = sqlite3_column_int(count.operator*(), 0);
        }
        // Accepts a store that carries ApplicationId, or a database with a zero id and no tables
        // at all, which is a new empty file. Any other database counts as unsound.
        sound = sound && tables >= 0 && (id == ApplicationId || (id == 0 && tables == 0));
        if (sound && id == ApplicationId) {
            // Only an existing store is checked for damage; quick_check answers with a single row
            // reading ok when it finds none.
            TStatement check(fDb, "PRAGMA quick_check");
            sound = check && sqlite3_step(*check) == SQLITE_ROW &&
                    std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(*check, 0)),
                                "ok") == 0;
        }
        // A new database is stamped inside the same exclusive transaction, before the tables are
        // made.
        if (sound && id == 0) {
            sound = Exec(("PRAGMA application_id = " + std::to_string(ApplicationId)).c_str()) &&
                    Exec(("PRAGMA user_version = " + std::to_string(SchemaVersion)).c_str());
        }
        // If any earlier step failed, COMMIT is not run, and the ROLLBACK below undoes the partial
        // setup.
        sound = sound && Exec(CreateSql) && Exec("COMMIT");
        // WAL mode is switched on only after the commit. A failure to switch also counts as
        // unsound and leads to SetAside on the first attempt.
        if (sound && Exec("PRAGMA journal_mode = WAL"))
            return true;
        Exec("ROLLBACK");
        Close();
        // An unsound file found on the first attempt is renamed, so the second attempt starts a
        // new store. After the second attempt the file is left as it is.
        if (attempt == 0)
            SetAside();
    }
    // Keeps a more specific notice already set by the folder check or by SetAside.
    if (fNotice.isEmpty())
        fNotice = QStringLiteral("The decisions file %1 cannot be opened. Earlier decisions are "
                                 "not applied.")
                      .arg(QDir::toNativeSeparators(fFileName));
    return false;
}

void TDecisionStore::SetAside() {
    // The person's work is never deleted: the file keeps its bytes under another name.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    // The stamp is local time to the second. A second damaged file within the same second gets -2,
    // the next -3, and so on.
    QString aside = fFileName + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = fFileName + QStringLiteral(".damaged-") + stamp + QStringLiteral("-%1").arg(n);
    // When the rename fails, the file stays in place, so the second attempt of Open works on the
    // same file again and this notice is kept.
    if (!QFile::rename(fFileName, aside)) {
        fNotice = QStringLiteral("The decisions file %1 is damaged and cannot be set aside. "
                                 "Earlier decisions are not applied.")
                      .arg(QDir::toNativeSeparators(fFileName));
        return;
    }
    // A log of the old file must not be replayed into the new one.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const QString from = fFileName + QLatin1String(suffix);
        if (QFileInfo::exists(from))
            QFile::rename(from, aside + QLatin1String(suffix));
    }
    fNotice = QStringLiteral("The decisions file %1 could not be read; it was set aside as %2 "
                             "and a new one was started.")
                  .arg(QDir::toNativeSeparators(fFileName), QDir::toNativeSeparators(aside));
}

// BEGIN IMMEDIATE takes the write lock before the body runs, waiting up to the busy timeout, so
// another writer is met before the body starts rather than partway through it.
bool TDecisionStore::WriteTransaction(const std::function<bool()>& body, QString* error) {
    if (!fDb) {
        if (error)
            *error =
                fNotice.isEmpty() ? QStringLiteral("The decisions file cannot be used.") : fNotice;
        return false;
    }
    if (!Exec("BEGIN IMMEDIATE")) {
        if (error)
            *error = QStringLiteral("The decisions file is busy or cannot be written: %1")
                         .arg(QString::fromUtf8(sqlite3_errmsg(fDb)));
        return false;
    }
    // A false body or a failed COMMIT rolls back every change the body made. The message is taken
    // before ROLLBACK, so it still describes the failure.
    if (!body() || !Exec("COMMIT")) {
        if (error)
            *error = QStringLiteral("The decisions file cannot be written: %1")
                         .arg(QString::fromUtf8(sqlite3_errmsg(fDb)));
        Exec("ROLLBACK");
        return false;
    }
    return true;
}

int64_t TDecisionStore::Count() {
    // Each public method takes fLock, so the one connection is not used by two threads at once.
    // WriteTransaction takes no lock and is called with the lock held.
    const std::lock_guard<std::mutex> lock(fLock);
    if (!fDb)
        return 0;
    TStatement count(fDb, "SELECT count(*) FROM decisions");
    return count && sqlite3_step(*count) == SQLITE_ROW ? sqlite3_column_int64(*count, 0) : 0;
}

// Rows whose blobs are not 16 bytes long are skipped. Of is applied again, so the set's order
// matches the lookups made through Of.
TDecisionSet TDecisionStore::All() {
    const std::lock_guard<std::mutex> lock(fLock);
    TDecisionSet all;
    if (!fDb)
        return all;
    TStatement read(fDb, "SELECT first, second FROM decisions");
    while (read && sqlite3_step(*read) == SQLITE_ROW) {
        const auto first = FromBytes(sqlite3_column_blob(*read, 0), sqlite3_column_bytes(*read, 0));
        const auto second =
            FromBytes(sqlite3_column_blob(*read, 1), sqlite3_column_bytes(*read, 1));
        if (first && second)
            all.insert(TDecisionPair::Of(*first, *second));
    }
    return all;
}

// Precondition: the pair must already be in Of order, like the stored rows, because it is bound
// without reordering.
bool TDecisionStore::Contains(const TDecisionPair& pair) {
    const std::lock_guard<std::mutex> lock(fLock);
    if (!fDb)
        return false;
    TStatement read(fDb, "SELECT 1 FROM decisions WHERE first = ?1 AND second = ?2");
    if (!read)
        return false;
    read.BindHash(1, pair.First);
    read.BindHash(2, pair.Second);
    return sqlite3_step(*read) == SQLITE_ROW;
}

std::vector<TDecisionPair> TDecisionStore::Involving(const TContentHash& hash) {
    const std::lock_guard<std::mutex> lock(fLock);
    std::vector<TDecisionPair> pairs;
    if (!fDb)
        return pairs;
    // One bound parameter serves both columns, so a row with the same hash on both sides is
    // returned once.
    TStatement read(fDb, "SELECT first, second FROM decisions WHERE first = ?1 OR second = ?1");
    if (!read)
        return pairs;
    read.BindHash(1, hash);
    while (sqlite3_step(*read) == SQLITE_ROW) {
        const auto first = FromBytes(sqlite3_column_blob(*read, 0), sqlite3_column_bytes(*read, 0));
        const auto second =
            FromBytes(sqlite3_column_blob(*read, 1), sqlite3_column_bytes(*read, 1));
        if (first && second)
            pairs.push_back(TDecisionPair::Of(*first, *second));
    }
    return pairs;
}

// Pairs are put in Of order before they are inserted. INSERT OR IGNORE skips a stored pair, and
// sqlite3_changes shows whether the row was new, so only new pairs are counted: giving (a, b) and
// (b, a) together adds one.
bool TDecisionStore::Add(std::span<const TDecisionPair> pairs, QString* error, int64_t* added,
                         std::vector<TDecisionPair>* addedPairs) {
    const std::lock_guard<std::mutex> lock(fLock);
    std::vector<TDecisionPair> fresh;
    const bool done = WriteTransaction(
        [&] {
            TStatement insert(fDb, "INSERT OR IGNORE INTO decisions(first, second, decided) "
                                   "VALUES(?1, ?2, ?3)");
            if (!insert)
                return false;
            const int64_t now = QDateTime::currentSecsSinceEpoch();
            for (const TDecisionPair& given : pairs) {
                const TDecisionPair pair = TDecisionPair::Of(given.First, given.Second);
                insert.BindHash(1, pair.First);
                insert.BindHash(2, pair.Second);
                sqlite3_bind_int64(*insert, 3, now);
                if (!insert.Run())
                    return false;
                if (sqlite3_changes(fDb) > 0)
                    fresh.push_back(pair);
            }
            return true;
        },
        error);
    // On failure the whole transaction was rolled back, so nothing was added and the reported list
    // is emptied.
    if (!done)
        fresh.clear();
    if (added)
        *added = static_cast<int64_t>(fresh.size());
    if (addedPairs)
        *addedPairs = std::move(fresh);
    return done;
}

// Pairs that are not stored are passed over without an error.
bool TDecisionStore::Remove(std::span<const TDecisionPair> pairs, QString* error) {
    const std::lock_guard<std::mutex> lock(fLock);
    return WriteTransaction(
        [&] {
            TStatement remove(fDb, "DELETE FROM decisions WHERE first = ?1 AND second = ?2");
            if (!remove)
                return false;
            for (const TDecisionPair& given : pairs) {
                const TDecisionPair pair = TDecisionPair::Of(given.First, given.Second);
                remove.BindHash(1, pair.First);
                remove.BindHash(2, pair.Second);
                if (!remove.Run())
                    return false;
            }
            return true;
        },
        error);
}

// Only the decisions are deleted; the hash memo stays.
bool TDecisionStore::Clear(QString* error) {
    const std::lock_guard<std::mutex> lock(fLock);
    return WriteTransaction([&] { return Exec("DELETE FROM decisions"); }, error);
}

std::optional<TContentHash> TDecisionStore::HashOf(const std::string& path,
                                                   const std::atomic<bool>* stop) {
    // Goes through the same memo as HashesOf, on one thread. The result is empty for a path that
    // is not a regular file, when hashing gives nothing, or after a stop.
    const std::string one[] = {path};
    return HashesOf(one, stop, 1).front();
}

std::vector<std::optional<TContentHash>>
TDecisionStore::HashesOf(std::span<const std::string> paths, const std::atomic<bool>* stop,
                         int threadCount) {
    // hashes and states are indexed like paths; missing lists the indexes that still need hashing.
    std::vector<std::optional<TContentHash>> hashes(paths.size());
    std::vector<std::optional<TState>> states(paths.size());
    std::vector<size_t> missing;
    {
        // The lock is held only while the memo is read. The hashing below runs without it, so
        // other calls to the store can proceed meanwhile.
        const std::lock_guard<std::mutex> lock(fLock);
        TStatement read(fDb, "SELECT device, inode, size, mtime, ctime, hash FROM hashes "
                             "WHERE path = ?1");
        for (size_t i = 0; i < paths.size(); ++i) {
            states[i] = StateOf(paths[i]);
            if (!states[i])
                continue;
            if (read) {
                // SQLITE_STATIC is enough because paths[i] outlives the step and the reset below.
                sqlite3_bind_blob(*read, 1, paths[i].data(), static_cast<int>(paths[i].size()),
                                  SQLITE_STATIC);
                if (sqlite3_step(*read) == SQLITE_ROW) {
                    const TState stored{
                        sqlite3_column_int64(*read, 0), sqlite3_column_int64(*read, 1),
                        sqlite3_column_int64(*read, 2), sqlite3_column_int64(*read, 3),
                        sqlite3_column_int64(*read, 4)};
                    // A memo entry is used only when all five stat facts still equal the file's.
                    // Otherwise the file is hashed again and its entry replaced.
                    if (stored == *states[i])
                        hashes[i] = FromBytes(sqlite3_column_blob(*read, 5),
                                              sqlite3_column_bytes(*read, 5));
                }
                sqlite3_reset(*read);
                sqlite3_clear_bindings(*read);
            }
            if (!hashes[i])
                missing.push_back(i);
        }
    }
    if (missing.empty())
        return hashes;

    // Threads claim entries of missing by fetch-and-add on next. Each writes only its own
    // hashes[i] and states[i], so these writes need no lock.
    std::atomic<size_t> next{0};
    const auto worker = [&] {
        for (;;) {
            const size_t at = next.fetch_add(1);
            if (at >= missing.size() || Stopped(stop))
                return;
            const size_t i = missing[at];
            hashes[i] = ContentHash(paths[i], stop);
            // A file written while it was read gets no memo entry: its state moved on.
            if (hashes[i] && StateOf(paths[i]) != states[i])
                states[i].reset();
        }
    };
    RunOnThreads(missing.size(), threadCount, worker);
    // After a stop, every result is dropped, including those already computed, and nothing is
    // memoised.
    if (Stopped(stop))
        return std::vector<std::optional<TContentHash>>(paths.size());

    const std::lock_guard<std::mutex> lock(fLock);
    if (fDb) {
        // The memo only saves work: a write that fails is forgotten.
        WriteTransaction(
            [&] {
                TStatement store(fDb, "INSERT OR REPLACE INTO hashes(path, device, inode, size, "
                                      "mtime, ctime, hash) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
                if (!store)
                    return false;
                for (const size_t i : missing) {
                    // Skips files that failed to hash and files that changed while they were
                    // hashed, whose state was cleared above.
                    if (!hashes[i] || !states[i])
                        continue;
                    const TState& state = *states[i];
                    sqlite3_bind_blob(*store, 1, paths[i].data(), static_cast<int>(paths[i].size()),
                                      SQLITE_STATIC);
                    sqlite3_bind_int64(*store, 2, state.Device);
                    sqlite3_bind_int64(*store, 3, state.Inode);
                    sqlite3_bind_int64(*store, 4, state.Size);
                    sqlite3_bind_int64(*store, 5, state.Modified);
                    sqlite3_bind_int64(*store, 6, state.Changed);
                    store.BindHash(7, *hashes[i]);
                    if (!store.Run())
                        return false;
                }
                return true;
            },
            nullptr);
    }
    return hashes;
}

// Reads under fLock and builds the JSON after the lock is released. Entries come sorted by the
// stored blobs, with each hash as 32 hex digits and the decision time in UTC ISO form; rows with
// damaged blobs are left out.
QByteArray TDecisionStore::ExportJson() {
    QJsonArray list;
    {
        const std::lock_guard<std::mutex> lock(fLock);
        TStatement read(fDb, "SELECT first, second, decided FROM decisions ORDER BY first, second");
        while (fDb && read && sqlite3_step(*read) == SQLITE_ROW) {
            const auto first =
                FromBytes(sqlite3_column_blob(*read, 0), sqlite3_column_bytes(*read, 0));
            const auto second =
                FromBytes(sqlite3_column_blob(*read, 1), sqlite3_column_bytes(*read, 1));
            if (!first || !second)
                continue;
            QJsonObject entry;
            entry[QStringLiteral("first")] = QString::fromStdString(ContentHashHex(*first));
            entry[QStringLiteral("second")] = QString::fromStdString(ContentHashHex(*second));
            entry[QStringLiteral("decided")] =
                QDateTime::fromSecsSinceEpoch(sqlite3_column_int64(*read, 2), Qt::UTC)
                    .toString(Qt::ISODate);
            list.append(entry);
        }
    }
    QJsonObject root;
    root[QStringLiteral("format")] = QString::fromLatin1(ExportFormat);
    root[QStringLiteral("version")] = ExportVersion;
    root[QStringLiteral("hash")] = QStringLiteral("blake2b-256, first 16 bytes");
    root[QStringLiteral("decisions")] = list;
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Refuses the whole document at the first problem: invalid JSON, a wrong format name, a bad or
// newer version, no decisions array, or any entry without two valid hashes. Only after all checks
// pass are the pairs added in one transaction by Add, which ignores pairs already stored.
bool TDecisionStore::ImportJson(const QByteArray& document, int64_t* added, QString* error) {
    if (added)
        *added = 0;
    const auto refuse = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    QJsonParseError parse{};
    const QJsonDocument json = QJsonDocument::fromJson(document, &parse);
    if (parse.error != QJsonParseError::NoError)
        return refuse(QStringLiteral("The file is not valid JSON (%1 at byte %2).")
                          .arg(parse.errorString())
                          .arg(parse.offset));
    const QJsonObject root = json.object();
    // root is read only after isObject passes, because the condition short-circuits.
    if (!json.isObject() ||
        root.value(QStringLiteral("format")).toString() != QLatin1String(ExportFormat))
        return refuse(QStringLiteral("The file is not a Quorvex decisions export."));
    const QJsonValue version = root.value(QStringLiteral("version"));
    if (!version.isDouble() || version.toInt() < 1)
        return refuse(QStringLiteral("The decisions export has no valid version."));
    if (version.toInt() > ExportVersion)
        return refuse(QStringLiteral("The decisions export was written by a newer version of "
                                     "Quorvex (format version %1).")
                          .arg(version.toInt()));
    const QJsonValue entries = root.value(QStringLiteral("decisions"));
    if (!entries.isArray())
        return refuse(QStringLiteral("The decisions export holds no list of decisions."));
    std::vector<TDecisionPair> pairs;
    const QJsonArray list = entries.toArray();
    pairs.reserve(static_cast<size_t>(list.size()));
    for (qsizetype i = 0; i < list.size(); ++i) {
        // An entry that is not an object becomes an empty object, fails the hash check, and so
        // refuses the whole import.
        const QJsonObject entry = list.at(i).toObject();
        const auto first =
            ContentHashFromHex(entry.value(QStringLiteral("first")).toString().toStdString());
        const auto second =
            ContentHashFromHex(entry.value(QStringLiteral("second")).toString().toStdString());
        if (!first || !second)
            return refuse(QStringLiteral("Decision %1 of the export is damaged.").arg(i + 1));
        pairs.push_back(TDecisionPair::Of(*first, *second));
    }
    return Add(pairs, error, added);
}

// Returns the number of distinct picture pairs hidden: 0 when there are no decisions, and -1 when
// stopped. The match list changes only after hashing has finished without a stop.
int64_t ApplyDecisions(TMatchesListHolder& holder, const TDecisionSet& decisions,
                       TDecisionStore& store, const std::atomic<bool>* stop) {
    if (decisions.empty())
        return 0;
    // Every name of a pair is a member of some group: hash those, and no other file.
    constexpr uint32_t None = TMatchEntry::NoName;
    // indexOf maps a name id of the holder to its position in names, so each file is hashed once
    // however many entries name it.
    std::vector<uint32_t> indexOf(holder.NameCount(), None);
    std::vector<std::string> names;
    for (uint64_t e = 0; e < holder.Count(); ++e) {
        const TMatchEntry& entry = holder.Entry(e);
        if (entry.Used())
            continue;
        for (const uint32_t name : {entry.Name1, entry.Name2}) {
            if (indexOf[name] == None) {
                indexOf[name] = static_cast<uint32_t>(names.size());
                names.push_back(holder.Name(name));
            }
        }
    }
    const std::vector<std::optional<TContentHash>> hashes = store.HashesOf(names, stop);
    if (Stopped(stop))
        return -1;
    std::unordered_set<uint64_t> hidden;
    for (uint64_t e = 0; e < holder.Count(); ++e) {
        TMatchEntry& entry = holder.Entry(e);
        if (entry.Used())
            continue;
        const uint32_t a = indexOf[entry.Name1];
        const uint32_t b = indexOf[entry.Name2];
        // The test a == b catches an entry that names one file twice. A file without a hash, such
        // as one that can no longer be read, keeps its entries.
        if (a == b || !hashes[a] || !hashes[b] ||
            !decisions.contains(TDecisionPair::Of(*hashes[a], *hashes[b])))
            continue;
        // The smaller index goes into the upper 32 bits and the larger into the lower, so both
        // orders of a match, (3, 7) and (7, 3), count as one hidden pair.
        hidden.insert(static_cast<uint64_t>(std::min(a, b)) << 32 | std::max(a, b));
        // Both names are set to NoName; the entry itself stays in the holder.
        entry.Name1 = None;
        entry.Name2 = None;
    }
    return static_cast<int64_t>(hidden.size());
}

QString HiddenPairsText(int64_t count) {
    // Zero or less gives an empty text, and that includes the -1 of a stopped ApplyDecisions. Each
    // text begins with a space, so it can be appended to another sentence.
    if (count <= 0)
        return {};
    return count == 1 ? QStringLiteral(" 1 pair hidden by earlier decisions.")
                      : QStringLiteral(" %1 pairs hidden by earlier decisions.").arg(count);
}

} // namespace qvx

#pragma once
/// Decisions a person took that two pictures are not duplicates of each other. They are the
/// person's work, so they live in the settings folder (not in the cache folder, which may be
/// emptied), in an SQLite file of their own, keyed by the content hash of each file: a renamed
/// or moved file keeps its decisions and a changed file loses them. A search drops the pairs a
/// decision holds apart before it groups; decisions never cause a file action.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "compare/matchlist.h"
#include "compare/matchscore.h"

struct sqlite3;

namespace qvx {

/// Two contents held apart; First is never greater than Second, so a pair has one form.
struct TDecisionPair {
    TContentHash First;
    TContentHash Second;
    static TDecisionPair Of(const TContentHash& a, const TContentHash& b);
    friend bool operator==(const TDecisionPair&, const TDecisionPair&) = default;
};

struct TDecisionPairHash {
    size_t operator()(const TDecisionPair& pair) const noexcept {
        return static_cast<size_t>(pair.First.Low * 0x9e3779b97f4a7c15ULL ^ pair.Second.Low ^
                                   (pair.First.High >> 7) ^ (pair.Second.High << 3));
    }
};
using TDecisionSet = std::unordered_set<TDecisionPair, TDecisionPairHash>;

/// 32 lower-case hex digits of the hash's 16 bytes; and back (nullopt for anything else).
std::string ContentHashHex(const TContentHash& hash);
std::optional<TContentHash> ContentHashFromHex(std::string_view text);

/// The store beside the settings file: SettingsFolderPath() + "decisions.sqlite".
QString DecisionsFileName();

/// One open decision store. Thread-safe. Any number of processes may use the same file at once:
/// every change is one transaction that waits its turn, so none is lost.
class TDecisionStore {
public:
    explicit TDecisionStore(const QString& fileName = DecisionsFileName());
    ~TDecisionStore();
    TDecisionStore(const TDecisionStore&) = delete;
    TDecisionStore& operator=(const TDecisionStore&) = delete;

    /// False when no store could be opened or made (Notice() says why): reads then give
    /// nothing and changes fail.
    bool Usable() const { return fDb != nullptr; }
    /// One message for people: a damaged or foreign file that was set aside, or a store that
    /// cannot be used. Empty when all is well.
    QString Notice() const { return fNotice; }
    const QString& FileName() const { return fFileName; }

    int64_t Count();
    /// Every stored pair.
    TDecisionSet All();
    bool Contains(const TDecisionPair& pair);
    /// Stored pairs that hold this content apart from another.
    std::vector<TDecisionPair> Involving(const TContentHash& hash);
    /// Adds pairs not yet stored (a stored one keeps its date); *added counts the new ones and
    /// *addedPairs lists them (in one form), as this transaction found them.
    bool Add(std::span<const TDecisionPair> pairs, QString* error = nullptr,
             int64_t* added = nullptr, std::vector<TDecisionPair>* addedPairs = nullptr);
    bool Remove(std::span<const TDecisionPair> pairs, QString* error = nullptr);
    bool Clear(QString* error = nullptr);

    /// The file's content hash, taken from the memo while its device, inode, size and times are
    /// unchanged, else read and remembered. nullopt when the file cannot be read or stop turned
    /// true.
    std::optional<TContentHash> HashOf(const std::string& path,
                                       const std::atomic<bool>* stop = nullptr);
    /// HashOf for many files; the files not in the memo are read on threadCount threads
    /// (0: one per usable CPU). Result i belongs to paths[i].
    std::vector<std::optional<TContentHash>> HashesOf(std::span<const std::string> paths,
                                                      const std::atomic<bool>* stop = nullptr,
                                                      int threadCount = 0);

    /// Every decision as a JSON document for another machine.
    QByteArray ExportJson();
    /// Merges the decisions of an export: nothing stored is removed. A document that is not a
    /// decisions export is refused with the reason and the store stays as it was.
    bool ImportJson(const QByteArray& document, int64_t* added, QString* error);

private:
    bool Open();
    bool OpenFile();
    void SetAside();
    void Close();
    bool Exec(const char* sql);
    bool WriteTransaction(const std::function<bool()>& body, QString* error);

    QString fFileName;
    QString fNotice;
    sqlite3* fDb = nullptr;
    std::mutex fLock;
};

/// Drops from the first Count() entries of holder every pair whose two files' contents a
/// decision holds apart (the entries are marked used), hashing each file that appears in a pair
/// through store. Returns the number of distinct picture pairs hidden; -1 when stop turned true
/// (nothing is dropped then). An empty decision set costs nothing and drops nothing.
int64_t ApplyDecisions(TMatchesListHolder& holder, const TDecisionSet& decisions,
                       TDecisionStore& store, const std::atomic<bool>* stop = nullptr);

/// "41 pairs hidden by earlier decisions." with a leading blank; empty for 0.
QString HiddenPairsText(int64_t count);

} // namespace qvx

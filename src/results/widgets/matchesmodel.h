#pragma once
// The results list as a model: one row per picture tile, in screen order, grouped into match
// groups; each tile with its TFileData and, once made, its thumbnail.

#include <QAbstractListModel>
#include <QImage>
#include <QSize>
#include <QThreadPool>

class QTimer;

#include <algorithm>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "compare/matchlist.h"
#include "results/filedata.h"

namespace qvx {

class TThumbnailPool;

/// What a tile knows of its file and its match beyond TFileData. Size and date are read once,
/// away from the window's thread, soon after the tile is added.
struct TFileFacts {
    int64_t Size = -1;          ///< bytes; -1 when the file could not be read
    int64_t Modified = 0;       ///< last write, ms since the epoch; 0 when unknown
    int32_t Differing = -1;     ///< best count of differing positions in its group; -1 not counted
    bool IdenticalFile = false; ///< another member of the group holds the same bytes
    int32_t Companions = 0;     ///< companion files beside it (results/companions.h)
};
class TThumbnailReadyMessage;

class TMatchesModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum TRole : int {
        FileDataRole = Qt::UserRole + 1, ///< TFileData
        GroupRole,                       ///< group identifier (= group position)
        KeyRole,                         ///< the tile's key, unique for the model's life
        ReferenceRole,                   ///< bool: the picture lies in a reference folder
        DoneRole, ///< bool: the tile is the last of its group (the others were acted on)
        ViaRole,  ///< QString: how it matched only through a match option ("rotated, mirrored",
                  ///< "grey", ...); empty when the plain rule matched
        ViaAgainstRole, ///< QString: the same with the member it differs from ("rotated against
                        ///< leaf.jpg"); empty for the plain rule
        ScoreRole,      ///< QString: "12 %", "identical file"; empty when not counted
        FactsRole,      ///< QString: dimensions and file size ("1024x768 · 2.41 MB")
        FolderHintRole, ///< QString: enough of the folder to tell same-named members apart
        IdenticalRole,  ///< bool: another member holds the same bytes
        CompanionsRole, ///< int: companion files that go with the picture (0 until read)
    };

    /// A tile taken out of the list, enough to put it back where it was.
    struct TRemovedTile {
        uint64_t Key = 0;
        int Group = 0;
        TFileData Data;
        uint8_t Via = 0;
        QString Against;
        TFileFacts Facts;
    };

    /// The badge of one member: how it differs from the usual way of its group, and from whom.
    struct TBadge {
        uint8_t Via = 0;
        QString Against; ///< file name of the member it is compared with
    };
    /// One badge per member, in group order: the members whose orientation or form differs
    /// from most of the group's are marked (a tie keeps the first member's as the usual one).
    static std::vector<TBadge> BadgesOf(const TMatchGroup& group);

    /// Bound of the thumbnail cache when nothing else is set.
    static constexpr qint64 DefaultThumbnailCacheBytes = qint64(512) << 20;

    /// threadCount: thumbnail workers, 0 for one per usable CPU.
    explicit TMatchesModel(QObject* parent = nullptr, int threadCount = 0);
    ~TMatchesModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    /// DisplayRole: caption; DecorationRole: thumbnail (QImage) when there is one.
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    /// Appends one group headed "Match n" and a tile per member, and queues their thumbnails.
    /// pairs: the pairs that joined the members, kept to rebuild the group when some of them
    /// are set aside (SetPairsAside).
    void AddMatchGroup(const TMatchGroup& group, std::vector<TMatchItem> pairs = {});
    /// The pairs of the group's members (names follow renames); empty when none were given.
    const std::vector<TMatchItem>& GroupPairs(int group) const { return fGroups[group].Pairs; }

    /// What setting pairs aside changed, enough to take it back (UndoPairsAside).
    struct TRegroupStep {
        int Group = -1;
        std::vector<TRemovedTile> Before; ///< every tile of the group, as it was
        std::vector<TMatchItem> PairsBefore;
        std::vector<int> NewGroups; ///< groups made from pieces that split off
        int TilesLeft = 0;          ///< tiles that left the list, alone after the change
    };
    /// The grouping in force for rebuilt groups: leaders without chaining, else chaining.
    void SetNoChaining(bool on) { fNoChaining = on; }
    bool NoChaining() const { return fNoChaining; }
    /// Takes the pairs of these names (either order) out of the group and rebuilds it from the
    /// pairs that remain: the piece with the earliest tile stays in place, other pieces become new
    /// groups at the end, a member left alone leaves the list. Tiles keep their thumbnails.
    /// A group without pairs counts every two of its members as a pair. Without chaining,
    /// leaders are chosen among equals by their place in fileList (the search's), as a search
    /// does.
    TRegroupStep SetPairsAside(int group,
                               const std::vector<std::pair<std::string, std::string>>& pairs,
                               std::span<const std::string> fileList = {});
    /// Puts the group back as it was before SetPairsAside (the latest change first).
    void UndoPairsAside(const TRegroupStep& step);
    /// Removes every tile and group and every thumbnail; group identifiers start again at 0.
    void Clear();
    /// Removes one tile; its group stays (an empty group is not shown).
    bool RemoveTile(int row);
    /// What RestoreTile needs to bring the tile at row back after its removal.
    TRemovedTile TileAt(int row) const;
    /// Puts a removed tile back at its old place in its group (an undo); false when a tile with
    /// that key is still listed or its group no longer exists.
    bool RestoreTile(const TRemovedTile& tile);
    /// The tile's file now has this name (a rename or its undo): caption, name index and
    /// tooltip follow; the thumbnail stays. False when the row does not exist.
    bool RenameTile(int row, const std::string& fileName);
    /// Pictures inside these folders carry the reference mark.
    void SetReferenceFolders(std::vector<std::string> folders);
    /// After a search against a collection: its new pictures; every other picture is the
    /// collection's and carries the reference mark. Null: no collection.
    void SetNewPictures(std::shared_ptr<const std::unordered_set<std::string>> pictures);
    bool IsReference(int row) const;
    /// Whether the picture is the collection's in a search against one.
    bool InCollection(const std::string& name) const {
        return fNewPictures && !fNewPictures->contains(name);
    }
    bool HasCollection() const { return fNewPictures != nullptr; }

    int ItemCount() const { return static_cast<int>(fTiles.size()); }
    int GroupCount() const { return static_cast<int>(fGroups.size()); }
    int GroupFirstRow(int group) const { return fGroups[group].First; }
    int GroupSize(int group) const { return fGroups[group].Count; }
    int GroupOfRow(int row) const { return fTiles[row].Group; }
    /// One picture left: its copies were deleted or moved, nothing to decide there any more.
    bool GroupDone(int group) const { return fGroups[group].Count == 1; }
    /// Tiles of groups that still hold two pictures or more ("Similar pictures found:").
    int MatchedTileCount() const { return fMatchedTiles; }
    static QString GroupHeader(int group);
    /// The badge of a tile: the TMatchVia words joined by ", "; empty for the plain rule.
    static QString ViaText(uint8_t via);
    /// "12 %", "0.4 %", "identical file"; empty when the count is unknown (differing < 0).
    static QString ScoreText(int32_t differing, int32_t allowed, bool identical);
    /// "1024x768 · 2.41 MB"; a part that is unknown is left out.
    static QString FactsText(int32_t width, int32_t height, int64_t bytes);

    /// Positions the search allowed to differ (its AllowedDifferentPixels): scores are shares
    /// of it.
    void SetAllowedPositions(int32_t allowed);
    int32_t AllowedPositions() const { return fAllowed; }
    const TFileFacts& Facts(int row) const { return fTiles[row].Facts; }
    /// The member's score in percent of the allowed positions (0 when not counted).
    double ScorePercentOf(int row) const;
    /// The group's weakest member's count (the largest); -1 when none was counted.
    int32_t GroupDiffering(int group) const;
    /// Marks groups whose reference picture is not the one the rules would keep; the others
    /// lose their mark. An empty list clears every mark.
    void SetFlaggedGroups(const std::vector<int>& groups);
    bool GroupFlagged(int group) const { return fGroups[group].Flagged; }
    int FlaggedGroupCount() const;
    /// Reads size and modification time of each tile's file; on by default. Off for
    /// benchmarks that need no file system.
    void SetReadFileFacts(bool on) { fReadFacts = on; }
    /// Waits until the sizes and dates of the tiles added so far have come in; false on
    /// timeout.
    bool SettleFileFacts(int timeoutMs = 30000);

    const TFileData& FileData(int row) const { return fTiles[row].Data; }
    QString Caption(int row) const { return fTiles[row].Caption; }
    uint64_t Key(int row) const { return fTiles[row].Key; }
    /// Row of the tile with this key, -1 when it is gone. O(log n).
    int RowOfKey(uint64_t key) const;
    /// First row whose file name equals fileName exactly, or -1. Hash index, no list scan.
    int FileListedIndex(const std::string& fileName) const;
    /// Every group's tiles in screen order (empty groups included).
    std::vector<std::vector<TFileData>> Groups() const;

    // Thumbnails.
    /// Off: no thumbnail jobs at all (command-line runs that quit afterwards).
    void SetThumbnailsEnabled(bool on);
    bool ThumbnailsEnabled() const { return fThumbnailsEnabled; }
    /// Logical size and device pixel ratio of thumbnails made from now on.
    void SetThumbnailSize(QSize logicalSize, qreal devicePixelRatio);
    QSize ThumbnailSize() const { return fThumbnailSize; }
    /// The tile's thumbnail, null when it has none (yet); marks it recently used.
    QImage Thumbnail(int row) const;
    bool HasThumbnail(int row) const;
    /// Tiles in rows first..last are on screen: their thumbnails are made first and never
    /// dropped from the cache; those dropped earlier are made again. -1, -1: none.
    void SetVisibleRows(int first, int last);
    /// The same for tiles that are not in one run of rows (groups shown in another order).
    void SetVisibleRowSet(const std::vector<int>& rows);
    void SetThumbnailCacheLimit(qint64 bytes);
    qint64 ThumbnailCacheBytes() const { return fCacheBytes; }
    int CachedThumbnailCount() const { return static_cast<int>(fCache.size()); }
    /// The placeholder kept for a new search (never shown on a tile).
    const QImage& ErrorThumbnail() const { return fErrorThumbnail; }
    TThumbnailPool& ThumbnailPool() { return *fPool; }

    /// Attaches a finished thumbnail to its tile and takes the measured size into the
    /// tile's TFileData; a thumbnail whose tile is gone is dropped.
    void MessageThumbnailReady(const TThumbnailReadyMessage& message);

signals:
    /// SetFlaggedGroups changed the marks.
    void GroupFlagsChanged();
    /// Sizes and dates of some tiles came in (dataChanged says which).
    void FileFactsArrived();

protected:
    bool event(QEvent* event) override;

private:
    enum class TThumbState : uint8_t { None, Queued, Ready, Dropped };
    struct TTile {
        TFileData Data;
        QString Caption;
        uint64_t Key = 0;
        int Group = 0;
        uint8_t Via = 0; ///< TMatchVia bits of its badge (how it differs from the group)
        QString Against; ///< the member its badge is relative to
        TThumbState Thumb = TThumbState::None;
        TFileFacts Facts;
        QString FolderHint;
    };
    struct TGroup {
        int First = 0;
        int Count = 0;
        bool Flagged = false;
        std::vector<TMatchItem> Pairs;
    };
    struct TCacheEntry {
        QImage Image;
        std::list<uint64_t>::iterator Use;
    };

    void QueueThumbnail(int row, bool urgent);
    /// Puts image in the cache as the tile's thumbnail (most recently used), replacing any.
    void CacheThumbnail(TTile& tile, const QImage& image);
    /// Gives the tile at row a thumbnail made for another tile of the same file.
    void AdoptThumbnail(int row, const QImage& image);
    /// Keeps fMatchedTiles when a group goes from before to after tiles.
    void CountGroupChange(int before, int after);
    /// The tiles of group changed between done and not done.
    void NotifyDone(int group);
    void TrimCache();
    bool Pinned(uint64_t key) const {
        return std::binary_search(fPinned.begin(), fPinned.end(), key);
    }
    /// Folder hints of a group's tiles, after a change of its names.
    void UpdateFolderHints(int group);
    struct TFactsJob {
        uint64_t Key = 0;
        std::string Path;
        int64_t Size = -1;
        int64_t Modified = 0;
        std::vector<std::string>
            Companions{}; ///< found beside it, listed pictures not yet left out
    };
    /// Hands the tiles waiting for their facts to the reader.
    void FlushFacts();
    void FactsRead(uint64_t generation, const std::vector<TFactsJob>& jobs);

    std::vector<TTile> fTiles; ///< keys ascend with the row
    std::vector<TGroup> fGroups;
    int fMatchedTiles = 0;
    std::unordered_map<size_t, std::vector<uint64_t>> fNameIndex; ///< hash of name -> keys
    uint64_t fNextKey = 1;
    std::vector<std::string> fReferenceFolders;
    std::shared_ptr<const std::unordered_set<std::string>> fNewPictures;

    bool fThumbnailsEnabled = true;
    QSize fThumbnailSize{160, 120};
    qreal fDevicePixelRatio = 1.0;
    QImage fErrorThumbnail;
    mutable std::unordered_map<uint64_t, TCacheEntry> fCache;
    mutable std::list<uint64_t> fUse; ///< most recently used first
    qint64 fCacheBytes = 0;
    qint64 fCacheLimit = DefaultThumbnailCacheBytes;
    std::vector<uint64_t> fPinned; ///< keys of the tiles on screen, ascending
    int32_t fAllowed = 0;
    bool fNoChaining = false;
    bool fReadFacts = true;
    static constexpr size_t FactsInline = 256; ///< fewer waiting: read on this thread
    static constexpr size_t FactsBatch = 4096; ///< this many waiting: to the reader at once
    std::vector<TFactsJob> fFactsWaiting;
    QTimer* fFactsTimer = nullptr;
    uint64_t fFactsGeneration = 0;         ///< raised by Clear: results read before are dropped
    QThreadPool fFactsReader;              ///< one thread: stats in the order tiles came
    std::unique_ptr<TThumbnailPool> fPool; ///< last: its workers stop before the rest goes
};

} // namespace qvx

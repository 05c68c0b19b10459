#pragma once
// The results list as a model: one row per picture tile, in screen order, grouped into match
// groups; each tile with its TFileData and, once made, its thumbnail.

#include <QAbstractListModel>
#include <QImage>
#include <QSize>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "compare/matchlist.h"
#include "results/filedata.h"

namespace qvx {

class TThumbnailPool;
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
    };

    /// A tile taken out of the list, enough to put it back where it was.
    struct TRemovedTile {
        uint64_t Key = 0;
        int Group = 0;
        TFileData Data;
        uint8_t Via = 0;
        QString Against;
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
    void AddMatchGroup(const TMatchGroup& group);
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
    bool IsReference(int row) const;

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
    void SetThumbnailCacheLimit(qint64 bytes);
    qint64 ThumbnailCacheBytes() const { return fCacheBytes; }
    int CachedThumbnailCount() const { return static_cast<int>(fCache.size()); }
    /// The placeholder kept for a new search (never shown on a tile).
    const QImage& ErrorThumbnail() const { return fErrorThumbnail; }
    TThumbnailPool& ThumbnailPool() { return *fPool; }

    /// Attaches a finished thumbnail to its tile and takes the measured size into the
    /// tile's TFileData; a thumbnail whose tile is gone is dropped.
    void MessageThumbnailReady(const TThumbnailReadyMessage& message);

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
    };
    struct TGroup {
        int First = 0;
        int Count = 0;
    };
    struct TCacheEntry {
        QImage Image;
        std::list<uint64_t>::iterator Use;
    };

    void QueueThumbnail(int row, bool urgent);
    /// Keeps fMatchedTiles when a group goes from before to after tiles.
    void CountGroupChange(int before, int after);
    /// The tiles of group changed between done and not done.
    void NotifyDone(int group);
    void TrimCache();
    bool Pinned(uint64_t key) const { return key >= fPinFirst && key <= fPinLast; }

    std::vector<TTile> fTiles; ///< keys ascend with the row
    std::vector<TGroup> fGroups;
    int fMatchedTiles = 0;
    std::unordered_map<size_t, std::vector<uint64_t>> fNameIndex; ///< hash of name -> keys
    uint64_t fNextKey = 1;
    std::vector<std::string> fReferenceFolders;

    bool fThumbnailsEnabled = true;
    QSize fThumbnailSize{160, 120};
    qreal fDevicePixelRatio = 1.0;
    QImage fErrorThumbnail;
    mutable std::unordered_map<uint64_t, TCacheEntry> fCache;
    mutable std::list<uint64_t> fUse; ///< most recently used first
    qint64 fCacheBytes = 0;
    qint64 fCacheLimit = DefaultThumbnailCacheBytes;
    uint64_t fPinFirst = 1;
    uint64_t fPinLast = 0;
    std::unique_ptr<TThumbnailPool> fPool; ///< last: its workers stop before the rest goes
};

} // namespace qvx

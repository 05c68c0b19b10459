#include "results/widgets/matchesmodel.h"

#include "results/selection.h"

#include "results/widgets/thumbnails.h"

#include <QStringList>

#include <algorithm>
#include <functional>

namespace qvx {

namespace {

size_t NameHash(const std::string& name) {
    return std::hash<std::string>{}(name);
}

} // namespace

TMatchesModel::TMatchesModel(QObject* parent, int threadCount)
    : QAbstractListModel(parent), fPool(std::make_unique<TThumbnailPool>(this, threadCount)) {
    fErrorThumbnail = LoadErrorThumbnail(fThumbnailSize.width(), fThumbnailSize.height());
}

TMatchesModel::~TMatchesModel() {
    fPool.reset(); // waits for running jobs while the rest of the model still exists
}

int TMatchesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ItemCount();
}

QVariant TMatchesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= ItemCount())
        return {};
    const TTile& tile = fTiles[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        if (role == Qt::DisplayRole)
            return tile.Caption;
        return tile.Data.DisplayFolder() + tile.Caption +
               (IsReference(index.row()) ? QStringLiteral(" (reference folder)") : QString());
    case Qt::DecorationRole: {
        QImage image = Thumbnail(index.row());
        return image.isNull() ? QVariant() : QVariant(image);
    }
    case FileDataRole:
        return QVariant::fromValue(tile.Data);
    case GroupRole:
        return tile.Group;
    case KeyRole:
        return QVariant::fromValue<qulonglong>(tile.Key);
    case ReferenceRole:
        return IsReference(index.row());
    case ViaRole:
        return ViaText(tile.Via);
    default:
        return {};
    }
}

Qt::ItemFlags TMatchesModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren
                           : Qt::NoItemFlags;
}

QString TMatchesModel::GroupHeader(int group) {
    return QStringLiteral("Match ") + QString::number(group + 1);
}

QString TMatchesModel::ViaText(uint8_t via) {
    QStringList words;
    for (const std::string_view word : MatchViaNames(via))
        words.append(QString::fromLatin1(word.data(), static_cast<qsizetype>(word.size())));
    return words.join(QStringLiteral(", "));
}

void TMatchesModel::AddMatchGroup(const TMatchGroup& group) {
    const int first = ItemCount();
    const int id = GroupCount();
    const int count = static_cast<int>(group.size());
    if (count > 0)
        beginInsertRows(QModelIndex(), first, first + count - 1);
    for (const TMatch& member : group) {
        TTile tile;
        tile.Data = TFileData{member.FileName, member.Dimensions.Width, member.Dimensions.Height};
        tile.Caption = tile.Data.DisplayName();
        tile.Key = fNextKey++;
        tile.Group = id;
        tile.Via = member.Via;
        fNameIndex[NameHash(member.FileName)].push_back(tile.Key);
        fTiles.push_back(std::move(tile));
    }
    fGroups.push_back(TGroup{first, count});
    if (count > 0)
        endInsertRows();
    if (fThumbnailsEnabled)
        for (int row = first; row < first + count; ++row)
            QueueThumbnail(row, false);
}

void TMatchesModel::Clear() {
    beginResetModel();
    fPool->Clear();
    fTiles.clear();
    fTiles.shrink_to_fit();
    fGroups.clear();
    fNameIndex.clear();
    fCache.clear();
    fUse.clear();
    fCacheBytes = 0;
    fPinFirst = 1;
    fPinLast = 0;
    endResetModel();
    fErrorThumbnail = LoadErrorThumbnail(fThumbnailSize.width(), fThumbnailSize.height());
}

bool TMatchesModel::RemoveTile(int row) {
    if (row < 0 || row >= ItemCount())
        return false;
    beginRemoveRows(QModelIndex(), row, row);
    const TTile& tile = fTiles[row];
    fPool->Cancel(tile.Key);
    if (auto it = fCache.find(tile.Key); it != fCache.end()) {
        fCacheBytes -= it->second.Image.sizeInBytes();
        fUse.erase(it->second.Use);
        fCache.erase(it);
    }
    const size_t hash = NameHash(tile.Data.FileName);
    if (auto it = fNameIndex.find(hash); it != fNameIndex.end()) {
        std::erase(it->second, tile.Key);
        if (it->second.empty())
            fNameIndex.erase(it);
    }
    const int group = tile.Group;
    --fGroups[group].Count;
    for (size_t g = group + 1; g < fGroups.size(); ++g)
        --fGroups[g].First;
    fTiles.erase(fTiles.begin() + row);
    endRemoveRows();
    return true;
}

TMatchesModel::TRemovedTile TMatchesModel::TileAt(int row) const {
    const TTile& tile = fTiles[static_cast<size_t>(row)];
    return {tile.Key, tile.Group, tile.Data, tile.Via};
}

bool TMatchesModel::RestoreTile(const TRemovedTile& removed) {
    if (removed.Group < 0 || removed.Group >= GroupCount() || RowOfKey(removed.Key) >= 0)
        return false;
    // Keys ascend with the row, so the old place is where the key sorts.
    const auto at = std::lower_bound(fTiles.begin(), fTiles.end(), removed.Key,
                                     [](const TTile& tile, uint64_t k) { return tile.Key < k; });
    const int row = static_cast<int>(at - fTiles.begin());
    beginInsertRows(QModelIndex(), row, row);
    TTile tile;
    tile.Data = removed.Data;
    tile.Caption = tile.Data.DisplayName();
    tile.Key = removed.Key;
    tile.Group = removed.Group;
    tile.Via = removed.Via;
    std::vector<uint64_t>& keys = fNameIndex[NameHash(tile.Data.FileName)];
    keys.insert(std::lower_bound(keys.begin(), keys.end(), tile.Key), tile.Key);
    fTiles.insert(fTiles.begin() + row, std::move(tile));
    TGroup& group = fGroups[static_cast<size_t>(removed.Group)];
    if (group.Count == 0)
        group.First = row;
    ++group.Count;
    for (size_t g = static_cast<size_t>(removed.Group) + 1; g < fGroups.size(); ++g)
        ++fGroups[g].First;
    endInsertRows();
    if (fThumbnailsEnabled)
        QueueThumbnail(row, false);
    return true;
}

void TMatchesModel::SetReferenceFolders(std::vector<std::string> folders) {
    fReferenceFolders = std::move(folders);
    if (!fTiles.empty())
        emit dataChanged(index(0), index(ItemCount() - 1), {ReferenceRole});
}

bool TMatchesModel::IsReference(int row) const {
    return !fReferenceFolders.empty() &&
           IsInReferenceFolder(fTiles[static_cast<size_t>(row)].Data.FileName, fReferenceFolders);
}

int TMatchesModel::RowOfKey(uint64_t key) const {
    auto it = std::lower_bound(fTiles.begin(), fTiles.end(), key,
                               [](const TTile& tile, uint64_t k) { return tile.Key < k; });
    if (it == fTiles.end() || it->Key != key)
        return -1;
    return static_cast<int>(it - fTiles.begin());
}

int TMatchesModel::FileListedIndex(const std::string& fileName) const {
    auto it = fNameIndex.find(NameHash(fileName));
    if (it == fNameIndex.end())
        return -1;
    // Keys ascend with the row, so the first key naming this file is the first tile.
    for (uint64_t key : it->second) {
        const int row = RowOfKey(key);
        if (row >= 0 && fTiles[row].Data.FileName == fileName)
            return row;
    }
    return -1;
}

std::vector<std::vector<TFileData>> TMatchesModel::Groups() const {
    std::vector<std::vector<TFileData>> groups(fGroups.size());
    for (size_t g = 0; g < fGroups.size(); ++g) {
        groups[g].reserve(fGroups[g].Count);
        for (int row = fGroups[g].First; row < fGroups[g].First + fGroups[g].Count; ++row)
            groups[g].push_back(fTiles[row].Data);
    }
    return groups;
}

void TMatchesModel::SetThumbnailsEnabled(bool on) {
    fThumbnailsEnabled = on;
}

void TMatchesModel::SetThumbnailSize(QSize logicalSize, qreal devicePixelRatio) {
    fThumbnailSize = logicalSize;
    fDevicePixelRatio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
}

QImage TMatchesModel::Thumbnail(int row) const {
    if (row < 0 || row >= ItemCount())
        return {};
    auto it = fCache.find(fTiles[row].Key);
    if (it == fCache.end())
        return {};
    fUse.splice(fUse.begin(), fUse, it->second.Use);
    return it->second.Image;
}

bool TMatchesModel::HasThumbnail(int row) const {
    return row >= 0 && row < ItemCount() && fCache.count(fTiles[row].Key) != 0;
}

void TMatchesModel::QueueThumbnail(int row, bool urgent) {
    TTile& tile = fTiles[row];
    const QSize physical(qRound(fThumbnailSize.width() * fDevicePixelRatio),
                         qRound(fThumbnailSize.height() * fDevicePixelRatio));
    fPool->Add(tile.Key, tile.Data.FileName, physical, fDevicePixelRatio, urgent);
    tile.Thumb = TThumbState::Queued;
}

void TMatchesModel::SetVisibleRows(int first, int last) {
    first = std::max(first, 0);
    last = std::min(last, ItemCount() - 1);
    if (first > last) {
        fPinFirst = 1;
        fPinLast = 0;
        return;
    }
    fPinFirst = fTiles[first].Key;
    fPinLast = fTiles[last].Key;
    if (!fThumbnailsEnabled)
        return;
    std::vector<uint64_t> waiting;
    for (int row = first; row <= last; ++row) {
        TTile& tile = fTiles[row];
        if (tile.Thumb == TThumbState::Dropped)
            QueueThumbnail(row, true);
        if (tile.Thumb == TThumbState::Queued)
            waiting.push_back(tile.Key);
    }
    fPool->Prioritize(waiting);
}

void TMatchesModel::SetThumbnailCacheLimit(qint64 bytes) {
    fCacheLimit = std::max<qint64>(bytes, 0);
    TrimCache();
}

void TMatchesModel::TrimCache() {
    // Least recently used first; tiles on screen stay whatever the bound says.
    auto it = fUse.end();
    while (fCacheBytes > fCacheLimit && it != fUse.begin()) {
        --it;
        const uint64_t key = *it;
        if (Pinned(key))
            continue;
        auto entry = fCache.find(key);
        fCacheBytes -= entry->second.Image.sizeInBytes();
        fCache.erase(entry);
        it = fUse.erase(it);
        if (const int row = RowOfKey(key); row >= 0)
            fTiles[row].Thumb = TThumbState::Dropped;
    }
}

void TMatchesModel::MessageThumbnailReady(const TThumbnailReadyMessage& message) {
    if (message.Bitmap.isNull())
        return;
    const int row = RowOfKey(message.Key);
    if (row < 0 || fTiles[row].Data.FileName != message.FileName)
        return; // the tile is gone: the list was emptied or the tile removed
    TTile& tile = fTiles[row];
    tile.Data.Width = message.OriginalWidth;
    tile.Data.Height = message.OriginalHeight;
    tile.Thumb = TThumbState::Ready;
    if (auto it = fCache.find(tile.Key); it != fCache.end()) {
        fCacheBytes -= it->second.Image.sizeInBytes();
        fUse.erase(it->second.Use);
        fCache.erase(it);
    }
    fUse.push_front(tile.Key);
    fCache.emplace(tile.Key, TCacheEntry{message.Bitmap, fUse.begin()});
    fCacheBytes += message.Bitmap.sizeInBytes();
    TrimCache();
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed, {Qt::DecorationRole, FileDataRole});
}

bool TMatchesModel::event(QEvent* event) {
    if (event->type() == ThumbnailReadyEventType) {
        MessageThumbnailReady(*static_cast<TThumbnailReadyMessage*>(event));
        return true;
    }
    return QAbstractListModel::event(event);
}

} // namespace qvx

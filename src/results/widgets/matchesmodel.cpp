/*
 * Holds the results as one flat vector of tiles, one per picture, with each group a range (First,
 * Count) of it. Keys come from a counter and ascend with the row, so RowOfKey finds a tile by
 * binary search after rows shift. The file name index maps names to those keys. Size, modification
 * time and companions of each tile are read by stat, either inline or on a one-thread reader, and
 * the results are matched back by key and generation. Thumbnails come from the pool as events into
 * a byte-bounded least-recently-used cache that never evicts the tiles on screen. SetPairsAside
 * splits a group by dropping pairs and adding the pieces as new groups, and UndoPairsAside
 * reverses that from the returned step.
 */
#include "results/widgets/matchesmodel.h"

#include "compare/matchscore.h"
#include "platform/bytesize.h"
#include "results/companions.h"
#include "results/selection.h"

#include "results/widgets/thumbnails.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QStringList>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>

namespace qvx {

namespace {

// The name index is keyed by this hash, so two names can share a bucket; FileListedIndex compares
// the full name to tell them apart.
size_t NameHash(const std::string& name) {
    return std::hash<std::string>{}(name);
}

// One stat for both facts: cheap next to the rest of adding a tile, and the sort and the
// status bar then never touch the file system.
void ReadFileFacts(const std::string& path, TFileFacts& facts) {
    // On a failed stat the facts are left as the caller made them.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return;
    facts.Size = static_cast<int64_t>(info.st_size);
    // Milliseconds since the epoch, e.g. 1000 s and 500 000 000 ns give 1 000 500.
    facts.Modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 +
                     static_cast<int64_t>(info.st_mtim.tv_nsec / 1000000);
}

// The folder components of a path, nearest first, without the file name.
std::vector<std::string_view> FoldersNearestFirst(std::string_view path) {
    // The views point into path, so the caller must keep that string alive while it uses them.
    std::vector<std::string_view> parts;
    size_t end = path.rfind('/');
    // Trace "/a/b/c.jpg": end 4 gives "b", then end 2 gives "a", then end 0 stops the loop, so the
    // empty root component is never added. A relative "a/c.jpg" gives "a" and breaks on npos.
    while (end != std::string_view::npos && end > 0) {
        const size_t start = path.rfind('/', end - 1);
        const size_t from = start == std::string_view::npos ? 0 : start + 1;
        parts.push_back(path.substr(from, end - from));
        if (start == std::string_view::npos)
            break;
        end = start;
    }
    return parts;
}

} // namespace

// The facts reader gets one thread so batches run one after another, and the single-shot 50 ms
// timer gathers the tiles of groups added in quick succession into one batch. The error thumbnail
// is made at the thumbnail size current now.
TMatchesModel::TMatchesModel(QObject* parent, int threadCount)
    : QAbstractListModel(parent), fPool(std::make_unique<TThumbnailPool>(this, threadCount)) {
    fErrorThumbnail = LoadErrorThumbnail(fThumbnailSize.width(), fThumbnailSize.height());
    fFactsReader.setMaxThreadCount(1);
    fFactsTimer = new QTimer(this);
    fFactsTimer->setSingleShot(true);
    fFactsTimer->setInterval(50);
    connect(fFactsTimer, &QTimer::timeout, this, &TMatchesModel::FlushFacts);
}

TMatchesModel::~TMatchesModel() {
    fFactsReader.waitForDone(); // its results are posted to this object and die with it
    fPool.reset();              // waits for running jobs while the rest of the model still exists
}

// Called both by the timer and directly by AddMatchGroup when a batch is full, so it stops the
// timer to avoid a second flush of an empty queue.
void TMatchesModel::FlushFacts() {
    fFactsTimer->stop();
    if (fFactsWaiting.empty())
        return;
    if (fFactsWaiting.size() < FactsInline) {
        // A few stat calls cost less than a thread.
        std::vector<TFactsJob> jobs = std::move(fFactsWaiting);
        // A moved-from vector is only valid in an unspecified state, so it is cleared before
        // reuse.
        fFactsWaiting.clear();
        TCompanionFinder finder; // each folder listed once per batch
        for (TFactsJob& job : jobs) {
            TFileFacts facts;
            ReadFileFacts(job.Path, facts);
            job.Size = facts.Size;
            job.Modified = facts.Modified;
            for (const TCompanion& c : finder.CompanionsOf(job.Path))
                job.Companions.push_back(c.Path);
        }
        // Inline, nothing can clear the list in between, so the current generation is right.
        FactsRead(fFactsGeneration, jobs);
        return;
    }
    // 200 000 stat calls cost more than adding the tiles; the reader does them and the
    // results come back in batches.
    // The destructor waits for the reader, so this outlives every job; a result posted to it
    // after it is gone is dropped with its events.
    const uint64_t generation = fFactsGeneration;
    fFactsReader.start([this, generation, jobs = std::move(fFactsWaiting)]() mutable {
        TCompanionFinder finder; // each folder listed once per batch
        for (TFactsJob& job : jobs) {
            TFileFacts facts;
            ReadFileFacts(job.Path, facts);
            job.Size = facts.Size;
            job.Modified = facts.Modified;
            for (const TCompanion& c : finder.CompanionsOf(job.Path))
                job.Companions.push_back(c.Path);
        }
        // The queued call runs FactsRead on the model's thread, never on the reader's.
        QMetaObject::invokeMethod(
            this, [this, generation, jobs = std::move(jobs)] { FactsRead(generation, jobs); },
            Qt::QueuedConnection);
    });
    // Cleared after the move for the same reason as in the inline branch.
    fFactsWaiting.clear();
}

// Jobs are matched by key, not row, because tiles may have been removed or restored since the
// batch left; a key no longer listed is skipped. One signal covers the span from the lowest to the
// highest updated row. Example: rows 7 and 3 updated give one signal for 3 to 7; none updated
// leaves first above last and nothing is emitted.
void TMatchesModel::FactsRead(uint64_t generation, const std::vector<TFactsJob>& jobs) {
    if (generation != fFactsGeneration)
        return; // read for tiles of an emptied list
    int first = ItemCount(), last = -1;
    for (const TFactsJob& job : jobs) {
        const int row = RowOfKey(job.Key);
        if (row < 0)
            continue;
        TFileFacts& facts = fTiles[static_cast<size_t>(row)].Facts;
        facts.Size = job.Size;
        facts.Modified = job.Modified;
        // A listed picture is acted on as itself, never as another's companion.
        facts.Companions = static_cast<int32_t>(
            std::count_if(job.Companions.begin(), job.Companions.end(),
                          [this](const std::string& path) { return FileListedIndex(path) < 0; }));
        first = std::min(first, row);
        last = std::max(last, row);
    }
    if (last >= first) {
        emit dataChanged(index(first), index(last), {FactsRole, Qt::ToolTipRole, CompanionsRole});
        emit FileFactsArrived();
    }
}

// Flushes the waiting jobs, waits up to timeoutMs for the reader, then delivers its queued
// FactsRead calls at once so the facts are in place on return. Returns false when the wait ran
// out; the posted results then come later.
bool TMatchesModel::SettleFileFacts(int timeoutMs) {
    FlushFacts();
    if (!fFactsReader.waitForDone(timeoutMs))
        return false;
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return true;
}

int TMatchesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ItemCount();
}

// Rows past ItemCount get an empty value so a stale index cannot read past the vector.
QVariant TMatchesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= ItemCount())
        return {};
    const TTile& tile = fTiles[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
        if (role == Qt::DisplayRole)
            return tile.Caption;
        // Tooltip lines: folder and name with a reference note, the badge with its partner, size
        // facts, modification time and score, each line left out when it has nothing to say.
        QString tip =
            tile.Data.DisplayFolder() + tile.Caption +
            (IsReference(index.row()) ? QStringLiteral(" (reference folder)") : QString()) +
            (tile.Via == mvRule ? QString()
                                : QStringLiteral("\n") + ViaText(tile.Via) +
                                      QStringLiteral(" against ") + tile.Against);
        if (const QString facts = FactsText(tile.Data.Width, tile.Data.Height, tile.Facts.Size);
            !facts.isEmpty())
            tip += QStringLiteral("\n") + facts;
        // Zero is left out.
        if (tile.Facts.Modified != 0)
            tip += QStringLiteral("\nModified: ") +
                   QLocale().toString(QDateTime::fromMSecsSinceEpoch(tile.Facts.Modified),
                                      QLocale::ShortFormat);
        if (const QString score =
                ScoreText(tile.Facts.Differing, fAllowed, tile.Facts.IdenticalFile);
            !score.isEmpty())
            tip += QStringLiteral("\nScore: ") + score;
        return tip;
    }
    case Qt::DecorationRole: {
        // Reading the thumbnail also marks it recently used, which keeps on-screen tiles at the
        // front of the cache order.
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
    case DoneRole:
        return GroupDone(tile.Group);
    case ViaRole:
        return ViaText(tile.Via);
    case ViaAgainstRole:
        return tile.Via == mvRule ? QString()
                                  : ViaText(tile.Via) + QStringLiteral(" against ") + tile.Against;
    case ScoreRole:
        return ScoreText(tile.Facts.Differing, fAllowed, tile.Facts.IdenticalFile);
    case FactsRole:
        return FactsText(tile.Data.Width, tile.Data.Height, tile.Facts.Size);
    case FolderHintRole:
        return tile.FolderHint;
    case IdenticalRole:
        return tile.Facts.IdenticalFile;
    case CompanionsRole:
        return tile.Facts.Companions;
    default:
        return {};
    }
}

Qt::ItemFlags TMatchesModel::flags(const QModelIndex& index) const {
    // Invalid indexes, such as the root, get no flags.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren
                           : Qt::NoItemFlags;
}

// Groups are numbered from zero inside and from one on screen: group 0 reads "Match 1".
QString TMatchesModel::GroupHeader(int group) {
    return QStringLiteral("Match ") + QString::number(group + 1);
}

// Joins the names MatchViaNames gives for the bits, e.g. two bits give "name1, name2".
QString TMatchesModel::ViaText(uint8_t via) {
    QStringList words;
    for (const std::string_view word : MatchViaNames(via))
        words.append(QString::fromLatin1(word.data(), static_cast<qsizetype>(word.size())));
    return words.join(QStringLiteral(", "));
}

// An identical file outranks the score; a negative differing count means no score and gives empty
// text.
QString TMatchesModel::ScoreText(int32_t differing, int32_t allowed, bool identical) {
    if (identical)
        return QStringLiteral("identical file");
    if (differing < 0)
        return {};
    const double percent = ScorePercent(differing, allowed);
    // Below 10 % a decimal tells near-copies apart; 0 is exactly none.
    const int decimals = percent > 0 && percent < 10 ? 1 : 0;
    return QLocale().toString(percent, 'f', decimals) + QStringLiteral(" %");
}

// Each part only when known: both sides positive for the dimensions, a non-negative byte count for
// the size, joined by a middle dot.
QString TMatchesModel::FactsText(int32_t width, int32_t height, int64_t bytes) {
    QStringList parts;
    if (width > 0 && height > 0)
        parts.append(QStringLiteral("%1x%2").arg(width).arg(height));
    if (bytes >= 0)
        parts.append(FormatByteSize(bytes));
    return parts.join(QStringLiteral(" \u00b7 "));
}

// Scores of every row depend on the allowed count, so a change refreshes score and tooltip of all
// rows; an unchanged value emits nothing.
void TMatchesModel::SetAllowedPositions(int32_t allowed) {
    if (allowed == fAllowed)
        return;
    fAllowed = allowed;
    if (!fTiles.empty())
        emit dataChanged(index(0), index(ItemCount() - 1), {ScoreRole, Qt::ToolTipRole});
}

// The row is not checked and must be valid.
double TMatchesModel::ScorePercentOf(int row) const {
    return ScorePercent(fTiles[static_cast<size_t>(row)].Facts.Differing, fAllowed);
}

// The largest differing count of the members; -1 when the group is empty or none has a score.
int32_t TMatchesModel::GroupDiffering(int group) const {
    const TGroup& g = fGroups[static_cast<size_t>(group)];
    int32_t worst = -1;
    for (int row = g.First; row < g.First + g.Count; ++row)
        worst = std::max(worst, fTiles[static_cast<size_t>(row)].Facts.Differing);
    return worst;
}

// Flags are replaced, not added to; identifiers out of range are ignored and the signal is emitted
// even when nothing changed.
void TMatchesModel::SetFlaggedGroups(const std::vector<int>& groups) {
    for (TGroup& g : fGroups)
        g.Flagged = false;
    for (const int g : groups)
        if (g >= 0 && g < GroupCount())
            fGroups[static_cast<size_t>(g)].Flagged = true;
    emit GroupFlagsChanged();
}

int TMatchesModel::FlaggedGroupCount() const {
    return static_cast<int>(
        std::count_if(fGroups.begin(), fGroups.end(), [](const TGroup& g) { return g.Flagged; }));
}

// Example: "/x/a/p.jpg" and "/y/a/p.jpg" share caption "p.jpg" with folders {"a","x"} and
// {"a","y"}. They agree at k 0 and part at 1, so depth is 2 and the hint is "/x/a/". With
// "/r/x/a/p.jpg" depth 2 is below 3 and it becomes "…/x/a/". A file with no folder gets "/".
void TMatchesModel::UpdateFolderHints(int group) {
    // Same-named members show the nearest folders that tell them apart; the others their own
    // folder's name.
    const TGroup& g = fGroups[static_cast<size_t>(group)];
    // Grouped by caption, so only members that look alike on screen are set apart.
    std::map<QString, std::vector<int>> byName;
    for (int row = g.First; row < g.First + g.Count; ++row)
        byName[fTiles[static_cast<size_t>(row)].Caption].push_back(row);
    for (const auto& [name, rows] : byName) {
        std::vector<std::vector<std::string_view>> folders;
        for (const int row : rows)
            folders.push_back(FoldersNearestFirst(fTiles[static_cast<size_t>(row)].Data.FileName));
        for (size_t i = 0; i < rows.size(); ++i) {
            const std::vector<std::string_view>& mine = folders[i];
            // At least the nearest folder, or nothing when the path has none.
            size_t depth = std::min<size_t>(1, mine.size());
            for (size_t j = 0; j < rows.size(); ++j) {
                if (j == i)
                    continue;
                // The first component (nearest first) where the two paths part.
                size_t k = 0;
                while (k < mine.size() && k < folders[j].size() && mine[k] == folders[j][k])
                    ++k;
                // One past the shared run, to include the first component that differs, capped
                // when this path is the shorter one.
                depth = std::max(depth, std::min(k + 1, mine.size()));
            }
            QString hint;
            // Walks from the deepest chosen component down to the nearest so the hint reads
            // outermost first.
            for (size_t k = depth; k-- > 0;)
                hint += QString::fromUtf8(mine[k].data(), static_cast<qsizetype>(mine[k].size())) +
                        QLatin1Char('/');
            if (depth < mine.size())
                hint.prepend(QStringLiteral("\u2026/"));
            else
                hint.prepend(QLatin1Char('/'));
            fTiles[static_cast<size_t>(rows[i])].FolderHint = hint;
        }
    }
}

// Example: member 1 matched member 0 rotated and member 2 matched member 0 plainly: ways {0, R,
// 0}, usual 0, and only member 1 gets badge R against member 0. If member 0 was the odd one, ways
// are {0, R, R}, usual R, and member 0 gets 0 ^ R = R against the first usual member, member 1.
std::vector<TMatchesModel::TBadge> TMatchesModel::BadgesOf(const TMatchGroup& group) {
    // Each member's way relative to the first, composed along the pairs that joined them; the
    // badge goes to the members that differ from the way most of the group is, so one rotated
    // copy among upright ones is the one marked, whichever member led the group.
    constexpr uint8_t wayBits = mvRotated | mvMirrored | mvGrey | mvFlattened;
    const size_t n = group.size();
    std::vector<uint8_t> way(n, 0);
    for (size_t m = 1; m < n; ++m) {
        const int32_t partner = group[m].Partner;
        // A partner that does not come earlier has no way computed yet, so the member is taken
        // against the first member.
        const uint8_t base = partner >= 0 && static_cast<size_t>(partner) < m
                                 ? way[static_cast<size_t>(partner)]
                                 : 0;
        way[m] = static_cast<uint8_t>((base ^ group[m].Via) & wayBits);
    }
    std::array<int, 16> count{};
    for (const uint8_t w : way)
        ++count[w];
    // The comparison below is strict, so on equal counts the first member's way stays usual.
    uint8_t usual = n > 0 ? way[0] : 0; // a tie keeps the first member's way
    for (uint8_t w = 0; w < count.size(); ++w)
        if (count[w] > count[usual])
            usual = w;
    // Members with the usual way keep a default badge.
    std::vector<TBadge> badges(n);
    for (size_t m = 0; m < n; ++m) {
        if (way[m] == usual)
            continue;
        // Against the member it matched when that one is usual, else the first usual member.
        const int32_t partner = group[m].Partner;
        size_t against = n;
        if (partner >= 0 && static_cast<size_t>(partner) < n &&
            way[static_cast<size_t>(partner)] == usual)
            against = static_cast<size_t>(partner);
        for (size_t k = 0; k < n && against == n; ++k)
            if (way[k] == usual)
                against = k;
        badges[m].Via = static_cast<uint8_t>(way[m] ^ usual);
        if (against < n)
            badges[m].Against = FileNamePart(group[against].FileName);
    }
    return badges;
}

// Tiles are appended, so the group takes the next identifier and its rows follow all existing
// ones. Qt needs first not after last, so an empty group inserts no rows but still gets its table
// entry. Each new key is the largest so far, so appending it keeps every name bucket and the tile
// vector in ascending key order.
void TMatchesModel::AddMatchGroup(const TMatchGroup& group, std::vector<TMatchItem> pairs) {
    const int first = ItemCount();
    const int id = GroupCount();
    const int count = static_cast<int>(group.size());
    if (count > 0)
        beginInsertRows(QModelIndex(), first, first + count - 1);
    // Computed once for the whole group; the loop reads it by member index.
    const std::vector<TBadge> badges = BadgesOf(group);
    for (size_t m = 0; m < group.size(); ++m) {
        const TMatch& member = group[m];
        TTile tile;
        tile.Data = TFileData{member.FileName, member.Dimensions.Width, member.Dimensions.Height};
        tile.Caption = tile.Data.DisplayName();
        tile.Key = fNextKey++;
        tile.Group = id;
        tile.Via = badges[m].Via;
        tile.Against = badges[m].Against;
        tile.Facts.Differing = member.Differing;
        tile.Facts.IdenticalFile = member.IdenticalFile;
        if (fReadFacts)
            fFactsWaiting.push_back({tile.Key, member.FileName});
        fNameIndex[NameHash(member.FileName)].push_back(tile.Key);
        fTiles.push_back(std::move(tile));
    }
    // Starts unflagged, with the pairs that joined the members for later regrouping.
    fGroups.push_back(TGroup{first, count, false, std::move(pairs)});
    UpdateFolderHints(id);
    // Tiles of a hand-over gather for a moment and go to the reader together.
    if (fFactsWaiting.size() >= FactsBatch)
        FlushFacts();
    else if (!fFactsWaiting.empty() && !fFactsTimer->isActive())
        fFactsTimer->start();
    // Adds the tiles to the matched count only when the group has two or more.
    CountGroupChange(0, count);
    if (count > 0)
        endInsertRows();
    // Queued after endInsertRows so the rows exist when a result arrives, and not urgent, since
    // SetVisibleRowSet raises the ones on screen.
    if (fThumbnailsEnabled)
        for (int row = first; row < first + count; ++row)
            QueueThumbnail(row, false);
}

// The pool is cleared and the generation raised before the tiles go, so neither queued thumbnails
// nor facts still on the reader can land in the new list. shrink_to_fit gives back the memory of a
// large list.
void TMatchesModel::Clear() {
    beginResetModel();
    fPool->Clear();
    fFactsWaiting.clear();
    fFactsTimer->stop();
    ++fFactsGeneration;
    fTiles.clear();
    fTiles.shrink_to_fit();
    fGroups.clear();
    fMatchedTiles = 0;
    fNameIndex.clear();
    fCache.clear();
    fUse.clear();
    fCacheBytes = 0;
    fPinned.clear();
    endResetModel();
    // Reloaded after the reset so a size set by SetThumbnailSize since the last load is used.
    fErrorThumbnail = LoadErrorThumbnail(fThumbnailSize.width(), fThumbnailSize.height());
}

// Cancels the tile's thumbnail job, frees its cache bytes and its place in the use order, drops
// its key from the name bucket (and the bucket when empty), then shortens the group and moves
// every later group's First back by one. The group entry stays even when emptied, so group
// identifiers never shift.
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
    // Copied before the erase, which invalidates tile.
    const int group = tile.Group;
    --fGroups[group].Count;
    // Example: 3 to 2 changes the matched count by 2 - 3 = -1; 2 to 1 by 0 - 2 = -2.
    CountGroupChange(fGroups[group].Count + 1, fGroups[group].Count);
    for (size_t g = group + 1; g < fGroups.size(); ++g)
        --fGroups[g].First;
    fTiles.erase(fTiles.begin() + row);
    UpdateFolderHints(group);
    endRemoveRows();
    // After endRemoveRows so views see the row gone before repainting the last tile as done.
    if (fGroups[group].Count == 1)
        NotifyDone(group);
    return true;
}

// Everything RestoreTile needs to put the tile back with its old key, badge and facts.
TMatchesModel::TRemovedTile TMatchesModel::TileAt(int row) const {
    const TTile& tile = fTiles[static_cast<size_t>(row)];
    return {tile.Key, tile.Group, tile.Data, tile.Via, tile.Against, tile.Facts};
}

// Refuses an unknown group and a key already listed, so restoring twice is harmless. The old key
// sorts the tile back to its old row among the remaining tiles.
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
    tile.Against = removed.Against;
    tile.Facts = removed.Facts;
    std::vector<uint64_t>& keys = fNameIndex[NameHash(tile.Data.FileName)];
    // Inserted in order so the bucket stays ascending and FileListedIndex still returns the first
    // row.
    keys.insert(std::lower_bound(keys.begin(), keys.end(), tile.Key), tile.Key);
    fTiles.insert(fTiles.begin() + row, std::move(tile));
    TGroup& group = fGroups[static_cast<size_t>(removed.Group)];
    // An empty group's First may be stale, so it takes the restored row.
    if (group.Count == 0)
        group.First = row;
    ++group.Count;
    UpdateFolderHints(removed.Group);
    CountGroupChange(group.Count - 1, group.Count);
    for (size_t g = static_cast<size_t>(removed.Group) + 1; g < fGroups.size(); ++g)
        ++fGroups[g].First;
    endInsertRows();
    // The group's tiles are repainted without the done look.
    if (group.Count == 2) // the tile that was left alone is part of a group again
        NotifyDone(removed.Group);
    if (fThumbnailsEnabled)
        QueueThumbnail(row, false);
    return true;
}

// The matched count covers only tiles in groups of two or more; a group below two adds nothing.
void TMatchesModel::CountGroupChange(int before, int after) {
    fMatchedTiles += (after >= 2 ? after : 0) - (before >= 2 ? before : 0);
}

// An emptied group has no rows to signal.
void TMatchesModel::NotifyDone(int group) {
    const TGroup& g = fGroups[static_cast<size_t>(group)];
    if (g.Count > 0)
        emit dataChanged(index(g.First), index(g.First + g.Count - 1), {DoneRole});
}

// The key leaves its old name bucket and joins the new one in order, the group's pairs and the
// shared new-picture set follow the name, and a ready thumbnail stays since the cache is keyed by
// tile, not name.
bool TMatchesModel::RenameTile(int row, const std::string& fileName) {
    if (row < 0 || row >= ItemCount())
        return false;
    TTile& tile = fTiles[static_cast<size_t>(row)];
    if (auto it = fNameIndex.find(NameHash(tile.Data.FileName)); it != fNameIndex.end()) {
        std::erase(it->second, tile.Key);
        if (it->second.empty())
            fNameIndex.erase(it);
    }
    for (TMatchItem& pair : fGroups[static_cast<size_t>(tile.Group)].Pairs) {
        for (std::string* name : {&pair.FileName1, &pair.FileName2})
            if (*name == tile.Data.FileName)
                *name = fileName;
    }
    // A new picture stays new under its new name (the set is shared: copy it first).
    if (fNewPictures && fNewPictures->contains(tile.Data.FileName)) {
        // The copy keeps the old name as well as the new one.
        auto pictures = std::make_shared<std::unordered_set<std::string>>(*fNewPictures);
        pictures->insert(fileName);
        fNewPictures = std::move(pictures);
    }
    tile.Data.FileName = fileName;
    tile.Caption = tile.Data.DisplayName();
    UpdateFolderHints(tile.Group);
    std::vector<uint64_t>& keys = fNameIndex[NameHash(fileName)];
    keys.insert(std::lower_bound(keys.begin(), keys.end(), tile.Key), tile.Key);
    // A thumbnail still being made carries the old name and would be dropped: ask again.
    if (fThumbnailsEnabled && tile.Thumb == TThumbState::Queued) {
        fPool->Cancel(tile.Key);
        QueueThumbnail(row, false);
    }
    const TGroup& group = fGroups[static_cast<size_t>(tile.Group)];
    // The whole group is signalled because the other members' folder hints can change with this
    // name, and the reference state depends on the name.
    emit dataChanged(
        index(group.First), index(group.First + group.Count - 1),
        {Qt::DisplayRole, Qt::ToolTipRole, FileDataRole, ReferenceRole, FolderHintRole});
    return true;
}

// Returns a default step when the group is unknown or empty. Otherwise the step holds the old
// tiles and pairs, the count of tiles that left all groups and the identifiers of the new groups,
// which is all UndoPairsAside needs.
TMatchesModel::TRegroupStep
TMatchesModel::SetPairsAside(int group,
                             const std::vector<std::pair<std::string, std::string>>& pairs,
                             std::span<const std::string> fileList) {
    TRegroupStep step;
    if (group < 0 || group >= GroupCount() || fGroups[group].Count == 0)
        return step;
    step.Group = group;
    TGroup& g = fGroups[static_cast<size_t>(group)];
    std::vector<std::string> members;
    for (int row = g.First; row < g.First + g.Count; ++row) {
        step.Before.push_back(TileAt(row));
        members.push_back(fTiles[static_cast<size_t>(row)].Data.FileName);
    }
    step.PairsBefore = g.Pairs;
    // Worked on a copy so PairsBefore and the group keep the old pairs until the split is done.
    std::vector<TMatchItem> known = g.Pairs;
    if (known.empty()) {
        // Results read without their pairs: every two members count as matching.
        for (int a = g.First; a < g.First + g.Count; ++a)
            for (int b = a + 1; b < g.First + g.Count; ++b)
                known.push_back({fTiles[a].Data.FileName, fTiles[b].Data.FileName,
                                 TCVDimensions{fTiles[a].Data.Width, fTiles[a].Data.Height},
                                 TCVDimensions{fTiles[b].Data.Width, fTiles[b].Data.Height}, mvRule,
                                 fTiles[b].Facts.Differing});
    }
    // A pair is set aside in either order of its two names.
    const auto setAside = [&pairs](const TMatchItem& item) {
        return std::any_of(pairs.begin(), pairs.end(), [&item](const auto& p) {
            return (p.first == item.FileName1 && p.second == item.FileName2) ||
                   (p.first == item.FileName2 && p.second == item.FileName1);
        });
    };
    std::erase_if(known, setAside);
    TGroupPairs piecePairs;
    std::vector<std::string> order = members;
    // Without chaining, the pieces follow the file list order.
    if (fNoChaining)
        SortByFileList(order, fileList);
    std::vector<TMatchGroup> pieces = RegroupPairs(known, order, fNoChaining, &piecePairs);
    // Same bytes means same size: a marked member stays marked while a marked member of the same
    // size is still in its piece.
    std::unordered_map<std::string_view, const TFileFacts*> factsOf;
    for (const TRemovedTile& tile : step.Before)
        factsOf.emplace(tile.Data.FileName, &tile.Facts);
    for (TMatchGroup& piece : pieces) {
        for (TMatch& member : piece) {
            // at() needs every piece member to be a member of the group.
            const TFileFacts* mine = factsOf.at(member.FileName);
            member.IdenticalFile =
                mine->IdenticalFile &&
                std::any_of(piece.begin(), piece.end(), [&](const TMatch& o) {
                    const TFileFacts* other = factsOf.at(o.FileName);
                    return &o != &member && other->IdenticalFile && other->Size == mine->Size;
                });
        }
    }

    // The piece of the earliest listed member stays; the others move to the end.
    std::unordered_map<std::string_view, size_t> pieceOf;
    for (size_t p = 0; p < pieces.size(); ++p)
        for (const TMatch& member : pieces[p])
            pieceOf.emplace(member.FileName, p);
    // Stays at pieces.size() when no member is left in any piece; the group then keeps no pairs.
    size_t stay = pieces.size();
    for (const std::string& name : members) {
        if (auto it = pieceOf.find(name); it != pieceOf.end()) {
            stay = it->second;
            break;
        }
    }
    std::unordered_map<std::string, QImage> thumbnails;
    // Walks from the last row up so the rows still to visit do not shift as tiles are removed.
    // Tiles in no piece are removed and counted; tiles of other pieces are removed and added back
    // below, with their thumbnails kept by name.
    for (int row = g.First + g.Count - 1; row >= g.First; --row) {
        const std::string& name = fTiles[static_cast<size_t>(row)].Data.FileName;
        const auto it = pieceOf.find(name);
        if (it != pieceOf.end() && it->second == stay)
            continue;
        if (it == pieceOf.end())
            ++step.TilesLeft;
        if (const QImage image = Thumbnail(row); !image.isNull())
            thumbnails.emplace(name, image);
        RemoveTile(row);
    }
    TGroup& kept = fGroups[static_cast<size_t>(group)];
    if (stay < pieces.size()) {
        // Badges and scores now come from the smaller group.
        const std::vector<TBadge> badges = BadgesOf(pieces[stay]);
        for (size_t m = 0; m < pieces[stay].size(); ++m) {
            // The first tile of that name could be in another group, so only rows inside the kept
            // group are updated.
            const int row = FileListedIndex(pieces[stay][m].FileName);
            if (row < kept.First || row >= kept.First + kept.Count)
                continue;
            TTile& tile = fTiles[static_cast<size_t>(row)];
            tile.Via = badges[m].Via;
            tile.Against = badges[m].Against;
            tile.Facts.Differing = pieces[stay][m].Differing;
            tile.Facts.IdenticalFile = pieces[stay][m].IdenticalFile;
        }
        kept.Pairs = std::move(piecePairs[stay]);
        if (kept.Count > 0)
            emit dataChanged(index(kept.First), index(kept.First + kept.Count - 1));
    } else {
        kept.Pairs.clear();
    }
    // Each other piece becomes a new group at the end, with new keys, and gets back the thumbnails
    // its members had so they are not made again.
    for (size_t p = 0; p < pieces.size(); ++p) {
        if (p == stay)
            continue;
        const int first = ItemCount();
        step.NewGroups.push_back(GroupCount());
        AddMatchGroup(pieces[p], std::move(piecePairs[p]));
        for (int row = first; row < ItemCount(); ++row) {
            if (auto it = thumbnails.find(fTiles[row].Data.FileName); it != thumbnails.end())
                AdoptThumbnail(row, it->second);
        }
    }
    return step;
}

// The new groups are emptied last first, keeping their thumbnails; their entries stay in the table
// without tiles. The old tiles then return under their old keys, which puts them back at their old
// rows, and tiles that never left get their old badge and facts back.
void TMatchesModel::UndoPairsAside(const TRegroupStep& step) {
    if (step.Group < 0 || step.Group >= GroupCount())
        return;
    std::unordered_map<std::string, QImage> thumbnails;
    for (auto g = step.NewGroups.rbegin(); g != step.NewGroups.rend(); ++g) {
        if (*g < 0 || *g >= GroupCount())
            continue;
        for (int row = fGroups[*g].First + fGroups[*g].Count - 1; row >= fGroups[*g].First; --row) {
            if (const QImage image = Thumbnail(row); !image.isNull())
                thumbnails.emplace(fTiles[row].Data.FileName, image);
            RemoveTile(row);
        }
    }
    for (const TRemovedTile& before : step.Before) {
        const int row = RowOfKey(before.Key);
        if (row < 0) {
            if (RestoreTile(before)) {
                const int now = RowOfKey(before.Key);
                if (auto it = thumbnails.find(before.Data.FileName); it != thumbnails.end())
                    AdoptThumbnail(now, it->second);
            }
            continue;
        }
        TTile& tile = fTiles[static_cast<size_t>(row)];
        tile.Via = before.Via;
        tile.Against = before.Against;
        tile.Facts = before.Facts;
    }
    TGroup& group = fGroups[static_cast<size_t>(step.Group)];
    group.Pairs = step.PairsBefore;
    if (group.Count > 0)
        emit dataChanged(index(group.First), index(group.First + group.Count - 1));
}

// An existing entry is replaced so the byte count holds each tile's image once. The new image goes
// to the front of the use order, so the trim that follows reaches it last.
void TMatchesModel::CacheThumbnail(TTile& tile, const QImage& image) {
    tile.Thumb = TThumbState::Ready;
    if (auto it = fCache.find(tile.Key); it != fCache.end()) {
        fCacheBytes -= it->second.Image.sizeInBytes();
        fUse.erase(it->second.Use);
        fCache.erase(it);
    }
    fUse.push_front(tile.Key);
    fCache.emplace(tile.Key, TCacheEntry{image, fUse.begin()});
    fCacheBytes += image.sizeInBytes();
    TrimCache();
}

// Cancelling first stops a pending job from replacing the adopted image; null images and invalid
// rows are ignored.
void TMatchesModel::AdoptThumbnail(int row, const QImage& image) {
    if (row < 0 || row >= ItemCount() || image.isNull())
        return;
    TTile& tile = fTiles[static_cast<size_t>(row)];
    fPool->Cancel(tile.Key);
    CacheThumbnail(tile, image);
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed, {Qt::DecorationRole});
}

// The reference state of any row can change, so all rows are signalled.
void TMatchesModel::SetReferenceFolders(std::vector<std::string> folders) {
    fReferenceFolders = std::move(folders);
    if (!fTiles.empty())
        emit dataChanged(index(0), index(ItemCount() - 1), {ReferenceRole});
}

// The set is shared and read only; RenameTile copies it before adding a name.
void TMatchesModel::SetNewPictures(
    std::shared_ptr<const std::unordered_set<std::string>> pictures) {
    fNewPictures = std::move(pictures);
    if (!fTiles.empty())
        emit dataChanged(index(0), index(ItemCount() - 1), {ReferenceRole});
}

// The folder test is skipped when no reference folder is set.
bool TMatchesModel::IsReference(int row) const {
    const std::string& name = fTiles[static_cast<size_t>(row)].Data.FileName;
    return InCollection(name) ||
           (!fReferenceFolders.empty() && IsInReferenceFolder(name, fReferenceFolders));
}

// Binary search, valid only because keys ascend with the row; -1 when the key is not listed.
int TMatchesModel::RowOfKey(uint64_t key) const {
    auto it = std::lower_bound(fTiles.begin(), fTiles.end(), key,
                               [](const TTile& tile, uint64_t k) { return tile.Key < k; });
    if (it == fTiles.end() || it->Key != key)
        return -1;
    return static_cast<int>(it - fTiles.begin());
}

// Buckets hold keys in ascending order, and the full name is compared because a bucket may hold
// other names of the same hash.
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

// Indexed by group identifier, not screen order; an emptied group gives an empty list.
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

// A ratio of zero or below is taken as 1.0. Only jobs queued afterwards use the new size.
void TMatchesModel::SetThumbnailSize(QSize logicalSize, qreal devicePixelRatio) {
    fThumbnailSize = logicalSize;
    fDevicePixelRatio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
}

// Const but moves the entry to the front of the mutable use list, an O(1) splice.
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

// The row is not checked. Physical size is logical size times ratio, rounded: 160x120 at 1.5 gives
// 240x180.
void TMatchesModel::QueueThumbnail(int row, bool urgent) {
    TTile& tile = fTiles[row];
    const QSize physical(qRound(fThumbnailSize.width() * fDevicePixelRatio),
                         qRound(fThumbnailSize.height() * fDevicePixelRatio));
    fPool->Add(tile.Key, tile.Data.FileName, physical, fDevicePixelRatio, urgent);
    tile.Thumb = TThumbState::Queued;
}

// Clamped to the list; first past last gives an empty set.
void TMatchesModel::SetVisibleRows(int first, int last) {
    first = std::max(first, 0);
    last = std::min(last, ItemCount() - 1);
    std::vector<int> rows;
    for (int row = first; row <= last; ++row)
        rows.push_back(row);
    SetVisibleRowSet(rows);
}

// The on-screen set is renewed even with thumbnails off, so the cache bound stays right. Visible
// tiles whose image was evicted are asked for again as urgent, and then every visible tile still
// waiting goes to the front of the pool's queue.
void TMatchesModel::SetVisibleRowSet(const std::vector<int>& rows) {
    fPinned.clear();
    for (const int row : rows)
        if (row >= 0 && row < ItemCount())
            fPinned.push_back(fTiles[static_cast<size_t>(row)].Key);
    std::sort(fPinned.begin(), fPinned.end());
    if (!fThumbnailsEnabled)
        return;
    std::vector<uint64_t> waiting;
    for (const int row : rows) {
        if (row < 0 || row >= ItemCount())
            continue;
        TTile& tile = fTiles[static_cast<size_t>(row)];
        if (tile.Thumb == TThumbState::Dropped)
            QueueThumbnail(row, true);
        // Also true right after the request above, so a re-requested tile is prioritized too.
        if (tile.Thumb == TThumbState::Queued)
            waiting.push_back(tile.Key);
    }
    fPool->Prioritize(waiting);
}

// A negative limit counts as zero, which evicts every image not on screen.
void TMatchesModel::SetThumbnailCacheLimit(qint64 bytes) {
    fCacheLimit = std::max<qint64>(bytes, 0);
    TrimCache();
}

// Walks from the back of the use list, the least recently used end, until the bytes fit or the
// front is reached. An evicted tile is marked Dropped so SetVisibleRowSet asks for it again when
// it comes into view.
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
        // erase returns the following node, and the next loop pass steps back from it.
        it = fUse.erase(it);
        if (const int row = RowOfKey(key); row >= 0)
            fTiles[row].Thumb = TThumbState::Dropped;
    }
}

// A result is dropped when its image is null, its key is gone, or the tile was renamed since the
// job was queued. The picture's original size comes with the image and replaces the tile's
// dimensions, so FileDataRole is signalled too.
void TMatchesModel::MessageThumbnailReady(const TThumbnailReadyMessage& message) {
    if (message.Bitmap.isNull())
        return;
    const int row = RowOfKey(message.Key);
    if (row < 0 || fTiles[row].Data.FileName != message.FileName)
        return; // the tile is gone: the list was emptied or the tile removed
    TTile& tile = fTiles[row];
    tile.Data.Width = message.OriginalWidth;
    tile.Data.Height = message.OriginalHeight;
    CacheThumbnail(tile, message.Bitmap);
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed, {Qt::DecorationRole, FileDataRole});
}

bool TMatchesModel::event(QEvent* event) {
    // The cast is valid only because the event type identifies a thumbnail message.
    if (event->type() == ThumbnailReadyEventType) {
        MessageThumbnailReady(*static_cast<TThumbnailReadyMessage*>(event));
        return true;
    }
    return QAbstractListModel::event(event);
}

} // namespace qvx

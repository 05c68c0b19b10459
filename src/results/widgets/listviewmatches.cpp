/*
 * Shows match groups as a grid of thumbnail tiles, with a header above each group, and does its
 * own layout, hit testing, keyboard moves and selection on top of QListView. TListViewMatches owns
 * a TMatchesModel, which keeps rows grouped, and a TMatchTileDelegate, which paints single tiles
 * and headers. When a group view (sort or filter) is active, fOrder lists groups by screen
 * position and marks hidden ones, and fPositions maps groups back to positions. fLayout.Top caches
 * each position's top y. SyncOrder and EnsureLayout rebuild these caches lazily and must run
 * before any geometry lookup. Painting draws headers, then the tiles TilesIn finds in the dirty
 * area, then tells the model which rows want thumbnails.
 */
#include "results/widgets/listviewmatches.h"

#include "results/widgets/matchesmodel.h"
#include "results/widgets/thumbnails.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionRubberBand>

#include <algorithm>

namespace qvx {

namespace {

// Margin also places the columns: a tile in column c starts at x = 6 + c × (tile width + 4).
constexpr int Margin = 6;       // around the content
constexpr int TileSpacing = 4;  // between tiles, both ways
constexpr int GroupSpacing = 6; // below a group's last tile row
constexpr int CaptionGap = 4;   // between thumbnail box and caption
// Above this many rows a selection change repaints the whole viewport instead of a region.
constexpr int RegionRowLimit = 256;

// Headers use the view font in bold. EnsureLayout measures this same font for the header height,
// so painting and layout agree.
QFont HeaderFont(const QFont& base) {
    QFont font(base);
    font.setBold(true);
    return font;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Delegate

TMatchTileDelegate::TMatchTileDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// Shared by sizeHint and EnsureLayout, so grid cells and painted tiles have one size. paint draws
// three text lines, one font height apart, below the thumbnail box, and this height must leave
// room for them.
QSize TMatchTileDelegate::TileSize(const QFontMetrics& metrics) {
    // Caption, then the facts line and the folder line in the same font.
    return {ThumbnailWidth + 2 * Padding,
            Padding + ThumbnailHeight + CaptionGap + TextLines * metrics.height() + Padding};
}

// The index is ignored: every tile has one size, which matches setUniformItemSizes in the view.
QSize TMatchTileDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return TileSize(option.fontMetrics);
}

// Paints one tile from the model's roles in layers: selection or hover frame, focus frame,
// thumbnail or placeholder, badges on the thumbnail's corners, then three text lines. save and
// restore around it keep opacity, fonts and hints set here from reaching the next tile or the
// headers.
void TMatchTileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const QRect rect = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    const bool hover = option.state & QStyle::State_MouseOver;
    const bool active = option.state & QStyle::State_Active;
    const QPalette& palette = option.palette;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    // The half-pixel inset puts the 1-pixel antialiased border on pixel centres, so it stays crisp
    // and inside option.rect.
    const QRectF frame = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    if (selected || hover) {
        // Selection stays visible when the list has no focus, in a quieter colour.
        QColor fill = selected && !active ? palette.color(QPalette::Mid)
                                          : palette.color(QPalette::Active, QPalette::Highlight);
        QColor border = fill;
        // Fill alpha is 70 when selected in an active window, 60 when selected in an inactive one
        // and 28 for hover only; the border rises to 170 when selected.
        fill.setAlpha(selected ? (active ? 70 : 60) : 28);
        border.setAlpha(selected ? 170 : 60);
        painter->setPen(QPen(border, 1));
        painter->setBrush(fill);
        painter->drawRoundedRect(frame, 4, 4);
    }
    // The focus frame sits one pixel inside the selection frame. It is solid when the focused tile
    // is also selected and dotted otherwise.
    if (option.state & QStyle::State_HasFocus) {
        QColor focus = palette.color(QPalette::Active, QPalette::Highlight);
        focus.setAlpha(selected ? 230 : 140);
        painter->setPen(QPen(focus, 1, selected ? Qt::SolidLine : Qt::DotLine));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(frame.adjusted(1, 1, -1, -1), 3, 3);
    }
    // Antialiasing stays off for the image and the plain rectangles, and is switched on only
    // around each rounded badge.
    painter->setRenderHint(QPainter::Antialiasing, false);

    // The last picture of a group whose copies were dealt with: still there, quietly.
    if (index.data(TMatchesModel::DoneRole).toBool())
        painter->setOpacity(0.45);
    // The box sits Padding pixels in from the tile's top-left. The image is drawn at its own size
    // from the box's corner, not scaled into the box.
    const QRect box(rect.x() + Padding, rect.y() + Padding, ThumbnailWidth, ThumbnailHeight);
    const QImage thumbnail = qvariant_cast<QImage>(index.data(Qt::DecorationRole));
    if (!thumbnail.isNull()) {
        painter->drawImage(box.topLeft(), thumbnail);
    } else {
        // Waiting for the thumbnail: a quiet frame where it will appear.
        QColor slot = palette.color(QPalette::Mid);
        slot.setAlpha(40);
        // The placeholder is inset 8 pixels left and right and 6 pixels top and bottom.
        painter->fillRect(box.adjusted(8, 6, -8, -6), slot);
    }

    if (index.data(TMatchesModel::ReferenceRole).toBool()) {
        // Reference pictures are kept whatever is selected: a small badge says so.
        const int side = option.fontMetrics.height() + 2;
        const QRect badge(box.right() - side + 1, box.top(), side, side);
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(30, 110, 200, 220));
        painter->drawEllipse(badge);
        painter->setPen(Qt::white);
        QFont bold = option.font;
        bold.setBold(true);
        painter->setFont(bold);
        painter->drawText(badge, Qt::AlignCenter, QStringLiteral("R"));
        painter->setRenderHint(QPainter::Antialiasing, false);
    }
    // The count sits in the top-left corner, opposite the reference badge, so both can show at
    // once. Its width follows the text, e.g. "+2" plus 8 pixels.
    if (const int companions = index.data(TMatchesModel::CompanionsRole).toInt(); companions > 0) {
        // Files that go with the picture (sidecars, a Live Photo video, a RAW half): "+2".
        const QString text = QStringLiteral("+%1").arg(companions);
        const int height = option.fontMetrics.height() + 2;
        const QRect mark(box.left(), box.top(), option.fontMetrics.horizontalAdvance(text) + 8,
                         height);
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(120, 80, 20, 215));
        painter->drawRoundedRect(QRectF(mark), 3, 3);
        painter->setPen(Qt::white);
        painter->setFont(option.font);
        painter->drawText(mark, Qt::AlignCenter, text);
        painter->setRenderHint(QPainter::Antialiasing, false);
    }

    // Badge text is 85% of the view font. A point-sized font scales its points; a pixel-sized
    // font, where pointSizeF is −1, scales its pixels and never drops below 8. For example, 13
    // pixels gives 13 × 85 / 100 = 11.
    QFont small = option.font;
    if (small.pointSizeF() > 0)
        small.setPointSizeF(small.pointSizeF() * 0.85);
    else
        small.setPixelSize(std::max(8, small.pixelSize() * 85 / 100));
    const QFontMetrics smallMetrics(small);
    // The score at the right of the thumbnail's foot: how close it is to the rest of its group.
    int scoreWidth = 0;
    // Without a score, scoreWidth stays 0, and the via label below then gets the whole width of
    // the box foot.
    if (const QString score = index.data(TMatchesModel::ScoreRole).toString(); !score.isEmpty()) {
        scoreWidth = smallMetrics.horizontalAdvance(score) + 8;
        const QRect label(box.right() - scoreWidth - 1, box.bottom() - smallMetrics.height() - 3,
                          scoreWidth, smallMetrics.height() + 2);
        // Identical copies get a badge colour of their own, so they stand apart from near matches.
        const bool identical = index.data(TMatchesModel::IdenticalRole).toBool();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(Qt::NoPen);
        painter->setBrush(identical ? QColor(30, 120, 60, 225) : QColor(60, 60, 70, 210));
        painter->drawRoundedRect(QRectF(label), 3, 3);
        painter->setPen(Qt::white);
        painter->setFont(small);
        painter->drawText(label, Qt::AlignCenter, score);
        painter->setRenderHint(QPainter::Antialiasing, false);
    }

    const QString via = index.data(TMatchesModel::ViaRole).toString();
    if (!via.isEmpty()) {
        // A copy found only through a match option: a label at the foot of the thumbnail says
        // how, so it is looked at before it is deleted.
        const QFontMetrics& metrics = smallMetrics;
        // The label is elided to the box width less 12 pixels, and less the score badge plus a
        // 4-pixel gap when one is shown, so the two bottom labels do not overlap. A 160-pixel box
        // with a 40-pixel score leaves 160 − 12 − 44 = 104.
        const QString text = metrics.elidedText(
            via, Qt::ElideRight, box.width() - 12 - (scoreWidth > 0 ? scoreWidth + 4 : 0));
        const QRect label(box.left() + 2, box.bottom() - metrics.height() - 3,
                          metrics.horizontalAdvance(text) + 8, metrics.height() + 2);
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(160, 70, 20, 225));
        painter->drawRoundedRect(QRectF(label), 3, 3);
        painter->setPen(Qt::white);
        painter->setFont(small);
        painter->drawText(label, Qt::AlignCenter, text);
        painter->setRenderHint(QPainter::Antialiasing, false);
    }

    // The caption spans the tile width less 2 pixels on each side and starts CaptionGap below the
    // box; box.bottom() + 1 is the first pixel row under it.
    const QRect caption(rect.x() + 2, box.bottom() + 1 + CaptionGap, rect.width() - 4,
                        option.fontMetrics.height());
    // ElideMiddle keeps both the start of the name and its extension.
    const QString text = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                                       Qt::ElideMiddle, caption.width());
    painter->setFont(option.font);
    painter->setPen(palette.color(QPalette::Text));
    painter->drawText(caption, Qt::AlignHCenter | Qt::AlignTop, text);
    // Below the name what a choice needs: size in pixels and bytes, and the folder (as much of
    // it as tells same-named members apart).
    QColor quiet = palette.color(QPalette::Text);
    quiet.setAlpha(150);
    painter->setPen(quiet);
    // Each further line moves down one font height and keeps the caption's width.
    QRect line = caption.translated(0, option.fontMetrics.height());
    painter->drawText(line, Qt::AlignHCenter | Qt::AlignTop,
                      option.fontMetrics.elidedText(index.data(TMatchesModel::FactsRole).toString(),
                                                    Qt::ElideRight, line.width()));
    line.translate(0, option.fontMetrics.height());
    // ElideLeft drops the start of the folder hint and keeps its last parts.
    painter->drawText(
        line, Qt::AlignHCenter | Qt::AlignTop,
        option.fontMetrics.elidedText(index.data(TMatchesModel::FolderHintRole).toString(),
                                      Qt::ElideLeft, line.width()));
    painter->restore();
}

// Draws the bold title at the left and, if room is left, a faint 1-pixel rule from 10 pixels after
// the text to the right edge. A done group takes the disabled text colour, a flagged one a warning
// colour, and any other a darkened highlight; done is checked first.
void TMatchTileDelegate::PaintGroupHeader(QPainter* painter, const QRect& rect, const QString& text,
                                          const QPalette& palette, const QFont& font, bool done,
                                          bool flagged) const {
    painter->save();
    const QFont bold = HeaderFont(font);
    const QFontMetrics metrics(bold);
    QColor ink = done      ? palette.color(QPalette::Disabled, QPalette::Text)
                 : flagged ? QColor(190, 60, 20)
                           : palette.color(QPalette::Active, QPalette::Highlight).darker(150);
    painter->setFont(bold);
    painter->setPen(ink);
    const QRect textRect = rect.adjusted(4, 0, -4, 0);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, text);
    const int x = textRect.left() + metrics.horizontalAdvance(text) + 10;
    // A title as wide as the header leaves no room, and the rule is skipped.
    if (x < textRect.right()) {
        ink.setAlpha(70);
        const int y = rect.center().y() + 1;
        painter->fillRect(QRect(x, y, textRect.right() - x, 1), ink);
    }
    painter->restore();
}

// ---------------------------------------------------------------------------------------------
// View

QString TListViewMatches::GroupHeaderText(int group) const {
    QString text = TMatchesModel::GroupHeader(group);
    // Done is checked before flagged, so a group that is both shows only the done note.
    if (fModel->GroupDone(group))
        text += QStringLiteral(" \u2014 done: one picture left");
    else if (fModel->GroupFlagged(group))
        text += QStringLiteral(" \u2014 look: the rules keep another picture than the reference");
    return text;
}

// The view creates its model and delegate as its own children. Mouse tracking gives the moves
// without a button that set the hover tile, and WA_Hover produces the HoverLeave that clears it.
// WA_OpaquePaintEvent fits because paintEvent fills every dirty rectangle itself.
TListViewMatches::TListViewMatches(QWidget* parent) : QListView(parent) {
    fModel = new TMatchesModel(this);
    fDelegate = new TMatchTileDelegate(this);
    setItemDelegate(fDelegate);
    setModel(fModel);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    // There is no horizontal scrolling. The column count follows the viewport width instead, and
    // updateGeometries pins the horizontal range to zero.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
    setUniformItemSizes(true);
    viewport()->setAttribute(Qt::WA_Hover, true);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, true);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    // The thumbnail size goes to the model with the device pixel ratio; event() sends both again
    // on show and on a screen change.
    fModel->SetThumbnailSize(QSize(ThumbnailWidth, ThumbnailHeight), devicePixelRatioF());

    // Removal and reset change the group table after the view heard "about to".
    // The scroll range follows on the next layout pass (coalesced).
    connect(fModel, &QAbstractItemModel::rowsRemoved, this, [this] {
        // The hover row and the cached visible rows may name rows that are gone, so both are
        // dropped. The scroll range waits for the delayed layout pass.
        InvalidateLayout();
        fHoverRow = -1;
        fVisibleRows.clear();
        scheduleDelayedItemsLayout();
    });
    connect(fModel, &QAbstractItemModel::modelReset, this, [this] {
        InvalidateLayout();
        fHoverRow = -1;
        fVisibleRows.clear();
        // With a sort or filter active, the next SyncOrder rebuilds the order from the new rows.
        if (fView.Active())
            fOrderStale = true;
        scheduleDelayedItemsLayout();
    });
    // Done and flagged states change only header text and colour, so a repaint is enough.
    connect(fModel, &TMatchesModel::GroupFlagsChanged, viewport(), qOverload<>(&QWidget::update));
    // Sizes come in after the tiles: an order by the space won is made again with them.
    connect(fModel, &TMatchesModel::FileFactsArrived, this, [this] {
        // Only the space-won order depends on file facts, so other orders are left alone.
        if (fView.Sort != TGroupSort::SpaceWon)
            return;
        fOrderStale = true;
        scheduleDelayedItemsLayout();
        viewport()->update();
        emit GroupViewChanged();
    });
}

TListViewMatches::~TListViewMatches() = default;

// The pairs vector is moved on into the model's group.
void TListViewMatches::AddMatchGroupToList(const TMatchGroup& group,
                                           std::vector<TMatchItem> pairs) {
    fModel->AddMatchGroup(group, std::move(pairs));
}

void TListViewMatches::SetThumbnailsEnabled(bool on) {
    fModel->SetThumbnailsEnabled(on);
}

int TListViewMatches::ItemCount() const {
    return fModel->ItemCount();
}

int TListViewMatches::GroupCount() const {
    return fModel->GroupCount();
}

void TListViewMatches::ClearMatches() {
    fModel->Clear();
}

std::vector<std::vector<TFileData>> TListViewMatches::Groups() const {
    return fModel->Groups();
}

int TListViewMatches::FileListedIndex(const std::string& fileName) const {
    return fModel->FileListedIndex(fileName);
}

// Repaints only on a real change; paintEvent shows the text only while the list has no items.
void TListViewMatches::SetEmptyText(const QString& text) {
    if (text == fEmptyText)
        return;
    fEmptyText = text;
    viewport()->update();
}

// Calls nest. Only the outermost Begin turns viewport updates off; a bulk is also what SyncOrder
// checks before deferring its sort.
void TListViewMatches::BeginBulkUpdate() {
    if (fBulkDepth++ == 0)
        viewport()->setUpdatesEnabled(false);
}

void TListViewMatches::EndBulkUpdate() {
    // An End without a Begin is ignored. Only the End that brings the depth back to zero turns
    // updates on and lays out once, which also sorts the groups that waited at the end.
    if (fBulkDepth == 0 || --fBulkDepth > 0)
        return;
    viewport()->setUpdatesEnabled(true);
    doItemsLayout();
    // Listeners of the group view hear once after the bulk instead of once per group.
    if (fView.Active())
        emit GroupViewChanged();
}

bool TListViewMatches::RemoveTile(int row) {
    return fModel->RemoveTile(row);
}

// Selection ranges may overlap or come unsorted, so the rows are sorted and duplicates dropped:
// ranges 5–7 and 6–8 give 5, 6, 7, 8.
std::vector<int> TListViewMatches::SelectedRows() const {
    std::vector<int> rows;
    if (!selectionModel())
        return rows;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// --- layout ----------------------------------------------------------------------------------

void TListViewMatches::InvalidateLayout(int fromGroup) {
    // ValidGroups counts screen positions; a group beyond the order is laid out anew anyway.
    fromGroup = std::max(fromGroup, 0);
    // With an order active, the model group is mapped to its screen position. If group 7 is shown
    // at position 2, ValidGroups drops to 2, and positions 2 onward get new tops.
    const int position = fOrder.Order.empty() || fromGroup >= static_cast<int>(fPositions.size())
                             ? fromGroup
                             : fPositions[static_cast<size_t>(fromGroup)];
    // ValidGroups is only lowered, never raised, so an earlier, wider invalidation still stands.
    fLayout.ValidGroups = std::min(fLayout.ValidGroups, position);
}

// False for groups out of range and for groups with no tiles left. Otherwise a group is hidden
// only by the synced order's flags, and with no filter every group is shown.
bool TListViewMatches::GroupShown(int group) const {
    if (group < 0 || group >= fModel->GroupCount() || fModel->GroupSize(group) == 0)
        return false;
    SyncOrder();
    return fOrder.Hidden.empty() || !fOrder.Hidden[static_cast<size_t>(group)];
}

// Keeps fOrder in step from const getters, so fOrder, fPositions and fLayout act as caches changed
// under const. With no active view, any order is dropped. An order that is fresh and covers every
// group is kept. During a bulk, new groups are appended unsorted and the order stays stale until
// the bulk ends. Otherwise the full order is computed.
void TListViewMatches::SyncOrder() const {
    const int groups = fModel->GroupCount();
    if (!fView.Active()) {
        if (!fOrder.Order.empty()) {
            fOrder = {};
            fPositions.clear();
            // Positions now equal group indices again, so every cached top is recomputed.
            fLayout.ValidGroups = 0;
        }
        fOrderStale = false;
        return;
    }
    if (!fOrderStale && static_cast<int>(fOrder.Order.size()) == groups)
        return;
    if (fBulkDepth > 0 && static_cast<int>(fOrder.Order.size()) < groups) {
        // Groups arriving in a bulk hand-over wait at the end; the order is made once at its
        // end instead of once per group.
        TGroupOrder order = fOrder;
        for (int g = static_cast<int>(order.Order.size()); g < groups; ++g) {
            order.Order.push_back(g);
            order.Hidden.push_back(0);
        }
        ApplyOrder(std::move(order));
        fOrderStale = true;
        return;
    }
    // During a bulk with no new groups, a stale order is kept as it stands until the bulk ends.
    if (fBulkDepth > 0 && static_cast<int>(fOrder.Order.size()) == groups)
        return;
    fOrderStale = false;
    ApplyOrder(ComputeGroupOrder(*fModel, fView));
}

// fPositions is the inverse of fOrder.Order: Order {2, 0, 1} gives fPositions {1, 2, 0}. Any new
// order moves groups, so all cached tops are dropped.
void TListViewMatches::ApplyOrder(TGroupOrder order) const {
    fOrder = std::move(order);
    fPositions.assign(fOrder.Order.size(), 0);
    for (size_t p = 0; p < fOrder.Order.size(); ++p)
        fPositions[static_cast<size_t>(fOrder.Order[p])] = static_cast<int>(p);
    fLayout.ValidGroups = 0;
}

// Returns early only when the view is unchanged and the order is fresh. Otherwise an active view
// is marked stale, so SyncOrder computes it anew right away.
void TListViewMatches::SetGroupView(const TGroupView& view) {
    if (view == fView && !fOrderStale)
        return;
    fView = view;
    fOrderStale = view.Active();
    SyncOrder();
    fLayout.ValidGroups = 0;
    fHoverRow = -1;
    fVisibleRows.clear();
    // What cannot be seen is not acted on: hidden tiles leave the selection.
    if (selectionModel() && !fOrder.Hidden.empty()) {
        QItemSelection drop;
        for (int g = 0; g < fModel->GroupCount(); ++g)
            if (fOrder.Hidden[static_cast<size_t>(g)] && fModel->GroupSize(g) > 0)
                drop.select(fModel->index(fModel->GroupFirstRow(g)),
                            fModel->index(fModel->GroupFirstRow(g) + fModel->GroupSize(g) - 1));
        if (!drop.isEmpty())
            selectionModel()->select(drop, QItemSelectionModel::Deselect);
    }
    updateGeometries();
    viewport()->update();
    emit GroupViewChanged();
}

// Model group indices by screen position, one entry per group, hidden ones included at their
// place.
std::vector<int> TListViewMatches::GroupOrder() const {
    SyncOrder();
    std::vector<int> order(static_cast<size_t>(fModel->GroupCount()));
    for (int p = 0; p < fModel->GroupCount(); ++p)
        order[static_cast<size_t>(p)] = GroupAt(p);
    return order;
}

TGroupViewStats TListViewMatches::ViewStats() const {
    SyncOrder();
    return GroupViewStats(*fModel, fOrder.Hidden);
}

// Rows of the shown groups in screen order, each group's rows in model order. Empty and hidden
// groups are skipped.
std::vector<int> TListViewMatches::ShownRows() const {
    SyncOrder();
    std::vector<int> rows;
    rows.reserve(static_cast<size_t>(fModel->ItemCount()));
    for (int p = 0; p < fModel->GroupCount(); ++p) {
        const int g = GroupAt(p);
        if (!GroupShown(g))
            continue;
        for (int k = 0; k < fModel->GroupSize(g); ++k)
            rows.push_back(fModel->GroupFirstRow(g) + k);
    }
    return rows;
}

namespace {
// Runs of consecutive rows as one selection range each.
QItemSelection RangesOf(const QAbstractItemModel* model, std::vector<int> rows) {
    // rows is taken by value, so sorting leaves the caller's vector as it was. Sorted runs become
    // ranges: {9, 3, 4, 5} gives 3–5 and 9–9.
    std::sort(rows.begin(), rows.end());
    QItemSelection selection;
    for (size_t i = 0; i < rows.size();) {
        size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1)
            ++j;
        selection.select(model->index(rows[i], 0), model->index(rows[j], 0));
        i = j + 1;
    }
    return selection;
}
} // namespace

// Without hidden groups the base selectAll selects every row. With a filter, only the shown rows
// are added to the current selection.
void TListViewMatches::selectAll() {
    if (!selectionModel())
        return;
    SyncOrder();
    if (fOrder.Hidden.empty()) {
        QAbstractItemView::selectAll();
        return;
    }
    selectionModel()->select(RangesOf(fModel, ShownRows()), QItemSelectionModel::Select);
}

void TListViewMatches::InvertSelection() {
    if (!selectionModel())
        return;
    // Toggle flips each shown tile and leaves tiles of hidden groups untouched.
    QItemSelection shown = RangesOf(fModel, ShownRows());
    selectionModel()->select(shown, QItemSelectionModel::Toggle);
}

// Walks from position, inclusive, in steps of step (+1 or −1) and returns the first position whose
// group is shown, or −1 once it leaves the range.
int TListViewMatches::NextShown(int position, int step) const {
    for (int p = position; p >= 0 && p < fModel->GroupCount(); p += step)
        if (GroupShown(GroupAt(p)))
            return p;
    return -1;
}

// A group's height is header + tile rows × (tile height + spacing) + group spacing. For example, 7
// tiles in 3 columns make 3 rows; with a 20-pixel header and 150-pixel tiles that is 20 + 3 × 154
// + 6 = 488. Columns is at least 1, as EnsureLayout ensures.
int TListViewMatches::GroupHeight(int group) const {
    const int count = fModel->GroupSize(group);
    if (count == 0 || (static_cast<size_t>(group) < fOrder.Hidden.size() &&
                       fOrder.Hidden[static_cast<size_t>(group)]))
        return 0; // a group whose tiles are all gone, or that the filter hides, is not shown
    const int rows = (count + fLayout.Columns - 1) / fLayout.Columns;
    return fLayout.HeaderHeight + rows * (fLayout.Tile.height() + TileSpacing) + GroupSpacing;
}

// Measures the grid on every call and drops all tops if the tile size, header height or column
// count changed, then fills Top from the first invalid position on. Top has groups + 1 entries:
// Top[p] is the y of position p's header, and Top[groups] is the end of the content.
void TListViewMatches::EnsureLayout() const {
    auto& layout = fLayout;
    const QFontMetrics metrics(font());
    const QSize tile = TMatchTileDelegate::TileSize(metrics);
    const int headerHeight = QFontMetrics(HeaderFont(font())).height() + 12;
    const int width = viewport()->width();
    // n tiles need n × tile + (n − 1) × spacing. A 700-pixel viewport with 160-pixel tiles gives
    // (700 − 12 + 4) / 164 = 4 columns. There is always at least one column, even in a viewport
    // narrower than a tile.
    const int columns =
        std::max(1, (width - 2 * Margin + TileSpacing) / (tile.width() + TileSpacing));
    if (tile != layout.Tile || headerHeight != layout.HeaderHeight || columns != layout.Columns)
        layout.ValidGroups = 0;
    layout.Tile = tile;
    layout.HeaderHeight = headerHeight;
    layout.Columns = columns;
    layout.ViewportWidth = width;

    SyncOrder();
    const int groups = fModel->GroupCount();
    // More valid groups than exist means the model shrank, so the layout starts over.
    if (layout.ValidGroups > groups)
        layout.ValidGroups = 0;
    // Nothing to do once every top is valid and Top has its full size.
    if (layout.ValidGroups == groups && static_cast<int>(layout.Top.size()) == groups + 1)
        return;
    layout.Top.resize(groups + 1);
    if (layout.ValidGroups == 0)
        layout.Top[0] = Margin;
    for (int p = layout.ValidGroups; p < groups; ++p)
        layout.Top[p + 1] = layout.Top[p] + GroupHeight(GroupAt(p));
    layout.ValidGroups = groups;
}

int TListViewMatches::ColumnCount() const {
    EnsureLayout();
    return fLayout.Columns;
}

// Needs EnsureLayout first. Binary search for the last position whose top is at or above contentY.
// Where zero-height groups share a top, upper_bound picks the last of them, the one that fills the
// space: Top {6, 6, 100} and y 6 give position 1. Returns −1 above the first header or at or after
// the content end.
int TListViewMatches::PositionAtY(int contentY) const {
    const auto& top = fLayout.Top;
    const int groups = fModel->GroupCount();
    if (groups == 0 || contentY < top[0] || contentY >= top[groups])
        return -1;
    const auto it = std::upper_bound(top.begin(), top.begin() + groups + 1, contentY);
    return static_cast<int>(it - top.begin()) - 1;
}

// The rectangle is in content coordinates, before scrolling. The tile's place in its group gives
// its cell: position 4 with 3 columns is at row 1, column 1.
QRect TListViewMatches::TileContentRect(int row) const {
    const int group = fModel->GroupOfRow(row);
    const int position = row - fModel->GroupFirstRow(group);
    const int r = position / fLayout.Columns;
    const int c = position % fLayout.Columns;
    const QSize tile = fLayout.Tile;
    return {Margin + c * (tile.width() + TileSpacing),
            fLayout.Top[PositionOf(group)] + fLayout.HeaderHeight +
                r * (tile.height() + TileSpacing),
            tile.width(), tile.height()};
}

QPoint TListViewMatches::Offset() const {
    return {horizontalOffset(), verticalOffset()};
}

// Empty for hidden or empty groups; otherwise the header's full width less the margins, in
// viewport coordinates.
QRect TListViewMatches::GroupHeaderRect(int group) const {
    EnsureLayout();
    if (!GroupShown(group))
        return {};
    return QRect(Margin, fLayout.Top[PositionOf(group)], viewport()->width() - 2 * Margin,
                 fLayout.HeaderHeight)
        .translated(-Offset());
}

// Collects, in screen order, the rows whose tiles meet area (content coordinates), starting at the
// group at area's top. Columns c0–c1 and, for each group, rows r0–r1 bound the cells to test. Each
// candidate is still checked against TileContentRect, because the spacing around a cell belongs to
// no tile.
void TListViewMatches::TilesIn(const QRect& area, std::vector<int>& rows) const {
    rows.clear();
    const int groups = fModel->GroupCount();
    if (groups == 0 || area.isEmpty())
        return;
    const int cellW = fLayout.Tile.width() + TileSpacing;
    const int cellH = fLayout.Tile.height() + TileSpacing;
    int p = PositionAtY(std::max(area.top(), fLayout.Top[0]));
    if (p < 0)
        return;
    const int c0 = std::max(0, (area.left() - Margin) / cellW);
    const int c1 = std::min(fLayout.Columns - 1, (area.right() - Margin) / cellW);
    // An area lying wholly in the left margin yields nothing. Integer division rounds toward zero
    // there, so c1 would be 0 rather than negative.
    if (area.right() < Margin || c0 > c1)
        return;
    for (; p < groups && fLayout.Top[p] <= area.bottom(); ++p) {
        const int g = GroupAt(p);
        if (GroupHeight(g) == 0)
            continue;
        const int count = fModel->GroupSize(g);
        const int tilesTop = fLayout.Top[p] + fLayout.HeaderHeight;
        // An area that ends inside this group's header reaches none of its tiles.
        if (area.bottom() < tilesTop)
            continue;
        const int lastRow = (count - 1) / fLayout.Columns;
        const int r0 = std::max(0, (area.top() - tilesTop) / cellH);
        const int r1 = std::min(lastRow, (area.bottom() - tilesTop) / cellH);
        const int first = fModel->GroupFirstRow(g);
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c) {
                const int position = r * fLayout.Columns + c;
                // The last tile row may be only partly filled.
                if (position >= count)
                    break;
                if (TileContentRect(first + position).intersects(area))
                    rows.push_back(first + position);
            }
    }
}

// Empty for foreign or out-of-range indexes and for tiles of hidden or empty groups, so Qt neither
// repaints nor scrolls to them.
QRect TListViewMatches::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != fModel || index.row() >= fModel->ItemCount())
        return {};
    EnsureLayout();
    if (GroupHeight(fModel->GroupOfRow(index.row())) == 0)
        return {};
    return TileContentRect(index.row()).translated(-Offset());
}

// Hit testing in content coordinates. Remainders against the cell size find the gaps between
// tiles: with 164-pixel cells and 160-pixel tiles, x = 162 lands in a gap. Headers, margins and
// gaps give an invalid index.
QModelIndex TListViewMatches::indexAt(const QPoint& point) const {
    EnsureLayout();
    const QPoint p = point + Offset();
    const int position = PositionAtY(p.y());
    if (position < 0)
        return {};
    const int g = GroupAt(position);
    if (GroupHeight(g) == 0)
        return {};
    const int cellW = fLayout.Tile.width() + TileSpacing;
    const int cellH = fLayout.Tile.height() + TileSpacing;
    const int y = p.y() - fLayout.Top[position] - fLayout.HeaderHeight;
    const int x = p.x() - Margin;
    if (y < 0 || x < 0 || y % cellH >= fLayout.Tile.height() || x % cellW >= fLayout.Tile.width())
        return {};
    const int c = x / cellW;
    // Points in the leftover width right of the last column hit nothing.
    if (c >= fLayout.Columns)
        return {};
    const int at = (y / cellH) * fLayout.Columns + c;
    if (at >= fModel->GroupSize(g))
        return {};
    return fModel->index(fModel->GroupFirstRow(g) + at);
}

// Scrolls vertically only. A tile in its group's first row is taken together with the header, so
// the header is not cut off.
void TListViewMatches::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid() || index.model() != fModel)
        return;
    EnsureLayout();
    const int group = fModel->GroupOfRow(index.row());
    if (GroupHeight(group) == 0)
        return;
    QRect rect = TileContentRect(index.row());
    if (index.row() - fModel->GroupFirstRow(group) < fLayout.Columns)
        rect.setTop(fLayout.Top[PositionOf(group)]); // a first-row tile brings its header along
    const int height = viewport()->height();
    const int top = verticalOffset();
    int value = top;
    switch (hint) {
    case PositionAtTop:
        value = rect.top() - Margin;
        break;
    case PositionAtBottom:
        value = rect.bottom() + Margin - height;
        break;
    case PositionAtCenter:
        value = rect.center().y() - height / 2;
        break;
    // EnsureVisible scrolls only when the tile sticks out. Above, the tile gets a margin at the
    // top; below, its bottom ends TileSpacing above the viewport's bottom.
    case EnsureVisible:
        if (rect.top() < top)
            value = rect.top() - Margin;
        else if (rect.bottom() > top + height)
            value = rect.bottom() + TileSpacing - height;
        break;
    }
    // setValue clamps to the range set in updateGeometries, so a negative target near the top
    // becomes 0.
    verticalScrollBar()->setValue(value);
}

// Brings order and tops up to date before the base class's layout pass uses them.
void TListViewMatches::doItemsLayout() {
    EnsureLayout();
    QAbstractItemView::doItemsLayout();
}

void TListViewMatches::reset() {
    InvalidateLayout();
    QAbstractItemView::reset();
}

// The scroll range is the content height (last top plus bottom margin) less the viewport height,
// never below 0. One scroll step is a third of a tile row.
void TListViewMatches::updateGeometries() {
    EnsureLayout();
    const int groups = fModel->GroupCount();
    const int total = fLayout.Top.empty() ? 0 : fLayout.Top[groups] + Margin;
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, std::max(0, total - viewport()->height()));
    bar->setPageStep(viewport()->height());
    bar->setSingleStep(std::max(1, (fLayout.Tile.height() + TileSpacing) / 3));
    horizontalScrollBar()->setRange(0, 0);
    QAbstractItemView::updateGeometries();
}

int TListViewMatches::horizontalOffset() const {
    return horizontalScrollBar()->value();
}

int TListViewMatches::verticalOffset() const {
    return verticalScrollBar()->value();
}

// Tiles of hidden groups count as hidden to the base view. This reads the order as last synced and
// does not sync it.
bool TListViewMatches::isIndexHidden(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= fModel->ItemCount())
        return false;
    const auto group = static_cast<size_t>(fModel->GroupOfRow(index.row()));
    return group < fOrder.Hidden.size() && fOrder.Hidden[group];
}

QSize TListViewMatches::viewportSizeHint() const {
    return QAbstractItemView::viewportSizeHint();
}

// --- navigation and selection ----------------------------------------------------------------

int TListViewMatches::RowAt(int group, int position) const {
    return fModel->GroupFirstRow(group) + position;
}

// Moves by screen position. Left, right, previous and next run through tiles and cross into the
// neighbouring shown group. Up and down go by tile row and keep the column when crossing groups.
// Page keys jump one viewport height from the current tile's centre. A current tile that is
// missing or in a hidden group moves to the first shown tile.
QModelIndex TListViewMatches::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
    const int count = fModel->ItemCount();
    if (count == 0)
        return {};
    EnsureLayout();
    // Steps go by screen position: groups in the view's order, hidden and empty ones skipped.
    const int firstShown = NextShown(0, 1);
    if (firstShown < 0)
        return {};
    // Never −1 here, since at least one shown group was found.
    const int lastShown = NextShown(fModel->GroupCount() - 1, -1);
    const auto firstOf = [this](int p) { return fModel->GroupFirstRow(GroupAt(p)); };
    const auto lastOf = [this](int p) {
        const int g = GroupAt(p);
        return fModel->GroupFirstRow(g) + fModel->GroupSize(g) - 1;
    };
    const QModelIndex current = currentIndex();
    if (!current.isValid() || !GroupShown(fModel->GroupOfRow(current.row())))
        return fModel->index(firstOf(firstShown));
    const int row = current.row();
    const int columns = fLayout.Columns;
    const int group = fModel->GroupOfRow(row);
    const int at = PositionOf(group);
    const int position = row - fModel->GroupFirstRow(group);
    const int size = fModel->GroupSize(group);
    // Nearest tile to a content point. It clamps y into the content and steps back to a shown
    // group if y lands on a hidden one, then clamps row and column into that group and caps the
    // result at its last tile.
    auto nearestTo = [this](QPoint contentPoint) {
        const int groups = fModel->GroupCount();
        const int y = std::clamp(contentPoint.y(), fLayout.Top[0], fLayout.Top[groups] - 1);
        int p = PositionAtY(y);
        while (p >= 0 && !GroupShown(GroupAt(p)))
            --p;
        if (p < 0)
            p = NextShown(0, 1);
        const int g = GroupAt(p);
        const int cellW = fLayout.Tile.width() + TileSpacing;
        const int cellH = fLayout.Tile.height() + TileSpacing;
        const int sizeG = fModel->GroupSize(g);
        const int r = std::clamp((y - fLayout.Top[p] - fLayout.HeaderHeight) / cellH, 0,
                                 (sizeG - 1) / fLayout.Columns);
        const int c = std::clamp((contentPoint.x() - Margin) / cellW, 0, fLayout.Columns - 1);
        return fModel->GroupFirstRow(g) + std::min(r * fLayout.Columns + c, sizeG - 1);
    };

    int target = row;
    switch (cursorAction) {
    case MoveLeft:
    case MovePrevious:
        if (position > 0)
            target = row - 1;
        else if (const int p = NextShown(at - 1, -1); p >= 0)
            target = lastOf(p);
        break;
    case MoveRight:
    case MoveNext:
        if (position + 1 < size)
            target = row + 1;
        else if (const int p = NextShown(at + 1, 1); p >= 0)
            target = firstOf(p);
        break;
    case MoveUp:
        // From the top tile row, the move goes to the previous shown group's last row, same
        // column, or to that group's last tile if its row is shorter. Column 2 into a 7-tile group
        // with 3 columns: the last row starts at 6, 6 + 2 = 8, capped to 6.
        if (position >= columns) {
            target = row - columns;
        } else if (const int p = NextShown(at - 1, -1); p >= 0) {
            const int g = GroupAt(p);
            const int sizeG = fModel->GroupSize(g);
            const int lastRowStart = (sizeG - 1) / columns * columns;
            target = RowAt(g, std::min(lastRowStart + position % columns, sizeG - 1));
        }
        break;
    case MoveDown:
        // Within the group the move goes one row down, or to the last tile if the next row is
        // shorter: position 1 of 5 with 3 columns steps min(3, 3) to position 4. From the bottom
        // row it enters the next shown group in the same column.
        if (position / columns < (size - 1) / columns) {
            target = row + std::min(columns, size - 1 - position);
        } else if (const int p = NextShown(at + 1, 1); p >= 0) {
            const int g = GroupAt(p);
            target = RowAt(g, std::min(position % columns, fModel->GroupSize(g) - 1));
        }
        break;
    case MoveHome:
        target = firstOf(firstShown);
        break;
    case MoveEnd:
        target = lastOf(lastShown);
        break;
    case MovePageUp:
    case MovePageDown: {
        const QRect rect = TileContentRect(row);
        const int step = cursorAction == MovePageUp ? -viewport()->height() : viewport()->height();
        target = nearestTo(QPoint(rect.center().x(), rect.center().y() + step));
        break;
    }
    }
    // The clamp keeps the result a valid row whatever the case above produced.
    return fModel->index(std::clamp(target, 0, count - 1));
}

// A Current command without a rubber band is a shift-extend from the anchor to the current tile.
// It runs in row order with no group view and over the shown tiles in screen order with one. Any
// other command selects every tile the rectangle touches, as a rubber band does.
void TListViewMatches::setSelection(const QRect& rect,
                                    QItemSelectionModel::SelectionFlags command) {
    if (!selectionModel())
        return;
    EnsureLayout();
    QItemSelection selection;
    // Shift with a click or a key extends from the anchor to the current tile in list order,
    // as desktop file views do; the anchor's centre is the rectangle's first corner.
    const QModelIndex anchor = indexAt(QPoint(rect.left(), rect.top()));
    const QModelIndex current = currentIndex();
    if (!fRubberBand && (command & QItemSelectionModel::Current) && anchor.isValid() &&
        current.isValid()) {
        if (fOrder.Order.empty()) {
            const int a = std::min(anchor.row(), current.row());
            const int b = std::max(anchor.row(), current.row());
            selection.select(fModel->index(a), fModel->index(b));
        } else {
            // In the view's order: the shown tiles from the anchor to the current one.
            const std::vector<int> shown = ShownRows();
            const auto ia = std::find(shown.begin(), shown.end(), anchor.row());
            const auto ic = std::find(shown.begin(), shown.end(), current.row());
            // If either end is in a hidden group, nothing is added.
            if (ia != shown.end() && ic != shown.end())
                selection =
                    RangesOf(fModel, std::vector<int>(std::min(ia, ic), std::max(ia, ic) + 1));
        }
    } else {
        std::vector<int> rows;
        // rect comes in viewport coordinates; TilesIn wants content coordinates.
        TilesIn(rect.normalized().translated(Offset()), rows);
        std::sort(rows.begin(), rows.end());
        // Consecutive rows merge into one range each, as in RangesOf.
        for (size_t i = 0; i < rows.size();) {
            size_t j = i;
            while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1)
                ++j;
            selection.select(fModel->index(rows[i]), fModel->index(rows[j]));
            i = j + 1;
        }
    }
    selectionModel()->select(selection, command);
}

// Above RegionRowLimit rows, the whole viewport is repainted rather than adding up one rectangle
// per tile. Below it, only tiles meeting the viewport are added; hidden tiles have an empty
// visualRect and add nothing.
QRegion TListViewMatches::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    int rows = 0;
    for (const QItemSelectionRange& range : selection)
        rows += range.height();
    if (rows > RegionRowLimit)
        return QRegion(viewport()->rect());
    const QRect visible = viewport()->rect();
    for (const QItemSelectionRange& range : selection)
        for (int row = range.top(); row <= range.bottom(); ++row) {
            const QRect rect = visualRect(fModel->index(row));
            if (rect.intersects(visible))
                region += rect;
        }
    return region;
}

QModelIndexList TListViewMatches::selectedIndexes() const {
    return selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList();
}

// Emits one SelectItem per row, deselections before selections. Rows at or past the item count,
// which can be left over after a removal, are skipped.
void TListViewMatches::selectionChanged(const QItemSelection& selected,
                                        const QItemSelection& deselected) {
    QAbstractItemView::selectionChanged(selected, deselected);
    for (const QItemSelectionRange& range : deselected)
        for (int row = range.top(); row <= range.bottom(); ++row)
            if (row < fModel->ItemCount())
                emit SelectItem(fModel->FileData(row), false);
    for (const QItemSelectionRange& range : selected)
        for (int row = range.top(); row <= range.bottom(); ++row)
            if (row < fModel->ItemCount())
                emit SelectItem(fModel->FileData(row), true);
}

void TListViewMatches::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QAbstractItemView::currentChanged(current, previous);
}

// --- events ----------------------------------------------------------------------------------

bool TListViewMatches::event(QEvent* event) {
    // A font or style change alters tile and header sizes. Showing or a screen change may change
    // the device pixel ratio the thumbnails are made for.
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
        InvalidateLayout();
        break;
    case QEvent::Show:
    case QEvent::ScreenChangeInternal:
        fModel->SetThumbnailSize(QSize(ThumbnailWidth, ThumbnailHeight), devicePixelRatioF());
        break;
    default:
        break;
    }
    return QAbstractItemView::event(event);
}

bool TListViewMatches::viewportEvent(QEvent* event) {
    // Leaving the viewport clears the hover highlight, which moves inside it cannot do.
    if (event->type() == QEvent::Leave || event->type() == QEvent::HoverLeave)
        SetHoverRow(-1);
    return QAbstractItemView::viewportEvent(event);
}

void TListViewMatches::scrollContentsBy(int dx, int dy) {
    QAbstractItemView::scrollContentsBy(dx, dy);
}

void TListViewMatches::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                   const QList<int>& roles) {
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

void TListViewMatches::rowsInserted(const QModelIndex& parent, int start, int end) {
    // Tops are dropped from the group that receives the rows.
    if (start < fModel->ItemCount())
        InvalidateLayout(fModel->GroupOfRow(start)); // a no-op for appended groups
    QAbstractItemView::rowsInserted(parent, start, end);
    scheduleDelayedItemsLayout();
}

void TListViewMatches::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    // This runs before the removal, while GroupOfRow(start) still names the rows' group.
    if (start < fModel->ItemCount())
        InvalidateLayout(fModel->GroupOfRow(start));
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
}

// The band start is kept in content coordinates, so it stays on the same tiles while the view
// scrolls during a drag. fRubberBand becomes true only once the mouse moves with the left button
// down. The context menu is requested after the base class has handled the press.
void TListViewMatches::mousePressEvent(QMouseEvent* event) {
    fRubberBand = false;
    fBandStart = event->position().toPoint() + Offset();
    QAbstractItemView::mousePressEvent(event);
    if (event->button() == Qt::RightButton) {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid())
            emit TileContextMenuRequested(index.row(), event->globalPosition().toPoint());
    }
}

// Repaints only the old and the new tile; −1 means no hover.
void TListViewMatches::SetHoverRow(int row) {
    if (row == fHoverRow)
        return;
    for (int r : {fHoverRow, row})
        if (r >= 0 && r < fModel->ItemCount())
            viewport()->update(visualRect(fModel->index(r)));
    fHoverRow = row;
}

void TListViewMatches::mouseMoveEvent(QMouseEvent* event) {
    const QPoint position = event->position().toPoint();
    SetHoverRow(indexAt(position).row());
    // fBandEnd stays in viewport coordinates. The old band is taken before the end moves, so both
    // the area it left and the area it now covers are repainted, 2 pixels wider for the frame.
    fRubberBand = (event->buttons() & Qt::LeftButton) != 0;
    const QRect before = BandRect();
    fBandEnd = position;
    QAbstractItemView::mouseMoveEvent(event);
    if (fRubberBand && state() == DragSelectingState)
        viewport()->update(before.united(BandRect()).adjusted(-2, -2, 2, 2));
}

void TListViewMatches::mouseReleaseEvent(QMouseEvent* event) {
    const QRect band = BandRect();
    fRubberBand = false;
    QAbstractItemView::mouseReleaseEvent(event);
    if (!band.isEmpty())
        viewport()->update(band.adjusted(-2, -2, 2, 2));
}

// Empty unless the base view is drag-selecting. The stored start is turned back into viewport
// coordinates with the current scroll.
QRect TListViewMatches::BandRect() const {
    if (!fRubberBand || state() != DragSelectingState)
        return {};
    return QRect(fBandStart - Offset(), fBandEnd).normalized();
}

// Each key handled here is accepted and returns before the base handler; other keys and modifiers
// fall through to normal navigation. Escape is taken only while a selection exists. X reports
// whether Shift was held, and Return, Enter and C ask for a comparison.
void TListViewMatches::keyPressEvent(QKeyEvent* event) {
    // The Delete key of the keypad counts as well.
    if (event->key() == Qt::Key_Delete &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        emit DeleteKeyPressed();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier &&
        selectionModel() && selectionModel()->hasSelection()) {
        clearSelection();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_X &&
        (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::ShiftModifier)) {
        emit NotDuplicateKeyPressed(event->modifiers() == Qt::ShiftModifier);
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
         event->key() == Qt::Key_C) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        emit CompareRequested();
        event->accept();
        return;
    }
    QAbstractItemView::keyPressEvent(event);
}

void TListViewMatches::wheelEvent(QWheelEvent* event) {
    QAbstractItemView::wheelEvent(event);
}

void TListViewMatches::timerEvent(QTimerEvent* event) {
    QAbstractItemView::timerEvent(event);
}

// The column count is kept from before the resize. When it changes every tile moves, so the whole
// viewport is repainted, not only the newly exposed part.
void TListViewMatches::resizeEvent(QResizeEvent* event) {
    const int columns = fLayout.Columns;
    QAbstractItemView::resizeEvent(event);
    EnsureLayout();
    if (columns != fLayout.Columns)
        viewport()->update();
}

void TListViewMatches::dragMoveEvent(QDragMoveEvent* event) {
    QAbstractItemView::dragMoveEvent(event);
}

void TListViewMatches::dragLeaveEvent(QDragLeaveEvent* event) {
    QAbstractItemView::dragLeaveEvent(event);
}

void TListViewMatches::dropEvent(QDropEvent* event) {
    QAbstractItemView::dropEvent(event);
}

void TListViewMatches::startDrag(Qt::DropActions) {
    // Tiles are not dragged anywhere.
}

// Defaults shared by all tiles; paintEvent sets each tile's rect and state itself.
void TListViewMatches::initViewItemOption(QStyleOptionViewItem* option) const {
    QAbstractItemView::initViewItemOption(option);
    option->decorationSize = QSize(ThumbnailWidth, ThumbnailHeight);
    option->decorationPosition = QStyleOptionViewItem::Top;
    option->displayAlignment = Qt::AlignHCenter | Qt::AlignTop;
    option->showDecorationSelected = true;
}

void TListViewMatches::UpdateVisibleThumbnails() {
    // Tiles on screen and half a screen around it are made first and kept in the cache.
    const int height = viewport()->height();
    // The area reaches from half a viewport above the top to half a viewport below the bottom: a
    // 600-pixel viewport scrolled to 1000 covers y 700 to 1899.
    const QRect area(0, verticalOffset() - height / 2, viewport()->width(), 2 * height);
    std::vector<int> rows;
    TilesIn(area, rows);
    // This runs on every paint, so the model hears only when the row set changed.
    if (rows == fVisibleRows)
        return;
    fVisibleRows = rows;
    fModel->SetVisibleRowSet(rows);
}

// Paints the dirty rectangle in order: background, the empty text when there are no items, headers
// of the groups meeting the area, then tiles, then the rubber band on top. Tile states are built
// here rather than by the base view. The thumbnail wish list is updated last.
void TListViewMatches::paintEvent(QPaintEvent* event) {
    EnsureLayout();
    QPainter painter(viewport());
    const QRect dirty = event->rect();
    painter.fillRect(dirty, palette().brush(QPalette::Base));
    if (ItemCount() == 0 && !fEmptyText.isEmpty()) {
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(viewport()->rect().adjusted(Margin, Margin, -Margin, -Margin),
                         Qt::AlignCenter | Qt::TextWordWrap, fEmptyText);
    }
    const QPoint offset = Offset();
    const QRect area = dirty.translated(offset);

    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const bool focus = hasFocus() || viewport()->hasFocus();
    const bool active = isActiveWindow();
    const QModelIndex current = currentIndex();
    QItemSelectionModel* selection = selectionModel();

    const int groups = fModel->GroupCount();
    // Starts at the group at the area's top, or at position 0 when that point lies outside the
    // content, and stops at the first group whose top is below the area.
    for (int p = std::max(0, PositionAtY(std::max(area.top(), groups ? fLayout.Top[0] : 0)));
         p < groups && fLayout.Top[p] <= area.bottom(); ++p) {
        const int g = GroupAt(p);
        if (GroupHeight(g) == 0)
            continue;
        const QRect header(Margin, fLayout.Top[p], viewport()->width() - 2 * Margin,
                           fLayout.HeaderHeight);
        if (header.intersects(area))
            fDelegate->PaintGroupHeader(&painter, header.translated(-offset), GroupHeaderText(g),
                                        palette(), font(), fModel->GroupDone(g),
                                        fModel->GroupFlagged(g));
    }

    std::vector<int> rows;
    TilesIn(area, rows);
    for (int row : rows) {
        const QModelIndex index = fModel->index(row);
        option.rect = TileContentRect(row).translated(-offset);
        option.state = QStyle::State_Enabled;
        if (active)
            option.state |= QStyle::State_Active;
        if (selection && selection->isSelected(index))
            option.state |= QStyle::State_Selected;
        // The focus state counts only while the view has focus, so the focus frame goes away when
        // another widget takes it.
        if (focus && index == current)
            option.state |= QStyle::State_HasFocus;
        if (row == fHoverRow)
            option.state |= QStyle::State_MouseOver;
        fDelegate->paint(&painter, option, index);
    }

    if (const QRect band = BandRect(); !band.isEmpty()) {
        QStyleOptionRubberBand rubber;
        rubber.initFrom(viewport());
        rubber.shape = QRubberBand::Rectangle;
        rubber.opaque = false;
        rubber.rect = band;
        style()->drawControl(QStyle::CE_RubberBand, &rubber, &painter, viewport());
    }
    UpdateVisibleThumbnails();
}

} // namespace qvx

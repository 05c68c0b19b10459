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

constexpr int Margin = 6;       // around the content
constexpr int TileSpacing = 4;  // between tiles, both ways
constexpr int GroupSpacing = 6; // below a group's last tile row
constexpr int CaptionGap = 4;   // between thumbnail box and caption
// Above this many rows a selection change repaints the whole viewport instead of a region.
constexpr int RegionRowLimit = 256;

QFont HeaderFont(const QFont& base) {
    QFont font(base);
    font.setBold(true);
    return font;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Delegate

TMatchTileDelegate::TMatchTileDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QSize TMatchTileDelegate::TileSize(const QFontMetrics& metrics) {
    return {ThumbnailWidth + 2 * Padding,
            Padding + ThumbnailHeight + CaptionGap + metrics.height() + Padding};
}

QSize TMatchTileDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return TileSize(option.fontMetrics);
}

void TMatchTileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const QRect rect = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    const bool hover = option.state & QStyle::State_MouseOver;
    const bool active = option.state & QStyle::State_Active;
    const QPalette& palette = option.palette;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QRectF frame = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    if (selected || hover) {
        // Selection stays visible when the list has no focus, in a quieter colour.
        QColor fill = selected && !active ? palette.color(QPalette::Mid)
                                          : palette.color(QPalette::Active, QPalette::Highlight);
        QColor border = fill;
        fill.setAlpha(selected ? (active ? 70 : 60) : 28);
        border.setAlpha(selected ? 170 : 60);
        painter->setPen(QPen(border, 1));
        painter->setBrush(fill);
        painter->drawRoundedRect(frame, 4, 4);
    }
    if (option.state & QStyle::State_HasFocus) {
        QColor focus = palette.color(QPalette::Active, QPalette::Highlight);
        focus.setAlpha(selected ? 230 : 140);
        painter->setPen(QPen(focus, 1, selected ? Qt::SolidLine : Qt::DotLine));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(frame.adjusted(1, 1, -1, -1), 3, 3);
    }
    painter->setRenderHint(QPainter::Antialiasing, false);

    // The last picture of a group whose copies were dealt with: still there, quietly.
    if (index.data(TMatchesModel::DoneRole).toBool())
        painter->setOpacity(0.45);
    const QRect box(rect.x() + Padding, rect.y() + Padding, ThumbnailWidth, ThumbnailHeight);
    const QImage thumbnail = qvariant_cast<QImage>(index.data(Qt::DecorationRole));
    if (!thumbnail.isNull()) {
        painter->drawImage(box.topLeft(), thumbnail);
    } else {
        // Waiting for the thumbnail: a quiet frame where it will appear.
        QColor slot = palette.color(QPalette::Mid);
        slot.setAlpha(40);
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

    const QString via = index.data(TMatchesModel::ViaRole).toString();
    if (!via.isEmpty()) {
        // A copy found only through a match option: a label at the foot of the thumbnail says
        // how, so it is looked at before it is deleted.
        QFont small = option.font;
        if (small.pointSizeF() > 0)
            small.setPointSizeF(small.pointSizeF() * 0.85);
        else
            small.setPixelSize(std::max(8, small.pixelSize() * 85 / 100));
        const QFontMetrics metrics(small);
        const QString text = metrics.elidedText(via, Qt::ElideRight, box.width() - 12);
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

    const QRect caption(rect.x() + 2, box.bottom() + 1 + CaptionGap, rect.width() - 4,
                        option.fontMetrics.height());
    const QString text = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                                       Qt::ElideMiddle, caption.width());
    painter->setFont(option.font);
    painter->setPen(palette.color(QPalette::Text));
    painter->drawText(caption, Qt::AlignHCenter | Qt::AlignTop, text);
    painter->restore();
}

void TMatchTileDelegate::PaintGroupHeader(QPainter* painter, const QRect& rect, const QString& text,
                                          const QPalette& palette, const QFont& font,
                                          bool done) const {
    painter->save();
    const QFont bold = HeaderFont(font);
    const QFontMetrics metrics(bold);
    QColor ink = done ? palette.color(QPalette::Disabled, QPalette::Text)
                      : palette.color(QPalette::Active, QPalette::Highlight).darker(150);
    painter->setFont(bold);
    painter->setPen(ink);
    const QRect textRect = rect.adjusted(4, 0, -4, 0);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, text);
    const int x = textRect.left() + metrics.horizontalAdvance(text) + 10;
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
    if (fModel->GroupDone(group))
        text += QStringLiteral(" \u2014 done: one picture left");
    return text;
}

TListViewMatches::TListViewMatches(QWidget* parent) : QListView(parent) {
    fModel = new TMatchesModel(this);
    fDelegate = new TMatchTileDelegate(this);
    setItemDelegate(fDelegate);
    setModel(fModel);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
    setUniformItemSizes(true);
    viewport()->setAttribute(Qt::WA_Hover, true);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, true);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    fModel->SetThumbnailSize(QSize(ThumbnailWidth, ThumbnailHeight), devicePixelRatioF());

    // Removal and reset change the group table after the view heard "about to".
    // The scroll range follows on the next layout pass (coalesced).
    connect(fModel, &QAbstractItemModel::rowsRemoved, this, [this] {
        InvalidateLayout();
        fHoverRow = fVisibleFirst = fVisibleLast = -1;
        scheduleDelayedItemsLayout();
    });
    connect(fModel, &QAbstractItemModel::modelReset, this, [this] {
        InvalidateLayout();
        fHoverRow = fVisibleFirst = fVisibleLast = -1;
        scheduleDelayedItemsLayout();
    });
}

TListViewMatches::~TListViewMatches() = default;

void TListViewMatches::AddMatchGroupToList(const TMatchGroup& group) {
    fModel->AddMatchGroup(group);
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

void TListViewMatches::SetEmptyText(const QString& text) {
    if (text == fEmptyText)
        return;
    fEmptyText = text;
    viewport()->update();
}

void TListViewMatches::BeginBulkUpdate() {
    if (fBulkDepth++ == 0)
        viewport()->setUpdatesEnabled(false);
}

void TListViewMatches::EndBulkUpdate() {
    if (fBulkDepth == 0 || --fBulkDepth > 0)
        return;
    viewport()->setUpdatesEnabled(true);
    doItemsLayout();
}

bool TListViewMatches::RemoveTile(int row) {
    return fModel->RemoveTile(row);
}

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
    fLayout.ValidGroups = std::min(fLayout.ValidGroups, std::max(fromGroup, 0));
}

int TListViewMatches::GroupHeight(int group) const {
    const int count = fModel->GroupSize(group);
    if (count == 0)
        return 0; // a group whose tiles are all gone is not shown
    const int rows = (count + fLayout.Columns - 1) / fLayout.Columns;
    return fLayout.HeaderHeight + rows * (fLayout.Tile.height() + TileSpacing) + GroupSpacing;
}

void TListViewMatches::EnsureLayout() const {
    auto& layout = fLayout;
    const QFontMetrics metrics(font());
    const QSize tile = TMatchTileDelegate::TileSize(metrics);
    const int headerHeight = QFontMetrics(HeaderFont(font())).height() + 12;
    const int width = viewport()->width();
    const int columns =
        std::max(1, (width - 2 * Margin + TileSpacing) / (tile.width() + TileSpacing));
    if (tile != layout.Tile || headerHeight != layout.HeaderHeight || columns != layout.Columns)
        layout.ValidGroups = 0;
    layout.Tile = tile;
    layout.HeaderHeight = headerHeight;
    layout.Columns = columns;
    layout.ViewportWidth = width;

    const int groups = fModel->GroupCount();
    if (layout.ValidGroups > groups)
        layout.ValidGroups = 0;
    if (layout.ValidGroups == groups && static_cast<int>(layout.Top.size()) == groups + 1)
        return;
    layout.Top.resize(groups + 1);
    if (layout.ValidGroups == 0)
        layout.Top[0] = Margin;
    for (int g = layout.ValidGroups; g < groups; ++g)
        layout.Top[g + 1] = layout.Top[g] + GroupHeight(g);
    layout.ValidGroups = groups;
}

int TListViewMatches::ColumnCount() const {
    EnsureLayout();
    return fLayout.Columns;
}

int TListViewMatches::GroupAtY(int contentY) const {
    const auto& top = fLayout.Top;
    const int groups = fModel->GroupCount();
    if (groups == 0 || contentY < top[0] || contentY >= top[groups])
        return -1;
    const auto it = std::upper_bound(top.begin(), top.begin() + groups + 1, contentY);
    return static_cast<int>(it - top.begin()) - 1;
}

QRect TListViewMatches::TileContentRect(int row) const {
    const int group = fModel->GroupOfRow(row);
    const int position = row - fModel->GroupFirstRow(group);
    const int r = position / fLayout.Columns;
    const int c = position % fLayout.Columns;
    const QSize tile = fLayout.Tile;
    return {Margin + c * (tile.width() + TileSpacing),
            fLayout.Top[group] + fLayout.HeaderHeight + r * (tile.height() + TileSpacing),
            tile.width(), tile.height()};
}

QPoint TListViewMatches::Offset() const {
    return {horizontalOffset(), verticalOffset()};
}

QRect TListViewMatches::GroupHeaderRect(int group) const {
    EnsureLayout();
    if (group < 0 || group >= fModel->GroupCount() || fModel->GroupSize(group) == 0)
        return {};
    return QRect(Margin, fLayout.Top[group], viewport()->width() - 2 * Margin, fLayout.HeaderHeight)
        .translated(-Offset());
}

void TListViewMatches::TilesIn(const QRect& area, std::vector<int>& rows) const {
    rows.clear();
    const int groups = fModel->GroupCount();
    if (groups == 0 || area.isEmpty())
        return;
    const int cellW = fLayout.Tile.width() + TileSpacing;
    const int cellH = fLayout.Tile.height() + TileSpacing;
    int g = GroupAtY(std::max(area.top(), fLayout.Top[0]));
    if (g < 0)
        return;
    const int c0 = std::max(0, (area.left() - Margin) / cellW);
    const int c1 = std::min(fLayout.Columns - 1, (area.right() - Margin) / cellW);
    if (area.right() < Margin || c0 > c1)
        return;
    for (; g < groups && fLayout.Top[g] <= area.bottom(); ++g) {
        const int count = fModel->GroupSize(g);
        if (count == 0)
            continue;
        const int tilesTop = fLayout.Top[g] + fLayout.HeaderHeight;
        if (area.bottom() < tilesTop)
            continue;
        const int lastRow = (count - 1) / fLayout.Columns;
        const int r0 = std::max(0, (area.top() - tilesTop) / cellH);
        const int r1 = std::min(lastRow, (area.bottom() - tilesTop) / cellH);
        const int first = fModel->GroupFirstRow(g);
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c) {
                const int position = r * fLayout.Columns + c;
                if (position >= count)
                    break;
                if (TileContentRect(first + position).intersects(area))
                    rows.push_back(first + position);
            }
    }
}

QRect TListViewMatches::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != fModel || index.row() >= fModel->ItemCount())
        return {};
    EnsureLayout();
    return TileContentRect(index.row()).translated(-Offset());
}

QModelIndex TListViewMatches::indexAt(const QPoint& point) const {
    EnsureLayout();
    const QPoint p = point + Offset();
    const int g = GroupAtY(p.y());
    if (g < 0 || fModel->GroupSize(g) == 0)
        return {};
    const int cellW = fLayout.Tile.width() + TileSpacing;
    const int cellH = fLayout.Tile.height() + TileSpacing;
    const int y = p.y() - fLayout.Top[g] - fLayout.HeaderHeight;
    const int x = p.x() - Margin;
    if (y < 0 || x < 0 || y % cellH >= fLayout.Tile.height() || x % cellW >= fLayout.Tile.width())
        return {};
    const int c = x / cellW;
    if (c >= fLayout.Columns)
        return {};
    const int position = (y / cellH) * fLayout.Columns + c;
    if (position >= fModel->GroupSize(g))
        return {};
    return fModel->index(fModel->GroupFirstRow(g) + position);
}

void TListViewMatches::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid() || index.model() != fModel)
        return;
    EnsureLayout();
    QRect rect = TileContentRect(index.row());
    const int group = fModel->GroupOfRow(index.row());
    if (index.row() - fModel->GroupFirstRow(group) < fLayout.Columns)
        rect.setTop(fLayout.Top[group]); // a first-row tile brings its header along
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
    case EnsureVisible:
        if (rect.top() < top)
            value = rect.top() - Margin;
        else if (rect.bottom() > top + height)
            value = rect.bottom() + TileSpacing - height;
        break;
    }
    verticalScrollBar()->setValue(value);
}

void TListViewMatches::doItemsLayout() {
    EnsureLayout();
    QAbstractItemView::doItemsLayout();
}

void TListViewMatches::reset() {
    InvalidateLayout();
    QAbstractItemView::reset();
}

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

bool TListViewMatches::isIndexHidden(const QModelIndex&) const {
    return false;
}

QSize TListViewMatches::viewportSizeHint() const {
    return QAbstractItemView::viewportSizeHint();
}

// --- navigation and selection ----------------------------------------------------------------

int TListViewMatches::RowAt(int group, int position) const {
    return fModel->GroupFirstRow(group) + position;
}

QModelIndex TListViewMatches::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
    const int count = fModel->ItemCount();
    if (count == 0)
        return {};
    EnsureLayout();
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return fModel->index(0);
    const int row = current.row();
    const int columns = fLayout.Columns;
    const int group = fModel->GroupOfRow(row);
    const int position = row - fModel->GroupFirstRow(group);
    const int size = fModel->GroupSize(group);
    auto nonEmpty = [this](int g, int step) {
        for (; g >= 0 && g < fModel->GroupCount(); g += step)
            if (fModel->GroupSize(g) > 0)
                return g;
        return -1;
    };
    auto nearestTo = [this](QPoint contentPoint) {
        const int groups = fModel->GroupCount();
        const int y = std::clamp(contentPoint.y(), fLayout.Top[0], fLayout.Top[groups] - 1);
        int g = GroupAtY(y);
        while (g >= 0 && fModel->GroupSize(g) == 0)
            --g;
        if (g < 0)
            return 0;
        const int cellW = fLayout.Tile.width() + TileSpacing;
        const int cellH = fLayout.Tile.height() + TileSpacing;
        const int sizeG = fModel->GroupSize(g);
        const int r = std::clamp((y - fLayout.Top[g] - fLayout.HeaderHeight) / cellH, 0,
                                 (sizeG - 1) / fLayout.Columns);
        const int c = std::clamp((contentPoint.x() - Margin) / cellW, 0, fLayout.Columns - 1);
        return fModel->GroupFirstRow(g) + std::min(r * fLayout.Columns + c, sizeG - 1);
    };

    int target = row;
    switch (cursorAction) {
    case MoveLeft:
    case MovePrevious:
        target = row - 1;
        break;
    case MoveRight:
    case MoveNext:
        target = row + 1;
        break;
    case MoveUp:
        if (position >= columns) {
            target = row - columns;
        } else if (const int g = nonEmpty(group - 1, -1); g >= 0) {
            const int sizeG = fModel->GroupSize(g);
            const int lastRowStart = (sizeG - 1) / columns * columns;
            target = RowAt(g, std::min(lastRowStart + position % columns, sizeG - 1));
        }
        break;
    case MoveDown:
        if (position / columns < (size - 1) / columns) {
            target = row + std::min(columns, size - 1 - position);
        } else if (const int g = nonEmpty(group + 1, 1); g >= 0) {
            target = RowAt(g, std::min(position % columns, fModel->GroupSize(g) - 1));
        }
        break;
    case MoveHome:
        target = 0;
        break;
    case MoveEnd:
        target = count - 1;
        break;
    case MovePageUp:
    case MovePageDown: {
        const QRect rect = TileContentRect(row);
        const int step = cursorAction == MovePageUp ? -viewport()->height() : viewport()->height();
        target = nearestTo(QPoint(rect.center().x(), rect.center().y() + step));
        break;
    }
    }
    return fModel->index(std::clamp(target, 0, count - 1));
}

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
        const int a = std::min(anchor.row(), current.row());
        const int b = std::max(anchor.row(), current.row());
        selection.select(fModel->index(a), fModel->index(b));
    } else {
        std::vector<int> rows;
        TilesIn(rect.normalized().translated(Offset()), rows);
        std::sort(rows.begin(), rows.end());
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
    if (start < fModel->ItemCount())
        InvalidateLayout(fModel->GroupOfRow(start)); // a no-op for appended groups
    QAbstractItemView::rowsInserted(parent, start, end);
    scheduleDelayedItemsLayout();
}

void TListViewMatches::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    if (start < fModel->ItemCount())
        InvalidateLayout(fModel->GroupOfRow(start));
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
}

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

QRect TListViewMatches::BandRect() const {
    if (!fRubberBand || state() != DragSelectingState)
        return {};
    return QRect(fBandStart - Offset(), fBandEnd).normalized();
}

void TListViewMatches::keyPressEvent(QKeyEvent* event) {
    // The Delete key of the keypad counts as well.
    if (event->key() == Qt::Key_Delete &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        emit DeleteKeyPressed();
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
    const QRect area(0, verticalOffset() - height / 2, viewport()->width(), 2 * height);
    std::vector<int> rows;
    TilesIn(area, rows);
    const int first = rows.empty() ? -1 : rows.front();
    const int last = rows.empty() ? -1 : rows.back();
    if (first == fVisibleFirst && last == fVisibleLast)
        return;
    fVisibleFirst = first;
    fVisibleLast = last;
    fModel->SetVisibleRows(first, last);
}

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
    for (int g = std::max(0, GroupAtY(std::max(area.top(), groups ? fLayout.Top[0] : 0)));
         g < groups && fLayout.Top[g] <= area.bottom(); ++g) {
        if (fModel->GroupSize(g) == 0)
            continue;
        const QRect header(Margin, fLayout.Top[g], viewport()->width() - 2 * Margin,
                           fLayout.HeaderHeight);
        if (header.intersects(area))
            fDelegate->PaintGroupHeader(&painter, header.translated(-offset), GroupHeaderText(g),
                                        palette(), font(), fModel->GroupDone(g));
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

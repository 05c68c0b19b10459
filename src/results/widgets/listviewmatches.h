#pragma once
// The grouped tile list of the results: a header row per match group ("Match n") followed by
// that group's picture tiles, laid out in as many columns as fit. Layout and painting are
// computed from the group table, so 50 000 tiles cost no widgets and little memory.

#include <QListView>
#include <QStyledItemDelegate>

#include <string>
#include <vector>

#include "compare/matchlist.h"
#include "results/filedata.h"
#include "results/widgets/sortfilter.h"

namespace qvx {

class TMatchesModel;

/// Paints one tile (thumbnail box and caption) and the group headers.
class TMatchTileDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TMatchTileDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    /// Header of a group spanning the row: the text and a rule to the right.
    /// A done group's header (one picture left) is drawn greyed, a flagged one in a warning ink.
    void PaintGroupHeader(QPainter* painter, const QRect& rect, const QString& text,
                          const QPalette& palette, const QFont& font, bool done = false,
                          bool flagged = false) const;

    /// Geometry of a tile in logical pixels for a font.
    static QSize TileSize(const QFontMetrics& metrics);
    static constexpr int Padding = 6;
    /// Lines of text under the thumbnail: name, facts, folder.
    static constexpr int TextLines = 3;
};

class TListViewMatches : public QListView {
    Q_OBJECT
public:
    explicit TListViewMatches(QWidget* parent = nullptr);
    ~TListViewMatches() override;

    /// Header "Match n" (n = groups so far + 1) and one tile per member; starts the members'
    /// thumbnail jobs unless thumbnails are off.
    void AddMatchGroupToList(const TMatchGroup& group, std::vector<TMatchItem> pairs = {});
    /// Off for command-line runs that quit afterwards: no thumbnail jobs at all.
    void SetThumbnailsEnabled(bool on);
    int ItemCount() const;
    int GroupCount() const;
    /// Empties tiles, groups and thumbnails; safe while thumbnail jobs run.
    void ClearMatches();
    /// Every group's tiles in screen order, for the XML export.
    std::vector<std::vector<TFileData>> Groups() const;
    /// First tile with exactly that file name, -1 when none.
    int FileListedIndex(const std::string& fileName) const;
    /// Text drawn in the middle of the list while it holds no tile; empty: none.
    void SetEmptyText(const QString& text);
    const QString& EmptyText() const { return fEmptyText; }
    /// Around many AddMatchGroupToList calls: painting and layout wait for the end.
    void BeginBulkUpdate();
    void EndBulkUpdate();

    /// Removes one tile (its group stays; an empty group is not shown).
    bool RemoveTile(int row);
    /// Rows of the selected tiles, ascending.
    std::vector<int> SelectedRows() const;
    TMatchesModel* MatchesModel() const { return fModel; }
    TMatchTileDelegate* TileDelegate() const { return fDelegate; }

    /// "Match n", and for a group with one picture left " — done: one picture left"; a group
    /// the keep rules flagged says why.
    QString GroupHeaderText(int group) const;

    // Order and filter of the groups. Rows, group numbers and Groups() stay the search's; only
    // the screen order and which groups show change.
    /// Takes view and lays the groups out by it (groups added later follow it too). Tiles of
    /// groups it hides leave the selection.
    void SetGroupView(const TGroupView& view);
    const TGroupView& GroupView() const { return fView; }
    /// Whether the group is on screen: it has tiles and the filter lets it through.
    bool GroupShown(int group) const;
    /// Group identifiers in screen order, hidden ones included.
    std::vector<int> GroupOrder() const;
    /// Figures of what the filter hides and what the shown groups could win.
    TGroupViewStats ViewStats() const;
    /// Rows of the shown tiles, in screen order.
    std::vector<int> ShownRows() const;
    /// Selects every shown tile (Ctrl+A).
    void selectAll() override;
    /// Selects the shown tiles that are not selected and unselects the rest.
    void InvertSelection();

    // Layout, in viewport coordinates; also used by the tests.
    QRect GroupHeaderRect(int group) const;
    int ColumnCount() const;

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    void doItemsLayout() override;
    void reset() override;

signals:
    /// The groups shown or their order changed (a new view, groups added or emptied).
    void GroupViewChanged();
    /// A tile became selected or deselected, one signal per tile.
    void SelectItem(const qvx::TFileData& data, bool selected);
    /// The Delete key was pressed in the list.
    void DeleteKeyPressed();
    /// Enter or C: compare the selected tiles.
    void CompareRequested();
    /// X: the selected pair is not a duplicate; Shift+X: the current tile's group is not.
    void NotDuplicateKeyPressed(bool wholeGroup);
    /// A right-button press over a tile, with the mouse position on the screen.
    void TileContextMenuRequested(int row, const QPoint& globalPosition);

protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void initViewItemOption(QStyleOptionViewItem* option) const override;
    void paintEvent(QPaintEvent* event) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    QModelIndexList selectedIndexes() const override;
    void updateGeometries() override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    QSize viewportSizeHint() const override;

private:
    struct TLayout {
        int Columns = 1;
        int ViewportWidth = -1;
        QSize Tile;
        int HeaderHeight = 0;
        int ValidGroups = 0;  ///< groups whose Top is up to date
        std::vector<int> Top; ///< content y of each group, plus the total height at the end
    };

    void EnsureLayout() const;
    void InvalidateLayout(int fromGroup = 0);
    int GroupHeight(int group) const;
    /// Screen position of the group shown at contentY, -1 when none.
    int PositionAtY(int contentY) const;
    int GroupAt(int position) const {
        return fOrder.Order.empty() ? position : fOrder.Order[static_cast<size_t>(position)];
    }
    int PositionOf(int group) const {
        return fOrder.Order.empty() ? group : fPositions[static_cast<size_t>(group)];
    }
    /// Brings the view order up to the groups of the model (recomputed after additions).
    void SyncOrder() const;
    void ApplyOrder(TGroupOrder order) const;
    /// The next position from position in direction step whose group is shown; -1 when none.
    int NextShown(int position, int step) const;
    QRect TileContentRect(int row) const;
    /// Rows of tiles intersecting a content rectangle, ascending.
    void TilesIn(const QRect& contentRect, std::vector<int>& rows) const;
    int RowAt(int group, int position) const;
    void UpdateVisibleThumbnails();
    QPoint Offset() const;
    void SetHoverRow(int row);
    QRect BandRect() const;

    TMatchesModel* fModel = nullptr;
    TMatchTileDelegate* fDelegate = nullptr;
    mutable TLayout fLayout;
    int fBulkDepth = 0;
    bool fRubberBand = false;
    QPoint fBandStart; ///< content coordinates of the press
    QPoint fBandEnd;   ///< viewport coordinates of the mouse
    int fHoverRow = -1;
    std::vector<int> fVisibleRows;
    QString fEmptyText;
    TGroupView fView;
    mutable TGroupOrder fOrder;          ///< empty while the view asks for nothing
    mutable std::vector<int> fPositions; ///< screen position of each group
    mutable bool fOrderStale = false;    ///< groups came since the order was made
};

} // namespace qvx

#pragma once
// The compare view: two pictures of one match group side by side, flipped, split by a slider
// or as their difference, zoomed and panned together, with the facts of each file and the
// count the compare stage made for the pair. Marks for deletion are the list's selection.

#include "compare/pairdifference.h"
#include "picture/cvtypes.h"
#include "results/comparefacts.h"

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QThreadPool>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QSpinBox;

namespace qvx {

class TListViewMatches;

enum class TCompareMode { SideBySide, Flip, Slider, Difference };

/// Draws the pair in one of the modes. Zoom and pan are one state for both pictures: the scale
/// is screen pixels per pixel of the left picture, and the right one is drawn over the same
/// area, so both always show the same part.
class TCompareCanvas : public QWidget {
    Q_OBJECT
public:
    explicit TCompareCanvas(QWidget* parent = nullptr);

    /// A side's picture at some resolution (a reduced decode first, the full one later);
    /// levels are the picture halved again and again, largest first. size is the picture's
    /// own size (what 1:1 refers to).
    void SetPicture(int side, std::vector<QImage> levels, QSize size);
    /// Why a side has no picture; shown in its pane.
    void SetError(int side, const QString& text);
    void SetCaption(int side, const QString& text);
    void SetMarked(int side, bool marked);
    /// Compare-size mask: opaque where a position differs.
    void SetMask(const QImage& mask);
    void SetFullDifference(const QImage& difference);
    void SetShowFullDifference(bool on);
    bool ShowsFullDifference() const { return fShowFullDifference; }
    void Clear();
    /// Whether the side has a picture to draw (reduced or full).
    bool HasPicture(int side) const { return !fSides[static_cast<size_t>(side)].Levels.empty(); }
    /// Width of the largest copy the side holds (the full picture once it has come).
    int PictureWidth(int side) const {
        const auto& levels = fSides[static_cast<size_t>(side)].Levels;
        return levels.empty() ? 0 : levels.front().width();
    }

    void SetMode(TCompareMode mode);
    TCompareMode Mode() const { return fMode; }
    /// Flip mode: which picture is on screen.
    void SetShowingSecond(bool second);
    bool ShowingSecond() const { return fShowingSecond; }
    void SetSplit(double split);
    double Split() const { return fSplit; }

    void Fit();
    void ActualSize();
    /// Zooms by factor keeping the picture point under at (widget coordinates) in place.
    void ZoomAt(double factor, QPointF at);
    void ZoomBy(double factor);
    void PanBy(QPointF delta);
    bool Fitted() const { return fFit; }
    double Scale() const;
    QPointF Center() const { return fCenter; }
    /// Where the side's picture is drawn now (widget coordinates); empty when it is not.
    QRectF PictureRect(int side) const;

signals:
    void ViewChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct TSide {
        std::vector<QImage> Levels;
        QSize Size;
        QString Error;
        QString Caption;
        bool Marked = false;
    };
    std::vector<QRect> Panes() const;
    QRect PaneAt(QPointF point) const;
    QRectF RectIn(const QRect& pane) const;
    double FitScale() const;
    void DrawSide(QPainter& painter, int side, const QRect& pane, const QRectF& rect) const;
    void DrawLabel(QPainter& painter, const QRect& pane, int side) const;
    double SplitX() const;

    std::array<TSide, 2> fSides;
    QImage fMask;
    QImage fFullDifference;
    bool fShowFullDifference = false;
    TCompareMode fMode = TCompareMode::SideBySide;
    bool fShowingSecond = false;
    double fSplit = 0.5;
    bool fFit = true;
    double fScale = 1.0;
    QPointF fCenter{0.5, 0.5};
    enum class TDrag { None, Pan, Split } fDrag = TDrag::None;
    QPointF fLast;
};

class TCompareView : public QDialog {
    Q_OBJECT
public:
    /// Pairs come from list's groups; parameters are those the search ran with.
    TCompareView(TListViewMatches* list, const TCompareParameters& parameters,
                 QWidget* parent = nullptr);
    ~TCompareView() override;

    /// Shows the pair of tiles at these rows (same group). False when they are not a pair.
    bool ShowPair(int leftRow, int rightRow);
    void SetParameters(const TCompareParameters& parameters) { fParameters = parameters; }

    /// Rows of the pair on screen, -1 when gone.
    int LeftRow() const;
    int RightRow() const;
    TCompareCanvas* Canvas() const { return fCanvas; }
    const TPairDifference& Difference() const { return fDifference; }
    bool DifferenceKnown() const { return fDifferenceKnown; }
    /// Every result of the pair on screen has come (pictures, difference, facts).
    bool Settled() const;
    QString DifferenceText() const;
    /// The facts as shown: caption, left, right, better side.
    const std::vector<TFactRow>& FactRows() const { return fFactRows; }
    QString HintText() const;

    void SetMode(TCompareMode mode);
    /// Marks one side for deletion (selects its tile, unselects the other's); -1 unmarks both.
    void MarkForDeletion(int side);
    void NextPair();
    void PreviousPair();
    void NextGroup();
    void SetGain(int gain);
    void SetShowFullDifference(bool on);
    /// Asks the window to keep the pair on screen, or its whole group, apart.
    void RequestNotDuplicate();
    void RequestNotDuplicates();
    bool FullDifferenceReady() const { return !fFullDifference.isNull(); }

signals:
    /// Delete was asked for and confirmed: the window trashes the list's selection.
    void DeleteMarkedRequested();
    /// The pair on screen is not a duplicate (X).
    void NotDuplicateRequested(int leftRow, int rightRow);
    /// No two pictures of the pair's group are duplicates (Shift+X).
    void NotDuplicatesRequested(int group);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct TLoad; // shared with the workers of one pair
    void StartLoads();
    void DropLoads();
    void PictureArrived(int side, bool full, std::shared_ptr<const TBitmap32> picture,
                        std::vector<QImage> levels, TCVDimensions original, QString error);
    void ShowSide(int side);
    void DifferenceArrived(TPairDifference difference, std::array<TCompareFacts, 2> facts,
                           std::array<QString, 2> errors);
    void RequestFullDifference();
    void UpdateTexts();
    void UpdateMarks();
    void ModelChanged();
    bool MoveTo(int group, int left, int right);
    int RowOf(uint64_t key) const;

    TListViewMatches* fList;
    TCompareParameters fParameters;
    uint64_t fKeys[2] = {0, 0};
    std::string fPaths[2];
    uint64_t fGeneration = 0;
    std::shared_ptr<TLoad> fLoad;
    QThreadPool fPool;

    // What has come for the pair on screen.
    std::array<std::shared_ptr<const TBitmap32>, 2> fReduced, fFull;
    std::array<std::vector<QImage>, 2> fReducedLevels, fFullLevels; ///< display copies, upright
    std::array<TCVDimensions, 2> fOriginal{};
    std::array<QString, 2> fErrors;
    std::array<bool, 2> fFullDone{false, false};
    bool fDifferenceKnown = false;
    TPairDifference fDifference;
    std::array<TCompareFacts, 2> fFacts;
    std::vector<TFactRow> fFactRows;
    QImage fFullDifference;
    int fGain = 4;
    uint64_t fDifferenceRequest = 0;

    TCompareCanvas* fCanvas;
    QButtonGroup* fModes;
    QPushButton* fHold;
    QCheckBox* fFullResolution;
    QSpinBox* fGainBox;
    QLabel* fDifferenceLabel;
    QLabel* fScoreLabel; ///< the count as a share of the positions allowed
    QLabel* fDetailLabel;
    QGridLayout* fFactsGrid;
    std::vector<std::array<QLabel*, 3>> fFactLabels;
    std::array<QLabel*, 2> fCompanionLabels{}; ///< each side's companion files
    QLabel* fHint;
};

} // namespace qvx

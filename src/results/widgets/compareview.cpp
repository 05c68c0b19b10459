/*
 * Shows two members of a match group from the list side by side, flipped, split by a slider or as
 * their difference, and lets them be marked, skipped or kept apart. TCompareCanvas holds the
 * display copies of both sides and one shared scale and centre, so every mode zooms and pans both
 * pictures together. TCompareView drives it: ShowPair resets the state, and StartLoads queues
 * decodes on the view's own pool. Their answers come back queued to the window's thread and are
 * applied only while fGeneration still matches. Marks are the list's selection, and rows are found
 * again by key, so the pair follows the list as it changes.
 */
#include "results/widgets/compareview.h"

#include "picture/decoders.h"
#include "picture/decoding/decoderpool.h"
#include "picture/loadthreads.h"
#include "results/filedata.h"
#include "results/widgets/listviewmatches.h"
#include "results/widgets/matchesmodel.h"
#include "results/widgets/pictureinfo.h"
#include "widgets/messagebox.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace qvx {

namespace {

constexpr int ReducedSide = 1600;      // the first picture shown: quick, and sharp at fit
constexpr int SmallestLevelSide = 512; // halvings stop here
// Zoom stays between 1/64 and 64 logical pixels per picture pixel.
constexpr double MinScale = 1.0 / 64, MaxScale = 64;
constexpr int PaneGap = 6;
constexpr double SplitGrip = 24; // how near the split a press takes it rather than panning

// Display copies: premultiplied is what QPainter draws fastest; each further level halves,
// so a zoomed-out 24-megapixel picture is drawn from a copy near the screen's size.
std::vector<QImage> LevelsOf(const TBitmap32& bitmap) {
    std::vector<QImage> levels;
    // An empty bitmap gives no levels, which the canvas draws as the loading or error text.
    if (bitmap.Empty())
        return levels;
    levels.push_back(
        ImageFromBitmap32(bitmap).convertToFormat(QImage::Format_ARGB32_Premultiplied));
    // Halving goes on while the longer side exceeds 1024: 6000x4000 gives 3000x2000, 1500x1000 and
    // 750x500, four copies with the largest first.
    while (std::max(levels.back().width(), levels.back().height()) > 2 * SmallestLevelSide)
        levels.push_back(levels.back().scaled(levels.back().size() / 2, Qt::IgnoreAspectRatio,
                                              Qt::SmoothTransformation));
    return levels;
}

QImage MaskImage(const TPairDifference& difference) {
    // A mask without a size gives a null image, which paintEvent does not draw.
    if (difference.MaskWidth <= 0 || difference.MaskHeight <= 0)
        return {};
    QImage mask(difference.MaskWidth, difference.MaskHeight, QImage::Format_ARGB32_Premultiplied);
    // One translucent red, premultiplied to match the image format; positions whose byte is zero
    // stay fully transparent.
    const QRgb on = qPremultiply(qRgba(255, 30, 30, 170));
    for (int y = 0; y < difference.MaskHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(mask.scanLine(y));
        // Mask is read row by row, MaskWidth bytes per row, with the index widened to size_t
        // before the multiply.
        for (int x = 0; x < difference.MaskWidth; ++x)
            line[x] = difference.Mask[static_cast<size_t>(y) * difference.MaskWidth + x] ? on : 0;
    }
    return mask;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Canvas

TCompareCanvas::TCompareCanvas(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CompareCanvas"));
    setMinimumSize(320, 200);
    setFocusPolicy(Qt::NoFocus);
    // paintEvent fills the whole rectangle first, so Qt need not clear the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Tracking lets mouseMoveEvent change the cursor over the split with no button held.
    setMouseTracking(true);
}

void TCompareCanvas::SetPicture(int side, std::vector<QImage> levels, QSize size) {
    fSides[static_cast<size_t>(side)].Levels = std::move(levels);
    fSides[static_cast<size_t>(side)].Size = size;
    // An error is cleared only when real levels arrive; empty levels leave the error text on
    // screen.
    if (!fSides[static_cast<size_t>(side)].Levels.empty())
        fSides[static_cast<size_t>(side)].Error.clear();
    update();
}

void TCompareCanvas::SetError(int side, const QString& text) {
    fSides[static_cast<size_t>(side)].Error = text;
    update();
}

void TCompareCanvas::SetCaption(int side, const QString& text) {
    fSides[static_cast<size_t>(side)].Caption = text;
    update();
}

void TCompareCanvas::SetMarked(int side, bool marked) {
    fSides[static_cast<size_t>(side)].Marked = marked;
    update();
}

void TCompareCanvas::SetMask(const QImage& mask) {
    fMask = mask;
    update();
}

void TCompareCanvas::SetFullDifference(const QImage& difference) {
    fFullDifference = difference;
    update();
}

void TCompareCanvas::SetShowFullDifference(bool on) {
    fShowFullDifference = on;
    update();
}

void TCompareCanvas::Clear() {
    for (TSide& side : fSides)
        side = TSide{};
    fMask = QImage();
    fFullDifference = QImage();
    // Clear returns to fit at the centre, so each new pair starts fitted.
    fFit = true;
    fCenter = {0.5, 0.5};
    update();
}

void TCompareCanvas::SetMode(TCompareMode mode) {
    fMode = mode;
    // A fitted scale depends on the pane, which is half as wide side by side, so the fit is redone
    // for the new mode.
    if (fFit)
        Fit();
    update();
    emit ViewChanged();
}

void TCompareCanvas::SetShowingSecond(bool second) {
    fShowingSecond = second;
    update();
}

void TCompareCanvas::SetSplit(double split) {
    fSplit = std::clamp(split, 0.0, 1.0);
    update();
}

std::vector<QRect> TCompareCanvas::Panes() const {
    const QRect all = rect();
    if (fMode != TCompareMode::SideBySide)
        return {all};
    // A canvas 1000 px wide gives half = (1000 - 6) / 2 = 497: one pane at x 0 to 496 and the
    // other at 503 to 999.
    const int half = (all.width() - PaneGap) / 2;
    return {QRect(0, 0, half, all.height()), QRect(all.width() - half, 0, half, all.height())};
}

QRect TCompareCanvas::PaneAt(QPointF point) const {
    for (const QRect& pane : Panes())
        if (pane.contains(point.toPoint()))
            return pane;
    // A point in the gap between the panes, or outside them, falls back to the first pane.
    return Panes().front();
}

double TCompareCanvas::FitScale() const {
    // Fit follows the left picture's size and uses the right one's only while the left's is
    // unknown. The same scale then serves both sides.
    const QSize size =
        fSides[0].Size.isValid() && !fSides[0].Size.isEmpty() ? fSides[0].Size : fSides[1].Size;
    // With no known size the scale is 1.
    if (size.isEmpty())
        return 1.0;
    // A 4 px margin: an 800x600 pane and a 4000x3000 picture give min(792/4000, 592/3000), about
    // 0.197.
    const QRect pane = Panes().front().adjusted(4, 4, -4, -4);
    return std::min(double(pane.width()) / size.width(), double(pane.height()) / size.height());
}

double TCompareCanvas::Scale() const {
    return fFit ? FitScale() : fScale;
}

QRectF TCompareCanvas::RectIn(const QRect& pane) const {
    const QSize size = fSides[0].Size.isEmpty() ? fSides[1].Size : fSides[0].Size;
    if (size.isEmpty())
        return {};
    const double s = Scale();
    const QSizeF shown(size.width() * s, size.height() * s);
    // fCenter is the picture point, as fractions of its width and height, that sits at the pane's
    // centre. With the pane centre at (400,300), a picture shown 790x592 and centre (0.5,0.5), the
    // top left lands at (5,4).
    const QPointF topLeft =
        QRectF(pane).center() - QPointF(fCenter.x() * shown.width(), fCenter.y() * shown.height());
    return {topLeft, shown};
}

QRectF TCompareCanvas::PictureRect(int side) const {
    const std::vector<QRect> panes = Panes();
    // Only side by side has two panes; the other modes draw both sides in the one pane.
    const QRect& pane = panes.size() == 2 ? panes[static_cast<size_t>(side)] : panes.front();
    return RectIn(pane);
}

void TCompareCanvas::Fit() {
    fFit = true;
    fCenter = {0.5, 0.5};
    update();
    emit ViewChanged();
}

void TCompareCanvas::ActualSize() {
    // 1/devicePixelRatio logical pixels per picture pixel make one device pixel each; at a ratio
    // of 2 the scale is 0.5.
    fScale = 1.0 / devicePixelRatioF();
    fFit = false;
    update();
    emit ViewChanged();
}

void TCompareCanvas::ZoomAt(double factor, QPointF at) {
    const QRect pane = PaneAt(at);
    const QRectF before = RectIn(pane);
    // With nothing loaded there is no size, so the zoom does nothing; this also keeps the
    // divisions below away from zero.
    if (before.isEmpty())
        return;
    const QPointF point((at.x() - before.left()) / before.width(),
                        (at.y() - before.top()) / before.height());
    // The scale is clamped, so a step past a bound zooms only up to it, and the point under the
    // cursor still stays put.
    fScale = std::clamp(Scale() * factor, MinScale, MaxScale);
    fFit = false;
    const QSize size = fSides[0].Size.isEmpty() ? fSides[1].Size : fSides[0].Size;
    const QSizeF shown(size.width() * fScale, size.height() * fScale);
    // The picture point under the cursor stays under it.
    const QPointF topLeft(at.x() - point.x() * shown.width(), at.y() - point.y() * shown.height());
    const QPointF centre = QRectF(pane).center();
    // Example: a picture 2000 px wide shown from x 100 at scale 0.5, with the cursor at x 350,
    // gives point 0.25. At scale 0.625 it is 1250 px wide with its left edge at 350 - 312.5 =
    // 37.5, so with the pane centre at 400 the new centre is (400 - 37.5) / 1250 = 0.29.
    fCenter = {(centre.x() - topLeft.x()) / shown.width(),
               (centre.y() - topLeft.y()) / shown.height()};
    update();
    emit ViewChanged();
}

void TCompareCanvas::ZoomBy(double factor) {
    // Buttons and keys zoom about the first pane's centre.
    ZoomAt(factor, QRectF(Panes().front()).center());
}

void TCompareCanvas::PanBy(QPointF delta) {
    const QRectF shown = RectIn(Panes().front());
    if (shown.isEmpty())
        return;
    // A fitted view is frozen at its current scale first, so the pan is not undone by fitting
    // again.
    if (fFit) {
        fScale = FitScale();
        fFit = false;
    }
    // Pixels become picture fractions: dragging 100 px right over a picture shown 1000 px wide
    // lowers the centre by 0.1, and the picture follows the mouse. The clamp keeps some picture
    // point at the pane centre.
    fCenter -= QPointF(delta.x() / shown.width(), delta.y() / shown.height());
    fCenter = {std::clamp(fCenter.x(), 0.0, 1.0), std::clamp(fCenter.y(), 0.0, 1.0)};
    update();
    emit ViewChanged();
}

double TCompareCanvas::SplitX() const {
    // The split is a canvas x; in slider mode the one pane starts at 0, so it is also a pane x.
    return rect().width() * fSplit;
}

void TCompareCanvas::DrawSide(QPainter& painter, int side, const QRect& pane,
                              const QRectF& target) const {
    const TSide& s = fSides[static_cast<size_t>(side)];
    // With nothing to draw yet, the side shows its error if one is set and the loading text
    // otherwise.
    if (s.Levels.empty() || target.isEmpty()) {
        painter.setPen(palette().color(QPalette::BrightText));
        const QString text = s.Error.isEmpty() ? QStringLiteral("Loading…") : s.Error;
        painter.drawText(pane.adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, text);
        return;
    }
    // The smallest copy still at least as large as the picture is drawn on screen.
    const double dpr = devicePixelRatioF();
    const double wanted = target.width() * dpr;
    // Levels run largest first, so the loop ends on the smallest level at least wanted pixels
    // wide; when none is that wide, the largest stays. A target 500 px wide at ratio 2 wants 1000
    // and, from 6000, 3000, 1500 and 750, takes 1500.
    const QImage* level = &s.Levels.front();
    for (const QImage& candidate : s.Levels)
        if (candidate.width() >= wanted)
            level = &candidate;
    // Enlarged: pixels stay square, so single pixels can be compared.
    const bool enlarged = wanted > level->width();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !enlarged);
    // Only the visible part is scaled.
    const QRectF visible = target.intersected(QRectF(pane));
    // A picture panned wholly out of its pane draws nothing.
    if (visible.isEmpty())
        return;
    // The ratios from target to level pixels turn the visible part into the matching source
    // rectangle, so only that part is scaled.
    const double kx = level->width() / target.width(), ky = level->height() / target.height();
    const QRectF source((visible.left() - target.left()) * kx, (visible.top() - target.top()) * ky,
                        visible.width() * kx, visible.height() * ky);
    painter.drawImage(visible, *level, source);
}

void TCompareCanvas::DrawLabel(QPainter& painter, const QRect& pane, int side) const {
    const TSide& s = fSides[static_cast<size_t>(side)];
    QString text = (side == 0 ? QStringLiteral("Left: ") : QStringLiteral("Right: ")) + s.Caption;
    if (s.Marked)
        text += QStringLiteral(" \u2014 marked for deletion");
    const QFontMetrics metrics(font());
    // Elided in the middle, so both the side prefix and the end of the name stay visible; 24 px
    // leaves room for the box's padding and margin.
    text = metrics.elidedText(text, Qt::ElideMiddle, pane.width() - 24);
    const QRect box(pane.left() + 6, pane.top() + 6, metrics.horizontalAdvance(text) + 12,
                    metrics.height() + 6);
    painter.setPen(Qt::NoPen);
    painter.setBrush(s.Marked ? QColor(170, 30, 30, 215) : QColor(0, 0, 0, 150));
    painter.drawRoundedRect(box, 4, 4);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, text);
}

void TCompareCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The whole canvas is painted first, as WA_OpaquePaintEvent requires.
    painter.fillRect(rect(), QColor(40, 40, 40));
    const std::vector<QRect> panes = Panes();
    switch (fMode) {
    case TCompareMode::SideBySide:
        for (int side = 0; side < 2; ++side) {
            const QRect& pane = panes[static_cast<size_t>(side)];
            painter.save();
            // Each pane is clipped, so a zoomed picture does not spill into the other pane.
            painter.setClipRect(pane);
            DrawSide(painter, side, pane, RectIn(pane));
            DrawLabel(painter, pane, side);
            painter.restore();
        }
        break;
    case TCompareMode::Flip: {
        // fShowingSecond is read only in this mode.
        const int side = fShowingSecond ? 1 : 0;
        DrawSide(painter, side, panes.front(), RectIn(panes.front()));
        DrawLabel(painter, panes.front(), side);
        break;
    }
    case TCompareMode::Slider: {
        const QRect& pane = panes.front();
        // Both halves use the same target rectangle, so the two pictures line up across the split
        // and only the clip decides which one shows.
        const QRectF target = RectIn(pane);
        const int split = static_cast<int>(SplitX());
        const QRect left(pane.left(), pane.top(), split - pane.left(), pane.height());
        const QRect right(split, pane.top(), pane.right() - split + 1, pane.height());
        painter.save();
        painter.setClipRect(left);
        DrawSide(painter, 0, left, target);
        painter.restore();
        painter.save();
        painter.setClipRect(right);
        DrawSide(painter, 1, right, target);
        painter.restore();
        painter.fillRect(QRect(split - 1, pane.top(), 2, pane.height()), Qt::white);
        const QRect grip(split - 6, pane.center().y() - 18, 12, 36);
        painter.setPen(QColor(0, 0, 0, 160));
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(grip, 4, 4);
        // The left label falls back to the whole pane when the split is at the left edge; the
        // right label is drawn only when more than 60 px are left for it.
        DrawLabel(painter, left.isEmpty() ? pane : left, 0);
        if (right.width() > 60)
            DrawLabel(painter, right, 1);
        break;
    }
    case TCompareMode::Difference: {
        const QRect& pane = panes.front();
        const QRectF target = RectIn(pane);
        // The full difference needs both whole pictures. Until it arrives, or while it is off, the
        // mask view is drawn.
        if (fShowFullDifference && !fFullDifference.isNull()) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.drawImage(target, fFullDifference);
        } else {
            // The left picture is dimmed to 55 % so the red mask stands out over it.
            painter.setOpacity(0.55);
            DrawSide(painter, 0, pane, target);
            painter.setOpacity(1.0);
            if (!fMask.isNull() && !target.isEmpty()) {
                // One block per compare position, as the compare stage saw them.
                painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
                painter.drawImage(target, fMask);
            }
        }
        DrawLabel(painter, pane, 0);
        break;
    }
    }
}

void TCompareCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Fit and pan both depend on the canvas size, so listeners hear of each resize.
    emit ViewChanged();
}

void TCompareCanvas::wheelEvent(QWheelEvent* event) {
    // 120 units make one wheel notch, so a notch zooms by 1.25 and a trackpad's smaller deltas by
    // a fraction of it; horizontal deltas are ignored.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps != 0)
        ZoomAt(std::pow(1.25, steps), event->position());
    event->accept();
}

void TCompareCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    fLast = event->position();
    // In slider mode a press within 24 px of the split drags the split; anywhere else it pans.
    fDrag = fMode == TCompareMode::Slider && std::abs(event->position().x() - SplitX()) <= SplitGrip
                ? TDrag::Split
                : TDrag::Pan;
    setCursor(fDrag == TDrag::Split ? Qt::SplitHCursor : Qt::ClosedHandCursor);
    event->accept();
}

void TCompareCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (fDrag == TDrag::Split) {
        // The split becomes a share of the width; max(1, …) guards a zero-width canvas, and
        // SetSplit clamps it to 0..1.
        SetSplit(event->position().x() / std::max(1, width()));
    } else if (fDrag == TDrag::Pan) {
        // Pans by the move since the last event, then remembers this position.
        PanBy(event->position() - fLast);
        fLast = event->position();
    } else {
        const bool onSplit = fMode == TCompareMode::Slider &&
                             std::abs(event->position().x() - SplitX()) <= SplitGrip;
        // With no button held, only the cursor shows what a press would do.
        setCursor(onSplit ? Qt::SplitHCursor : Qt::OpenHandCursor);
    }
    event->accept();
}

void TCompareCanvas::mouseReleaseEvent(QMouseEvent* event) {
    fDrag = TDrag::None;
    setCursor(Qt::OpenHandCursor);
    event->accept();
}

// ---------------------------------------------------------------------------------------------
// View

// What the workers of one pair share with the view: their stop, and nothing they could outlive.
struct TCompareView::TLoad {
    // Workers hold this by shared_ptr, so the flag stays valid after the view drops its own
    // pointer.
    std::atomic<bool> Stop{false};
};

TCompareView::TCompareView(TListViewMatches* list, const TCompareParameters& parameters,
                           QWidget* parent)
    : QDialog(parent), fList(list), fParameters(parameters) {
    setObjectName(QStringLiteral("CompareView"));
    setWindowTitle(QStringLiteral("Compare pictures"));
    setSizeGripEnabled(true);
    resize(1000, 700);
    // With three threads, the two reduced decodes and the compare load start at once, and the
    // whole decodes wait for a free thread.
    fPool.setMaxThreadCount(3);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);

    auto* bar = new QHBoxLayout;
    fModes = new QButtonGroup(this);
    const struct {
        const char* text;
        const char* tip;
        TCompareMode mode;
    } modes[] = {
        {"Side by side", "Both pictures, zoomed and panned together (S)", TCompareMode::SideBySide},
        {"Flip", "One picture at a time; Space swaps them (F)", TCompareMode::Flip},
        {"Slider", "Left part from one picture, right part from the other (L)",
         TCompareMode::Slider},
        {"Difference", "Where the compare stage found the pictures different (D)",
         TCompareMode::Difference},
    };
    for (const auto& m : modes) {
        auto* button = new QPushButton(QString::fromUtf8(m.text));
        button->setAutoDefault(false);
        button->setCheckable(true);
        button->setToolTip(QString::fromUtf8(m.tip));
        // Buttons take no focus, so letter keys keep reaching keyPressEvent.
        button->setFocusPolicy(Qt::NoFocus);
        // The id is the mode's value, so idClicked maps straight back to a TCompareMode, and
        // SetMode can find the button to check.
        fModes->addButton(button, static_cast<int>(m.mode));
        bar->addWidget(button);
    }
    fModes->button(0)->setChecked(true);
    connect(fModes, &QButtonGroup::idClicked, this,
            [this](int id) { SetMode(static_cast<TCompareMode>(id)); });
    bar->addSpacing(12);
    const auto tool = [&](const char* text, const char* tip, auto slot) {
        auto* button = new QPushButton(QString::fromUtf8(text));
        button->setAutoDefault(false);
        button->setToolTip(QString::fromUtf8(tip));
        button->setFocusPolicy(Qt::NoFocus);
        button->setMaximumWidth(button->fontMetrics().horizontalAdvance(button->text()) + 24);
        connect(button, &QPushButton::clicked, this, slot);
        bar->addWidget(button);
        return button;
    };
    tool("Fit", "Fit the pictures (0)", [this] { fCanvas->Fit(); });
    tool("1:1", "One picture pixel per screen pixel (1)", [this] { fCanvas->ActualSize(); });
    tool("\u2212", "Zoom out (\u2212)", [this] { fCanvas->ZoomBy(1 / 1.25); });
    tool("+", "Zoom in (+)", [this] { fCanvas->ZoomBy(1.25); });
    bar->addSpacing(12);
    fHold = new QPushButton(QStringLiteral("Hold for the other"));
    fHold->setToolTip(QStringLiteral("Shows the other picture while held"));
    fHold->setFocusPolicy(Qt::NoFocus);
    fHold->setAutoDefault(false);
    // Pressed and released each toggle the side, so the other picture shows only while the button
    // is held; the canvas reads this in flip mode only.
    connect(fHold, &QPushButton::pressed, this,
            [this] { fCanvas->SetShowingSecond(!fCanvas->ShowingSecond()); });
    connect(fHold, &QPushButton::released, this,
            [this] { fCanvas->SetShowingSecond(!fCanvas->ShowingSecond()); });
    bar->addWidget(fHold);
    fFullResolution = new QCheckBox(QStringLiteral("Full resolution"));
    fFullResolution->setToolTip(
        QStringLiteral("Per-pixel difference of the whole pictures instead of the compare mask"));
    fFullResolution->setFocusPolicy(Qt::NoFocus);
    connect(fFullResolution, &QCheckBox::toggled, this, &TCompareView::SetShowFullDifference);
    bar->addWidget(fFullResolution);
    auto* gainLabel = new QLabel(QStringLiteral("Gain:"));
    bar->addWidget(gainLabel);
    fGainBox = new QSpinBox;
    fGainBox->setRange(1, 64);
    fGainBox->setValue(fGain);
    fGainBox->setToolTip(QStringLiteral("How much the full-resolution difference is brightened"));
    // Click focus only: while the box has it, keyPressEvent passes every key but Escape to the
    // box.
    fGainBox->setFocusPolicy(Qt::ClickFocus);
    connect(fGainBox, &QSpinBox::valueChanged, this, &TCompareView::SetGain);
    bar->addWidget(fGainBox);
    bar->addStretch(1);
    layout->addLayout(bar);

    fCanvas = new TCompareCanvas;
    layout->addWidget(fCanvas, 1);

    fDifferenceLabel = new QLabel;
    fDifferenceLabel->setObjectName(QStringLiteral("CompareDifference"));
    QFont bold = fDifferenceLabel->font();
    bold.setBold(true);
    fDifferenceLabel->setFont(bold);
    fScoreLabel = new QLabel;
    fScoreLabel->setObjectName(QStringLiteral("CompareScore"));
    fScoreLabel->setToolTip(QStringLiteral("The count as a share of the positions allowed: "
                                           "0 % = none differs, 100 % = just within the rule"));
    fDetailLabel = new QLabel;
    fDetailLabel->setObjectName(QStringLiteral("CompareDetail"));
    auto* line = new QHBoxLayout;
    line->addWidget(fDifferenceLabel);
    line->addSpacing(8);
    line->addWidget(fScoreLabel);
    line->addSpacing(16);
    line->addWidget(fDetailLabel, 1);
    // The decision for what is on screen: this pair, or the whole group.
    for (const auto& [text, tip, group] :
         {std::tuple{"Not a duplicate", "Keep these two apart in this and every later search (X)",
                     false},
          std::tuple{"Not duplicates",
                     "Keep every two pictures of this group apart in this and every later "
                     "search (Shift+X)",
                     true}}) {
        auto* button = new QPushButton(QString::fromUtf8(text));
        button->setObjectName(group ? QStringLiteral("CompareNotDuplicates")
                                    : QStringLiteral("CompareNotDuplicate"));
        button->setAutoDefault(false);
        button->setFocusPolicy(Qt::NoFocus);
        button->setToolTip(QString::fromUtf8(tip));
        // The init-capture copies group into the lambda, which outlives the loop's binding.
        connect(button, &QPushButton::clicked, this, [this, group = group] {
            if (group)
                RequestNotDuplicates();
            else
                RequestNotDuplicate();
        });
        line->addWidget(button);
    }
    layout->addLayout(line);

    fFactsGrid = new QGridLayout;
    fFactsGrid->setHorizontalSpacing(12);
    fFactsGrid->setVerticalSpacing(1);
    fFactsGrid->setColumnStretch(1, 1);
    fFactsGrid->setColumnStretch(2, 1);
    // The facts of two empty files give the row captions and the row count. UpdateTexts later
    // fills the rows by the same index, so it relies on CompareFactRows keeping one order.
    const std::vector<TFactRow> empty = CompareFactRows({}, {});
    for (size_t r = 0; r < empty.size(); ++r) {
        std::array<QLabel*, 3> labels{new QLabel(empty[r].Caption), new QLabel, new QLabel};
        for (int c = 0; c < 3; ++c) {
            labels[static_cast<size_t>(c)]->setTextFormat(Qt::PlainText);
            if (c > 0) {
                // An ignored width lets long values shrink with the window instead of widening it.
                labels[static_cast<size_t>(c)]->setSizePolicy(QSizePolicy::Ignored,
                                                              QSizePolicy::Preferred);
                labels[static_cast<size_t>(c)]->setTextInteractionFlags(Qt::TextSelectableByMouse);
            }
            fFactsGrid->addWidget(labels[static_cast<size_t>(c)], static_cast<int>(r), c);
        }
        fFactLabels.push_back(labels);
    }
    // The files that would go with each picture.
    const int companionsRow = static_cast<int>(empty.size());
    fFactsGrid->addWidget(new QLabel(QStringLiteral("Companions")), companionsRow, 0);
    for (int side = 0; side < 2; ++side) {
        QLabel* label = new QLabel;
        label->setObjectName(side == 0 ? QStringLiteral("CompanionsLeft")
                                       : QStringLiteral("CompanionsRight"));
        label->setTextFormat(Qt::PlainText);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        fFactsGrid->addWidget(label, companionsRow, side + 1);
        fCompanionLabels[static_cast<size_t>(side)] = label;
    }
    layout->addLayout(fFactsGrid);

    fHint = new QLabel(HintText());
    fHint->setObjectName(QStringLiteral("CompareHint"));
    fHint->setWordWrap(true);
    QPalette quiet = fHint->palette();
    quiet.setColor(QPalette::WindowText, quiet.color(QPalette::Disabled, QPalette::WindowText));
    fHint->setPalette(quiet);
    layout->addWidget(fHint);

    TMatchesModel* model = fList->MatchesModel();
    // A removal or reset may take away a picture of the pair, and ModelChanged decides what to
    // show next. Data changes only refresh the texts, and selection changes refresh the marks.
    connect(model, &QAbstractItemModel::rowsRemoved, this, &TCompareView::ModelChanged);
    connect(model, &QAbstractItemModel::modelReset, this, &TCompareView::ModelChanged);
    connect(model, &QAbstractItemModel::dataChanged, this, [this] { UpdateTexts(); });
    connect(fList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TCompareView::UpdateMarks);
}

TCompareView::~TCompareView() {
    // Drops the queued work and stops running decodes, then waits for those still running before
    // the pool member is destroyed.
    DropLoads();
    fPool.waitForDone();
}

QString TCompareView::HintText() const {
    return QStringLiteral(
        "S side by side \u00b7 F flip \u00b7 L slider \u00b7 D difference \u00b7 Space swap "
        "\u00b7 + \u2212 zoom \u00b7 0 fit \u00b7 1 actual size \u00b7 Q / W mark left / right "
        "for deletion \u00b7 U unmark \u00b7 N / P next / previous pair \u00b7 G next group "
        "\u00b7 X not a duplicate \u00b7 Shift+X not duplicates (group) \u00b7 Delete delete "
        "marked \u00b7 Esc close");
}

QString TCompareView::DifferenceText() const {
    return fDifferenceLabel->text();
}

int TCompareView::RowOf(uint64_t key) const {
    // Key 0 stands for no picture. Other keys are looked up on each call, so rows stay right after
    // the list removes or moves rows.
    return key == 0 ? -1 : fList->MatchesModel()->RowOfKey(key);
}

int TCompareView::LeftRow() const {
    return RowOf(fKeys[0]);
}

int TCompareView::RightRow() const {
    return RowOf(fKeys[1]);
}

// Settled means both whole decodes have answered, whether they succeeded or failed, and the
// compare result is in.
bool TCompareView::Settled() const {
    for (int side = 0; side < 2; ++side)
        if (!fFullDone[static_cast<size_t>(side)])
            return false;
    return fDifferenceKnown;
}

bool TCompareView::ShowPair(int leftRow, int rightRow) {
    const TMatchesModel* model = fList->MatchesModel();
    // Both rows must be in range, distinct and in the same group; otherwise nothing changes and
    // false is returned.
    if (leftRow < 0 || rightRow < 0 || leftRow >= model->ItemCount() ||
        rightRow >= model->ItemCount() || leftRow == rightRow ||
        model->GroupOfRow(leftRow) != model->GroupOfRow(rightRow))
        return false;
    // The previous pair's loads are dropped before any state is reset, so none of their late
    // results land on the new pair.
    DropLoads();
    fKeys[0] = model->Key(leftRow);
    fKeys[1] = model->Key(rightRow);
    fPaths[0] = model->FileData(leftRow).FileName;
    fPaths[1] = model->FileData(rightRow).FileName;
    fReduced = {};
    fFull = {};
    fReducedLevels = {};
    fFullLevels = {};
    fOriginal = {};
    fErrors = {};
    fFullDone = {false, false};
    fDifferenceKnown = false;
    fDifference = TPairDifference{};
    fFacts = {};
    fFullDifference = QImage();
    fCanvas->Clear();
    for (int side = 0; side < 2; ++side)
        fCanvas->SetCaption(side, model->FileData(side == 0 ? leftRow : rightRow).DisplayName());
    setWindowTitle(QStringLiteral("Compare pictures \u2014 %1 (pair in %2)")
                       .arg(model->FileData(leftRow).DisplayName())
                       .arg(TMatchesModel::GroupHeader(model->GroupOfRow(leftRow))));
    UpdateTexts();
    UpdateMarks();
    // Captions, marks and "Comparing…" are already on screen before any decode starts.
    StartLoads();
    return true;
}

void TCompareView::DropLoads() {
    // Late results carry an older generation and are dropped; the stop ends their decodes.
    ++fGeneration;
    if (fLoad)
        fLoad->Stop.store(true);
    fLoad.reset();
    // clear removes the tasks not yet started; running ones see Stop.
    fPool.clear();
}

void TCompareView::StartLoads() {
    // Each pair gets a fresh TLoad, so stopping the old one cannot stop the new loads.
    fLoad = std::make_shared<TLoad>();
    const std::shared_ptr<TLoad> load = fLoad;
    const uint64_t generation = fGeneration;
    const QPointer<TCompareView> self(this);
    const TCompareParameters parameters = fParameters;
    // Paths and parameters are copied, so the workers read nothing from the view.
    const std::array<std::string, 2> paths{fPaths[0], fPaths[1]};
    // Hands apply to the window's thread through a queued call. It runs only if the view still
    // exists and no newer pair or drop has raised fGeneration.
    const auto post = [self, generation](auto&& apply) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, apply = std::forward<decltype(apply)>(apply)]() mutable {
                if (self && self->fGeneration == generation)
                    apply(*self);
            },
            Qt::QueuedConnection);
    };
    // First what is quick: a reduced picture of each side.
    for (int side = 0; side < 2; ++side) {
        fPool.start([=] {
            // Each worker checks Stop before and after its decode and passes it into the decode,
            // so a dropped pair costs at most the work already in flight.
            if (load->Stop.load())
                return;
            auto picture = std::make_shared<TBitmap32>();
            TCVDimensions original{};
            QString reason;
            // original is what ShowSide lays the reduced picture out at, when that size is
            // positive.
            const bool ok = DecodeReduced(DisplayDecoders(), paths[static_cast<size_t>(side)],
                                          ReducedSide, *picture, original, &reason,
                                          parameters.Match.ExifOrientation, &load->Stop);
            if (load->Stop.load())
                return;
            std::vector<QImage> levels = ok ? LevelsOf(*picture) : std::vector<QImage>();
            post([=](TCompareView& view) {
                // A failure posts a null picture together with its reason.
                view.PictureArrived(side, false, ok ? picture : nullptr, levels, original,
                                    ok ? QString() : reason);
            });
        });
    }
    // The pair as the compare stage saw it, and the facts of both files.
    fPool.start([=] {
        std::array<TCompareBitmapLoad, 2> bitmaps;
        std::array<TCompareFacts, 2> facts;
        std::array<QString, 2> errors;
        // Per side: the compare load, EXIF and facts. A failed load keeps its reason and the loop
        // goes on to the other side.
        for (size_t side = 0; side < 2; ++side) {
            if (load->Stop.load())
                return;
            bitmaps[side] =
                LoadCompareBitmap(paths[side], parameters, DisplayDecoders(), &load->Stop);
            if (!bitmaps[side].Loaded())
                errors[side] = bitmaps[side].Reason;
            const TExifAnswer exif = ReadExifInHelper(paths[side], DisplayDecoders(), &load->Stop);
            facts[side] = CompareFactsOf(paths[side], exif, bitmaps[side].Original);
        }
        if (load->Stop.load())
            return;
        TPairDifference difference = ComparePair(bitmaps[0].Bitmap, bitmaps[1].Bitmap, parameters);
        post([=](TCompareView& view) { view.DifferenceArrived(difference, facts, errors); });
    });
    // Then each picture whole, in display copies made here rather than on the window's thread.
    for (int side = 0; side < 2; ++side) {
        fPool.start([=] {
            if (load->Stop.load())
                return;
            TDecodeJob job;
            job.Kind = TDecodeKind::Display;
            job.Load.ExifUpright = parameters.Match.ExifOrientation;
            TDecodeReply reply =
                DisplayDecoders().Decode(paths[static_cast<size_t>(side)], job, &load->Stop);
            if (load->Stop.load())
                return;
            const bool ok = reply.Outcome == TDecodeOutcome::Decoded;
            auto picture =
                ok ? std::make_shared<const TBitmap32>(std::move(reply.Result.Bitmap)) : nullptr;
            const QString reason = ok ? QString() : DecodeOutcomeReason(reply.Outcome);
            // The display copies of 24 megapixels take a while: made here, not on the window's
            // thread.
            std::vector<QImage> levels = ok ? LevelsOf(*picture) : std::vector<QImage>();
            post([=](TCompareView& view) {
                view.PictureArrived(side, true, picture, levels, {}, reason);
            });
        });
    }
}

void TCompareView::PictureArrived(int side, bool full, std::shared_ptr<const TBitmap32> picture,
                                  std::vector<QImage> levels, TCVDimensions original,
                                  QString error) {
    const auto s = static_cast<size_t>(side);
    if (full) {
        // A whole decode counts as done even when it failed, which is what Settled checks.
        fFullDone[s] = true;
        if (picture) {
            fFull[s] = std::move(picture);
            fFullLevels[s] = std::move(levels);
        } else if (!fReduced[s]) {
            fErrors[s] = error;
        }
    } else {
        if (picture) {
            fReduced[s] = std::move(picture);
            fReducedLevels[s] = std::move(levels);
            fOriginal[s] = original;
        } else if (fErrors[s].isEmpty()) {
            fErrors[s] = error;
        }
    }
    ShowSide(side);
    // Each arrival may complete the two whole pictures a full difference needs.
    RequestFullDifference();
}

void TCompareView::ShowSide(int side) {
    const auto s = static_cast<size_t>(side);
    const std::shared_ptr<const TBitmap32>& best = fFull[s] ? fFull[s] : fReduced[s];
    if (!best) {
        // With no picture yet, the side shows its error if there is one; otherwise the canvas
        // keeps its loading text.
        if (!fErrors[s].isEmpty())
            fCanvas->SetError(side, fErrors[s]);
        return;
    }
    // The right picture is turned back the way it matched, as soon as that way is known.
    const TOrientation turn =
        side == 1 && fDifferenceKnown ? fDifference.SecondToFirst : TOrientation::Identity;
    QSize size;
    // The layout size is the whole picture's own, else the original's, else the reduced copy's. A
    // reduced picture is thus drawn at the size the whole one will take, and the view does not
    // jump when it is replaced.
    if (fFull[s]) {
        size = QSize(fFull[s]->Width(), fFull[s]->Height());
    } else if (fOriginal[s].Width > 0 && fOriginal[s].Height > 0) {
        size = QSize(fOriginal[s].Width, fOriginal[s].Height);
    } else {
        size = QSize(best->Width(), best->Height());
    }
    // Quarter turns and the two transposes swap width and height: 4000x3000 turned by 90° lays out
    // as 3000x4000.
    const bool swapsSides = turn == TOrientation::Rotate90 || turn == TOrientation::Rotate270 ||
                            turn == TOrientation::Transpose || turn == TOrientation::AntiTranspose;
    if (swapsSides)
        size.transpose();
    if (turn == TOrientation::Identity) {
        // Unturned, the levels the loading worker made are used as they are.
        fCanvas->SetPicture(side, fFull[s] ? fFullLevels[s] : fReducedLevels[s], size);
        return;
    }
    if (!fFull[s]) {
        // A reduced picture is small: turned here at once.
        fCanvas->SetPicture(side, LevelsOf(AlignedForDisplay(*best, turn)), size);
        return;
    }
    // A whole picture is turned by a worker; the reduced one stays until then.
    if (fReduced[s])
        fCanvas->SetPicture(side, LevelsOf(AlignedForDisplay(*fReduced[s], turn)), size);
    const std::shared_ptr<const TBitmap32> whole = fFull[s];
    const uint64_t generation = fGeneration;
    const QPointer<TCompareView> self(this);
    // The worker's turned levels are applied only while the generation is unchanged.
    fPool.start([=] {
        std::vector<QImage> levels = LevelsOf(AlignedForDisplay(*whole, turn));
        QMetaObject::invokeMethod(
            self.data(),
            [=]() {
                if (self && self->fGeneration == generation)
                    self->fCanvas->SetPicture(side, levels, size);
            },
            Qt::QueuedConnection);
    });
}

void TCompareView::DifferenceArrived(TPairDifference difference, std::array<TCompareFacts, 2> facts,
                                     std::array<QString, 2> errors) {
    fDifference = std::move(difference);
    fDifferenceKnown = true;
    fFacts = std::move(facts);
    for (size_t s = 0; s < 2; ++s)
        if (!errors[s].isEmpty() && !fReduced[s] && !fFull[s]) {
            fErrors[s] = errors[s];
            fCanvas->SetError(static_cast<int>(s), errors[s]);
        }
    fCanvas->SetMask(MaskImage(fDifference));
    // The right side is shown again so it takes the turn now known.
    if (fDifference.SecondToFirst != TOrientation::Identity)
        ShowSide(1);
    UpdateTexts();
    RequestFullDifference();
}

void TCompareView::RequestFullDifference() {
    // Needs difference mode with full resolution on, the compare result for the turn, and both
    // whole pictures. Each later arrival or setting change calls this again.
    if (fCanvas->Mode() != TCompareMode::Difference || !fCanvas->ShowsFullDifference() ||
        !fDifferenceKnown || !fFull[0] || !fFull[1])
        return;
    // Each request takes a new number, and only the latest one's image is applied, so a slower
    // result for an older gain cannot replace a newer one.
    const uint64_t request = ++fDifferenceRequest;
    const uint64_t generation = fGeneration;
    const std::shared_ptr<const TBitmap32> first = fFull[0], second = fFull[1];
    const TOrientation turn = fDifference.SecondToFirst;
    const int gain = fGain;
    const std::shared_ptr<TLoad> load = fLoad;
    const QPointer<TCompareView> self(this);
    fPool.start([=] {
        // After DropLoads fLoad is null, and a dropped pair's Stop is set; either way nothing is
        // computed.
        if (!load || load->Stop.load())
            return;
        const TBitmap32 aligned =
            turn == TOrientation::Identity ? TBitmap32() : AlignedForDisplay(*second, turn);
        const TBitmap32 difference = FullResolutionDifference(
            *first, turn == TOrientation::Identity ? *second : aligned, gain, &load->Stop);
        QImage image = difference.Empty() ? QImage() : ImageFromBitmap32(difference);
        QMetaObject::invokeMethod(
            self.data(),
            [=]() {
                // A newer gain or pair wins over this one.
                if (!self || self->fGeneration != generation || self->fDifferenceRequest != request)
                    return;
                self->fFullDifference = image;
                self->fCanvas->SetFullDifference(image);
            },
            Qt::QueuedConnection);
    });
}

void TCompareView::UpdateTexts() {
    if (!fDifferenceKnown) {
        fDifferenceLabel->setText(QStringLiteral("Comparing\u2026"));
        fScoreLabel->clear();
        fDetailLabel->clear();
    } else {
        fDifferenceLabel->setText(DifferenceSentence(fDifference));
        fScoreLabel->setText(
            fDifference.Comparable
                ? QStringLiteral("(score %1)")
                      .arg(TMatchesModel::ScoreText(
                          static_cast<int32_t>(std::min<int64_t>(fDifference.Differing, INT32_MAX)),
                          fDifference.Allowed, false))
                : QString());
        QStringList details;
        if (fDifference.Comparable) {
            details.append(fDifference.Match ? QStringLiteral("They match")
                                             : QStringLiteral("They do not match"));
            if (const QString way = WaySentence(fDifference); !way.isEmpty())
                details.append(QStringLiteral("as ") + way);
            if (const QString channels = ChannelsSentence(fDifference); !channels.isEmpty())
                details.append(QStringLiteral("broken: ") + channels);
        }
        fDetailLabel->setText(details.join(QStringLiteral(" \u00b7 ")));
    }
    // The names and folders are known before the facts: the list gives them.
    std::array<TCompareFacts, 2> facts = fFacts;
    for (size_t s = 0; s < 2; ++s) {
        // Until the facts arrive, the name and folder come from the path.
        if (facts[s].Name.isEmpty() && !fPaths[s].empty()) {
            facts[s].Name = FileNamePart(fPaths[s]);
            facts[s].Folder = FolderPart(fPaths[s]);
        }
        // The size of the picture as decoded for the screen, when the compare load is not in.
        if (facts[s].Width == 0 && fFull[s]) {
            // The width comes from the whole decode when the compare facts have none.
            facts[s].Width = fFull[s]->Width();
            facts[s].Height = fFull[s]->Height();
        }
    }
    fFactRows = CompareFactRows(facts[0], facts[1]);
    {
        const TMatchesModel* model = fList->MatchesModel();
        // The finder's predicate answers whether a path is one of the list's files.
        TCompanionFinder finder(
            [model](const std::string& path) { return model->FileListedIndex(path) >= 0; });
        for (size_t side = 0; side < 2; ++side) {
            QString tooltip;
            fCompanionLabels[side]->setText(
                fPaths[side].empty() ? QString()
                                     : CompanionsLine(finder.CompanionsOf(fPaths[side]), &tooltip));
            fCompanionLabels[side]->setToolTip(tooltip);
        }
    }
    // Rows beyond the labels made in the constructor are not shown.
    for (size_t r = 0; r < fFactRows.size() && r < fFactLabels.size(); ++r) {
        const TFactRow& row = fFactRows[r];
        for (int side = 0; side < 2; ++side) {
            QLabel* label = fFactLabels[r][static_cast<size_t>(side + 1)];
            // The better side is bold and green with a check mark. The other side gets the
            // window's text colour back, because the labels are reused from pair to pair.
            const bool better =
                row.Better == (side == 0 ? TBetterSide::First : TBetterSide::Second);
            const QString& value = side == 0 ? row.First : row.Second;
            label->setText(better ? value + QStringLiteral("  \u2714") : value);
            label->setToolTip(value);
            QFont font = label->font();
            font.setBold(better);
            label->setFont(font);
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText,
                             better ? QColor(20, 120, 40)
                                    : this->palette().color(QPalette::WindowText));
            label->setPalette(palette);
        }
    }
}

void TCompareView::UpdateMarks() {
    const TMatchesModel* model = fList->MatchesModel();
    const QItemSelectionModel* selection = fList->selectionModel();
    for (int side = 0; side < 2; ++side) {
        // A member no longer in the list shows as unmarked.
        const int row = RowOf(fKeys[side]);
        fCanvas->SetMarked(side, row >= 0 && selection->isSelected(model->index(row)));
    }
}

void TCompareView::MarkForDeletion(int side) {
    TMatchesModel* model = fList->MatchesModel();
    QItemSelectionModel* selection = fList->selectionModel();
    // Side 0 or 1 marks that picture and unmarks the other one; any other value (U passes -1)
    // unmarks both. Members gone from the list are skipped.
    for (int s = 0; s < 2; ++s) {
        const int row = RowOf(fKeys[s]);
        if (row < 0)
            continue;
        selection->select(model->index(row),
                          s == side ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
    }
    UpdateMarks();
}

void TCompareView::SetMode(TCompareMode mode) {
    fCanvas->SetMode(mode);
    // Keys change the mode too, so the matching button is checked here.
    if (QAbstractButton* button = fModes->button(static_cast<int>(mode)))
        button->setChecked(true);
    RequestFullDifference();
}

void TCompareView::SetGain(int gain) {
    // Clamped to 1..255; the box is set only when it differs, which ends the round trip through
    // its valueChanged.
    fGain = std::clamp(gain, 1, 255);
    if (fGainBox->value() != fGain)
        fGainBox->setValue(fGain);
    RequestFullDifference();
}

void TCompareView::SetShowFullDifference(bool on) {
    // Set only when it differs, which ends the round trip through toggled.
    if (fFullResolution->isChecked() != on)
        fFullResolution->setChecked(on);
    fCanvas->SetShowFullDifference(on);
    RequestFullDifference();
}

bool TCompareView::MoveTo(int group, int left, int right) {
    const TMatchesModel* model = fList->MatchesModel();
    if (group < 0 || group >= model->GroupCount())
        return false;
    const int first = model->GroupFirstRow(group);
    // ShowPair checks the offsets, so a position past the group's end returns false.
    return ShowPair(first + left, first + right);
}

void TCompareView::NextPair() {
    const TMatchesModel* model = fList->MatchesModel();
    const int left = LeftRow(), right = RightRow();
    if (left < 0 || right < 0) {
        NextGroup();
        return;
    }
    const int group = model->GroupOfRow(left);
    const int first = model->GroupFirstRow(group), count = model->GroupSize(group);
    // a and b are the pair's positions in its group, smaller first, whichever side each is on.
    int a = std::min(left, right) - first, b = std::max(left, right) - first;
    // Pairs in the order (0,1), (0,2), ..., (1,2), ...: then on to the next group.
    if (b + 1 < count) {
        MoveTo(group, a, b + 1);
    } else if (a + 2 < count) {
        MoveTo(group, a + 1, a + 2);
    } else {
        NextGroup();
    }
}

void TCompareView::PreviousPair() {
    const TMatchesModel* model = fList->MatchesModel();
    const int left = LeftRow(), right = RightRow();
    if (left < 0 || right < 0)
        return;
    const int group = model->GroupOfRow(left);
    const int first = model->GroupFirstRow(group), count = model->GroupSize(group);
    int a = std::min(left, right) - first, b = std::max(left, right) - first;
    // This reverses NextPair. From (1,2), b - 1 = 1 is not above a, so (0,3) follows. From (0,1)
    // the view goes to the last pair of the nearest earlier group with two or more pictures.
    if (b - 1 > a) {
        MoveTo(group, a, b - 1);
    } else if (a > 0) {
        MoveTo(group, a - 1, count - 1);
    } else {
        for (int g = group - 1; g >= 0; --g)
            if (model->GroupSize(g) >= 2) {
                MoveTo(g, model->GroupSize(g) - 2, model->GroupSize(g) - 1);
                return;
            }
    }
}

void TCompareView::NextGroup() {
    const TMatchesModel* model = fList->MatchesModel();
    const int left = LeftRow();
    // With no pair shown, the search starts at group 0. Groups of fewer than two are skipped, and
    // after the last group nothing changes.
    const int from = left >= 0 ? model->GroupOfRow(left) + 1 : 0;
    for (int g = from; g < model->GroupCount(); ++g)
        if (model->GroupSize(g) >= 2) {
            MoveTo(g, 0, 1);
            return;
        }
}

void TCompareView::ModelChanged() {
    if (!isVisible()) { // closed: nothing to follow, nothing to decode
        DropLoads();
        return;
    }
    // Both are still listed, and their keys find them even if the rows moved, so only the marks
    // are refreshed.
    if (LeftRow() >= 0 && RightRow() >= 0) {
        UpdateMarks();
        return;
    }
    // A picture of the pair was deleted or moved: go on with what is left to decide.
    const TMatchesModel* model = fList->MatchesModel();
    // The surviving member's group shows its first pair when two or more remain, else the next
    // group with a pair. With neither member left, the search starts at the first group.
    const int kept = LeftRow() >= 0 ? LeftRow() : RightRow();
    if (kept >= 0) {
        const int group = model->GroupOfRow(kept);
        if (model->GroupSize(group) >= 2) {
            const int first = model->GroupFirstRow(group);
            ShowPair(first, first + 1);
            return;
        }
        for (int g = group + 1; g < model->GroupCount(); ++g)
            if (model->GroupSize(g) >= 2) {
                MoveTo(g, 0, 1);
                return;
            }
    } else {
        for (int g = 0; g < model->GroupCount(); ++g)
            if (model->GroupSize(g) >= 2) {
                MoveTo(g, 0, 1);
                return;
            }
    }
    // With no pair left anywhere, the dialog closes.
    DropLoads();
    close();
}

void TCompareView::keyPressEvent(QKeyEvent* event) {
    if (fGainBox->hasFocus() && event->key() != Qt::Key_Escape) {
        QDialog::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_S:
        SetMode(TCompareMode::SideBySide);
        break;
    case Qt::Key_F:
        SetMode(TCompareMode::Flip);
        break;
    case Qt::Key_L:
        SetMode(TCompareMode::Slider);
        break;
    case Qt::Key_D:
        SetMode(TCompareMode::Difference);
        break;
    case Qt::Key_Space:
        // Space swaps only in flip mode, so it switches there first.
        if (fCanvas->Mode() != TCompareMode::Flip)
            SetMode(TCompareMode::Flip);
        fCanvas->SetShowingSecond(!fCanvas->ShowingSecond());
        break;
    case Qt::Key_Plus:
    // Key_Equal also zooms in, so + works without Shift on layouts where it shares the = key.
    case Qt::Key_Equal:
        fCanvas->ZoomBy(1.25);
        break;
    case Qt::Key_Minus:
        fCanvas->ZoomBy(1 / 1.25);
        break;
    case Qt::Key_0:
        fCanvas->Fit();
        break;
    case Qt::Key_1:
        fCanvas->ActualSize();
        break;
    case Qt::Key_Q:
        MarkForDeletion(0);
        break;
    case Qt::Key_W:
        MarkForDeletion(1);
        break;
    case Qt::Key_U:
        MarkForDeletion(-1);
        break;
    case Qt::Key_N:
        NextPair();
        break;
    case Qt::Key_P:
        PreviousPair();
        break;
    case Qt::Key_G:
        NextGroup();
        break;
    case Qt::Key_X:
        if (event->modifiers() & Qt::ShiftModifier)
            RequestNotDuplicates();
        else
            RequestNotDuplicate();
        break;
    case Qt::Key_Delete: {
        // This counts every selected list row, not just this pair; the trashing itself is left to
        // the receiver of DeleteMarkedRequested.
        const auto marked = static_cast<int>(fList->SelectedRows().size());
        if (marked == 0)
            break;
        if (Ask(this,
                QStringLiteral("Move the %1 picture(s) marked for deletion to the trash?")
                    .arg(marked),
                QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
            emit DeleteMarkedRequested();
        break;
    }
    default:
        // Unhandled keys, Escape among them, go to QDialog.
        QDialog::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TCompareView::RequestNotDuplicate() {
    const int left = LeftRow(), right = RightRow();
    // Rows are emitted, not keys, so they hold only for the list as it is now.
    if (left >= 0 && right >= 0)
        emit NotDuplicateRequested(left, right);
}

void TCompareView::RequestNotDuplicates() {
    const int left = LeftRow();
    if (left >= 0)
        emit NotDuplicatesRequested(fList->MatchesModel()->GroupOfRow(left));
}

void TCompareView::closeEvent(QCloseEvent* event) {
    DropLoads();
    QDialog::closeEvent(event);
}

void TCompareView::hideEvent(QHideEvent* event) {
    // Escape hides the dialog without closing it: late results are dropped all the same.
    DropLoads();
    QDialog::hideEvent(event);
}

} // namespace qvx

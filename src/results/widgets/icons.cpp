/*
 * Paints the program's icons as vector shapes at any square size, so no image files are needed.
 * Each private drawing function takes a painter and a side length s, and gives every coordinate as
 * a fraction of s, so one shape fits every size. DrawIconResource matches a resource name to one
 * of these functions and paints it antialiased onto a transparent square pixmap. MainIcon collects
 * the main picture at several sizes into one QIcon.
 */
#include "results/widgets/icons.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace qvx {

namespace {

// Every coordinate is a fraction of s. With s = 32 the back frame starts at (1.92, 3.2) and is
// 18.56 by 14.72 pixels.
void DrawMain(QPainter& p, qreal s) {
    // Two overlapping photo frames with a magnifier: "find similar pictures".
    p.setPen(QPen(QColor(40, 70, 120), s * 0.04));
    p.setBrush(QColor(210, 228, 250));
    p.drawRoundedRect(QRectF(s * 0.06, s * 0.10, s * 0.58, s * 0.46), s * 0.05, s * 0.05);
    // The second frame is drawn after the first, so it covers it; its offset of 0.14 s in both
    // directions leaves the back frame's top-left corner showing.
    p.setBrush(QColor(160, 200, 245));
    p.drawRoundedRect(QRectF(s * 0.20, s * 0.24, s * 0.58, s * 0.46), s * 0.05, s * 0.05);
    // A closed outline of hills inside the front frame. It is filled without an outline because
    // the pen is removed just before drawing.
    QPainterPath hill;
    hill.moveTo(s * 0.22, s * 0.66);
    hill.lineTo(s * 0.40, s * 0.44);
    hill.lineTo(s * 0.52, s * 0.56);
    hill.lineTo(s * 0.62, s * 0.48);
    hill.lineTo(s * 0.76, s * 0.66);
    hill.closeSubpath();
    p.setBrush(QColor(60, 140, 80));
    p.setPen(Qt::NoPen);
    p.drawPath(hill);
    p.setPen(QPen(QColor(30, 30, 30), s * 0.07, Qt::SolidLine, Qt::RoundCap));
    // A translucent fill (alpha 140 of 255) lets the frames show through the lens.
    p.setBrush(QColor(255, 255, 255, 140));
    p.drawEllipse(QPointF(s * 0.66, s * 0.64), s * 0.16, s * 0.16);
    // The handle starts just outside the lens rim, on the diagonal from its centre (0.66 s, 0.64
    // s), and its round cap rounds the far end.
    p.drawLine(QPointF(s * 0.78, s * 0.76), QPointF(s * 0.93, s * 0.91));
}

// Lens and handle share one round-capped pen. The handle starts at (0.61 s, 0.61 s), about 0.27 s
// from the lens centre, just past the 0.26 s radius.
void DrawFind(QPainter& p, qreal s) {
    p.setPen(QPen(QColor(30, 90, 170), s * 0.09, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(QColor(220, 235, 255));
    p.drawEllipse(QPointF(s * 0.42, s * 0.42), s * 0.26, s * 0.26);
    p.drawLine(QPointF(s * 0.61, s * 0.61), QPointF(s * 0.88, s * 0.88));
}

// The corners sit at 22.5° plus multiples of 45° on a circle of radius 0.42 s, so the edges run
// horizontal and vertical. The bar across the middle is filled after the polygon, so it lies on
// top.
void DrawStop(QPainter& p, qreal s) {
    QPolygonF octagon;
    for (int i = 0; i < 8; ++i) {
        const qreal a = (22.5 + 45.0 * i) * 3.14159265358979 / 180.0;
        octagon << QPointF(s * 0.5 + s * 0.42 * std::cos(a), s * 0.5 + s * 0.42 * std::sin(a));
    }
    p.setPen(QPen(Qt::white, s * 0.04));
    p.setBrush(QColor(200, 40, 40));
    p.drawPolygon(octagon);
    p.fillRect(QRectF(s * 0.30, s * 0.44, s * 0.40, s * 0.12), Qt::white);
}

// Three rectangles (body, lid, handle) are drawn top-down in the same pen, and three upright lines
// on the body sit at 0.37 s, 0.50 s and 0.63 s.
void DrawDelete(QPainter& p, qreal s) {
    p.setPen(QPen(QColor(70, 70, 70), s * 0.05));
    p.setBrush(QColor(190, 190, 190));
    p.drawRect(QRectF(s * 0.26, s * 0.30, s * 0.48, s * 0.58));
    p.drawRect(QRectF(s * 0.18, s * 0.18, s * 0.64, s * 0.10));
    p.drawRect(QRectF(s * 0.40, s * 0.10, s * 0.20, s * 0.08));
    for (int i = 0; i < 3; ++i) {
        const qreal x = s * (0.37 + 0.13 * i);
        p.drawLine(QPointF(x, s * 0.38), QPointF(x, s * 0.80));
    }
}

// The centre is moved to the origin, and eight teeth are drawn with a 45° turn after each.
// resetTransform at the end removes the translation that the eight turns (360° in all) leave
// behind.
void DrawSettings(QPainter& p, qreal s) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(90, 100, 115));
    p.translate(s * 0.5, s * 0.5);
    for (int i = 0; i < 8; ++i) {
        p.drawRect(QRectF(-s * 0.07, -s * 0.45, s * 0.14, s * 0.2));
        p.rotate(45);
    }
    // The body disc has radius 0.32 s and covers the inner ends of the teeth, which reach in to
    // 0.25 s from the centre. A lighter hub is painted on top.
    p.drawEllipse(QPointF(0, 0), s * 0.32, s * 0.32);
    p.setBrush(QColor(235, 235, 235));
    p.drawEllipse(QPointF(0, 0), s * 0.13, s * 0.13);
    p.resetTransform();
}

// The back of the folder and its tab form one closed path. The front flap, a lighter four-sided
// shape sharing the bottom-left corner, is painted over it afterwards, so the folder looks opened.
void DrawOpenFolder(QPainter& p, qreal s) {
    p.setPen(QPen(QColor(150, 110, 20), s * 0.04));
    p.setBrush(QColor(240, 200, 90));
    QPainterPath back;
    back.moveTo(s * 0.08, s * 0.22);
    back.lineTo(s * 0.38, s * 0.22);
    back.lineTo(s * 0.45, s * 0.30);
    back.lineTo(s * 0.86, s * 0.30);
    back.lineTo(s * 0.86, s * 0.82);
    back.lineTo(s * 0.08, s * 0.82);
    back.closeSubpath();
    p.drawPath(back);
    QPolygonF front;
    front << QPointF(s * 0.08, s * 0.82) << QPointF(s * 0.22, s * 0.44)
          << QPointF(s * 0.96, s * 0.44) << QPointF(s * 0.86, s * 0.82);
    p.setBrush(QColor(250, 220, 120));
    p.drawPolygon(front);
}

void DrawCheck(QPainter& p, qreal s) {
    p.setPen(QPen(QColor(70, 70, 70), s * 0.05));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(s * 0.12, s * 0.12, s * 0.76, s * 0.76), s * 0.08, s * 0.08);
    // A wide pen with round caps and joins keeps the tick's corner smooth. drawPolyline leaves the
    // three points open instead of closing them into a triangle.
    p.setPen(QPen(QColor(30, 150, 60), s * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPolygonF tick;
    tick << QPointF(s * 0.26, s * 0.52) << QPointF(s * 0.44, s * 0.70)
         << QPointF(s * 0.76, s * 0.30);
    p.drawPolyline(tick);
}

// Seven points: a shaft from x 0.10 s to 0.52 s between y 0.38 s and 0.62 s, then a head widening
// to y 0.16–0.84 s with its tip at (0.90 s, 0.50 s).
void DrawRight(QPainter& p, qreal s) {
    QPolygonF arrow;
    arrow << QPointF(s * 0.10, s * 0.38) << QPointF(s * 0.52, s * 0.38)
          << QPointF(s * 0.52, s * 0.16) << QPointF(s * 0.90, s * 0.50)
          << QPointF(s * 0.52, s * 0.84) << QPointF(s * 0.52, s * 0.62)
          << QPointF(s * 0.10, s * 0.62);
    p.setPen(QPen(QColor(20, 90, 40), s * 0.04));
    p.setBrush(QColor(60, 170, 90));
    p.drawPolygon(arrow);
}

// Shared by the minus, plus and cross icons: a filled disc with white strokes. diagonal wins over
// vertical. With diagonal set, two crossing diagonals are drawn and the function returns before
// the horizontal bar; otherwise the bar is drawn, and vertical adds the upright stroke.
void DrawSign(QPainter& p, qreal s, QColor fill, bool vertical, bool diagonal) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
    p.setPen(QPen(Qt::white, s * 0.13, Qt::SolidLine, Qt::RoundCap));
    if (diagonal) {
        p.drawLine(QPointF(s * 0.33, s * 0.33), QPointF(s * 0.67, s * 0.67));
        p.drawLine(QPointF(s * 0.67, s * 0.33), QPointF(s * 0.33, s * 0.67));
        return;
    }
    p.drawLine(QPointF(s * 0.28, s * 0.5), QPointF(s * 0.72, s * 0.5));
    if (vertical)
        p.drawLine(QPointF(s * 0.5, s * 0.28), QPointF(s * 0.5, s * 0.72));
}

// The three sign icons differ only in fill colour and in the two flags passed on.
void DrawMinus(QPainter& p, qreal s) {
    DrawSign(p, s, QColor(200, 120, 20), false, false);
}
void DrawPlus(QPainter& p, qreal s) {
    DrawSign(p, s, QColor(40, 150, 70), true, false);
}
void DrawX(QPainter& p, qreal s) {
    DrawSign(p, s, QColor(190, 50, 50), false, true);
}

} // namespace

// Compares the name against each known resource in turn, and it must match exactly, prefix digits
// included. Eleven names are recognised. An unknown name or a size of zero or less returns a
// default-constructed, null QPixmap.
QPixmap DrawIconResource(const QString& name, int size) {
    using Painter = void (*)(QPainter&, qreal);
    Painter draw = nullptr;
    if (name == QLatin1String("00MAINICON"))
        draw = DrawMain;
    else if (name == QLatin1String("01FIND"))
        draw = DrawFind;
    else if (name == QLatin1String("02STOP"))
        draw = DrawStop;
    else if (name == QLatin1String("03DELETE"))
        draw = DrawDelete;
    else if (name == QLatin1String("04SETTINGS"))
        draw = DrawSettings;
    else if (name == QLatin1String("05OPENFOLDER"))
        draw = DrawOpenFolder;
    else if (name == QLatin1String("06CHECK"))
        draw = DrawCheck;
    else if (name == QLatin1String("07RIGHT"))
        draw = DrawRight;
    else if (name == QLatin1String("08MINUS"))
        draw = DrawMinus;
    else if (name == QLatin1String("09PLUS"))
        draw = DrawPlus;
    else if (name == QLatin1String("10X"))
        draw = DrawX;
    if (!draw || size <= 0)
        return {};
    // The transparent fill keeps everything outside the shapes clear; a fresh QPixmap's contents
    // are otherwise undefined.
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The int size becomes the qreal s, so every fraction in the drawing functions is measured in
    // pixels of this pixmap.
    draw(painter, size);
    return pixmap;
}

// Each size is drawn on its own rather than scaled from one picture, so small sizes stay sharp;
// QIcon then picks the nearest pixmap for a requested size.
QIcon MainIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(DrawIconResource(QStringLiteral("00MAINICON"), size));
    return icon;
}

} // namespace qvx

#include "app/theme_glyphs.h"

#include <QPainter>
#include <QPainterPathStroker>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace {

// Glyphs are designed on a 16 × 16 grid; lines are a little thicker than one
// unit so that they stay visible at 12-pixel button sizes.
constexpr qreal kGrid = 16.0;
constexpr qreal kLine = 1.35;

void Stroke(QPainter& p, const QPainterPath& path) {
  p.strokePath(path, p.pen());
}

void Fill(QPainter& p, const QPainterPath& path) {
  p.fillPath(path, p.pen().color());
}

QPainterPath Chevron(QPointF a, QPointF b, QPointF c) {
  QPainterPath path(a);
  path.lineTo(b);
  path.lineTo(c);
  return path;
}

QPainterPath Gear() {
  // Eight teeth around a ring; the hole is left by the odd-even fill.
  QPainterPath path;
  path.setFillRule(Qt::OddEvenFill);
  QPolygonF outline;
  const QPointF c(8, 8);
  constexpr int kTeeth = 8;
  for (int i = 0; i < kTeeth; ++i) {
    const qreal base = i * 2 * M_PI / kTeeth;
    const qreal half = M_PI / kTeeth;
    for (auto [angle, r] : {std::pair{base - half * 0.95, 5.6}, std::pair{base - half * 0.45, 7.3},
                            std::pair{base + half * 0.45, 7.3}, std::pair{base + half * 0.95, 5.6}}) {
      outline << c + QPointF(std::cos(angle) * r, std::sin(angle) * r);
    }
  }
  outline << outline.front();
  path.addPolygon(outline);
  path.addEllipse(c, 2.4, 2.4);
  return path;
}

void PaintGlyph(QPainter& p, unsigned codePoint) {
  QPainterPath path;
  switch (codePoint) {
    case kGlyphRecord:
      path.addEllipse(QPointF(8, 8), 5.5, 5.5);
      Fill(p, path);
      return;
    case kGlyphStop:
      path.addRoundedRect(QRectF(2.75, 2.75, 10.5, 10.5), 1.2, 1.2);
      Fill(p, path);
      return;
    case kGlyphPlay:
      path.moveTo(4, 2.5);
      path.lineTo(13.5, 8);
      path.lineTo(4, 13.5);
      path.closeSubpath();
      Fill(p, path);
      return;
    case kGlyphHeart:
      path.moveTo(8, 14);
      path.cubicTo(3, 10.5, 0.8, 8, 0.8, 5.3);
      path.cubicTo(0.8, 1.5, 5.8, 0.6, 8, 4.2);
      path.cubicTo(10.2, 0.6, 15.2, 1.5, 15.2, 5.3);
      path.cubicTo(15.2, 8, 13, 10.5, 8, 14);
      Fill(p, path);
      return;
    case kGlyphSettings:
      Fill(p, Gear());
      return;
    case kGlyphAdd:
      path.moveTo(8, 1.5);
      path.lineTo(8, 14.5);
      path.moveTo(1.5, 8);
      path.lineTo(14.5, 8);
      Stroke(p, path);
      return;
    case kGlyphCheck:
      Stroke(p, Chevron({2, 8.5}, {6, 12.5}, {14, 3.5}));
      return;
    case kGlyphLeft:
      Stroke(p, Chevron({10.5, 2}, {4.5, 8}, {10.5, 14}));
      return;
    case kGlyphRight:
      Stroke(p, Chevron({5.5, 2}, {11.5, 8}, {5.5, 14}));
      return;
    case kGlyphUp:
      Stroke(p, Chevron({2, 10.5}, {8, 4.5}, {14, 10.5}));
      return;
    case kGlyphDown:
      Stroke(p, Chevron({2, 5.5}, {8, 11.5}, {14, 5.5}));
      return;
    case kGlyphSearch:
      path.addEllipse(QPointF(9.5, 6.5), 4.8, 4.8);
      path.moveTo(6.1, 9.9);
      path.lineTo(1.5, 14.5);
      Stroke(p, path);
      return;
    case kGlyphCamera: {
      path.addRoundedRect(QRectF(1, 4, 14, 10), 1.5, 1.5);
      path.addEllipse(QPointF(8, 9), 3, 3);
      path.moveTo(5, 4);
      path.lineTo(6.2, 2);
      path.lineTo(9.8, 2);
      path.lineTo(11, 4);
      Stroke(p, path);
      return;
    }
    case kGlyphVideo:
      path.addRoundedRect(QRectF(1, 4, 10, 8), 1.5, 1.5);
      path.moveTo(11, 7);
      path.lineTo(15, 4.5);
      path.lineTo(15, 11.5);
      path.lineTo(11, 9);
      Stroke(p, path);
      return;
    case kGlyphFilm: {
      path.addRect(QRectF(2, 1, 12, 14));
      path.moveTo(5, 1);
      path.lineTo(5, 15);
      path.moveTo(11, 1);
      path.lineTo(11, 15);
      Stroke(p, path);
      QPainterPath holes;
      for (qreal y : {3.0, 6.5, 10.0, 13.5}) {
        holes.addRect(QRectF(2.6, y - 0.6, 1.8, 1.2));
        holes.addRect(QRectF(11.6, y - 0.6, 1.8, 1.2));
      }
      Fill(p, holes);
      return;
    }
    case kGlyphGlobe:
      path.addEllipse(QPointF(8, 8), 6.5, 6.5);
      path.addEllipse(QPointF(8, 8), 2.8, 6.5);
      path.moveTo(1.5, 8);
      path.lineTo(14.5, 8);
      path.moveTo(2.6, 4.5);
      path.lineTo(13.4, 4.5);
      path.moveTo(2.6, 11.5);
      path.lineTo(13.4, 11.5);
      Stroke(p, path);
      return;
    case kGlyphInfo: {
      path.addEllipse(QPointF(8, 8), 6.5, 6.5);
      path.moveTo(8, 7);
      path.lineTo(8, 12);
      Stroke(p, path);
      QPainterPath dot;
      dot.addEllipse(QPointF(8, 4.7), 0.95, 0.95);
      Fill(p, dot);
      return;
    }
    case kGlyphFolder:
      path.moveTo(1.5, 13.5);
      path.lineTo(1.5, 2.5);
      path.lineTo(6, 2.5);
      path.lineTo(7.5, 4.5);
      path.lineTo(13, 4.5);
      path.lineTo(13, 7);
      path.moveTo(1.5, 13.5);
      path.lineTo(4, 7);
      path.lineTo(15, 7);
      path.lineTo(12.5, 13.5);
      path.closeSubpath();
      Stroke(p, path);
      return;
    case kGlyphEdit:
      path.moveTo(2, 14);
      path.lineTo(2.7, 10.8);
      path.lineTo(11.3, 2.2);
      path.lineTo(13.8, 4.7);
      path.lineTo(5.2, 13.3);
      path.closeSubpath();
      path.moveTo(9.6, 3.9);
      path.lineTo(12.1, 6.4);
      Stroke(p, path);
      return;
    case kGlyphDelete:
      path.moveTo(1.5, 3.5);
      path.lineTo(14.5, 3.5);
      path.moveTo(6, 3.5);
      path.lineTo(6, 1.5);
      path.lineTo(10, 1.5);
      path.lineTo(10, 3.5);
      path.moveTo(3, 3.5);
      path.lineTo(4, 14.5);
      path.lineTo(12, 14.5);
      path.lineTo(13, 3.5);
      path.moveTo(6.5, 6.5);
      path.lineTo(6.5, 12);
      path.moveTo(9.5, 6.5);
      path.lineTo(9.5, 12);
      Stroke(p, path);
      return;
    case kGlyphSend:
      path.moveTo(1.5, 2);
      path.lineTo(14.5, 8);
      path.lineTo(1.5, 14);
      path.lineTo(3.5, 8);
      path.closeSubpath();
      path.moveTo(3.5, 8);
      path.lineTo(9, 8);
      Stroke(p, path);
      return;
    case kGlyphDocument:
      path.moveTo(3, 1.5);
      path.lineTo(9.5, 1.5);
      path.lineTo(13, 5);
      path.lineTo(13, 14.5);
      path.lineTo(3, 14.5);
      path.closeSubpath();
      path.moveTo(9.5, 1.5);
      path.lineTo(9.5, 5);
      path.lineTo(13, 5);
      for (qreal y : {8.0, 10.3, 12.6}) {
        path.moveTo(5.3, y);
        path.lineTo(10.7, y);
      }
      Stroke(p, path);
      return;
    case kGlyphList: {
      for (qreal y : {3.5, 8.0, 12.5}) {
        path.moveTo(5.5, y);
        path.lineTo(15, y);
      }
      Stroke(p, path);
      QPainterPath dots;
      for (qreal y : {3.5, 8.0, 12.5}) dots.addEllipse(QPointF(2, y), 1.2, 1.2);
      Fill(p, dots);
      return;
    }
    default:
      return;
  }
}

}  // namespace

bool HasGlyph(unsigned codePoint) {
  switch (codePoint) {
    case kGlyphDown: case kGlyphUp: case kGlyphEdit: case kGlyphAdd: case kGlyphSettings:
    case kGlyphVideo: case kGlyphSearch: case kGlyphCamera: case kGlyphSend: case kGlyphStop:
    case kGlyphCheck: case kGlyphDelete: case kGlyphLeft: case kGlyphRight: case kGlyphPlay:
    case kGlyphGlobe: case kGlyphRecord: case kGlyphDocument: case kGlyphFilm: case kGlyphList:
    case kGlyphFolder: case kGlyphInfo: case kGlyphHeart:
      return true;
    default:
      return false;
  }
}

void DrawGlyph(QPainter& painter, const QRectF& rect, unsigned codePoint, int pixelSize,
               const QColor& colour) {
  if (pixelSize <= 0 || !HasGlyph(codePoint)) return;
  const qreal size = pixelSize;
  const QPointF topLeft(rect.center().x() - size / 2, rect.center().y() - size / 2);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.translate(topLeft);
  painter.scale(size / kGrid, size / kGrid);
  QPen pen(colour, kLine, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  PaintGlyph(painter, codePoint & 0xFFFF);
  painter.restore();
}

void AddRoundRectPath(QPainterPath& path, const QRectF& rect, qreal radius) {
  const qreal diameter = std::min({2 * radius, rect.width(), rect.height()});
  if (diameter <= 0) {
    path.addRect(rect);
    return;
  }
  const qreal l = rect.left(), t = rect.top(), r = rect.right(), b = rect.bottom();
  // Four quarter arcs, clockwise from the top-left corner.
  path.arcMoveTo(l, t, diameter, diameter, 180);
  path.arcTo(l, t, diameter, diameter, 180, -90);
  path.arcTo(r - diameter, t, diameter, diameter, 90, -90);
  path.arcTo(r - diameter, b - diameter, diameter, diameter, 0, -90);
  path.arcTo(l, b - diameter, diameter, diameter, 270, -90);
  path.closeSubpath();
}

namespace {

QRectF HalfPixelRect(const QRect& rect) {
  return QRectF(rect.left() + 0.5, rect.top() + 0.5, rect.width() - 1, rect.height() - 1);
}

}  // namespace

void FillEllipse(QPainter& painter, const QRect& rect, const QColor& fill, const QColor& border) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(border, 1));
  painter.setBrush(fill);
  painter.drawEllipse(HalfPixelRect(rect));
  painter.restore();
}

void FillRoundRect(QPainter& painter, const QRect& rect, int radius, const QColor& fill,
                   const QColor& border) {
  QPainterPath path;
  AddRoundRectPath(path, HalfPixelRect(rect), radius);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(border, 1));
  painter.setBrush(fill);
  painter.drawPath(path);
  painter.restore();
}

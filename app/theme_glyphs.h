// The small pictures drawn on buttons and in the camera list, painted as
// vector shapes so they look the same on every machine (no icon font is
// assumed to be installed). Each glyph keeps the 16-bit code point the
// windows refer to it by.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRect>
#include <QRectF>

class QPainter;

enum GlyphCode : unsigned {
  kGlyphNone = 0,
  kGlyphDown = 0xE70D,      // chevron down
  kGlyphUp = 0xE70E,        // chevron up
  kGlyphEdit = 0xE70F,      // pencil
  kGlyphAdd = 0xE710,       // plus
  kGlyphSettings = 0xE713,  // gear
  kGlyphVideo = 0xE714,     // video camera (view)
  kGlyphSearch = 0xE721,    // magnifier
  kGlyphCamera = 0xE722,    // still camera
  kGlyphSend = 0xE724,      // paper plane
  kGlyphStop = 0xE73B,      // filled square
  kGlyphCheck = 0xE73E,     // check mark
  kGlyphDelete = 0xE74D,    // waste bin
  kGlyphLeft = 0xE76B,      // chevron left
  kGlyphRight = 0xE76C,     // chevron right
  kGlyphPlay = 0xE768,      // triangle
  kGlyphGlobe = 0xE774,     // language
  kGlyphRecord = 0xE7C8,    // filled dot
  kGlyphDocument = 0xE8A5,  // page with text
  kGlyphFilm = 0xE8B2,      // film strip (clips)
  kGlyphList = 0xE8FD,      // bulleted list
  kGlyphFolder = 0xE838,    // open folder (browse)
  kGlyphInfo = 0xE946,      // "i" in a circle
  kGlyphHeart = 0xEB52,     // filled heart
};

// True when DrawGlyph has a picture for the code point.
bool HasGlyph(unsigned codePoint);

// The glyph in a square of pixelSize centred on rect (horizontally and
// vertically), in colour; nothing for an unknown code point. Not clipped.
void DrawGlyph(QPainter& painter, const QRectF& rect, unsigned codePoint, int pixelSize,
               const QColor& colour);

// Rounded outline: diameter = min(2 × radius, width, height); a plain
// rectangle when that is 0 or less.
void AddRoundRectPath(QPainterPath& path, const QRectF& rect, qreal radius);
// Anti-aliased shapes on the half-pixel grid (x + 0.5, y + 0.5, w − 1, h − 1),
// filled and outlined with a 1-pixel pen, like crisp 1-pixel frames need.
void FillEllipse(QPainter& painter, const QRect& rect, const QColor& fill, const QColor& border);
void FillRoundRect(QPainter& painter, const QRect& rect, int radius, const QColor& fill,
                   const QColor& border);

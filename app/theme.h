// The one dark colour scheme of every window: the colour table, the fonts,
// the painted buttons and check boxes, and the application icon.
//
// Use: build the window's controls, then ApplyDarkTheme(window) once; give
// buttons their glyphs with SetButtonGlyph. Everything here is GUI-thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>

#include <cstdint>

#include "app/theme_glyphs.h"

class QAbstractButton;
class QWidget;

// Colours are kept as 0x00BBGGRR values (blue in the high byte, as the
// colour table writes them) so that values read the same everywhere;
// ToQColor converts at the point of painting.
using COLORREF = std::uint32_t;

constexpr COLORREF MakeColorRef(int r, int g, int b) {
  return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int RedOf(COLORREF c) { return static_cast<int>(c & 0xFF); }
constexpr int GreenOf(COLORREF c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int BlueOf(COLORREF c) { return static_cast<int>((c >> 16) & 0xFF); }
inline QColor ToQColor(COLORREF c) { return QColor(RedOf(c), GreenOf(c), BlueOf(c)); }

// Colour a moved percent % toward b, per channel in integer arithmetic.
constexpr COLORREF BlendColor(COLORREF a, COLORREF b, int percent) {
  return MakeColorRef((RedOf(a) * (100 - percent) + RedOf(b) * percent) / 100,
                      (GreenOf(a) * (100 - percent) + GreenOf(b) * percent) / 100,
                      (BlueOf(a) * (100 - percent) + BlueOf(b) * percent) / 100);
}

namespace theme {

constexpr COLORREF kBackground = 0x1D1816;      // windows, dialogs, captions
constexpr COLORREF kControlBack = 0x28211E;     // edits, lists, list boxes
constexpr COLORREF kBorder = 0x4B3F3A;          // frames of windows, edits, buttons, groups
constexpr COLORREF kText = 0xEBE5E2;
constexpr COLORREF kSubText = 0xA0938C;         // grey notes, group captions, list header
constexpr COLORREF kDisabledText = 0x685D58;    // also the disabled box border
constexpr COLORREF kAccent = 0xE48034;          // ticked boxes, accent buttons, focused edit
constexpr COLORREF kCheckBorder = 0x7A6B64;
constexpr COLORREF kCheckBorderHot = 0x988880;
constexpr COLORREF kButtonFace = 0x39302C;
constexpr COLORREF kButtonFaceHot = 0x4A3E39;
constexpr COLORREF kButtonFacePressed = 0x2E2724;
constexpr COLORREF kAccentFaceDisabled = 0x2E2724;
constexpr COLORREF kDanger = 0x4040EC;          // glyph of button style 2
constexpr COLORREF kWhite = 0xFFFFFF;           // check mark, radio dot, accent text
constexpr COLORREF kBlack = 0x000000;

// Focus rings and the group frame carry alpha.
inline QColor CheckFocusColor() { return QColor(0x34, 0x80, 0xE4, 0xDC); }
inline QColor ButtonFocusColor() { return QColor(0x34, 0x80, 0xE4, 0xC8); }
inline QColor AccentButtonFocusColor() { return QColor(0xFF, 0xFF, 0xFF, 0xC8); }
inline QColor GroupFrameColor() { return QColor(0x3A, 0x3F, 0x4B, 0xFF); }

// Push-button styles of SetButtonGlyph.
enum ButtonStyle { kButtonNormal = 0, kButtonAccent = 1, kButtonDanger = 2 };

struct ButtonColors {
  COLORREF face;
  COLORREF border;
  COLORREF text;
  COLORREF glyph;
};
// The colours of a push button by style and state (disabled wins over
// pressed, pressed over hot).
ButtonColors PushButtonColors(int style, bool disabled, bool pressed, bool hot);

struct BoxColors {
  COLORREF fill;
  COLORREF border;
};
// The box of a check box or radio button; marked = ticked or indeterminate.
BoxColors CheckBoxColors(bool marked, bool disabled, bool hot);

// Ids 1900..1949 are grey notes drawn in the secondary text colour.
constexpr bool IsSubTextId(int id) { return id >= 1900 && id <= 1949; }

}  // namespace theme

// Dark palette, painted controls and the UI font for window and every
// control inside it; call after the controls exist. Safe to call again.
void ApplyDarkTheme(QWidget* window);
// The per-control part of ApplyDarkTheme (grey notes, list headers).
void ApplyDarkThemeToControl(QWidget* control);

// Glyph (a GlyphCode) drawn before the text, and the button style
// (theme::ButtonStyle). Without a style, the OK button (object name "1",
// or the accept button of a QDialogButtonBox) is accent, all others normal.
void SetButtonGlyph(QAbstractButton* button, unsigned codePoint, int style);
// The colour around the button's rounded body (for buttons on a strip whose
// colour differs from the window's).
void SetButtonBackColor(QAbstractButton* button, COLORREF colour);

// value × the widget's DPI / 96 (96 without a widget).
int ScaleForDpi(const QWidget* widget, int value);

// Dialog units of a font, as dialog templates measure: width = the mean
// advance of the 52 Latin letters, height = the line height. A length of n
// units across is n × width / 4 pixels, down n × height / 8.
QSize DialogBaseUnits(const QFont& font);

// The font of the windows in the current UI language: the system UI font,
// with a CJK font first for Japanese so that kana and kanji get Japanese forms.
QFont UiFont();
// The family UiFont puts first for Japanese, empty when no CJK font exists.
QString JapaneseFontFamily();

// The application icon at size × size, painted once per size and kept.
QPixmap GetAppIcon(int size);
// The icon with the usual sizes, for windows and the tray.
QIcon AppIcon();

// The dark palette every window uses.
QPalette DarkPalette();

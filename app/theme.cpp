#include "app/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

#include <map>

#include "app/theme_style.h"
#include "foundation/message_texts.h"

namespace theme {

ButtonColors PushButtonColors(int style, bool disabled, bool pressed, bool hot) {
  if (style == kButtonAccent) {
    if (disabled) return {kAccentFaceDisabled, kAccentFaceDisabled, kDisabledText, kDisabledText};
    COLORREF face = kAccent;
    if (pressed) {
      face = BlendColor(kAccent, kBlack, 20);
    } else if (hot) {
      face = BlendColor(kAccent, kWhite, 14);
    }
    return {face, face, kWhite, kWhite};
  }
  if (disabled) {
    return {BlendColor(kBackground, kButtonFace, 50), BlendColor(kBackground, kBorder, 50), kDisabledText,
            kDisabledText};
  }
  const COLORREF glyph = style == kButtonDanger ? kDanger : kText;
  const COLORREF hotBorder = BlendColor(kBorder, kWhite, 12);
  if (pressed) return {kButtonFacePressed, hot ? hotBorder : kBorder, kText, glyph};
  if (hot) return {kButtonFaceHot, hotBorder, kText, glyph};
  return {kButtonFace, kBorder, kText, glyph};
}

BoxColors CheckBoxColors(bool marked, bool disabled, bool hot) {
  if (marked) {
    const COLORREF c = disabled ? kDisabledText : hot ? BlendColor(kAccent, kWhite, 14) : kAccent;
    return {c, c};
  }
  return {disabled ? kBackground : kControlBack,
          disabled ? kDisabledText : hot ? kCheckBorderHot : kCheckBorder};
}

}  // namespace theme

QPalette DarkPalette() {
  using namespace theme;
  QPalette p;
  auto all = [&p](QPalette::ColorRole role, COLORREF c) { p.setColor(role, ToQColor(c)); };
  auto off = [&p](QPalette::ColorRole role, COLORREF c) {
    p.setColor(QPalette::Disabled, role, ToQColor(c));
  };
  all(QPalette::Window, kBackground);
  all(QPalette::WindowText, kText);
  all(QPalette::Base, kControlBack);
  all(QPalette::AlternateBase, BlendColor(kControlBack, kBorder, 25));
  all(QPalette::Text, kText);
  all(QPalette::PlaceholderText, kSubText);
  all(QPalette::Button, kButtonFace);
  all(QPalette::ButtonText, kText);
  all(QPalette::BrightText, kWhite);
  all(QPalette::Highlight, kAccent);
  all(QPalette::HighlightedText, kWhite);
  all(QPalette::ToolTipBase, kControlBack);
  all(QPalette::ToolTipText, kText);
  all(QPalette::Link, BlendColor(kAccent, kWhite, 30));
  all(QPalette::LinkVisited, BlendColor(kAccent, kWhite, 15));
  // Fusion draws its frames and scroll bars from these.
  all(QPalette::Light, kButtonFaceHot);
  all(QPalette::Midlight, kButtonFace);
  all(QPalette::Mid, kBorder);
  all(QPalette::Dark, kButtonFacePressed);
  all(QPalette::Shadow, kBlack);
  off(QPalette::WindowText, kDisabledText);
  off(QPalette::ButtonText, kDisabledText);
  off(QPalette::Text, kSubText);  // disabled edits stay readable
  off(QPalette::Button, BlendColor(kBackground, kButtonFace, 50));
  off(QPalette::Highlight, kBorder);
  off(QPalette::HighlightedText, kSubText);
  return p;
}

QString JapaneseFontFamily() {
  static const QString family = [] {
    const QStringList installed = QFontDatabase::families();
    for (const char* name : {"Noto Sans CJK JP", "Noto Sans JP", "Source Han Sans JP", "IPAexGothic",
                             "IPAGothic", "TakaoGothic", "VL Gothic", "Droid Sans Japanese"}) {
      if (installed.contains(QLatin1String(name))) return QString::fromLatin1(name);
    }
    return QString();
  }();
  return family;
}

QFont UiFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  if (GetUiLanguage() == rtsp::kLangJapanese) {
    const QString japanese = JapaneseFontFamily();
    // Japanese first: kanji shared with Chinese get their Japanese forms, and
    // Latin letters come from the same font so lines keep one height.
    if (!japanese.isEmpty()) {
      font.setFamilies({japanese, font.family()});
      return font;
    }
  }
  // Set the family list in English too, so that a switch back from Japanese
  // replaces the list instead of inheriting it.
  font.setFamilies({font.family()});
  return font;
}

QSize DialogBaseUnits(const QFont& font) {
  const QFontMetrics fm(font);
  const int letters = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return QSize((letters / 26 + 1) / 2, fm.height());
}

int ScaleForDpi(const QWidget* widget, int value) {
  int dpi = widget ? widget->logicalDpiX() : 96;
  if (dpi <= 0) dpi = 96;
  return static_cast<int>((static_cast<long long>(value) * dpi + (value >= 0 ? 48 : -48)) / 96);
}

void SetButtonGlyph(QAbstractButton* button, unsigned codePoint, int style) {
  button->setProperty("Tollvane.Glyph", codePoint & 0xFFFF);
  button->setProperty("Tollvane.ButtonStyle", style);
  button->updateGeometry();  // the glyph widens the button's size hint
  button->update();
}

void SetButtonBackColor(QAbstractButton* button, COLORREF colour) {
  button->setProperty("Tollvane.Back", static_cast<uint>(colour));
  button->update();
}

void ApplyDarkThemeToControl(QWidget* control) {
  bool numeric = false;
  const int id = control->objectName().toInt(&numeric);
  if (numeric && theme::IsSubTextId(id) && !control->property("Tollvane.SubText").isValid()) {
    control->setProperty("Tollvane.SubText", 1);
    QPalette p = control->palette();
    p.setColor(QPalette::Active, QPalette::WindowText, ToQColor(theme::kSubText));
    p.setColor(QPalette::Inactive, QPalette::WindowText, ToQColor(theme::kSubText));
    p.setColor(QPalette::Disabled, QPalette::WindowText, ToQColor(theme::kDisabledText));
    control->setPalette(p);
  }
}

namespace {

void EnsureApplicationTheme() {
  if (!qobject_cast<DarkStyle*>(QApplication::style())) {
    QApplication::setStyle(new DarkStyle());  // the application owns it
    QApplication::setWindowIcon(AppIcon());
  }
  const QPalette palette = DarkPalette();
  if (QApplication::palette() != palette) QApplication::setPalette(palette);
  // The language may change between windows (tests, the restart after a
  // language change): the font follows it.
  const QFont font = UiFont();
  if (QApplication::font() != font) {
    QApplication::setFont(font);
    // Qt hands the new font to the widgets through posted events; deliver
    // them now so that the caller's layout already measures with it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::ApplicationFontChange);
  }
}

}  // namespace

void ApplyDarkTheme(QWidget* window) {
  EnsureApplicationTheme();
  if (!window) return;
  if (!window->isWindow()) window->setAutoFillBackground(true);
  ApplyDarkThemeToControl(window);
  for (QWidget* child : window->findChildren<QWidget*>()) ApplyDarkThemeToControl(child);
  window->update();
}

QPixmap GetAppIcon(int size) {
  static std::map<int, QPixmap> cache;
  if (size <= 0) size = 16;
  auto it = cache.find(size);
  if (it != cache.end()) return it->second;

  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing, true);
  // A rounded accent tile with a video camera and a red recording dot.
  const QRectF tile(0.5, 0.5, size - 1.0, size - 1.0);
  QLinearGradient gradient(tile.topLeft(), tile.bottomRight());
  gradient.setColorAt(0, ToQColor(BlendColor(theme::kAccent, theme::kWhite, 15)));
  gradient.setColorAt(1, ToQColor(BlendColor(theme::kAccent, theme::kBlack, 35)));
  QPainterPath path;
  AddRoundRectPath(path, tile, size * 0.22);
  p.fillPath(path, gradient);
  const int glyph = size * 62 / 100;
  DrawGlyph(p, QRectF(0, size * 0.06, size, size), kGlyphVideo, glyph, Qt::white);
  const qreal dot = std::max(2.0, size * 0.22);
  p.setPen(Qt::NoPen);
  p.setBrush(ToQColor(theme::kDanger));
  p.drawEllipse(QRectF(size * 0.70 - dot / 2, size * 0.24 - dot / 2, dot, dot));
  p.end();
  cache.emplace(size, pixmap);
  return pixmap;
}

QIcon AppIcon() {
  QIcon icon;
  for (int size : {16, 20, 24, 32, 48, 64, 128, 256}) icon.addPixmap(GetAppIcon(size));
  return icon;
}

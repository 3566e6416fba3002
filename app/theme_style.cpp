#include "app/theme_style.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTextEdit>

#include <algorithm>

#include "app/theme.h"

namespace {

int Scaled(const QWidget* widget, int value) { return ScaleForDpi(widget, value); }

// Keyboard cues (focus rings, underlined accelerators) show only once the
// keyboard has been used, as the desktop does by default.
bool ShowsFocusCue(const QStyleOption* option) {
  return (option->state & QStyle::State_HasFocus) &&
         (option->state & QStyle::State_KeyboardFocusChange);
}

int MnemonicFlag(const QStyle* style, const QStyleOption* option, const QWidget* widget) {
  return style->styleHint(QStyle::SH_UnderlineShortcut, option, widget) ? Qt::TextShowMnemonic
                                                                         : Qt::TextHideMnemonic;
}

unsigned GlyphOf(const QWidget* widget) {
  if (!widget) return 0;
  return widget->property("Tollvane.Glyph").toUInt() & 0xFFFF;
}

// A rounded 1-pixel outline without fill.
void OutlineRoundRect(QPainter* painter, const QRect& rect, int radius, const QColor& colour) {
  QPainterPath path;
  AddRoundRectPath(path, QRectF(rect.left() + 0.5, rect.top() + 0.5, rect.width() - 1, rect.height() - 1),
                   radius);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setPen(QPen(colour, 1));
  painter->setBrush(Qt::NoBrush);
  painter->drawPath(path);
  painter->restore();
}

struct ButtonContent {
  int glyphSize = 0;
  int gap = 0;
  int textWidth = 0;
};

ButtonContent MeasureButton(const QStyleOptionButton* option, const QWidget* widget) {
  ButtonContent content;
  const QFontMetrics& fm = option->fontMetrics;
  const bool hasText = !option->text.isEmpty();
  if (hasText) content.textWidth = fm.size(Qt::TextShowMnemonic | Qt::TextSingleLine, option->text).width();
  if (GlyphOf(widget) != 0) {
    content.glyphSize = fm.height() * 95 / 100;
  } else if (!option->icon.isNull()) {
    content.glyphSize = option->iconSize.width();
  }
  if (content.glyphSize > 0 && hasText) content.gap = Scaled(widget, 6);
  return content;
}

void DrawPushButton(const QStyle* style, const QStyleOptionButton* option, QPainter* painter,
                    const QWidget* widget) {
  const QRect rect = option->rect;
  const auto* button = qobject_cast<const QAbstractButton*>(widget);
  const QVariant back = widget ? widget->property("Tollvane.Back") : QVariant();
  painter->fillRect(rect, ToQColor(back.isValid() ? back.toUInt() : theme::kBackground));

  const int buttonStyle = button ? ResolvedButtonStyle(button) : theme::kButtonNormal;
  const bool disabled = !(option->state & QStyle::State_Enabled);
  const bool pressed = option->state & (QStyle::State_Sunken | QStyle::State_On);
  const bool hot = option->state & QStyle::State_MouseOver;
  const theme::ButtonColors colours = theme::PushButtonColors(buttonStyle, disabled, pressed, hot);

  FillRoundRect(*painter, rect, Scaled(widget, 5), ToQColor(colours.face), ToQColor(colours.border));

  if (ShowsFocusCue(option)) {
    const int inset = Scaled(widget, 2);
    OutlineRoundRect(painter, rect.adjusted(inset, inset, -inset, -inset), Scaled(widget, 3),
                     buttonStyle == theme::kButtonAccent ? theme::AccentButtonFocusColor()
                                                         : theme::ButtonFocusColor());
  }

  const ButtonContent content = MeasureButton(option, widget);
  const int total = content.glyphSize + content.gap + content.textWidth;
  int x = rect.left() + (rect.width() - total) / 2;
  const int dy = pressed ? 1 : 0;
  const unsigned glyph = GlyphOf(widget);
  if (glyph != 0) {
    DrawGlyph(*painter, QRectF(x, rect.top() + dy, content.glyphSize, rect.height()), glyph,
              content.glyphSize, ToQColor(colours.glyph));
  } else if (!option->icon.isNull()) {
    const QPixmap pixmap = option->icon.pixmap(option->iconSize, painter->device()->devicePixelRatio(),
                                               disabled ? QIcon::Disabled : QIcon::Normal);
    const int y = rect.top() + dy + (rect.height() - option->iconSize.height()) / 2;
    painter->drawPixmap(x, y, pixmap);
  }
  x += content.glyphSize + content.gap;
  if (!option->text.isEmpty()) {
    painter->save();
    painter->setPen(ToQColor(colours.text));
    // No clipping: a button a little too narrow still shows its whole text.
    const QRect textRect(x, rect.top() + dy, content.textWidth + 1, rect.height());
    painter->drawText(textRect,
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip |
                          MnemonicFlag(style, option, widget),
                      option->text);
    painter->restore();
  }
}

int CheckBoxSize(const QStyleOption* option, const QWidget* widget) {
  const int textHeight = option ? option->fontMetrics.height() : widget ? widget->fontMetrics().height() : 0;
  return std::max(Scaled(widget, 14), textHeight * 85 / 100);
}

bool InItemView(const QWidget* widget) {
  return widget && (qobject_cast<const QAbstractItemView*>(widget) ||
                    qobject_cast<const QAbstractItemView*>(widget->parentWidget()));
}

// The box (or circle) of a check box, radio button, checkable list row or
// menu item: an unmarked one keeps a visible border on the dark background.
void DrawCheckIndicator(QPainter* painter, const QRect& box, QStyle::State state, const QWidget* widget,
                        bool radio) {
  const int d = box.width();
  const bool disabled = !(state & QStyle::State_Enabled);
  const bool hot = state & QStyle::State_MouseOver;
  const bool ticked = state & QStyle::State_On;
  const bool indeterminate = state & QStyle::State_NoChange;
  const theme::BoxColors colours = theme::CheckBoxColors(ticked || indeterminate, disabled, hot);
  const QColor white = ToQColor(theme::kWhite);

  if (radio) {
    FillEllipse(*painter, box, ToQColor(colours.fill), ToQColor(colours.border));
    if (ticked) {
      const int r = 3 * d / 10;
      const QRect dot(box.left() + d / 2 - r, box.top() + d / 2 - r, 2 * r, 2 * r);
      FillEllipse(*painter, dot, white, white);
    }
  } else {
    FillRoundRect(*painter, box, Scaled(widget, 3), ToQColor(colours.fill), ToQColor(colours.border));
    if (ticked) {
      DrawGlyph(*painter, QRectF(box), kGlyphCheck, d * 80 / 100, white);
    } else if (indeterminate) {
      painter->fillRect(QRect(box.left() + d / 4, box.top() + d / 2 - 1, d - 2 * (d / 4), 2), white);
    }
  }
}

void DrawCheckBox(const QStyle* style, const QStyleOptionButton* option, QPainter* painter,
                  const QWidget* widget, bool radio) {
  const QRect rect = option->rect;
  const int d = std::min(CheckBoxSize(option, widget), rect.height());
  const QRect box(rect.left() + 1, rect.top() + (rect.height() - d) / 2, d, d);
  DrawCheckIndicator(painter, box, option->state, widget, radio);

  if (ShowsFocusCue(option)) {
    const int grow = Scaled(widget, 2);
    const QRect ring = box.adjusted(-grow, -grow, grow, grow);
    if (radio) {
      painter->save();
      painter->setRenderHint(QPainter::Antialiasing, true);
      painter->setPen(QPen(theme::CheckFocusColor(), 1));
      painter->setBrush(Qt::NoBrush);
      painter->drawEllipse(QRectF(ring).adjusted(0.5, 0.5, -0.5, -0.5));
      painter->restore();
    } else {
      OutlineRoundRect(painter, ring, Scaled(widget, 4), theme::CheckFocusColor());
    }
  }

  if (!option->text.isEmpty()) {
    const int textLeft = box.right() + 1 + Scaled(widget, 6);
    const QRect textRect(textLeft, rect.top(), std::max(0, rect.right() + 1 - textLeft), rect.height());
    const QString text = option->fontMetrics.elidedText(option->text, Qt::ElideRight, textRect.width(),
                                                        Qt::TextShowMnemonic);
    painter->save();
    const bool disabled = !(option->state & QStyle::State_Enabled);
    painter->setPen(ToQColor(disabled ? theme::kDisabledText : theme::kText));
    painter->drawText(textRect,
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip |
                          MnemonicFlag(style, option, widget),
                      text);
    painter->restore();
  }
}

void DrawGroupBox(const QStyleOptionGroupBox* option, QPainter* painter, const QWidget* widget) {
  const QRect rect = option->rect;
  const QFontMetrics& fm = option->fontMetrics;
  const int textHeight = fm.height();
  const int frameTop = rect.top() + textHeight / 2;
  OutlineRoundRect(painter, QRect(rect.left(), frameTop, rect.width(), rect.bottom() + 1 - frameTop),
                   Scaled(widget, 6), theme::GroupFrameColor());
  if (option->text.isEmpty()) return;
  const int pad = Scaled(widget, 4);
  const int textWidth = fm.size(Qt::TextSingleLine, option->text).width();
  const QRect strip(rect.left() + Scaled(widget, 8), rect.top(), pad + textWidth + pad, textHeight);
  const QColor back = widget ? widget->palette().color(QPalette::Window) : ToQColor(theme::kBackground);
  painter->fillRect(strip, back);
  const bool disabled = !(option->state & QStyle::State_Enabled);
  painter->save();
  painter->setPen(ToQColor(disabled ? theme::kDisabledText : theme::kSubText));
  painter->drawText(strip.adjusted(pad, 0, 0, 0),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextHideMnemonic |
                        Qt::TextDontClip,
                    option->text);
  painter->restore();
}

bool IsTextEditor(const QWidget* widget) {
  return qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QTextEdit*>(widget);
}

bool IsReadOnlyEditor(const QWidget* widget) {
  if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) return plain->isReadOnly();
  if (const auto* rich = qobject_cast<const QTextEdit*>(widget)) return rich->isReadOnly();
  return true;
}

// One-pixel frame of edits and lists: accent while a writable edit has the
// keyboard focus.
void DrawEditFrame(QPainter* painter, const QRect& rect, bool accent) {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, false);
  painter->setPen(QPen(ToQColor(accent ? theme::kAccent : theme::kBorder), 1));
  painter->setBrush(Qt::NoBrush);
  painter->drawRect(rect.adjusted(0, 0, -1, -1));
  painter->restore();
}

bool InsideComboOrSpin(const QWidget* widget) {
  if (!widget || !widget->parentWidget()) return false;
  return qobject_cast<const QComboBox*>(widget->parentWidget()) ||
         qobject_cast<const QAbstractSpinBox*>(widget->parentWidget());
}

}  // namespace

int ResolvedButtonStyle(const QAbstractButton* button) {
  const QVariant style = button->property("Tollvane.ButtonStyle");
  if (style.isValid()) return style.toInt();
  if (button->objectName() == QLatin1String("1")) return theme::kButtonAccent;
  if (const auto* box = qobject_cast<const QDialogButtonBox*>(button->parentWidget())) {
    if (box->buttonRole(const_cast<QAbstractButton*>(button)) == QDialogButtonBox::AcceptRole) {
      return theme::kButtonAccent;
    }
  }
  return theme::kButtonNormal;
}

DarkStyle::DarkStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void DarkStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const {
  switch (element) {
    case CE_PushButton:
      if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
        DrawPushButton(this, button, painter, widget);
        return;
      }
      break;
    case CE_CheckBox:
    case CE_RadioButton:
      if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
        DrawCheckBox(this, button, painter, widget, element == CE_RadioButton);
        return;
      }
      break;
    case CE_HeaderSection: {
      painter->fillRect(option->rect, ToQColor(theme::kControlBack));
      painter->save();
      painter->setPen(ToQColor(theme::kBorder));
      const QRect r = option->rect;
      painter->drawLine(r.topRight(), r.bottomRight());
      painter->drawLine(r.bottomLeft(), r.bottomRight());
      painter->restore();
      return;
    }
    case CE_HeaderEmptyArea:
      painter->fillRect(option->rect, ToQColor(theme::kControlBack));
      return;
    case CE_HeaderLabel:
      if (const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option)) {
        QStyleOptionHeader grey = *header;
        grey.palette.setColor(QPalette::ButtonText, ToQColor(theme::kSubText));
        QProxyStyle::drawControl(element, &grey, painter, widget);
        return;
      }
      break;
    default:
      break;
  }
  QProxyStyle::drawControl(element, option, painter, widget);
}

void DarkStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
  switch (element) {
    case PE_IndicatorCheckBox:
    case PE_IndicatorItemViewItemCheck:
    case PE_IndicatorRadioButton: {
      // The base style outlines these in a shade of the window colour, which
      // vanishes on the dark background (list rows, menu items).
      const QRect r = option->rect;
      const int d = std::min({CheckBoxSize(option, widget), r.width(), r.height()});
      if (d <= 0) return;
      QRect box(0, 0, d, d);
      box.moveCenter(r.center());
      DrawCheckIndicator(painter, box, option->state, widget, element == PE_IndicatorRadioButton);
      return;
    }
    case PE_PanelLineEdit:
      if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option)) {
        if (InsideComboOrSpin(widget)) break;
        painter->fillRect(option->rect, option->palette.brush(QPalette::Base));
        if (frame->lineWidth > 0) {
          const bool accent = (option->state & State_HasFocus) && !(option->state & State_ReadOnly) &&
                              (option->state & State_Enabled);
          DrawEditFrame(painter, option->rect, accent);
        }
        return;
      }
      break;
    case PE_FrameLineEdit: {
      const bool accent = (option->state & State_HasFocus) && !(option->state & State_ReadOnly) &&
                          (option->state & State_Enabled);
      DrawEditFrame(painter, option->rect, accent);
      return;
    }
    case PE_FrameFocusRect:
      // In lists the base style tints the whole focused row, which would
      // change every colour of it; a thin ring shows the keyboard focus.
      if (InItemView(widget)) {
        if (ShowsFocusCue(option) || (option->state & State_KeyboardFocusChange)) {
          painter->save();
          painter->setPen(QPen(theme::ButtonFocusColor(), 1));
          painter->setBrush(Qt::NoBrush);
          painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
          painter->restore();
        }
        return;
      }
      break;
    case PE_Frame:
      if (IsTextEditor(widget)) {
        const bool accent = widget->hasFocus() && !IsReadOnlyEditor(widget) && widget->isEnabled();
        DrawEditFrame(painter, option->rect, accent);
        return;
      }
      if (widget && qobject_cast<const QAbstractScrollArea*>(widget)) {
        DrawEditFrame(painter, option->rect, false);
        return;
      }
      break;
    default:
      break;
  }
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void DarkStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                   QPainter* painter, const QWidget* widget) const {
  if (control == CC_GroupBox) {
    const auto* group = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    // A checkable group box keeps the check box of the base style.
    if (group && !(group->subControls & SC_GroupBoxCheckBox)) {
      DrawGroupBox(group, painter, widget);
      return;
    }
  }
  QProxyStyle::drawComplexControl(control, option, painter, widget);
}

QSize DarkStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                                  const QWidget* widget) const {
  switch (type) {
    case CT_PushButton:
      if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
        QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
        if (GlyphOf(widget) != 0) {
          const ButtonContent content = MeasureButton(button, widget);
          size.rwidth() += content.glyphSize + content.gap;
        }
        return size;
      }
      break;
    case CT_CheckBox:
    case CT_RadioButton: {
      const int d = CheckBoxSize(option, widget);
      const int textPart = contents.width() > 0 ? Scaled(widget, 6) + contents.width() : 0;
      return QSize(1 + d + textPart + 2, std::max(d + 2, contents.height()));
    }
    default:
      break;
  }
  return QProxyStyle::sizeFromContents(type, option, contents, widget);
}

QRect DarkStyle::subElementRect(SubElement element, const QStyleOption* option,
                                const QWidget* widget) const {
  // The whole painted area of a check box or radio button takes the click.
  if (element == SE_CheckBoxClickRect || element == SE_RadioButtonClickRect) return option->rect;
  return QProxyStyle::subElementRect(element, option, widget);
}

int DarkStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
  // A checkable list row lays out its box with room around the box as it is
  // drawn (which follows the font), so the boxes of neighbouring rows stand
  // apart and the first keeps clear of the list's edge.
  if ((metric == PM_IndicatorWidth || metric == PM_IndicatorHeight) && InItemView(widget)) {
    return CheckBoxSize(option, widget) + 2 * Scaled(widget, 2);
  }
  return QProxyStyle::pixelMetric(metric, option, widget);
}

void DarkStyle::polish(QWidget* widget) {
  QProxyStyle::polish(widget);
  if (qobject_cast<QAbstractButton*>(widget)) widget->setAttribute(Qt::WA_Hover, true);
  // A multi-line edit's frame changes colour with the focus, but the frame is
  // outside its viewport: repaint it on focus changes.
  if (IsTextEditor(widget)) widget->installEventFilter(this);
  ApplyDarkThemeToControl(widget);
}

void DarkStyle::unpolish(QWidget* widget) {
  if (IsTextEditor(widget)) widget->removeEventFilter(this);
  QProxyStyle::unpolish(widget);
}

bool DarkStyle::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
    if (auto* widget = qobject_cast<QWidget*>(watched)) widget->update();
  }
  return QProxyStyle::eventFilter(watched, event);
}

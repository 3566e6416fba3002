// The application style behind ApplyDarkTheme: Fusion with the dark colours,
// and push buttons, check boxes, radio buttons, group boxes, edit frames and
// list headers painted the way the dark scheme draws them.
#pragma once

#include <QProxyStyle>

class QAbstractButton;

class DarkStyle : public QProxyStyle {
  Q_OBJECT

 public:
  DarkStyle();

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget) const override;
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                         const QWidget* widget) const override;
  QRect subElementRect(SubElement element, const QStyleOption* option,
                       const QWidget* widget) const override;
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
  void polish(QWidget* widget) override;
  void unpolish(QWidget* widget) override;
  using QProxyStyle::polish;
  using QProxyStyle::unpolish;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// The style a push button is painted in (theme::ButtonStyle): the one set
// with SetButtonGlyph, else accent for the dialog's OK button.
int ResolvedButtonStyle(const QAbstractButton* button);

#include "app/header_strip.h"

#include <QEvent>
#include <QPainter>
#include <QPushButton>

#include "app/res_string.h"
#include "app/theme.h"
#include "foundation/program_paths.h"

namespace {

struct PillLook {
  COLORREF fill, border, text, dot, dotDark;
};
constexpr PillLook kRecordingPill = {0x1E1A38, 0x2E2A76, 0xD6D6FF, 0x4040EC, 0x26246E};
constexpr PillLook kViewingPill = {0x1D1816, 0x4B3F3A, 0xEBE5E2, 0xF4A456, 0xF4A456};
// Cameras that should record and do not: amber, the colour of their rows.
constexpr PillLook kWarningPill = {0x1A2A38, 0x3C8CC8, 0xC8E8FF, 0x3CACEE, 0x285A78};
// Cameras about to record and nothing written yet: the plain pill with the
// recording dot, lit steadily.
constexpr PillLook kStartingPill = {0x1D1816, 0x4B3F3A, 0xEBE5E2, 0x4040EC, 0x4040EC};
constexpr PillLook kIdlePill = {0x1D1816, 0x4B3F3A, 0xEBE5E2, 0xA0938C, 0xA0938C};

}  // namespace

HeaderStrip::HeaderStrip(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("headerStrip"));
  languageButton = new QPushButton(LoadResString(20053), this);
  languageButton->setObjectName(QStringLiteral("1014"));
  SetButtonGlyph(languageButton, kGlyphGlobe, theme::kButtonNormal);
  SetButtonBackColor(languageButton, kBandColour);
  aboutButton = new QPushButton(this);
  aboutButton->setObjectName(QStringLiteral("1015"));
  SetButtonGlyph(aboutButton, kGlyphInfo, theme::kButtonNormal);
  SetButtonBackColor(aboutButton, kBandColour);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void HeaderStrip::SetMargin(int value) {
  margin = value;
  LayoutButtons();
  update();
}

void HeaderStrip::SetCounts(int recording, int viewing, int notRecording, int starting) {
  if (recording == recordingCount && viewing == viewingCount && notRecording == notRecordingCount &&
      starting == startingCount) {
    return;
  }
  recordingCount = recording;
  viewingCount = viewing;
  notRecordingCount = notRecording;
  startingCount = starting;
  pillRect = ComputePillRect();
  update();
}

void HeaderStrip::SetBlink(bool on) {
  if (on == blinkOn) return;
  blinkOn = on;
  if (recordingCount >= 1) update(pillRect);
}

QString HeaderStrip::PillText() const {
  if (notRecordingCount >= 1) {
    return recordingCount >= 1 ? FormatResString(20208, recordingCount, notRecordingCount)
                               : FormatResString(20209, notRecordingCount);
  }
  if (startingCount >= 1) {
    return recordingCount >= 1 ? FormatResString(20255, recordingCount, startingCount)
                               : FormatResString(20256, startingCount);
  }
  if (recordingCount >= 1) return FormatResString(20036, recordingCount);
  if (viewingCount >= 1) return FormatResString(20037, viewingCount);
  return LoadResString(20038);
}

HeaderStrip::PillColours HeaderStrip::CurrentPillColours() const {
  const PillLook& look = notRecordingCount >= 1 ? kWarningPill
                         : recordingCount >= 1  ? kRecordingPill
                         : startingCount >= 1   ? kStartingPill
                         : viewingCount >= 1    ? kViewingPill
                                                : kIdlePill;
  return {look.fill, look.border, look.text, blinkOn ? look.dot : look.dotDark};
}

QSize HeaderStrip::sizeHint() const { return QSize(ScaleForDpi(this, 600), ScaleForDpi(this, 56)); }

QSize HeaderStrip::minimumSizeHint() const { return QSize(0, ScaleForDpi(this, 56)); }

QFont HeaderStrip::TitleFont() const {
  QFont title = font();
  title.setPixelSize(ScaleForDpi(this, 22));
  title.setWeight(QFont::DemiBold);
  return title;
}

void HeaderStrip::LayoutButtons() {
  const int band = height();
  const int h = ScaleForDpi(this, 28);
  const int top = (band - h) / 2;
  const int textWidth = languageButton->fontMetrics().horizontalAdvance(languageButton->text());
  const int languageWidth = ScaleForDpi(this, 44) + textWidth;
  const int languageX = width() - margin - languageWidth;
  languageButton->setGeometry(languageX, top, languageWidth, h);
  aboutButton->setGeometry(languageX - ScaleForDpi(this, 6) - h, top, h, h);
  pillRect = ComputePillRect();
}

QRect HeaderStrip::ComputePillRect() const {
  const int h = ScaleForDpi(this, 28);
  const int textWidth = fontMetrics().horizontalAdvance(PillText());
  const int w = ScaleForDpi(this, 10) + ScaleForDpi(this, 8) + 2 * ScaleForDpi(this, 12) + textWidth;
  const int right = aboutButton->geometry().left() - ScaleForDpi(this, 10);
  return QRect(right - w, (height() - h) / 2, w, h);
}

void HeaderStrip::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutButtons();
}

void HeaderStrip::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) LayoutButtons();
}

void HeaderStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect band = rect();
  p.fillRect(band, ToQColor(kBandColour));
  p.fillRect(QRect(band.left(), band.bottom(), band.width(), 1), ToQColor(theme::kBorder));

  const int iconSize = ScaleForDpi(this, 32);
  const int iconX = margin + ScaleForDpi(this, 2);
  p.drawPixmap(iconX, (band.height() - iconSize) / 2, GetAppIcon(iconSize));

  const QFont title = TitleFont();
  const QFontMetrics titleMetrics(title);
  const int titleX = iconX + iconSize + ScaleForDpi(this, 12);
  const int baseline = (band.height() - titleMetrics.height()) / 2 + titleMetrics.ascent();
  const QString name = QStringLiteral("Tollvane");
  p.setFont(title);
  p.setPen(ToQColor(theme::kText));
  p.drawText(titleX, baseline, name);

  QString subtitle = LoadResString(20035);
  const std::wstring version = GetExeVersionText();
  if (!version.empty()) subtitle += QStringLiteral("   ") + QString::fromStdWString(version);
  p.setFont(font());
  p.setPen(ToQColor(theme::kSubText));
  p.drawText(titleX + titleMetrics.horizontalAdvance(name) + ScaleForDpi(this, 12), baseline, subtitle);

  const PillColours colours = CurrentPillColours();
  const QRect pill = pillRect;
  FillRoundRect(p, pill, pill.height() / 2, ToQColor(colours.fill), ToQColor(colours.border));
  const int dot = ScaleForDpi(this, 10);
  const QRect dotRect(pill.left() + ScaleForDpi(this, 12), pill.top() + (pill.height() - dot) / 2, dot, dot);
  FillEllipse(p, dotRect, ToQColor(colours.dot), ToQColor(colours.dot));
  p.setPen(ToQColor(colours.text));
  const int textX = dotRect.right() + 1 + ScaleForDpi(this, 8);
  p.drawText(QRect(textX, pill.top(), pill.right() + 1 - textX, pill.height()),
             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, PillText());
}

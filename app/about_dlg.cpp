#include "app/about_dlg.h"

#include <QDesktopServices>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/license_dlg.h"
#include "app/res_string.h"
#include "app/theme.h"
#include "app/window_modal.h"
#include "foundation/program_paths.h"
#include "foundation/text.h"

// A fixed address, opened only through the desktop's URL handler.
const char kDonationUrl[] = "https://tollvane.example/donate";

namespace {

QLabel* Label(QWidget* parent, unsigned controlId, const QString& name, bool wrap) {
  auto* label = new QLabel(LoadDlgText(CAboutDlg::kDialogId, controlId), parent);
  if (!name.isEmpty()) label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(wrap);
  return label;
}

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("107"));
  setWindowTitle(LoadDlgText(kDialogId, 0));

  titleLabel = Label(this, 1016, QStringLiteral("1016"), false);
  versionLabel = new QLabel(this);
  versionLabel->setObjectName(QStringLiteral("1017"));
  versionLabel->setTextFormat(Qt::PlainText);
  QLabel* description = Label(this, 1912, QStringLiteral("1912"), false);
  QLabel* maker = Label(this, 1913, QStringLiteral("1913"), false);
  QLabel* freeUse = Label(this, 21001, QString(), true);
  auto* donation = new QGroupBox(LoadDlgText(kDialogId, 21002), this);
  QLabel* request = Label(donation, 21003, QString(), true);
  donateButton = new QPushButton(LoadDlgText(kDialogId, 1018), donation);
  donateButton->setObjectName(QStringLiteral("1018"));
  licenseButton = new QPushButton(LoadDlgText(kDialogId, 1019), this);
  licenseButton->setObjectName(QStringLiteral("1019"));
  auto* closeButton = new QPushButton(LoadDlgText(kDialogId, 1), this);
  closeButton->setObjectName(QStringLiteral("1"));
  closeButton->setDefault(true);

  connect(donateButton, &QPushButton::clicked, this, &CAboutDlg::OnBnClickedDonate);
  connect(licenseButton, &QPushButton::clicked, this, &CAboutDlg::OnBnClickedLicense);
  connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);

  ApplyDarkTheme(this);
  SetButtonGlyph(donateButton, kGlyphHeart, theme::kButtonAccent);
  SetButtonGlyph(licenseButton, kGlyphDocument, theme::kButtonNormal);
  QFont title = font();
  title.setPixelSize(ScaleForDpi(this, 24));
  title.setWeight(QFont::DemiBold);
  titleLabel->setFont(title);
  versionLabel->setText(FormatResString(20151, rtsp::WideToUtf8(GetExeVersionText()).c_str(),
                                        rtsp::WideToUtf8(GetExeTimestampText()).c_str()));
  donateButton->setEnabled(true);

  // The template's layout in dialog units of the dialog's font; the icon
  // keeps the free area at the top left.
  const QSize units = DialogBaseUnits(font());
  const int unitX = units.width(), unitY = units.height();
  auto* top = new QHBoxLayout();
  top->setSpacing(0);
  top->addSpacing((58 - 7) * unitX / 4);
  auto* facts = new QVBoxLayout();
  facts->setSpacing(unitY / 4);
  for (QLabel* label : {titleLabel, versionLabel, description, maker}) facts->addWidget(label);
  top->addLayout(facts, 1);

  auto* donationLayout = new QVBoxLayout(donation);
  donationLayout->addWidget(request);
  auto* donateRow = new QHBoxLayout();
  donateRow->addWidget(donateButton);
  donateRow->addStretch(1);
  donationLayout->addLayout(donateRow);

  auto* bottom = new QHBoxLayout();
  bottom->addWidget(licenseButton);
  bottom->addStretch(1);
  bottom->addWidget(closeButton);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(7 * unitX / 4, 9 * unitY / 8, 7 * unitX / 4, 7 * unitY / 8);
  layout->addLayout(top);
  layout->addSpacing(unitY / 2);
  layout->addWidget(freeUse);
  layout->addWidget(donation);
  layout->addStretch(1);
  layout->addLayout(bottom);
  setMinimumWidth(300 * unitX / 4);
  resize(300 * unitX / 4, 196 * unitY / 8);
}

QRect CAboutDlg::IconRect() const {
  // (14, 10) to (48, 44) in dialog units; the icon is square.
  const QSize units = DialogBaseUnits(font());
  const int unitX = units.width(), unitY = units.height();
  const QRect area(QPoint(14 * unitX / 4, 10 * unitY / 8), QPoint(48 * unitX / 4 - 1, 44 * unitY / 8 - 1));
  const int size = std::min(area.width(), area.height());
  return QRect(area.topLeft(), QSize(size, size));
}

void CAboutDlg::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  QPainter painter(this);
  const QRect icon = IconRect();
  painter.drawPixmap(icon.topLeft(), GetAppIcon(icon.width()));
}

void CAboutDlg::OnBnClickedDonate() { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kDonationUrl))); }

void CAboutDlg::OnBnClickedLicense() {
  CLicenseDlg dialog(this);
  ExecWindowModal(dialog);
}

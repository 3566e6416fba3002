#include "storage/cleanup_dlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <charconv>

#include <algorithm>

#include "app/message_box.h"
#include "app/res_string.h"
#include "app/theme.h"
#include "foundation/text.h"

namespace {

constexpr unsigned kDlg = CCleanupDlg::kDialogId;

// Texts of the template without a control of their own.
enum : unsigned {
  kFloorLabel = 11201,
  kGbLabel = 21201,
  kDaysLabel = 21203,
  kNotAnInteger = 30001,  // the prompts for a days text that is no integer
  kIntegerRange = 30002,  // or lies outside the range
};

constexpr int kMinDays = 1;
constexpr int kMaxDays = 36500;

template <typename W>
W* Named(W* widget, int id) {
  widget->setObjectName(QString::number(id));
  return widget;
}

QString FormatGB(double value) {
  return Utf8ToCString(rtsp::StrPrintf("%g", value));
}

}  // namespace

CCleanupDlg::CCleanupDlg(const CleanupSettings& s, const std::vector<std::wstring>& p, QWidget* parent)
    : QDialog(parent), settings(s), patterns(p) {
  Build();
  OnInitDialog();
}

void CCleanupDlg::Build() {
  setWindowTitle(LoadDlgText(kDlg, 0));
  setMinimumWidth(520);
  auto* top = new QVBoxLayout(this);
  lowSpaceCheck = Named(new QCheckBox(LoadDlgText(kDlg, 1200), this), 1200);
  top->addWidget(lowSpaceCheck);
  auto* floorRow = new QHBoxLayout;
  floorRow->addSpacing(20);
  floorRow->addWidget(new QLabel(LoadDlgText(kDlg, kFloorLabel), this));
  gbEdit = Named(new QLineEdit(this), 1201);
  gbEdit->setMaximumWidth(90);
  floorRow->addWidget(gbEdit);
  floorRow->addWidget(new QLabel(LoadDlgText(kDlg, kGbLabel), this));
  floorRow->addStretch(1);
  top->addLayout(floorRow);

  auto* ageRow = new QHBoxLayout;
  oldFilesCheck = Named(new QCheckBox(LoadDlgText(kDlg, 1202), this), 1202);
  daysEdit = Named(new QLineEdit(this), 1203);
  daysEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), daysEdit));
  daysEdit->setMaximumWidth(70);
  ageRow->addWidget(oldFilesCheck);
  ageRow->addWidget(daysEdit);
  ageRow->addWidget(new QLabel(LoadDlgText(kDlg, kDaysLabel), this));
  ageRow->addStretch(1);
  top->addLayout(ageRow);

  auto* note = Named(new QLabel(LoadDlgText(kDlg, 1907), this), 1907);
  note->setWordWrap(true);
  top->addWidget(note);
  report = Named(new QLabel(this), 1204);
  report->setWordWrap(true);
  report->setTextInteractionFlags(Qt::TextSelectableByMouse);
  top->addWidget(report);

  auto* buttons = new QHBoxLayout;
  auto* previewButton = Named(new QPushButton(LoadDlgText(kDlg, 1205), this), 1205);
  previewButton->setAutoDefault(false);
  auto* ok = Named(new QPushButton(LoadDlgText(kDlg, 1), this), 1);
  ok->setDefault(true);
  auto* cancel = Named(new QPushButton(LoadDlgText(kDlg, 2), this), 2);
  cancel->setAutoDefault(false);
  buttons->addWidget(previewButton);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  top->addLayout(buttons);

  connect(lowSpaceCheck, &QCheckBox::clicked, this, &CCleanupDlg::OnBnClickedRule);
  connect(oldFilesCheck, &QCheckBox::clicked, this, &CCleanupDlg::OnBnClickedRule);
  connect(previewButton, &QPushButton::clicked, this, &CCleanupDlg::OnBnClickedPreview);
  connect(ok, &QPushButton::clicked, this, &CCleanupDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &CCleanupDlg::reject);
  ApplyDarkTheme(this);
  SetButtonGlyph(previewButton, kGlyphList, theme::kButtonNormal);
}

void CCleanupDlg::OnInitDialog() {
  lowSpaceCheck->setChecked(settings.deleteWhenLowSpace);
  gbEdit->setText(FormatGB(settings.minFreeGB));
  oldFilesCheck->setChecked(settings.deleteOldFiles);
  daysEdit->setText(QString::number(settings.maxAgeDays));
  volumes = rtsp::CollectRecordingVolumes(patterns);
  report->setText(Utf8ToCString(rtsp::FreeSpaceReport(volumes, nullptr)));
  UpdateControls();
}

void CCleanupDlg::UpdateControls() {
  gbEdit->setEnabled(lowSpaceCheck->isChecked());
  daysEdit->setEnabled(oldFilesCheck->isChecked());
}

void CCleanupDlg::OnBnClickedRule() { UpdateControls(); }

bool CCleanupDlg::ReadControls(CleanupSettings& s) {
  // The days box is checked first and whether or not its rule is on, as a
  // range-checked number field would be.
  const std::string daysText = rtsp::Trim(daysEdit->text().toStdString());
  int days = 0;
  auto [end, ec] = std::from_chars(daysText.data(), daysText.data() + daysText.size(), days);
  if (daysText.empty() || ec == std::errc::invalid_argument || end != daysText.data() + daysText.size()) {
    TollvaneMessageBox(this, LoadDlgText(kDlg, kNotAnInteger), QMessageBox::Warning);
    daysEdit->setFocus();
    return false;
  }
  if (ec == std::errc::result_out_of_range || days < kMinDays || days > kMaxDays) {
    TollvaneMessageBox(this, LoadDlgText(kDlg, kIntegerRange).arg(kMinDays).arg(kMaxDays), QMessageBox::Warning);
    daysEdit->setFocus();
    return false;
  }
  s.deleteWhenLowSpace = lowSpaceCheck->isChecked();
  s.deleteOldFiles = oldFilesCheck->isChecked();
  s.maxAgeDays = days;
  double gb = 0;
  if (rtsp::ParseFloorGB(gbEdit->text().toStdString(), gb)) {
    s.minFreeGB = gb;
  } else if (s.deleteWhenLowSpace) {
    TollvaneMessageBox(this, LoadResString(20091), QMessageBox::Warning);
    gbEdit->setFocus();
    return false;
  }
  return true;
}

void CCleanupDlg::accept() {
  CleanupSettings edited = settings;
  if (!ReadControls(edited)) return;
  rtsp::FloorQuestion question;
  if (edited.deleteWhenLowSpace &&
      rtsp::FloorAboveHalfOfAVolume(edited.minFreeGB, volumes, nullptr, question)) {
    const QString text = FormatResString(20092, edited.minFreeGB, rtsp::WideToUtf8(question.label).c_str(),
                                         question.totalGB);
    if (TollvaneMessageBox(this, text, QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::No) != QMessageBox::Yes) {
      return;
    }
  }
  settings = edited;
  QDialog::accept();
}

void CCleanupDlg::OnBnClickedPreview() {
  CleanupSettings edited = settings;
  if (!ReadControls(edited)) return;
  if (!edited.deleteWhenLowSpace && !edited.deleteOldFiles) {
    TollvaneMessageBox(this, LoadResString(20093), QMessageBox::Information);
    return;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  preview = rtsp::RunCleanupPreview(edited, patterns, nullptr, 0);
  QApplication::restoreOverrideCursor();
  TollvaneMessageBox(this, Utf8ToCString(rtsp::CleanupPreviewSummary(preview)), QMessageBox::Information);
}

void CCleanupDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Wrapped notes need the height that goes with the width the window got.
  if (hasHeightForWidth()) resize(width(), std::max(height(), heightForWidth(width())));
}

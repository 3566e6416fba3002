#include "app/camera_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/message_box.h"
#include "app/theme.h"
#include "app/window_modal.h"
#include "foundation/text.h"
#include "foundation/url_password.h"
#include "onvif/camera_search.h"

namespace {

constexpr unsigned kLabelBase = 10000;  // dialog text key of a control's label
constexpr int kBitrates[] = {96, 128, 160, 192};

QString DlgText(unsigned control) { return LoadDlgText(CCameraDlg::kDialogId, control); }

QString ToQString(const std::wstring& text) { return QString::fromStdWString(text); }
QString ToQString(const std::string& utf8) { return Utf8ToCString(utf8); }
std::string ToUtf8(const QString& text) { return text.toStdString(); }

QLineEdit* MakeEdit(QWidget* parent, int id) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::number(id));
  return edit;
}

QLabel* MakeNote(QWidget* parent, int id) {
  auto* note = new QLabel(DlgText(id), parent);
  note->setObjectName(QString::number(id));
  note->setWordWrap(true);
  return note;
}

}  // namespace

CCameraDlg::CCameraDlg(const rtsp::CameraConfig& camera, QWidget* parent)
    : QDialog(parent), config(camera) {
  initial = CameraEntryFromConfig(camera, keptPassword);
  pickFolder = PickFolder;
  cameraSearch = rtsp::SearchCameras;
  BuildControls();
  OnInitDialog();
}

void CCameraDlg::BuildControls() {
  setWindowTitle(DlgText(0));
  auto* grid = new QGridLayout;
  int row = 0;
  auto label = [&](int id) {
    auto* text = new QLabel(DlgText(kLabelBase + id), this);
    grid->addWidget(text, row, 0);
    return text;
  };
  auto note = [&](int id) { grid->addWidget(MakeNote(this, id), row++, 1, 1, 2); };

  nameEdit = MakeEdit(this, 1100);
  label(1100)->setBuddy(nameEdit);
  grid->addWidget(nameEdit, row++, 1, 1, 2);

  urlEdit = MakeEdit(this, 1101);
  label(1101)->setBuddy(urlEdit);
  grid->addWidget(urlEdit, row, 1);
  searchButton = new QPushButton(DlgText(1113), this);
  searchButton->setObjectName(QStringLiteral("1113"));
  searchButton->setAutoDefault(false);
  grid->addWidget(searchButton, row++, 2);

  passwordEdit = MakeEdit(this, 1114);
  passwordEdit->setEchoMode(QLineEdit::Password);
  label(1114)->setBuddy(passwordEdit);
  grid->addWidget(passwordEdit, row++, 1, 1, 2);
  passwordNotSaved = new QLabel(this);
  passwordNotSaved->setObjectName(QStringLiteral("passwordNotSaved"));
  passwordNotSaved->setWordWrap(true);
  passwordNotSaved->hide();
  grid->addWidget(passwordNotSaved, row++, 1, 1, 2);
  note(1901);

  transportCombo = new QComboBox(this);
  transportCombo->setObjectName(QStringLiteral("1102"));
  label(1102)->setBuddy(transportCombo);
  grid->addWidget(transportCombo, row++, 1, Qt::AlignLeft);

  timeoutEdit = MakeEdit(this, 1103);
  label(1103)->setBuddy(timeoutEdit);
  grid->addWidget(timeoutEdit, row++, 1, Qt::AlignLeft);

  outputEdit = MakeEdit(this, 1104);
  label(1104)->setBuddy(outputEdit);
  grid->addWidget(outputEdit, row, 1);
  browseButton = new QPushButton(DlgText(1105), this);
  browseButton->setObjectName(QStringLiteral("1105"));
  browseButton->setAutoDefault(false);
  grid->addWidget(browseButton, row++, 2);
  outputNote = new QLabel(this);
  outputNote->setObjectName(QStringLiteral("outputNote"));
  outputNote->setWordWrap(true);
  outputNote->hide();
  grid->addWidget(outputNote, row++, 1, 1, 2);
  note(1902);

  segmentEdit = MakeEdit(this, 1106);
  label(1106)->setBuddy(segmentEdit);
  auto* splitRow = new QHBoxLayout;
  splitRow->addWidget(segmentEdit);
  clockCheck = new QCheckBox(DlgText(1107), this);
  clockCheck->setObjectName(QStringLiteral("1107"));
  splitRow->addWidget(clockCheck);
  splitRow->addStretch();
  grid->addLayout(splitRow, row++, 1, 1, 2);

  retryEdit = MakeEdit(this, 1108);
  label(1108)->setBuddy(retryEdit);
  grid->addWidget(retryEdit, row++, 1, Qt::AlignLeft);

  audioCheck = new QCheckBox(DlgText(1109), this);
  audioCheck->setObjectName(QStringLiteral("1109"));
  label(1109);
  grid->addWidget(audioCheck, row++, 1, 1, 2);

  bitrateCombo = new QComboBox(this);
  bitrateCombo->setObjectName(QStringLiteral("1110"));
  label(1110)->setBuddy(bitrateCombo);
  grid->addWidget(bitrateCombo, row++, 1, Qt::AlignLeft);
  note(1903);

  eventsCheck = new QCheckBox(DlgText(1111), this);
  eventsCheck->setObjectName(QStringLiteral("1111"));
  label(1111);
  grid->addWidget(eventsCheck, row++, 1, 1, 2);

  onvifPortEdit = MakeEdit(this, 1112);
  label(1112)->setBuddy(onvifPortEdit);
  grid->addWidget(onvifPortEdit, row++, 1, Qt::AlignLeft);
  note(1904);

  for (QLineEdit* number : {timeoutEdit, segmentEdit, retryEdit, onvifPortEdit}) {
    number->setMaximumWidth(fontMetrics().horizontalAdvance(QStringLiteral("0")) * 10 + 16);
  }
  grid->setColumnStretch(1, 1);

  auto* ok = new QPushButton(DlgText(1), this);
  ok->setObjectName(QStringLiteral("1"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(DlgText(2), this);
  cancel->setObjectName(QStringLiteral("2"));
  cancel->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);

  auto* outer = new QVBoxLayout(this);
  outer->addLayout(grid);
  outer->addStretch();
  outer->addLayout(buttons);
  // 330 dialog units wide, about 1.7 pixels each at the usual font.
  setMinimumWidth(560);

  connect(ok, &QPushButton::clicked, this, &CCameraDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &CCameraDlg::reject);
  connect(browseButton, &QPushButton::clicked, this, &CCameraDlg::OnBnClickedBrowse);
  connect(searchButton, &QPushButton::clicked, this, &CCameraDlg::OnBnClickedSearch);
  connect(audioCheck, &QCheckBox::clicked, this, &CCameraDlg::OnBnClickedRecordAudio);
  connect(eventsCheck, &QCheckBox::clicked, this, &CCameraDlg::OnBnClickedNotifyEvents);
  connect(urlEdit, &QLineEdit::editingFinished, this, &CCameraDlg::OnUrlEditingFinished);
}

void CCameraDlg::OnInitDialog() {
  nameEdit->setText(ToQString(initial.name));
  urlEdit->setText(ToQString(initial.url));
  passwordEdit->setText(ToQString(initial.password));
  // The stored password could not be read back (another user, a lost key):
  // say so where it would be typed again.
  if (!config.passwordError.empty() && initial.password.empty()) {
    passwordEdit->setPlaceholderText(LoadResString(20064));
  }
  timeoutEdit->setText(ToQString(initial.timeout));
  outputEdit->setText(ToQString(initial.output));
  segmentEdit->setText(ToQString(initial.segment));
  clockCheck->setChecked(initial.splitOnClock);
  retryEdit->setText(ToQString(initial.retry));
  audioCheck->setChecked(initial.recordAudio);
  eventsCheck->setChecked(initial.notifyEvents);
  onvifPortEdit->setText(ToQString(initial.onvifPort));

  ApplyDarkTheme(this);
  SetButtonGlyph(searchButton, kGlyphSearch, theme::kButtonNormal);
  SetButtonGlyph(browseButton, kGlyphFolder, theme::kButtonNormal);

  transportCombo->addItem(QStringLiteral("UDP"));
  transportCombo->addItem(QStringLiteral("TCP"));
  transportCombo->setCurrentIndex(initial.useTcp ? 1 : 0);

  const std::string itemFormat = ToUtf8(DlgText(1110));
  int chosen = 0;
  for (int i = 0; i < static_cast<int>(std::size(kBitrates)); ++i) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    bitrateCombo->addItem(ToQString(rtsp::StrPrintf(itemFormat.c_str(), kBitrates[i])),
                          kBitrates[i]);
#pragma GCC diagnostic pop
    if (kBitrates[i] == initial.bitrate) chosen = i;
  }
  bitrateCombo->setCurrentIndex(chosen);

  OnBnClickedRecordAudio();
  OnBnClickedNotifyEvents();
}

void CCameraDlg::OnBnClickedRecordAudio() { bitrateCombo->setEnabled(audioCheck->isChecked()); }

void CCameraDlg::OnBnClickedNotifyEvents() {
  onvifPortEdit->setEnabled(eventsCheck->isChecked());
}

int CCameraDlg::DoModal() { return ExecWindowModal(*this); }

void CCameraDlg::SetOutputNote(const QString& text) {
  outputNote->setText(text);
  outputNote->setVisible(!text.isEmpty());
  if (!isVisible()) adjustSize();
  FitWrappedNotes();
}

void CCameraDlg::FitWrappedNotes() {
  // A top-level layout sizes wrapped labels for one line: the dialog is made
  // tall enough for them at the width it has.
  layout()->activate();
  if (hasHeightForWidth()) resize(width(), std::max(height(), heightForWidth(width())));
}

void CCameraDlg::OnBnClickedBrowse() {
  const QString start = QString::fromStdWString(BrowseStartFolder());
  const QString folder = pickFolder ? pickFolder(this, start) : QString();
  if (folder.isEmpty()) return;
  outputEdit->setText(ToQString(
      BrowseOutputPattern(folder.toStdWString(), nameEdit->text().toStdWString())));
}

void CCameraDlg::OnBnClickedSearch() {
  std::string user, password;
  SearchAccountFromEntry(ReadEntry(), keptPassword, user, password);
  CCameraSearchDlg search(user, password, existingCameras, cameraSearch, this);
  if (ExecWindowModal(search) != QDialog::Accepted) return;
  ApplySearchResult(search.resultUrl, search.resultOnvifPort, search.resultName);
}

void CCameraDlg::ApplySearchResult(const std::string& url, int onvifPort,
                                   const std::wstring& model) {
  // The two fields together hold the chosen URL: its password, or none.
  std::string shown = url;
  std::string password;
  TakeUrlPassword(shown, password);
  urlEdit->setText(ToQString(shown));
  passwordEdit->setText(ToQString(password));
  if (onvifPort > 0) onvifPortEdit->setText(QString::number(static_cast<unsigned>(onvifPort)));
  if (nameEdit->text().trimmed().isEmpty()) {
    const std::wstring name = SearchResultName(model);
    if (!name.empty()) nameEdit->setText(ToQString(name));
  }
}

void CCameraDlg::OnUrlEditingFinished() {
  std::string url = ToUtf8(urlEdit->text());
  std::string password;
  if (!TakeUrlPassword(url, password)) return;
  urlEdit->setText(ToQString(url));
  passwordEdit->setText(ToQString(password));
}

CameraEntry CCameraDlg::ReadEntry() const {
  CameraEntry entry;
  entry.name = nameEdit->text().toStdWString();
  entry.url = ToUtf8(urlEdit->text());
  entry.password = ToUtf8(passwordEdit->text());
  entry.useTcp = transportCombo->currentIndex() == 1;
  entry.timeout = ToUtf8(timeoutEdit->text());
  entry.output = outputEdit->text().toStdWString();
  entry.segment = ToUtf8(segmentEdit->text());
  entry.splitOnClock = clockCheck->isChecked();
  entry.retry = ToUtf8(retryEdit->text());
  entry.recordAudio = audioCheck->isChecked();
  entry.bitrate = bitrateCombo->currentIndex() >= 0 ? bitrateCombo->currentData().toInt() : 0;
  entry.notifyEvents = eventsCheck->isChecked();
  entry.onvifPort = ToUtf8(onvifPortEdit->text());
  return entry;
}

void CCameraDlg::accept() {
  OnUrlEditingFinished();
  rtsp::CameraConfig edited = config;
  CameraEntryRefusal refusal;
  std::vector<std::wstring> otherNames;
  for (size_t i = 0; i < existingCameras.size(); ++i) {
    if (static_cast<int>(i) != editedCamera) otherNames.push_back(existingCameras[i].name);
  }
  if (!CheckCameraEntry(ReadEntry(), keptPassword, otherNames, edited, refusal)) {
    ShowRefusal(refusal);
    return;
  }
  std::string without, password, note;
  rtsp::SplitUrlPassword(edited.url, without, password);
  if (!passwordCheck.MayClose(password != keptPassword ? password : std::string(), note)) {
    passwordNotSaved->setText(ToQString(note));
    passwordNotSaved->show();
    FitWrappedNotes();
    passwordEdit->setFocus();
    return;
  }
  config = edited;
  QDialog::accept();
}

void CCameraDlg::ShowRefusal(const CameraEntryRefusal& refusal) {
  TollvaneMessageBox(this, ToQString(refusal.message), QMessageBox::Warning);
  if (auto* control = findChild<QWidget*>(QString::number(refusal.control))) {
    control->setFocus();
    if (auto* edit = qobject_cast<QLineEdit*>(control)) edit->selectAll();
  }
}

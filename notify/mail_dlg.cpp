#include "notify/mail_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>

#include "app/message_box.h"
#include "app/res_string.h"
#include "app/theme.h"

namespace {

constexpr unsigned kDlg = CMailDlg::kDialogId;

// Ids of the template's texts that belong to no control of their own.
constexpr unsigned kGroupSending = 10001;
constexpr unsigned kGroupNotification = 10002;
constexpr unsigned kLabelOffset = 10000;   // the label in front of control n is n + 10000
constexpr unsigned kAfterOffset = 20000;   // a text after control n is n + 20000
constexpr unsigned kAfter2Offset = 30000;  // a second text after control n is n + 30000

QLabel* Label(unsigned textId, QWidget* parent) { return new QLabel(LoadDlgText(kDlg, textId), parent); }

QLabel* Note(unsigned id, QWidget* parent) {
  QLabel* note = new QLabel(LoadDlgText(kDlg, id), parent);
  note->setObjectName(QString::number(id));
  note->setWordWrap(true);
  return note;
}

template <typename W>
W* Named(W* widget, int id) {
  widget->setObjectName(QString::number(id));
  return widget;
}

QLineEdit* NumberEdit(int id, QWidget* parent) {
  QLineEdit* edit = Named(new QLineEdit(parent), id);
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
  edit->setMaximumWidth(70);
  return edit;
}

}  // namespace

CMailDlg::CMailDlg(const MailSettings& s, rtsp::SnapshotProvider provider, QWidget* parent)
    : QDialog(parent), settings(s), snapshotProvider(std::move(provider)) {
  Build();
  OnInitDialog();
}

CMailDlg::~CMailDlg() { JoinTestThread(); }

void CMailDlg::Build() {
  setWindowTitle(LoadDlgText(kDlg, 0));
  auto* top = new QVBoxLayout(this);

  enabledCheck = Named(new QCheckBox(LoadDlgText(kDlg, rtsp::kMailEnabled), this), rtsp::kMailEnabled);
  top->addWidget(enabledCheck);

  auto* sending = new QGroupBox(LoadDlgText(kDlg, kGroupSending), this);
  auto* sg = new QGridLayout(sending);
  hostEdit = Named(new QLineEdit(sending), rtsp::kMailHost);
  portEdit = NumberEdit(rtsp::kMailPort, sending);
  securityCombo = Named(new QComboBox(sending), rtsp::kMailSecurity);
  securityCombo->addItem(LoadDlgText(kDlg, kAfterOffset + rtsp::kMailSecurity));
  securityCombo->addItem(LoadDlgText(kDlg, kAfter2Offset + rtsp::kMailSecurity));
  userEdit = Named(new QLineEdit(sending), rtsp::kMailUser);
  passwordEdit = Named(new QLineEdit(sending), rtsp::kMailPassword);
  passwordEdit->setEchoMode(QLineEdit::Password);
  passwordEdit->setMaxLength(256);
  passwordEdit->setMinimumWidth(180);
  passwordNote = Named(new QLabel(sending), rtsp::kMailPasswordNote);
  fromEdit = Named(new QLineEdit(sending), rtsp::kMailFrom);
  toEdit = Named(new QLineEdit(sending), rtsp::kMailTo);

  auto* hostRow = new QHBoxLayout;
  hostRow->addWidget(hostEdit, 1);
  hostRow->addWidget(Label(kLabelOffset + rtsp::kMailPort, sending));
  hostRow->addWidget(portEdit);
  hostRow->addWidget(securityCombo);
  sg->addWidget(Label(kLabelOffset + rtsp::kMailHost, sending), 0, 0);
  sg->addLayout(hostRow, 0, 1, 1, 2);
  sg->addWidget(Label(kLabelOffset + rtsp::kMailUser, sending), 1, 0);
  sg->addWidget(userEdit, 1, 1, 1, 2);
  auto* passwordRow = new QHBoxLayout;
  passwordRow->addWidget(passwordEdit, 1);
  passwordRow->addWidget(passwordNote, 1);
  sg->addWidget(Label(kLabelOffset + rtsp::kMailPassword, sending), 2, 0);
  sg->addLayout(passwordRow, 2, 1, 1, 2);
  passwordNotSaved = new QLabel(sending);
  passwordNotSaved->setObjectName(QStringLiteral("passwordNotSaved"));
  passwordNotSaved->setWordWrap(true);
  passwordNotSaved->hide();
  sg->addWidget(passwordNotSaved, 3, 1, 1, 2);
  sg->addWidget(Label(kLabelOffset + rtsp::kMailFrom, sending), 4, 0);
  sg->addWidget(fromEdit, 4, 1);
  sg->addWidget(Note(1908, sending), 4, 2);
  sg->addWidget(Label(kLabelOffset + rtsp::kMailTo, sending), 5, 0);
  sg->addWidget(toEdit, 5, 1);
  sg->addWidget(Note(1909, sending), 5, 2);
  sg->setColumnStretch(1, 1);
  top->addWidget(sending);

  auto* notification = new QGroupBox(LoadDlgText(kDlg, kGroupNotification), this);
  auto* ng = new QGridLayout(notification);
  auto* events = new QGridLayout;
  for (int i = 0; i < 6; ++i) {
    const int id = rtsp::kMailFirstEvent + i;
    eventChecks[i] = Named(new QCheckBox(LoadDlgText(kDlg, id), notification), id);
    events->addWidget(eventChecks[i], i / 3, i % 3);
  }
  ng->addWidget(Label(kLabelOffset + rtsp::kMailFirstEvent, notification), 0, 0, Qt::AlignTop);
  ng->addLayout(events, 0, 1);
  intervalEdit = NumberEdit(rtsp::kMailInterval, notification);
  auto* intervalRow = new QHBoxLayout;
  intervalRow->addWidget(Label(kAfterOffset + rtsp::kMailInterval, notification));
  intervalRow->addWidget(intervalEdit);
  intervalRow->addWidget(Label(kAfter2Offset + rtsp::kMailInterval, notification), 1);
  ng->addWidget(Label(kLabelOffset + rtsp::kMailInterval, notification), 1, 0);
  ng->addLayout(intervalRow, 1, 1);
  imageCountEdit = NumberEdit(rtsp::kMailImageCount, notification);
  imageIntervalEdit = NumberEdit(rtsp::kMailImageInterval, notification);
  sizeCombo = Named(new QComboBox(notification), rtsp::kMailImageSize);
  auto* imagesRow = new QHBoxLayout;
  imagesRow->addWidget(imageCountEdit);
  imagesRow->addWidget(Label(kAfterOffset + rtsp::kMailImageCount, notification));
  imagesRow->addWidget(imageIntervalEdit);
  imagesRow->addWidget(Label(kAfterOffset + rtsp::kMailImageInterval, notification));
  imagesRow->addWidget(sizeCombo);
  imagesRow->addStretch(1);
  ng->addWidget(Label(kLabelOffset + rtsp::kMailImageCount, notification), 2, 0);
  ng->addLayout(imagesRow, 2, 1);
  ng->addWidget(Note(1910, notification), 3, 0, 1, 2);
  ng->setColumnStretch(1, 1);
  top->addWidget(notification);

  top->addWidget(Note(1911, this));

  auto* bottom = new QHBoxLayout;
  sendTestButton = Named(new QPushButton(LoadDlgText(kDlg, rtsp::kMailSendTest), this), rtsp::kMailSendTest);
  sendTestButton->setAutoDefault(false);
  testStatus = Named(new QLabel(this), rtsp::kMailTestStatus);
  testStatus->setWordWrap(true);
  testStatus->setMinimumHeight(testStatus->fontMetrics().lineSpacing() * 2);
  auto* ok = Named(new QPushButton(LoadDlgText(kDlg, 1), this), 1);
  ok->setDefault(true);
  auto* cancel = Named(new QPushButton(LoadDlgText(kDlg, 2), this), 2);
  cancel->setAutoDefault(false);
  bottom->addWidget(sendTestButton);
  bottom->addWidget(testStatus, 1);
  bottom->addWidget(ok);
  bottom->addWidget(cancel);
  top->addLayout(bottom);

  connect(ok, &QPushButton::clicked, this, &CMailDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &CMailDlg::reject);
  connect(sendTestButton, &QPushButton::clicked, this, &CMailDlg::OnBnClickedSendTest);
  connect(securityCombo, &QComboBox::activated, this, [this](int) { OnCbnSelchangeSecurity(); });
  ApplyDarkTheme(this);
  SetButtonGlyph(sendTestButton, kGlyphSend, theme::kButtonNormal);
}

void CMailDlg::OnInitDialog() {
  const rtsp::MailForm form = rtsp::MailFormFromSettings(settings);
  enabledCheck->setChecked(form.enabled);
  hostEdit->setText(Utf8ToCString(form.host));
  portEdit->setText(Utf8ToCString(form.port));
  securityCombo->setCurrentIndex(form.startTls ? 1 : 0);
  userEdit->setText(Utf8ToCString(form.user));
  passwordEdit->clear();  // the saved password is never shown
  const unsigned note = rtsp::PasswordNoteId(settings);
  passwordNote->setText(note ? LoadResString(note) : QString());
  fromEdit->setText(Utf8ToCString(form.from));
  toEdit->setText(Utf8ToCString(form.to));
  for (int i = 0; i < 6; ++i) eventChecks[i]->setChecked((form.eventsMask >> i) & 1);
  intervalEdit->setText(Utf8ToCString(form.interval));
  imageCountEdit->setText(Utf8ToCString(form.imageCount));
  imageIntervalEdit->setText(Utf8ToCString(form.imageInterval));
  sizeCombo->addItem(QStringLiteral("1920x1080"));
  sizeCombo->addItem(QStringLiteral("1280x720"));
  sizeCombo->addItem(LoadResString(20100));
  if (form.sizeIndex == 3) {
    sizeCombo->addItem(QString::asprintf("%dx%d", int(settings.imageWidth), int(settings.imageHeight)));
  }
  sizeCombo->setCurrentIndex(form.sizeIndex);
}

rtsp::MailForm CMailDlg::FormFromControls() const {
  rtsp::MailForm f;
  f.enabled = enabledCheck->isChecked();
  f.host = hostEdit->text().toStdString();
  f.port = portEdit->text().toStdString();
  f.startTls = securityCombo->currentIndex() == 1;
  f.user = userEdit->text().toStdString();
  f.password = passwordEdit->text().toStdString();
  f.from = fromEdit->text().toStdString();
  f.to = toEdit->text().toStdString();
  for (int i = 0; i < 6; ++i) {
    if (eventChecks[i]->isChecked()) f.eventsMask |= 1u << i;
  }
  f.interval = intervalEdit->text().toStdString();
  f.imageCount = imageCountEdit->text().toStdString();
  f.imageInterval = imageIntervalEdit->text().toStdString();
  f.sizeIndex = sizeCombo->currentIndex();
  return f;
}

bool CMailDlg::ReadControls(MailSettings& out, bool forTest) {
  std::string message;
  int focus = 0;
  if (rtsp::ReadMailForm(FormFromControls(), settings, forTest, out, message, focus)) return true;
  TollvaneMessageBox(this, Utf8ToCString(message), QMessageBox::Warning);
  if (QWidget* w = findChild<QWidget*>(QString::number(focus))) w->setFocus();
  return false;
}

void CMailDlg::OnCbnSelchangeSecurity() {
  const std::string port = rtsp::PortForSecurity(portEdit->text().toStdString(), securityCombo->currentIndex() == 1);
  portEdit->setText(Utf8ToCString(port));
}

void CMailDlg::accept() {
  MailSettings edited;
  if (!ReadControls(edited, false)) return;
  std::string note;
  if (!passwordCheck.MayClose(edited.password != settings.password ? edited.password : std::string(), note)) {
    passwordNotSaved->setText(Utf8ToCString(note));
    passwordNotSaved->show();
    FitHeight();
    passwordEdit->setFocus();
    return;
  }
  JoinTestThread();
  settings = edited;
  QDialog::accept();
}

void CMailDlg::done(int result) {
  // The worker holds the provider and the hub it reads from: it ends first.
  JoinTestThread();
  QDialog::done(result);
}

void CMailDlg::OnBnClickedSendTest() {
  if (test.Joinable()) return;
  MailSettings copy;
  if (!ReadControls(copy, true)) return;
  sendTestButton->setEnabled(false);
  testStatus->setText(LoadResString(20113));
  test.Start(copy, snapshotProvider, [this] {
    // Runs on the worker; the call lands on the GUI thread, and is dropped
    // when the dialog is gone (it joins the worker before it goes).
    QMetaObject::invokeMethod(this, &CMailDlg::OnTestSendDone, Qt::QueuedConnection);
  });
}

void CMailDlg::OnTestSendDone() {
  if (!test.Joinable()) return;  // already collected by a close
  test.Join();
  const rtsp::TestSendResult result = test.Result();
  const QString text = Utf8ToCString(result.text);
  const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
  testStatus->setText(lineEnd < 0 ? text : text.left(lineEnd));
  FitHeight();
  sendTestButton->setEnabled(true);
  if (!result.ok) TollvaneMessageBox(this, text, QMessageBox::Warning);
}

void CMailDlg::JoinTestThread() { test.CancelAndJoin(); }

void CMailDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FitHeight();
}

void CMailDlg::FitHeight() {
  // Wrapped texts need the height that goes with the width the window got;
  // a test result of several lines would otherwise squeeze the form's rows.
  if (layout()) layout()->activate();
  if (hasHeightForWidth()) resize(width(), std::max(height(), heightForWidth(width())));
}

// "Mail notification": edits the mail settings and sends a test mail on a
// worker, optionally with the current picture of a recording camera.
#pragma once

#include <QDialog>

#include "foundation/password_save_check.h"
#include "foundation/settings.h"
#include "notify/mail_form.h"
#include "notify/mail_test_send.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CMailDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr unsigned kDialogId = 105;

  CMailDlg(const MailSettings& settings, rtsp::SnapshotProvider snapshotProvider, QWidget* parent = nullptr);
  // A test still running is cancelled and joined first.
  ~CMailDlg() override;

  // The edited record; the owner reads it after the dialog ended accepted.
  MailSettings settings;

  // Every way out (OK, Cancel, Esc, the close button) comes through here.
  void done(int result) override;
  // A new password that cannot be saved is said under its field at the first
  // OK (the dialog stays open); OK again takes the rest without it.
  void accept() override;

  void OnBnClickedSendTest();
  void OnCbnSelchangeSecurity();
  // Collects an ended test: the worker's last act queues this call.
  void OnTestSendDone();
  // Reads the controls; on a refusal shows the warning, focuses the control.
  bool ReadControls(MailSettings& out, bool forTest);
  void JoinTestThread();
  bool TestRunning() const { return test.Joinable(); }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  rtsp::MailForm FormFromControls() const;
  // Grows the window to the height its wrapped texts need at its width.
  void FitHeight();
  void Build();
  void OnInitDialog();

  rtsp::SnapshotProvider snapshotProvider;
  rtsp::MailTestSend test;

  QCheckBox* enabledCheck = nullptr;
  QLineEdit* hostEdit = nullptr;
  QLineEdit* portEdit = nullptr;
  QComboBox* securityCombo = nullptr;
  QLineEdit* userEdit = nullptr;
  QLineEdit* passwordEdit = nullptr;
  QLabel* passwordNote = nullptr;
  rtsp::PasswordSaveCheck passwordCheck;
  QLabel* passwordNotSaved = nullptr;  // why the new password cannot be saved
  QLineEdit* fromEdit = nullptr;
  QLineEdit* toEdit = nullptr;
  QCheckBox* eventChecks[6] = {};
  QLineEdit* intervalEdit = nullptr;
  QLineEdit* imageCountEdit = nullptr;
  QLineEdit* imageIntervalEdit = nullptr;
  QComboBox* sizeCombo = nullptr;
  QPushButton* sendTestButton = nullptr;
  QLabel* testStatus = nullptr;
};

// The terms-of-use dialog: the terms in the program's UI language, read-only.
#pragma once

#include <QByteArray>
#include <QDialog>

#include "app/res_string.h"

class QPlainTextEdit;
class QPushButton;

class CLicenseDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr unsigned kDialogId = 108;

  explicit CLicenseDlg(QWidget* parent = nullptr);

  QPlainTextEdit* TextEdit() const { return textEdit; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QPlainTextEdit* textEdit;  // 1020
  QPushButton* closeButton;  // 1
};

// The terms of use in the current UI language; empty when they are missing.
CString LoadLicenseText();
// Terms bytes as shown: UTF-8 without a leading byte-order mark, with LF
// line ends whatever the file had.
CString LicenseTextFromBytes(const QByteArray& bytes);

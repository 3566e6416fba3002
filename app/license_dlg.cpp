#include "app/license_dlg.h"

#include <QFile>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/theme.h"
#include "foundation/message_texts.h"

CString LicenseTextFromBytes(const QByteArray& bytes) {
  QByteArray text = bytes;
  if (text.startsWith("\xEF\xBB\xBF")) text.remove(0, 3);
  QString result = QString::fromUtf8(text);
  result.remove(QLatin1Char('\r'));
  return result;
}

CString LoadLicenseText() {
  const QString path = GetUiLanguage() == rtsp::kLangJapanese ? QStringLiteral(":/terms/terms_of_use.ja.txt")
                                                               : QStringLiteral(":/terms/terms_of_use.en.txt");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return CString();
  return LicenseTextFromBytes(file.readAll());
}

CLicenseDlg::CLicenseDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("108"));
  setWindowTitle(LoadDlgText(kDialogId, 0));
  textEdit = new QPlainTextEdit(this);
  textEdit->setObjectName(QStringLiteral("1020"));
  textEdit->setReadOnly(true);
  textEdit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  closeButton = new QPushButton(LoadDlgText(kDialogId, 1), this);
  closeButton->setObjectName(QStringLiteral("1"));
  closeButton->setDefault(true);
  connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(textEdit, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(closeButton);
  layout->addLayout(buttons);

  ApplyDarkTheme(this);
  textEdit->setPlainText(LoadLicenseText());
  // The template's 360 × 250 dialog units in the dialog's font.
  const QSize units = DialogBaseUnits(font());
  resize(360 * units.width() / 4, 250 * units.height() / 8);
}

void CLicenseDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Enter and Esc close at once; the text is for reading, not for the caret.
  closeButton->setFocus();
}

// The About box: name, version and build time, what the program is, the
// free-use note, the donation request, and the way to the terms of use.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr unsigned kDialogId = 107;

  explicit CAboutDlg(QWidget* parent = nullptr);

  // Where the application icon is painted, and its size.
  QRect IconRect() const;
  QLabel* VersionLabel() const { return versionLabel; }

 public slots:
  void OnBnClickedDonate();
  void OnBnClickedLicense();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* titleLabel;         // 1016
  QLabel* versionLabel;       // 1017
  QPushButton* donateButton;  // 1018
  QPushButton* licenseButton; // 1019
};

// The address the donate button opens.
extern const char kDonationUrl[];

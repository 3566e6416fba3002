// "Automatic cleanup": the free-space and age rules, the free space of the
// drives that hold recordings, and a preview of what the rules would delete.
// Saves nothing and deletes nothing itself.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "foundation/settings.h"
#include "storage/cleanup_preview.h"

class QCheckBox;
class QLabel;
class QLineEdit;

class CCleanupDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr unsigned kDialogId = 104;

  CCleanupDlg(const CleanupSettings& settings, const std::vector<std::wstring>& patterns,
              QWidget* parent = nullptr);

  // Replaced by the entered values when OK succeeds.
  CleanupSettings settings;

  void accept() override;
  void OnBnClickedRule();
  void OnBnClickedPreview();
  bool ReadControls(CleanupSettings& inOut);
  // The last preview, for the owner's log and for tests.
  const rtsp::CleanupPreview& lastPreview() const { return preview; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Build();
  void OnInitDialog();
  void UpdateControls();

  std::vector<std::wstring> patterns;
  std::map<std::wstring, std::wstring> volumes;
  rtsp::CleanupPreview preview;

  QCheckBox* lowSpaceCheck = nullptr;
  QLineEdit* gbEdit = nullptr;
  QCheckBox* oldFilesCheck = nullptr;
  QLineEdit* daysEdit = nullptr;
  QLabel* report = nullptr;
};

// The camera list dialog ("Cameras", dialog 109): lists the configured
// cameras and adds, edits and removes them through the main window's camera
// commands, which own the settings, the recorders and the saving. The dialog
// itself changes nothing. Its status column is what the cameras did when a
// command of its own or of the tray last ran, not refreshed by the timer.
#pragma once

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

#include "app/res_string.h"
#include "foundation/camera_config.h"

class CTollvaneDlg;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// What the dialog asks of its owner. Each command returns true when the
// camera list changed and shows its own prompts.
struct CameraListCommands {
  std::function<const std::vector<rtsp::CameraConfig>&()> cameras;
  std::function<bool(int camera)> isRecording;
  std::function<bool(QWidget* parent)> addCamera;
  std::function<bool(int camera, QWidget* parent)> editCamera;
  std::function<bool(int camera)> removeCamera;
};

// The address column: the URL without its account when it parses, else the
// text after its last "@" (the whole text without one), cleaned of controls
// and bidi marks. The account never shows in the list.
CString FormatCameraAddress(const std::string& url);

class CCameraListDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr unsigned kDialogId = 109;

  // selected: the main list's selected row, -1 when none.
  CCameraListDlg(CameraListCommands commands, int selected, QWidget* parent);
  // The main window as the owner: its cameras and camera commands.
  CCameraListDlg(CTollvaneDlg* owner, int selected, QWidget* parent);

  // Runs the dialog modal to its parent window.
  int DoModal();

  // Rebuilds the rows from the owner's cameras and selects row select
  // (clamped to the rows).
  void FillList(int select);
  // The status column and the buttons as the cameras record now: the tray's
  // "Record all" and "Stop all" reach the cameras while this dialog is open.
  void ShowRecordingStates();
  // The first selected row, -1 when none.
  int SelectedRow() const;

  QTreeWidget* List() const { return list; }

 private:
  void OnInitDialog();
  void UpdateButtons();
  void OnBnClickedAdd();
  void OnBnClickedEdit();
  void OnBnClickedRemove();
  void OnNMDblclkList(QTreeWidgetItem* item);

  CameraListCommands owner;
  QTreeWidget* list = nullptr;         // 1023
  QPushButton* addButton = nullptr;    // 1006
  QPushButton* editButton = nullptr;   // 1007
  QPushButton* removeButton = nullptr; // 1008
  int firstSelection = -1;
};

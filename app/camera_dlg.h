// The camera settings dialog ("Camera settings", dialog 103): edits one
// camera's settings. The owner fills existingCameras, runs it, and on
// Accepted reads config. The password never shows in clear: the URL field
// holds the URL without it and the password has its own masked field.
#pragma once

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

#include "app/camera_entry.h"
#include "app/res_string.h"
#include "foundation/camera_config.h"
#include "foundation/password_save_check.h"
#include "onvif/camera_search_dlg.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CCameraDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr unsigned kDialogId = 103;

  CCameraDlg(const rtsp::CameraConfig& camera, QWidget* parent);

  // Runs the dialog modal to its parent window: QDialog::Accepted when OK closed it.
  int DoModal();

  // The camera as edited; written by OK only.
  rtsp::CameraConfig config;
  // Every configured camera, handed to the camera search so that it can mark
  // streams that are already added.
  std::vector<rtsp::CameraConfig> existingCameras;
  // The index in existingCameras of the camera being edited; -1 for a new
  // one. Every other camera's name is refused on OK.
  int editedCamera = -1;

  // Chooses a folder for "Browse...", opened at start (the recordings root);
  // an empty result means cancelled. Tests replace it; the default is the
  // folder picker.
  std::function<QString(QWidget* parent, const QString& start)> pickFolder;
  // The camera search that "Search..." runs in its dialog; the network
  // search unless the owner gives another.
  CameraSearchFunction cameraSearch;

  // Takes a stream the camera search chose: its URL (the account's password
  // goes to the password field), its ONVIF port when above 0, and its model
  // as the name when the name field is empty.
  void ApplySearchResult(const std::string& url, int onvifPort, const std::wstring& model);

  // What the fields hold now (for tests and OK).
  CameraEntry ReadEntry() const;

  // Says under "Save to" why it is empty (a new camera whose folder could
  // not be looked into); nothing shows for an empty text.
  void SetOutputNote(const QString& text);

 public slots:
  // OK: checks the fields; a refusal shows a warning and keeps the dialog open.
  // A new password that cannot be saved is said under its field at the first
  // OK (the dialog stays open); OK again takes the rest without it.
  void accept() override;

 private:
  void BuildControls();
  void OnInitDialog();
  void OnBnClickedBrowse();
  void OnBnClickedRecordAudio();
  void OnBnClickedNotifyEvents();
  void OnBnClickedSearch();
  // A password typed into the URL field moves to the password field.
  void OnUrlEditingFinished();
  void ShowRefusal(const CameraEntryRefusal& refusal);
  void FitWrappedNotes();

  CameraEntry initial;       // the fields as the constructor filled them
  std::string keptPassword;  // the stored URL's password as it was written
  rtsp::PasswordSaveCheck passwordCheck;
  QLabel* passwordNotSaved = nullptr;  // why the new password cannot be saved
  QLabel* outputNote = nullptr;        // why "Save to" is empty

  QLineEdit* nameEdit = nullptr;       // 1100
  QLineEdit* urlEdit = nullptr;        // 1101
  QLineEdit* passwordEdit = nullptr;   // 1114
  QPushButton* searchButton = nullptr; // 1113
  QComboBox* transportCombo = nullptr; // 1102
  QLineEdit* timeoutEdit = nullptr;    // 1103
  QLineEdit* outputEdit = nullptr;     // 1104
  QPushButton* browseButton = nullptr; // 1105
  QLineEdit* segmentEdit = nullptr;    // 1106
  QCheckBox* clockCheck = nullptr;     // 1107
  QLineEdit* retryEdit = nullptr;      // 1108
  QCheckBox* audioCheck = nullptr;     // 1109
  QComboBox* bitrateCombo = nullptr;   // 1110
  QCheckBox* eventsCheck = nullptr;    // 1111
  QLineEdit* onvifPortEdit = nullptr;  // 1112
};

// "Extract a clip": cameras, a time range and a folder in; one clip file per
// camera out, made by a worker one camera after another with progress and
// Stop. The owner takes `settings` back whatever way the dialog ends.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "foundation/camera_config.h"
#include "foundation/settings.h"
#include "storage/clip_worker.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;

class CClipDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr unsigned kDialogId = 110;
  using LogFunction = rtsp::ClipWorker::Log;

  // extract: how the worker copies a camera's clip; empty for the clip engine.
  CClipDlg(const std::vector<rtsp::CameraConfig>& cameras, const ClipSettings& settings, LogFunction log,
           QWidget* parent = nullptr, rtsp::ClipWorker::Extract extract = nullptr);
  // Stops and joins a worker still running.
  ~CClipDlg() override;

  // The folder and cameras of the last extraction started.
  ClipSettings settings;

  // Close, Esc and the close button: a running extraction is stopped and
  // joined first.
  void done(int result) override;
  // Enter presses the default button, which is Extract or Stop.
  void accept() override { OnOK(); }

  void OnOK();
  void OnBnClickedBrowse();
  void OnBnClickedOpenFolder();
  void OnWorkerProgress(int32_t overall, size_t job);
  void OnWorkerDone();
  bool busy() const { return busy_; }
  // The folder typed, trimmed (a root keeps its separator).
  QString GetOutputFolder() const;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build();
  void OnInitDialog();
  void StartExtraction();
  void SetBusy(bool busy);
  void JoinWorker();
  void OnItemClicked(QListWidgetItem* item);

  std::vector<rtsp::CameraConfig> cameras;
  LogFunction log;
  rtsp::ClipWorker worker;
  bool busy_ = false;
  // The tick of the row under the last press on the list, wherever on the
  // row it was: a click toggles the row unless the list toggled its box.
  Qt::CheckState stateAtPress = Qt::Unchecked;

  QListWidget* cameraList = nullptr;
  QLineEdit* fromEdit = nullptr;
  QLineEdit* toEdit = nullptr;
  QLineEdit* folderEdit = nullptr;
  QPushButton* browseButton = nullptr;
  QProgressBar* progress = nullptr;
  QLabel* status = nullptr;
  QPushButton* extractButton = nullptr;
};

// The user's videos folder; empty when there is none.
QString GetDefaultClipFolder();

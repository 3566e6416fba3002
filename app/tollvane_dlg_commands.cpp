// The main window's camera commands: add, edit and remove a camera through
// the camera settings dialog. Each keeps the cameras of the settings, the
// recorders and the notifier slots aligned, and saves the settings file
// before it returns.
#include <QApplication>
#include <QMessageBox>

#include "app/camera_dlg.h"
#include "app/camera_list_view.h"
#include "app/message_box.h"
#include "app/new_camera.h"
#include "app/tollvane_dlg.h"
#include "engine/recorder.h"
#include "foundation/text.h"
#include "notify/event_notifier.h"

namespace {

// How long adding a camera waits for the look at its proposed folder: a
// listing of one folder, but a disk that sleeps or a share that hangs is not
// waited for beyond this.
constexpr int kNewCameraScanMs = 2000;

// Shows the wait cursor while threads are joined.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

bool CTollvaneDlg::AddCamera(QWidget* parent) {
  NewCameraProposal proposed;
  {
    WaitCursor wait;
    proposed = ProposeNewCamera(settings.cameras, kNewCameraScanMs, newCameraLook);
  }
  CCameraDlg dialog(proposed.camera, parent);
  dialog.existingCameras = settings.cameras;
  dialog.SetOutputNote(Utf8ToCString(NoFolderNote(proposed)));
  if (dialog.DoModal() != QDialog::Accepted) return false;

  settings.cameras.push_back(dialog.config);
  recorders.push_back(CreateRecorder(dialog.config));
  notifiers.resize(recorders.size());
  SaveSettings();
  RebuildCameraList();
  // The new camera is the selected row.
  if (cameraList && cameraList->Model()->rowCount() > 0) {
    const QModelIndex last = cameraList->Model()->index(cameraList->Model()->rowCount() - 1, 0);
    cameraList->selectionModel()->setCurrentIndex(
        last, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    cameraList->scrollTo(last);
  }
  return true;
}

bool CTollvaneDlg::EditCamera(int camera, QWidget* parent) {
  if (camera < 0 || camera >= static_cast<int>(settings.cameras.size()) ||
      camera >= static_cast<int>(recorders.size())) {
    return false;
  }
  if (IsRecording(camera)) {
    TollvaneMessageBox(parent ? parent : this, LoadResString(20041), QMessageBox::Information);
    return false;
  }
  CCameraDlg dialog(settings.cameras[camera], parent);
  dialog.existingCameras = settings.cameras;
  dialog.editedCamera = camera;
  if (dialog.DoModal() != QDialog::Accepted) return false;
  // The tray's "Record all" may have started the camera while its dialog was
  // open: it goes on recording, with the settings just confirmed.
  const bool recordOn = IsRecording(camera);

  settings.cameras[camera] = dialog.config;
  ClosePreviewWindows(recorders[camera].get());
  {
    WaitCursor wait;
    StopNotifier(camera);
    // The old recorder is stopped and joined before the new one exists, so
    // two receivers of one camera never overlap; a recording closes its file
    // as any stop does.
    std::unique_ptr<rtsp::Recorder> old = std::move(recorders[camera]);
    if (old) old->Stop();
    old.reset();
    recorders[camera] = CreateRecorder(settings.cameras[camera]);
  }
  SaveSettings();
  if (recordOn) StartRecording(camera);
  RebuildCameraList();
  return true;
}

bool CTollvaneDlg::RemoveCamera(int camera) {
  if (camera < 0 || camera >= static_cast<int>(settings.cameras.size()) ||
      camera >= static_cast<int>(recorders.size())) {
    return false;
  }
  const std::string name = rtsp::WideToUtf8(settings.cameras[camera].name);
  QWidget* parent = QApplication::activeModalWidget();
  if (TollvaneMessageBox(parent ? parent : this, FormatResString(20160, name.c_str()), QMessageBox::Question,
          QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
    return false;
  }
  {
    WaitCursor wait;
    rtsp::Recorder* recorder = recorders[camera].get();
    // Ask both to stop first so that they wind down together, then join.
    if (rtsp::EventNotifier* notifier = NotifierAt(camera)) notifier->RequestStop();
    if (recorder) recorder->RequestStop();
    StopNotifier(camera);
    if (recorder) recorder->Stop();
    ClosePreviewWindows(recorder);
    if (camera < static_cast<int>(notifiers.size())) notifiers.erase(notifiers.begin() + camera);
    recorders.erase(recorders.begin() + camera);
    settings.cameras.erase(settings.cameras.begin() + camera);
  }
  SaveSettings();
  RebuildCameraList();
  return true;
}

// The main window's camera list: rows made from copies of the engines'
// status every tick, the clicks on the list's glyphs and its row menu, and
// opening a camera's recording folder. The engines never see the list.
#include <algorithm>

#include "app/camera_list_row.h"
#include "app/camera_list_view.h"
#include "app/recording_folder.h"
#include "app/tollvane_dlg.h"
#include "engine/recorder.h"
#include "notify/event_notifier.h"
#include "preview/preview_wnd.h"

void CTollvaneDlg::FillCameraRow(int camera, const std::vector<double>& freeGB, CameraRowInput& row) const {
  const rtsp::CameraConfig& config = settings.cameras[static_cast<size_t>(camera)];
  row.name = config.name;
  const rtsp::Recorder* recorder = RecorderAt(camera);
  // Copies taken under each engine's own lock; nothing here waits on a thread.
  row.status = recorder ? recorder->GetStatus() : rtsp::RecorderStatus();
  row.recording = IsRecording(camera);
  row.previewShown = false;
  for (const CPreviewWnd* window : previewWindows) {
    if (window && recorder && window->recorder() == recorder) row.previewShown = true;
  }
  row.recordAudio = config.recordAudio;
  row.notifyEvents = config.notifyEvents;
  row.mailEnabled = settings.mail.enabled;
  const rtsp::EventNotifier* notifier = NotifierAt(camera);
  row.hasNotifier = notifier != nullptr;
  row.notifier = notifier ? notifier->GetStatus() : rtsp::NotifierStatus();
  row.freeGB = camera < static_cast<int>(freeGB.size()) ? freeGB[static_cast<size_t>(camera)] : -1;
}

void CTollvaneDlg::RebuildCameraList() {
  if (!cameraList) return;
  const std::vector<double> freeGB = CleanupFreeGB();
  std::vector<CameraListRow> rows;
  rows.reserve(settings.cameras.size());
  for (int i = 0; i < static_cast<int>(settings.cameras.size()); ++i) {
    CameraRowInput row;
    FillCameraRow(i, freeGB, row);
    rows.push_back(BuildCameraListRow(row));
  }
  cameraList->Rebuild(std::move(rows));
}

void CTollvaneDlg::UpdateCameraList() {
  if (!cameraList) return;
  // A camera without a recorder or without a row is left alone.
  const int count = std::min({static_cast<int>(recorders.size()), static_cast<int>(settings.cameras.size()),
                              cameraList->Model()->rowCount()});
  const std::vector<double> freeGB = CleanupFreeGB();
  for (int i = 0; i < count; ++i) {
    CameraRowInput row;
    FillCameraRow(i, freeGB, row);
    cameraList->UpdateRow(i, BuildCameraListRow(row));
  }
}

int CTollvaneDlg::SelectedCameraRow() const { return cameraList ? cameraList->SelectedRow() : -1; }

void CTollvaneDlg::ConnectCameraList() {
  // A row of the list may outlive its camera by a moment (a signal queued
  // behind a removal): every command checks the row against the cameras.
  auto valid = [this](int row) { return row >= 0 && row < static_cast<int>(CameraCount()); };
  connect(cameraList, &CameraListView::recordGlyphClicked, this, [this, valid](int row) {
    if (!valid(row)) return;
    if (IsRecording(row)) {
      StopRecording(row);
    } else {
      StartRecording(row);
    }
    UpdateCameraList();
  });
  connect(cameraList, &CameraListView::viewGlyphClicked, this, [this, valid](int row) {
    if (valid(row)) OpenPreview(row, nullptr);
  });
  connect(cameraList, &CameraListView::editRequested, this, [this, valid](int row) {
    if (valid(row)) EditCamera(row, this);
  });
  connect(cameraList, &CameraListView::startRecordingRequested, this, [this, valid](int row) {
    if (valid(row)) StartRecording(row);
  });
  connect(cameraList, &CameraListView::stopRecordingRequested, this, [this, valid](int row) {
    if (valid(row)) StopRecording(row);
  });
  connect(cameraList, &CameraListView::viewRequested, this, [this, valid](int row) {
    if (valid(row)) OpenPreview(row, nullptr);
  });
  connect(cameraList, &CameraListView::settingsRequested, this, [this, valid](int row) {
    if (valid(row)) EditCamera(row, this);
  });
  connect(cameraList, &CameraListView::openFolderRequested, this, &CTollvaneDlg::OpenRecordingFolder);
  connect(cameraList, &CameraListView::menuClosed, this, &CTollvaneDlg::UpdateCameraList);
}

void CTollvaneDlg::OpenRecordingFolder(int camera) {
  if (camera < 0 || camera >= static_cast<int>(CameraCount())) return;
  ShowRecordingFolder(this, settings.cameras[static_cast<size_t>(camera)].output);
}

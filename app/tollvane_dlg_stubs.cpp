// Stand-ins for main-window members whose real versions live in their own
// files (camera list, side dialogs, preview windows). Whoever lands the real
// member deletes its stand-in here, block by block; the file goes when empty.
#include <QHeaderView>
#include <QTreeWidget>

#include "app/tollvane_dlg.h"
#include "engine/recorder.h"

// ---- Camera list (camera list files) ----

void CTollvaneDlg::RebuildCameraList() {
  if (!cameraList) return;
  cameraList->clear();
  cameraList->setColumnCount(2);
  cameraList->setHeaderLabels({QString(), QString()});
  for (const auto& camera : settings.cameras) {
    auto* item = new QTreeWidgetItem(cameraList);
    item->setText(0, QString::fromStdWString(camera.name));
  }
  UpdateCameraList();
}

void CTollvaneDlg::UpdateCameraList() {
  if (!cameraList) return;
  for (int i = 0; i < cameraList->topLevelItemCount(); ++i) {
    unsigned id = 20001;  // Stopped
    if (IsRecording(i)) id = 20004;
    else if (IsViewingOnly(i)) id = 20003;
    cameraList->topLevelItem(i)->setText(1, LoadResString(id));
  }
}

// ---- Settings menu, video menu, side dialogs (tollvane_dlg_settings.cpp) ----

void CTollvaneDlg::OnBnClickedCameras() {}

// ---- Preview windows (tollvane_dlg_previews.cpp) ----

void CTollvaneDlg::OpenPreview(int, const PreviewWindowState*) {}
void CTollvaneDlg::ReopenPreviewWindows() {}
// No window is open: the saved list stays as loaded; the settings are written.
void CTollvaneDlg::SavePreviewWindowStates() { SaveSettings(); }
void CTollvaneDlg::ClosePreviewWindows(const rtsp::Recorder*) {}
void CTollvaneDlg::UpdateViewOnlyReceiver(int camera) {
  rtsp::Recorder* recorder = RecorderAt(camera);
  if (recorder && recorder->IsRunning() && !recorder->IsRecording()) recorder->RequestStop();
}

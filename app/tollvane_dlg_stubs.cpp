// Stand-ins for main-window members whose real versions live in their own
// files (camera list, side dialogs, preview windows). Whoever lands the real
// member deletes its stand-in here, block by block; the file goes when empty.
#include "app/tollvane_dlg.h"
#include "engine/recorder.h"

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

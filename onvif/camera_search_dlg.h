// "Find cameras": runs a camera search on a worker thread, lists the found
// cameras and their streams as they arrive, marks streams already
// configured, and hands back the chosen stream's URL with the account in it.
#pragma once

#include <QDialog>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/camera_config.h"
#include "onvif/camera_search_types.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

// The search the dialog's worker runs (rtsp::SearchCameras for users); it is
// called on the worker thread, with the calling conventions of
// rtsp::SearchCameras.
using CameraSearchFunction = std::function<bool(
    const rtsp::SearchRequest& request, const std::atomic<bool>* cancel,
    const std::function<void(const std::string&)>& progress,
    const std::function<void(const rtsp::DiscoveredCamera&)>& found, std::string& error)>;

// One row of the results list.
struct SearchListRow {
  size_t cameraIndex = 0;
  int32_t streamIndex = -1;  // -1: a camera shown without a stream
  bool usable = false;       // has a stream whose encoding can be recorded
};

// "a.b.c.d" as a number for ordering; anything else after every address.
uint64_t IpSortKey(const std::string& address);
// Host and path of an rtsp:// URL; both empty when it does not parse.
void RtspHostAndPath(const std::string& url, std::string& host, std::string& path);

class CCameraSearchDlg : public QDialog {
  Q_OBJECT

 public:
  CCameraSearchDlg(const std::string& user, const std::string& password,
                   const std::vector<rtsp::CameraConfig>& existing, CameraSearchFunction search,
                   QWidget* parent = nullptr);
  ~CCameraSearchDlg() override;

  // The answer after exec() returned Accepted.
  std::string resultUrl;
  int32_t resultOnvifPort = 0;
  std::wstring resultName;

 public slots:
  void accept() override;  // "Use this stream", also Enter
  void reject() override;  // "Close", also Escape

 private slots:
  void OnBnClickedSearch();
  void OnBnClickedMode();
  void OnLvnItemchangedResults();
  void OnNMDblclkResults();
  void OnSearchUpdate();

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Enter goes to accept() even while "Use this stream" is disabled, so
  // Enter in the address edit starts a search.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OnInitDialog();
  void FillList();
  void UpdateControls();
  void StopSearch();
  std::wstring FindAddedCamera(const std::string& host, const std::string& path) const;
  void PostUpdate();
  int SelectedRow() const;

  QTreeWidget* list_ = nullptr;  // 1406
  QRadioButton* automatic_ = nullptr;  // 1400
  QRadioButton* typed_ = nullptr;      // 1401
  QLineEdit* addresses_ = nullptr;     // 1402
  QLineEdit* user_ = nullptr;          // 1403
  QLineEdit* password_ = nullptr;      // 1404
  QPushButton* search_ = nullptr;      // 1405
  QLabel* status_ = nullptr;           // 1407
  QPushButton* ok_ = nullptr;          // 1
  QPushButton* close_ = nullptr;       // 2

  std::string initialUser;
  std::string initialPassword;
  std::vector<rtsp::CameraConfig> existingCameras;
  const CameraSearchFunction search;
  std::thread searchThread;
  std::atomic<bool> cancel{false};
  std::atomic<bool> updatePosted{false};
  bool running = false;
  std::string searchUser;
  std::string searchPassword;

  std::mutex mutex;
  std::vector<rtsp::DiscoveredCamera> pendingCameras;
  std::string progressText;
  bool done = false;
  std::string errorText;

  std::vector<rtsp::DiscoveredCamera> cameras;
  std::vector<SearchListRow> rows;
};

#include "onvif/camera_search_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "app/message_box.h"
#include "app/res_string.h"
#include "app/theme.h"
#include "engine/rtsp_url.h"
#include "foundation/message_texts.h"
#include "foundation/tcp.h"
#include "foundation/text.h"
#include "onvif/camera_probe_urls.h"
#include "onvif/camera_search.h"
#include "onvif/device_name.h"
#include "onvif/search_address_list.h"

namespace {

constexpr unsigned kDialogId = 106;
constexpr int kLabelOffset = 10000;  // labels carry the id of their control plus this
constexpr int kConnectTimeoutMs = 1500;
// A row's selection key (stream URL, or address for a row without stream).
constexpr int kRowKeyRole = Qt::UserRole + 1;

QString ObjectName(int id) { return QString::number(id); }

// Grey notes: the theme colours them by their id.
QLabel* Note(unsigned id) {
  QLabel* note = new QLabel(LoadDlgText(kDialogId, id));
  note->setObjectName(ObjectName(static_cast<int>(id)));
  note->setWordWrap(true);
  return note;
}

bool Recordable(const std::string& encoding) {
  const std::string e = rtsp::ToLowerAscii(encoding);
  return e.empty() || e == "h264" || e == "h265" || e == "hevc";
}

}  // namespace

uint64_t IpSortKey(const std::string& address) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  int used = 0;
  if (std::sscanf(address.c_str(), "%u.%u.%u.%u%n", &a, &b, &c, &d, &used) == 4 &&
      static_cast<size_t>(used) == address.size() && a < 256 && b < 256 && c < 256 && d < 256 &&
      address.find_first_of("+- ") == std::string::npos) {
    return (static_cast<uint64_t>(a) << 24) | (b << 16) | (c << 8) | d;
  }
  return uint64_t{1} << 32;
}

void RtspHostAndPath(const std::string& url, std::string& host, std::string& path) {
  rtsp::RtspUrl parsed;
  std::string error;
  if (rtsp::ParseRtspUrl(url, parsed, error)) {
    host = parsed.host;
    path = parsed.path;
  } else {
    host.clear();
    path.clear();
  }
}

CCameraSearchDlg::CCameraSearchDlg(const std::string& user, const std::string& password,
                                   const std::vector<rtsp::CameraConfig>& existing,
                                   CameraSearchFunction searchFunction, QWidget* parent)
    : QDialog(parent),
      initialUser(user),
      initialPassword(password),
      existingCameras(existing),
      search(std::move(searchFunction)) {
  OnInitDialog();
}

CCameraSearchDlg::~CCameraSearchDlg() { StopSearch(); }

void CCameraSearchDlg::OnInitDialog() {
  setWindowTitle(LoadDlgText(kDialogId, 0));
  setObjectName(ObjectName(kDialogId));
  // 470 x 270 dialog units of the 9-point UI font.
  resize(ScaleForDpi(this, 820), ScaleForDpi(this, 500));

  auto label = [](int id) {
    QLabel* l = new QLabel(LoadDlgText(kDialogId, static_cast<unsigned>(id + kLabelOffset)));
    l->setObjectName(ObjectName(id + kLabelOffset));
    return l;
  };
  automatic_ = new QRadioButton(LoadDlgText(kDialogId, 1400));
  automatic_->setObjectName("1400");
  typed_ = new QRadioButton(LoadDlgText(kDialogId, 1401));
  typed_->setObjectName("1401");
  addresses_ = new QLineEdit;
  addresses_->setObjectName("1402");
  user_ = new QLineEdit;
  user_->setObjectName("1403");
  password_ = new QLineEdit;
  password_->setObjectName("1404");
  password_->setEchoMode(QLineEdit::Password);
  search_ = new QPushButton(LoadDlgText(kDialogId, 1405));
  search_->setObjectName("1405");
  search_->setAutoDefault(false);
  SetButtonGlyph(search_, kGlyphSearch, theme::kButtonNormal);
  list_ = new QTreeWidget;
  list_->setObjectName("1406");
  status_ = new QLabel;
  status_->setObjectName("1407");
  status_->setWordWrap(true);
  status_->setMinimumHeight(status_->fontMetrics().lineSpacing() * 2);
  status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ok_ = new QPushButton(LoadDlgText(kDialogId, 1));
  ok_->setObjectName("1");
  ok_->setDefault(true);
  close_ = new QPushButton(LoadDlgText(kDialogId, 2));
  close_->setObjectName("2");
  close_->setAutoDefault(false);

  QGridLayout* form = new QGridLayout;
  form->addWidget(label(1400), 0, 0);
  form->addWidget(automatic_, 0, 1, 1, 2);
  form->addWidget(typed_, 0, 3);
  form->addWidget(addresses_, 0, 4, 1, 2);
  form->addWidget(Note(1905), 1, 3, 1, 3);
  form->addWidget(label(1403), 2, 0);
  form->addWidget(user_, 2, 1);
  form->addWidget(label(1404), 2, 2);
  form->addWidget(password_, 2, 3);
  form->addWidget(search_, 2, 5);
  form->addWidget(Note(1906), 3, 1, 1, 5);
  form->setColumnStretch(4, 1);

  QHBoxLayout* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addWidget(close_);

  QVBoxLayout* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(list_, 1);
  layout->addWidget(status_);
  layout->addLayout(buttons);

  list_->setColumnCount(5);
  list_->setHeaderLabels({LoadResString(20067), LoadResString(20068), LoadResString(20069), QStringLiteral("URL"),
                          LoadResString(20070)});
  const int widths[] = {105, 120, 190, 210, 230};
  for (int i = 0; i < 5; ++i) list_->setColumnWidth(i, ScaleForDpi(this, widths[i]));
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setUniformRowHeights(true);
  list_->setAllColumnsShowFocus(true);

  connect(search_, &QPushButton::clicked, this, &CCameraSearchDlg::OnBnClickedSearch);
  connect(automatic_, &QRadioButton::clicked, this, &CCameraSearchDlg::OnBnClickedMode);
  connect(typed_, &QRadioButton::clicked, this, &CCameraSearchDlg::OnBnClickedMode);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &CCameraSearchDlg::OnLvnItemchangedResults);
  connect(list_, &QTreeWidget::itemDoubleClicked, this, &CCameraSearchDlg::OnNMDblclkResults);
  connect(ok_, &QPushButton::clicked, this, &CCameraSearchDlg::accept);
  connect(close_, &QPushButton::clicked, this, &CCameraSearchDlg::reject);

  ApplyDarkTheme(this);
  automatic_->setChecked(true);
  user_->setText(Utf8ToCString(initialUser));
  password_->setText(Utf8ToCString(initialPassword));
  status_->setText(LoadResString(20071));
  UpdateControls();
}

int CCameraSearchDlg::SelectedRow() const {
  const QList<QTreeWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) return -1;
  const int row = list_->indexOfTopLevelItem(selected.front());
  return row >= 0 && static_cast<size_t>(row) < rows.size() ? row : -1;
}

void CCameraSearchDlg::UpdateControls() {
  automatic_->setEnabled(!running);
  typed_->setEnabled(!running);
  user_->setEnabled(!running);
  password_->setEnabled(!running);
  addresses_->setEnabled(!running && typed_->isChecked());
  search_->setText(LoadResString(running ? 20072 : 20073));
  const int row = SelectedRow();
  ok_->setEnabled(row >= 0 && rows[static_cast<size_t>(row)].usable);
}

void CCameraSearchDlg::OnBnClickedMode() {
  UpdateControls();
  if (typed_->isChecked()) addresses_->setFocus();
}

void CCameraSearchDlg::OnLvnItemchangedResults() { UpdateControls(); }

void CCameraSearchDlg::OnNMDblclkResults() {
  if (ok_->isEnabled()) accept();
}

void CCameraSearchDlg::PostUpdate() {
  // At most one update on its way: the GUI thread takes everything at once.
  if (!updatePosted.exchange(true)) QMetaObject::invokeMethod(this, "OnSearchUpdate", Qt::QueuedConnection);
}

void CCameraSearchDlg::OnBnClickedSearch() {
  if (running) {
    cancel = true;
    search_->setEnabled(false);
    status_->setText(LoadResString(20074));
    return;
  }
  if (searchThread.joinable()) searchThread.join();
  rtsp::SearchRequest request;
  request.connectTimeoutMs = kConnectTimeoutMs;
  if (typed_->isChecked()) {
    std::string error;
    if (!rtsp::ParseSearchAddresses(addresses_->text().toStdString(), request.addresses, error)) {
      TollvaneMessageBox(this, Utf8ToCString(error), QMessageBox::Warning);
      addresses_->setFocus();
      return;
    }
  }
  request.user = rtsp::Trim(user_->text().toStdString());
  request.password = password_->text().toStdString();
  searchUser = request.user;
  searchPassword = request.password;

  cameras.clear();
  FillList();
  {
    std::lock_guard<std::mutex> lock(mutex);
    pendingCameras.clear();
    progressText = LoadResStringUtf8(20075);
    done = false;
    errorText.clear();
  }
  cancel = false;
  updatePosted = false;
  running = true;
  status_->setText(LoadResString(20075));
  UpdateControls();
  search_->setFocus();

  searchThread = std::thread([this, request] {
    rtsp::NetStartup();
    std::string error;
    const bool ok = search(
        request, &cancel,
        [this](const std::string& text) {
          {
            std::lock_guard<std::mutex> lock(mutex);
            progressText = text;
          }
          PostUpdate();
        },
        [this](const rtsp::DiscoveredCamera& camera) {
          {
            std::lock_guard<std::mutex> lock(mutex);
            pendingCameras.push_back(camera);
          }
          PostUpdate();
        },
        error);
    rtsp::NetCleanup();
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
      errorText = ok ? std::string() : error;
    }
    PostUpdate();
  });
}

void CCameraSearchDlg::OnSearchUpdate() {
  updatePosted = false;
  std::vector<rtsp::DiscoveredCamera> arrived;
  std::string progress, error;
  bool finished = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    arrived.swap(pendingCameras);
    progress = progressText;
    finished = done;
    error = errorText;
  }
  if (!arrived.empty()) {
    cameras.insert(cameras.end(), arrived.begin(), arrived.end());
    std::stable_sort(cameras.begin(), cameras.end(), [](const auto& a, const auto& b) {
      return IpSortKey(a.address) < IpSortKey(b.address);
    });
    FillList();
  }
  const size_t found = static_cast<size_t>(std::count_if(cameras.begin(), cameras.end(), [](const auto& c) {
    return c.rtspAnswered || c.onvifPort != 0 || !c.streams.empty();
  }));
  QString status;
  if (finished && running) {
    if (searchThread.joinable()) searchThread.join();
    running = false;
    search_->setEnabled(true);
    if (error == rtsp::LoadStringUtf8(61076)) {
      status = FormatResString(20077, found);
    } else if (error.empty() && found == 1) {
      status = LoadResString(20265);
    } else if (error.empty()) {
      status = found > 0 ? FormatResString(20081, found) : LoadResString(rows.empty() ? 20079 : 20080);
    } else {
      status = FormatResString(20078, error.c_str());
    }
    UpdateControls();
  } else {
    status = Utf8ToCString(progress);
    if (found > 0) status += FormatResString(20076, found);
  }
  status_->setText(status);
}

std::wstring CCameraSearchDlg::FindAddedCamera(const std::string& host, const std::string& path) const {
  for (const rtsp::CameraConfig& camera : existingCameras) {
    std::string cameraHost, cameraPath;
    RtspHostAndPath(rtsp::PercentEncodeUrl(camera.url), cameraHost, cameraPath);
    if (cameraHost.empty() || !rtsp::EqualsNoCase(cameraHost, host)) continue;
    if (path.empty() || cameraPath == path) return camera.name;
  }
  return std::wstring();
}

void CCameraSearchDlg::FillList() {
  // The selection's key is read from the list itself: by now `cameras` may
  // have been sorted or cleared, so the old rows' indexes point elsewhere.
  // Each row keeps its key as it came (the shown URL is cleaned).
  std::string selectedKey;
  bool haveKey = false;
  if (const QList<QTreeWidgetItem*> selected = list_->selectedItems(); !selected.isEmpty()) {
    selectedKey = selected.front()->data(0, kRowKeyRole).toByteArray().toStdString();
    haveKey = true;
  }
  list_->setUpdatesEnabled(false);
  const QSignalBlocker block(list_);
  list_->clear();
  rows.clear();
  QTreeWidgetItem* reselect = nullptr;
  for (size_t ci = 0; ci < cameras.size(); ++ci) {
    const rtsp::DiscoveredCamera& c = cameras[ci];
    // Every text a device sent is cleaned before it is shown (and before it
    // can become a camera's name).
    QString model = Utf8ToCString(
        rtsp::Trim(rtsp::CleanDeviceName(c.manufacturer) + " " + rtsp::CleanDeviceName(c.model)));
    if (model.isEmpty() && (c.onvifPort != 0 || c.rtspAnswered)) {
      model = LoadResString(c.onvifPort != 0 ? 20082 : 20083);
    }
    if (c.onvifPort != 0 && c.onvifPort != 2020) {
      model += Utf8ToCString(rtsp::StrPrintf(" (ONVIF %u)", static_cast<unsigned>(c.onvifPort)));
    }
    const size_t count = std::max<size_t>(1, c.streams.size());
    for (size_t si = 0; si < count; ++si) {
      QTreeWidgetItem* item = new QTreeWidgetItem;
      item->setText(0, Utf8ToCString(c.address));
      item->setText(1, model);
      SearchListRow row{ci, -1, false};
      std::string key = c.address;
      if (c.streams.empty()) {
        item->setText(2, Utf8ToCString(c.status));
        const std::wstring added = FindAddedCamera(c.address, std::string());
        if (!added.empty()) item->setText(4, FormatResString(20085, rtsp::WideToUtf8(added).c_str()));
      } else {
        const rtsp::DiscoveredStream& s = c.streams[si];
        const std::string encoding = rtsp::CleanDeviceName(s.encoding);
        std::string video = rtsp::CleanDeviceName(s.name);
        if (s.width > 0 && s.height > 0) video += rtsp::StrPrintf("  %d\xC3\x97%d", s.width, s.height);
        if (!encoding.empty()) video += "  " + encoding;
        if (s.frameRateLimit > 0) video += rtsp::StrPrintf("  %d fps", s.frameRateLimit);
        item->setText(2, Utf8ToCString(video));
        // The address as the camera wrote it may hold controls, bidi
        // overrides or line separators: shown cleaned, never cut.
        item->setText(3, Utf8ToCString(rtsp::CleanDeviceText(s.url)));
        const bool recordable = Recordable(s.encoding);
        if (recordable) {
          std::string host, path;
          RtspHostAndPath(rtsp::PercentEncodeUrl(s.url), host, path);
          const std::wstring added = host.empty() ? std::wstring() : FindAddedCamera(host, path);
          if (!added.empty()) {
            item->setText(4, FormatResString(20085, rtsp::WideToUtf8(added).c_str()));
          } else {
            item->setText(4, s.verified ? LoadResString(20086) : Utf8ToCString(c.status));
          }
        } else {
          item->setText(4, FormatResString(20084, encoding.c_str()));
        }
        row = SearchListRow{ci, static_cast<int32_t>(si), recordable};
        key = s.url;
      }
      // Columns cut long texts (a hint, a stream address): the whole text
      // shows when the pointer rests on it.
      for (int column = 0; column < list_->columnCount(); ++column) item->setToolTip(column, item->text(column));
      item->setData(0, kRowKeyRole, QByteArray::fromStdString(key));
      list_->addTopLevelItem(item);
      rows.push_back(row);
      if (haveKey && key == selectedKey && reselect == nullptr) reselect = item;
    }
  }
  if (reselect) {
    list_->setCurrentItem(reselect);
    reselect->setSelected(true);
  }
  list_->setUpdatesEnabled(true);
  UpdateControls();
}

void CCameraSearchDlg::accept() {
  QWidget* focus = focusWidget();
  if (focus != nullptr && focus != list_ && focus != ok_ && !list_->isAncestorOf(focus)) {
    if (!running) OnBnClickedSearch();
    return;
  }
  const int selected = SelectedRow();
  if (selected < 0 || !rows[static_cast<size_t>(selected)].usable) return;
  const SearchListRow& row = rows[static_cast<size_t>(selected)];
  const rtsp::DiscoveredCamera& camera = cameras[row.cameraIndex];
  const rtsp::DiscoveredStream& stream = camera.streams[static_cast<size_t>(row.streamIndex)];
  if (!stream.verified) {
    const QString question = LoadResString(20204);
    if (TollvaneMessageBox(this, question, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::No) != QMessageBox::Yes) {
      return;
    }
  }
  // Handed on in the form the search checked, whatever gave the stream: no
  // control, bidi mark or line separator reaches the settings, the file or
  // a request, and UTF-8 stays as the camera wrote it.
  resultUrl = rtsp::MakeRtspUrlWithCredentials(rtsp::PercentEncodeUrl(stream.url), searchUser, searchPassword);
  resultOnvifPort = camera.onvifPort;
  resultName = rtsp::Utf8ToWide(rtsp::CleanDeviceName(camera.model));
  StopSearch();
  QDialog::accept();
}

void CCameraSearchDlg::reject() {
  StopSearch();
  QDialog::reject();
}

void CCameraSearchDlg::closeEvent(QCloseEvent* event) {
  StopSearch();
  QDialog::closeEvent(event);
}

void CCameraSearchDlg::keyPressEvent(QKeyEvent* event) {
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    // A focused "Search"/"Stop" or "Close" button is pressed, as Space would
    // press it; everywhere else Enter means "Use this stream" (or a search).
    auto* button = qobject_cast<QPushButton*>(focusWidget());
    if (button && button != ok_ && button->isEnabled()) {
      button->click();
      return;
    }
    accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CCameraSearchDlg::StopSearch() {
  cancel = true;
  if (searchThread.joinable()) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    searchThread.join();
    QApplication::restoreOverrideCursor();
  }
  running = false;
}

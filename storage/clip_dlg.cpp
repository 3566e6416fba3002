#include "storage/clip_dlg.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <algorithm>

#include "app/folder_opener.h"
#include "app/message_box.h"
#include "app/res_string.h"
#include "app/theme.h"
#include "app/window_modal.h"
#include "foundation/text.h"
#include "foundation/time_utils.h"
#include "storage/clip_request.h"

namespace {

constexpr unsigned kDlg = CClipDlg::kDialogId;

enum : unsigned {
  kCamerasLabel = 11500,
  kFromLabel = 11501,
  kToLabel = 11502,
  kFolderLabel = 11503,
};

template <typename W>
W* Named(W* widget, int id) {
  widget->setObjectName(QString::number(id));
  return widget;
}

QString LocalTime(int64_t us, const wchar_t* pattern) {
  return Utf8ToCString(rtsp::WideToUtf8(rtsp::ExpandTimePattern(pattern, us)));
}

std::string LocalTimeUtf8(int64_t us, const wchar_t* pattern) {
  return rtsp::WideToUtf8(rtsp::ExpandTimePattern(pattern, us));
}

}  // namespace

QString GetDefaultClipFolder() { return QStandardPaths::writableLocation(QStandardPaths::MoviesLocation); }

CClipDlg::CClipDlg(const std::vector<rtsp::CameraConfig>& c, const ClipSettings& s, LogFunction l, QWidget* parent,
                   rtsp::ClipWorker::Extract extract)
    : QDialog(parent), settings(s), cameras(c), log(std::move(l)), worker(std::move(extract)) {
  Build();
  OnInitDialog();
}

CClipDlg::~CClipDlg() { JoinWorker(); }

void CClipDlg::Build() {
  setWindowTitle(LoadDlgText(kDlg, 0));
  setMinimumWidth(560);
  auto* top = new QVBoxLayout(this);
  top->addWidget(new QLabel(LoadDlgText(kDlg, kCamerasLabel), this));
  cameraList = Named(new QListWidget(this), 1500);
  cameraList->setSelectionMode(QAbstractItemView::SingleSelection);
  cameraList->setMinimumHeight(90);
  top->addWidget(cameraList, 1);

  auto* grid = new QGridLayout;
  fromEdit = Named(new QLineEdit(this), 1501);
  toEdit = Named(new QLineEdit(this), 1502);
  grid->addWidget(new QLabel(LoadDlgText(kDlg, kFromLabel), this), 0, 0);
  grid->addWidget(fromEdit, 0, 1);
  grid->addWidget(new QLabel(LoadDlgText(kDlg, kToLabel), this), 0, 2);
  grid->addWidget(toEdit, 0, 3);
  auto* hint = Named(new QLabel(LoadDlgText(kDlg, 1915), this), 1915);
  hint->setWordWrap(true);
  grid->addWidget(hint, 1, 0, 1, 4);
  top->addLayout(grid);

  auto* folderRow = new QHBoxLayout;
  folderEdit = Named(new QLineEdit(this), 1503);
  browseButton = Named(new QPushButton(LoadDlgText(kDlg, 1504), this), 1504);
  browseButton->setAutoDefault(false);
  folderRow->addWidget(new QLabel(LoadDlgText(kDlg, kFolderLabel), this));
  folderRow->addWidget(folderEdit, 1);
  folderRow->addWidget(browseButton);
  top->addLayout(folderRow);
  auto* note = Named(new QLabel(LoadDlgText(kDlg, 1916), this), 1916);
  note->setWordWrap(true);
  top->addWidget(note);

  progress = Named(new QProgressBar(this), 1505);
  progress->setRange(0, 1000);
  progress->setTextVisible(false);
  top->addWidget(progress);
  status = Named(new QLabel(this), 1506);
  status->setWordWrap(true);
  status->setMinimumHeight(status->fontMetrics().lineSpacing() * 3);
  status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  top->addWidget(status);

  auto* buttons = new QHBoxLayout;
  auto* openFolder = Named(new QPushButton(LoadDlgText(kDlg, 1507), this), 1507);
  openFolder->setAutoDefault(false);
  extractButton = Named(new QPushButton(this), 1);
  extractButton->setDefault(true);
  auto* close = Named(new QPushButton(LoadDlgText(kDlg, 2), this), 2);
  close->setAutoDefault(false);
  buttons->addWidget(openFolder);
  buttons->addStretch(1);
  buttons->addWidget(extractButton);
  buttons->addWidget(close);
  top->addLayout(buttons);

  connect(browseButton, &QPushButton::clicked, this, &CClipDlg::OnBnClickedBrowse);
  connect(openFolder, &QPushButton::clicked, this, &CClipDlg::OnBnClickedOpenFolder);
  connect(extractButton, &QPushButton::clicked, this, &CClipDlg::OnOK);
  connect(close, &QPushButton::clicked, this, &CClipDlg::reject);
  // Presses on a box never reach itemPressed (the list takes them for the
  // box), so the tick at a press is read off the viewport's own events.
  cameraList->viewport()->installEventFilter(this);
  connect(cameraList, &QListWidget::itemClicked, this, &CClipDlg::OnItemClicked);
  ApplyDarkTheme(this);
  SetButtonGlyph(browseButton, kGlyphFolder, theme::kButtonNormal);
  SetButtonGlyph(openFolder, kGlyphFolder, theme::kButtonNormal);
  // The bar in the accent blue on a dark groove.
  QPalette bar = progress->palette();
  bar.setColor(QPalette::Base, ToQColor(MakeColorRef(30, 33, 40)));
  bar.setColor(QPalette::Window, ToQColor(MakeColorRef(30, 33, 40)));
  bar.setColor(QPalette::Highlight, ToQColor(MakeColorRef(52, 128, 228)));
  progress->setPalette(bar);
}

void CClipDlg::OnInitDialog() {
  for (const rtsp::CameraConfig& camera : cameras) {
    auto* item = new QListWidgetItem(Utf8ToCString(rtsp::WideToUtf8(camera.name)), cameraList);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    const bool ticked = settings.cameras.empty() ||
                        std::find(settings.cameras.begin(), settings.cameras.end(), camera.name) !=
                            settings.cameras.end();
    item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
  }
  const int64_t minute = 60000000;
  const int64_t now = rtsp::NowUs() / minute * minute;
  fromEdit->setText(LocalTime(now - 10 * minute, L"%Y/%m/%d %H:%M"));
  toEdit->setText(LocalTime(now, L"%Y/%m/%d %H:%M"));
  folderEdit->setText(!settings.outputDir.empty() ? Utf8ToCString(rtsp::WideToUtf8(settings.outputDir))
                                                  : GetDefaultClipFolder());
  progress->setValue(0);
  extractButton->setText(LoadResString(20177));
}

QString CClipDlg::GetOutputFolder() const {
  return Utf8ToCString(rtsp::WideToUtf8(rtsp::ClipOutputFolder(rtsp::Utf8ToWide(folderEdit->text().toStdString()))));
}

bool CClipDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == cameraList->viewport() &&
      (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (const QListWidgetItem* item = cameraList->itemAt(mouse->position().toPoint())) {
      stateAtPress = item->checkState();
    }
  }
  return QDialog::eventFilter(watched, event);
}

void CClipDlg::OnItemClicked(QListWidgetItem* item) {
  // A click on the box itself was handled by the list; one elsewhere on the
  // row toggles the box as well. The click ends on the row it was pressed on.
  if (busy_ || item->checkState() != stateAtPress) return;
  item->setCheckState(stateAtPress == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

void CClipDlg::OnOK() {
  if (!busy_) {
    StartExtraction();
  } else {
    worker.RequestStop();
    extractButton->setEnabled(false);
  }
}

void CClipDlg::StartExtraction() {
  rtsp::ClipForm form;
  for (int i = 0; i < cameraList->count(); ++i) form.ticked.push_back(cameraList->item(i)->checkState() == Qt::Checked);
  form.from = fromEdit->text().toStdString();
  form.to = toEdit->text().toStdString();
  form.folder = rtsp::Utf8ToWide(folderEdit->text().toStdString());
  rtsp::ClipPlan plan;
  std::string message;
  int focus = 0;
  if (!rtsp::PlanClip(cameras, form, plan, message, focus)) {
    TollvaneMessageBox(this, Utf8ToCString(message), QMessageBox::Warning);
    if (QWidget* w = findChild<QWidget*>(QString::number(focus))) w->setFocus();
    return;
  }
  settings = plan.settings;
  SetBusy(true);
  // The callbacks run on the worker and only queue calls to this window; the
  // window joins the worker before it goes, so none can outlive it.
  worker.Start(
      std::move(plan.jobs), plan.fromUs, plan.toUs,
      [this](int32_t overall, size_t job) {
        QMetaObject::invokeMethod(this, [this, overall, job] { OnWorkerProgress(overall, job); },
                                  Qt::QueuedConnection);
      },
      [this] { QMetaObject::invokeMethod(this, &CClipDlg::OnWorkerDone, Qt::QueuedConnection); }, log);
}

void CClipDlg::SetBusy(bool busy) {
  busy_ = busy;
  fromEdit->setEnabled(!busy);
  toEdit->setEnabled(!busy);
  folderEdit->setEnabled(!busy);
  browseButton->setEnabled(!busy);
  extractButton->setText(LoadResString(busy ? 20178 : 20177));
  extractButton->setEnabled(true);
  // While busy the ticks stay as they are: neither clicks nor the space bar.
  for (int i = 0; i < cameraList->count(); ++i) {
    QListWidgetItem* item = cameraList->item(i);
    item->setFlags(busy ? (item->flags() & ~Qt::ItemIsUserCheckable) : (item->flags() | Qt::ItemIsUserCheckable));
  }
  if (busy) {
    progress->setValue(0);
    status->clear();
  }
}

void CClipDlg::OnWorkerProgress(int32_t overall, size_t job) {
  if (!busy_ || job >= worker.JobCount()) return;
  const int n = static_cast<int>(worker.JobCount());
  const int k = static_cast<int>(job);
  const std::string name = rtsp::WideToUtf8(worker.CameraName(job));
  if (overall < 0) {
    status->setText(FormatResString(20185, name.c_str(), k + 1, n));
    return;
  }
  progress->setValue(overall);
  const int percent = std::clamp(overall * n / 10 - k * 100, 0, 100);
  status->setText(FormatResString(20184, name.c_str(), k + 1, n, percent));
}

void CClipDlg::OnWorkerDone() {
  if (!busy_) return;  // a close collected the worker already
  worker.Join();
  const bool stopped = worker.StopRequested();
  QString lines;
  int saved = 0;
  for (const rtsp::ClipJob& job : worker.jobs()) {
    const std::string name = rtsp::WideToUtf8(job.cameraName);
    if (job.ok) {
      const std::wstring& path = job.outputPath;
      const std::string file = rtsp::WideToUtf8(path.substr(path.find_last_of(L'/') + 1));
      lines += QLatin1Char('\n') +
               FormatResString(20188, name.c_str(), file.c_str(), double(job.result.bytesWritten) / 1048576.0,
                               LocalTimeUtf8(job.result.firstVideoUs, L"%H:%M:%S").c_str(),
                               LocalTimeUtf8(job.result.lastVideoUs, L"%H:%M:%S").c_str());
      ++saved;
    } else if (!stopped && !job.error.empty()) {
      lines += QLatin1Char('\n') + FormatResString(20189, name.c_str(), job.error.c_str());
    }
  }
  status->setText((stopped ? LoadResString(20187) : FormatResString(20186, saved)) + lines);
  progress->setValue(stopped ? 0 : 1000);
  SetBusy(false);
}

void CClipDlg::JoinWorker() {
  worker.RequestStop();
  worker.Join();
}

void CClipDlg::done(int result) {
  if (busy_) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    JoinWorker();  // at most one copied block is still written
    QApplication::restoreOverrideCursor();
    busy_ = false;
  }
  QDialog::done(result);
}

void CClipDlg::OnBnClickedBrowse() {
  const QString folder = PickFolder(this, GetOutputFolder());
  if (!folder.isEmpty()) folderEdit->setText(folder);
}

void CClipDlg::OnBnClickedOpenFolder() {
  const QString folder = GetOutputFolder();
  if (!folder.isEmpty()) FolderOpener::Show(this, folder);
}

void CClipDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Wrapped notes need the height that goes with the width the window got.
  if (hasHeightForWidth()) resize(width(), std::max(height(), heightForWidth(width())));
}

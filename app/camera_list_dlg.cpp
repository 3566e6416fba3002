#include "app/camera_list_dlg.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "app/theme.h"
#include "app/tollvane_dlg.h"
#include "app/window_modal.h"
#include "engine/rtsp_url.h"
#include "onvif/device_name.h"

namespace {

QString DlgText(unsigned control) { return LoadDlgText(CCameraListDlg::kDialogId, control); }

QPushButton* MakeButton(QWidget* parent, int id) {
  auto* button = new QPushButton(DlgText(id), parent);
  button->setObjectName(QString::number(id));
  button->setAutoDefault(false);
  return button;
}

CameraListCommands CommandsOf(CTollvaneDlg* owner) {
  CameraListCommands commands;
  commands.cameras = [owner]() -> const std::vector<rtsp::CameraConfig>& {
    return owner->Settings().cameras;
  };
  commands.isRecording = [owner](int camera) { return owner->IsRecording(camera); };
  commands.addCamera = [owner](QWidget* parent) { return owner->AddCamera(parent); };
  commands.editCamera = [owner](int camera, QWidget* parent) {
    return owner->EditCamera(camera, parent);
  };
  commands.removeCamera = [owner](int camera) { return owner->RemoveCamera(camera); };
  return commands;
}

}  // namespace

CString FormatCameraAddress(const std::string& url) {
  rtsp::RtspUrl parsed;
  std::string error;
  // Cleaned as the camera search shows an address: a URL stored before
  // addresses were kept encoded may hold controls or bidi marks.
  if (rtsp::ParseRtspUrl(url, parsed, error)) return Utf8ToCString(rtsp::CleanDeviceText(parsed.url));
  const size_t at = url.rfind('@');
  return Utf8ToCString(rtsp::CleanDeviceText(at == std::string::npos ? url : url.substr(at + 1)));
}

CCameraListDlg::CCameraListDlg(CameraListCommands commands, int selected, QWidget* parent)
    : QDialog(parent), owner(std::move(commands)), firstSelection(selected) {
  setWindowTitle(DlgText(0));

  list = new QTreeWidget(this);
  list->setObjectName(QStringLiteral("1023"));
  list->setRootIsDecorated(false);
  list->setItemsExpandable(false);
  list->setUniformRowHeights(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setAllColumnsShowFocus(true);
  list->setColumnCount(4);
  list->setHeaderLabels({LoadResString(20009), LoadResString(20010), LoadResString(20162),
                         LoadResString(20163)});
  list->header()->setStretchLastSection(true);

  addButton = MakeButton(this, 1006);
  editButton = MakeButton(this, 1007);
  removeButton = MakeButton(this, 1008);
  auto* note = new QLabel(DlgText(1914), this);
  note->setObjectName(QStringLiteral("1914"));
  note->setWordWrap(true);
  auto* close = new QPushButton(DlgText(1), this);
  close->setObjectName(QStringLiteral("1"));
  close->setDefault(true);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(addButton);
  buttons->addWidget(editButton);
  buttons->addWidget(removeButton);
  buttons->addStretch();
  buttons->addWidget(close);
  auto* outer = new QVBoxLayout(this);
  outer->addWidget(list, 1);
  outer->addWidget(note);
  outer->addLayout(buttons);

  connect(addButton, &QPushButton::clicked, this, &CCameraListDlg::OnBnClickedAdd);
  connect(editButton, &QPushButton::clicked, this, &CCameraListDlg::OnBnClickedEdit);
  connect(removeButton, &QPushButton::clicked, this, &CCameraListDlg::OnBnClickedRemove);
  connect(close, &QPushButton::clicked, this, &CCameraListDlg::accept);
  connect(list, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item, int) { OnNMDblclkList(item); });
  connect(list, &QTreeWidget::itemSelectionChanged, this, &CCameraListDlg::UpdateButtons);

  OnInitDialog();
}

CCameraListDlg::CCameraListDlg(CTollvaneDlg* owner, int selected, QWidget* parent)
    : CCameraListDlg(CommandsOf(owner), selected, parent) {
  connect(owner, &CTollvaneDlg::recordingChanged, this, &CCameraListDlg::ShowRecordingStates);
}

int CCameraListDlg::DoModal() { return ExecWindowModal(*this); }

void CCameraListDlg::OnInitDialog() {
  ApplyDarkTheme(this);
  SetButtonGlyph(addButton, kGlyphAdd, theme::kButtonNormal);
  SetButtonGlyph(editButton, kGlyphEdit, theme::kButtonNormal);
  SetButtonGlyph(removeButton, kGlyphDelete, theme::kButtonNormal);

  // 430 x 226 dialog units, about 1.5 pixels each at the usual font.
  resize(645, 370);
  layout()->activate();  // the list gets its size now, for the column widths
  const int nameWidth = ScaleForDpi(this, 90);
  const int statusWidth = ScaleForDpi(this, 70);
  const int rest = std::max(100, list->contentsRect().width() - nameWidth - statusWidth);
  list->setColumnWidth(0, nameWidth);
  list->setColumnWidth(1, statusWidth);
  list->setColumnWidth(2, rest * 55 / 100);
  list->setColumnWidth(3, rest - rest * 55 / 100);

  FillList(firstSelection);
  list->setFocus();
}

void CCameraListDlg::FillList(int select) {
  list->clear();
  const std::vector<rtsp::CameraConfig>& cameras = owner.cameras();
  for (size_t i = 0; i < cameras.size(); ++i) {
    const rtsp::CameraConfig& camera = cameras[i];
    auto* item = new QTreeWidgetItem(list);
    item->setText(0, QString::fromStdWString(camera.name));
    item->setText(2, FormatCameraAddress(camera.url));
    item->setText(3, QString::fromStdWString(camera.output));
    // Rows 24 device-independent pixels high, whatever the font.
    item->setSizeHint(0, QSize(0, ScaleForDpi(this, 24)));
  }
  ShowRecordingStates();
  const int rows = list->topLevelItemCount();
  if (rows > 0) {
    QTreeWidgetItem* item = list->topLevelItem(std::clamp(select, 0, rows - 1));
    list->setCurrentItem(item);
    item->setSelected(true);
    list->scrollToItem(item);
  }
  UpdateButtons();
}

void CCameraListDlg::ShowRecordingStates() {
  for (int row = 0; row < list->topLevelItemCount(); ++row) {
    list->topLevelItem(row)->setText(1, owner.isRecording(row) ? LoadResString(20004) : QString());
  }
  UpdateButtons();
}

int CCameraListDlg::SelectedRow() const {
  const QList<QTreeWidgetItem*> selected = list->selectedItems();
  return selected.isEmpty() ? -1 : list->indexOfTopLevelItem(selected.first());
}

void CCameraListDlg::UpdateButtons() {
  const int row = SelectedRow();
  editButton->setEnabled(row >= 0 && !owner.isRecording(row));
  removeButton->setEnabled(row >= 0);
}

void CCameraListDlg::OnBnClickedAdd() {
  if (owner.addCamera(this)) FillList(static_cast<int>(owner.cameras().size()) - 1);
}

void CCameraListDlg::OnBnClickedEdit() {
  const int row = SelectedRow();
  if (row >= 0 && owner.editCamera(row, this)) FillList(row);
}

void CCameraListDlg::OnBnClickedRemove() {
  const int row = SelectedRow();
  if (row >= 0 && owner.removeCamera(row)) FillList(row);
}

void CCameraListDlg::OnNMDblclkList(QTreeWidgetItem* item) {
  const int row = item ? list->indexOfTopLevelItem(item) : -1;
  if (row >= 0 && owner.editCamera(row, this)) FillList(row);
}

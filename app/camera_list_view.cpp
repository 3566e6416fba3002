#include "app/camera_list_view.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <algorithm>
#include <cmath>

#include "app/res_string.h"
#include "app/theme.h"

namespace {

constexpr int kColumnWidths[kCameraListColumns] = {120, 155, 80, 75, 45, 80, 50, 80, 65, 170, 280, 380};
constexpr COLORREF kSelectedBack = theme::kButtonFaceHot;
constexpr COLORREF kViewLitColour = camera_list::kViewingColour;

// Paints the cells: the glyph buttons, the status in the row colour, the
// other texts in their column colours.
class CameraListDelegate : public QStyledItemDelegate {
 public:
  explicit CameraListDelegate(CameraListView* view) : QStyledItemDelegate(view), view(view) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const int row = index.row();
    const int column = index.column();
    const QRect cell = option.rect;
    const int S4 = ScaleForDpi(view, 4);
    painter->save();
    painter->setFont(option.font);
    if (column == kColName) {
      const bool lit = index.data(CameraListModel::PreviewShownRole).toBool();
      DrawListGlyph(painter, row, CameraListView::kViewGlyph, kGlyphVideo,
                    lit ? kViewLitColour : theme::kText);
      const QRect text(cell.left() + ScaleForDpi(view, 2) + ScaleForDpi(view, 30) + S4, cell.top(),
                       0, cell.height());
      DrawText(painter, option, QRect(text.left(), cell.top(), cell.right() - S4 - text.left(), cell.height()),
               index.data().toString(), ToQColor(theme::kText), Qt::AlignLeft);
    } else if (column == kColStatus) {
      const bool recording = index.data(CameraListModel::RecordingRole).toBool();
      DrawListGlyph(painter, row, CameraListView::kRecordGlyph, recording ? kGlyphStop : kGlyphRecord,
                    recording ? theme::kText : theme::kDanger);
      const QColor colour = ToQColor(index.data(CameraListModel::RowColourRole).toUInt());
      DrawText(painter, option, CameraListView::StatusTextArea(view, cell), index.data().toString(), colour,
               Qt::AlignLeft);
    } else {
      const int pad = ScaleForDpi(view, 6);
      const auto align = static_cast<Qt::Alignment>(index.data(Qt::TextAlignmentRole).toInt()) &
                         Qt::AlignHorizontal_Mask;
      DrawText(painter, option, cell.adjusted(pad, 0, -pad, 0), index.data().toString(),
               index.data(Qt::ForegroundRole).value<QColor>(), align);
    }
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // 26 pixels at 96 dpi (room for the 16-pixel glyphs and their margins),
    // or more for a taller font.
    const int height = std::max(ScaleForDpi(view, 26), option.fontMetrics.height() + ScaleForDpi(view, 6));
    return QSize(kColumnWidths[index.column()], height);
  }

 private:
  void DrawListGlyph(QPainter* painter, int row, int glyph, unsigned character, COLORREF colour) const {
    const QRect rect = view->GlyphRect(row, glyph);
    if (rect.isEmpty()) return;
    const bool hovered = row == view->HoverRow() && glyph == view->HoverGlyph();
    FillRoundRect(*painter, rect, ScaleForDpi(view, 4),
                  ToQColor(hovered ? theme::kButtonFaceHot : theme::kButtonFace),
                  ToQColor(hovered ? theme::kAccent : theme::kBorder));
    DrawGlyph(*painter, QRectF(rect), character, ScaleForDpi(view, 11), ToQColor(colour));
  }

  void DrawText(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect, const QString& text,
                const QColor& colour, Qt::Alignment align) const {
    if (text.isEmpty() || rect.width() <= 0) return;
    painter->setPen(colour);
    const QString shown = option.fontMetrics.elidedText(text, Qt::ElideRight, rect.width());
    painter->drawText(rect, static_cast<int>(align) | Qt::AlignVCenter | Qt::TextSingleLine, shown);
  }

  CameraListView* view;
};

}  // namespace

CameraListView::CameraListView(QWidget* parent) : QTreeView(parent), model(new CameraListModel(this)) {
  setObjectName(QStringLiteral("1000"));
  setModel(model);
  setItemDelegate(new CameraListDelegate(this));
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setMouseTracking(true);
  setTextElideMode(Qt::ElideRight);
  header()->setStretchLastSection(false);
  header()->setSectionsMovable(false);
  for (int column = 0; column < kCameraListColumns; ++column) setColumnWidth(column, kColumnWidths[column]);
  FitStatusColumn();
}

QRect CameraListView::StatusTextArea(const QWidget* view, const QRect& cell) {
  const int left = cell.left() + ScaleForDpi(view, 5) + ScaleForDpi(view, 26) + ScaleForDpi(view, 7);
  return QRect(left, cell.top(), cell.right() - ScaleForDpi(view, 4) - left, cell.height());
}

void CameraListView::FitStatusColumn() {
  // Fractional widths rounded up: the text is cut short when its natural
  // width exceeds the area by any fraction of a pixel.
  const QFontMetricsF metrics(font());
  qreal widest = 0;
  for (const QString& text : CameraStatusTexts()) widest = std::max(widest, metrics.horizontalAdvance(text));
  const QRect probe(0, 0, kColumnWidths[kColStatus], 1);
  const int besideText = probe.width() - StatusTextArea(this, probe).width();
  setColumnWidth(kColStatus, std::max(kColumnWidths[kColStatus], static_cast<int>(std::ceil(widest)) + besideText));
}

void CameraListView::changeEvent(QEvent* event) {
  QTreeView::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) FitStatusColumn();
}

void CameraListView::Rebuild(std::vector<CameraListRow> rows) {
  const int remembered = SelectedRow();
  ClearHover();
  model->Rebuild(std::move(rows));
  const int count = model->rowCount();
  if (count == 0) return;
  int select = remembered < 0 ? 0 : std::min(remembered, count - 1);
  const QModelIndex index = model->index(select, 0);
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

int CameraListView::UpdateRow(int row, const CameraListRow& values) {
  const bool wasRecording = row >= 0 && row < model->rowCount() && model->Row(row).recording;
  const int changed = model->UpdateRow(row, values);
  // The tip of a hovered record glyph names what a click does now.
  if (changed && row == hoverRow && wasRecording != values.recording) RefreshTip();
  return changed;
}

int CameraListView::SelectedRow() const {
  const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
  int first = -1;
  for (const QModelIndex& index : rows) {
    if (first < 0 || index.row() < first) first = index.row();
  }
  return first;
}

QRect CameraListView::GlyphRect(int row, int glyph) const {
  if (row < 0 || row >= model->rowCount()) return QRect();
  QRect base;
  if (glyph == kRecordGlyph) {
    base = visualRect(model->index(row, kColStatus));
  } else if (glyph == kViewGlyph) {
    const QRect cell = visualRect(model->index(row, kColName));
    if (cell.isValid()) base = QRect(cell.left() + ScaleForDpi(this, 2), cell.top(), ScaleForDpi(this, 30), cell.height());
  }
  if (!base.isValid() || base.isEmpty()) return QRect();
  const int width = ScaleForDpi(this, 26);
  const int height = std::min(base.height() - 2, ScaleForDpi(this, 20));
  if (height <= 0) return QRect();
  const int left = glyph == kRecordGlyph ? base.left() + ScaleForDpi(this, 5) : base.left() + (base.width() - width) / 2;
  const int top = base.top() + (base.height() - height) / 2;
  return QRect(left, top, width, height);
}

int CameraListView::HitTestGlyph(int row, const QPoint& point) const {
  if (row < 0) return kNoGlyph;
  for (int glyph : {kRecordGlyph, kViewGlyph}) {
    const QRect rect = GlyphRect(row, glyph);
    if (!rect.isEmpty() && rect.contains(point)) return glyph;
  }
  return kNoGlyph;
}

void CameraListView::SetHoverGlyph(int row, int glyph) {
  if (row < 0) glyph = kNoGlyph;
  if (glyph == kNoGlyph) row = -1;
  if (row == hoverRow && glyph == hoverGlyph) return;
  const int previous = hoverRow;
  hoverRow = row;
  hoverGlyph = glyph;
  RepaintRow(previous);
  if (row != previous) RepaintRow(row);
  if (hoverGlyph != kNoGlyph) {
    viewport()->setCursor(Qt::PointingHandCursor);
  } else {
    viewport()->unsetCursor();
  }
  RefreshTip();
}

QString CameraListView::GlyphTip() const {
  if (hoverRow < 0 || hoverRow >= model->rowCount()) return QString();
  if (hoverGlyph == kRecordGlyph) return LoadResString(model->Row(hoverRow).recording ? 20165 : 20164);
  if (hoverGlyph == kViewGlyph) return LoadResString(20166);
  return QString();
}

QString CameraListView::RowTip(int row) const {
  if (row < 0 || row >= model->rowCount()) return QString();
  return model->Row(row).tip;
}

void CameraListView::ClearHover() { SetHoverGlyph(-1, kNoGlyph); }

void CameraListView::RepaintRow(int row) {
  if (row < 0 || row >= model->rowCount()) return;
  const QRect first = visualRect(model->index(row, 0));
  viewport()->update(QRect(0, first.top(), viewport()->width(), first.height()));
}

void CameraListView::RefreshTip() {
  if (!QToolTip::isVisible()) return;
  const QString tip = GlyphTip();
  if (tip.isEmpty()) {
    QToolTip::hideText();
  } else {
    QToolTip::showText(QCursor::pos(), tip, viewport(), GlyphRect(hoverRow, hoverGlyph));
  }
}

void CameraListView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  const int row = indexAt(pos).row();
  const int glyph = HitTestGlyph(row, pos);
  SetHoverGlyph(glyph != kNoGlyph ? row : -1, glyph);
  QTreeView::mouseMoveEvent(event);
}

void CameraListView::mousePressEvent(QMouseEvent* event) {
  // A double click's release that never came (a window opened in between)
  // must not swallow a later click.
  releaseEndsDoubleClick = false;
  QTreeView::mousePressEvent(event);
}

void CameraListView::mouseReleaseEvent(QMouseEvent* event) {
  QTreeView::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton) return;
  if (releaseEndsDoubleClick) {
    // The first click of the pair has acted already.
    releaseEndsDoubleClick = false;
    return;
  }
  const QPoint pos = event->position().toPoint();
  const int row = indexAt(pos).row();
  switch (HitTestGlyph(row, pos)) {
    case kRecordGlyph: emit recordGlyphClicked(row); break;
    case kViewGlyph: emit viewGlyphClicked(row); break;
    default: break;
  }
}

void CameraListView::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  const int row = indexAt(pos).row();
  if (event->button() == Qt::LeftButton && row >= 0 && HitTestGlyph(row, pos) == kNoGlyph) {
    emit editRequested(row);
    return;
  }
  // A double click on a glyph is one click: without this its second release
  // would stop at once the camera the first one started.
  if (event->button() == Qt::LeftButton) releaseEndsDoubleClick = true;
  QTreeView::mouseDoubleClickEvent(event);
}

void CameraListView::contextMenuEvent(QContextMenuEvent* event) {
  int row = -1;
  QPoint at;
  if (event->reason() == QContextMenuEvent::Mouse) {
    row = indexAt(event->pos()).row();
    if (row < 0) return;
    selectionModel()->setCurrentIndex(model->index(row, 0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    at = event->globalPos();
  } else {
    row = SelectedRow();
    if (row < 0) return;
    const QRect label = visualRect(model->index(row, kColName));
    if (!label.isValid()) return;
    at = viewport()->mapToGlobal(label.bottomLeft());
  }
  ShowRowMenu(row, at);
}

void CameraListView::ShowRowMenu(int row, const QPoint& globalPos) {
  if (row < 0 || row >= model->rowCount()) return;
  const bool recording = model->Row(row).recording;
  QMenu menu(this);
  auto add = [this, &menu, row](unsigned text, int id, bool enabled, void (CameraListView::*signal)(int)) {
    QAction* action = menu.addAction(LoadResString(text));
    action->setData(id);
    action->setEnabled(enabled);
    connect(action, &QAction::triggered, this, [this, row, signal] { emit(this->*signal)(row); });
  };
  add(20152, kMenuStart, !recording, &CameraListView::startRecordingRequested);
  add(20153, kMenuStop, recording, &CameraListView::stopRecordingRequested);
  add(20154, kMenuView, true, &CameraListView::viewRequested);
  menu.addSeparator();
  add(20155, kMenuSettings, !recording, &CameraListView::settingsRequested);
  add(20156, kMenuOpenFolder, true, &CameraListView::openFolderRequested);
  menu.exec(globalPos);
  emit menuClosed();
}

void CameraListView::paintEvent(QPaintEvent* event) {
  paintRegion = event->region();
  QTreeView::paintEvent(event);
  paintRegion = QRegion();
}

void CameraListView::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  // The row is painted here in full: the base style's row panels and focus
  // tint would change the colours the rows are read by.
  const bool selected = selectionModel() && selectionModel()->isRowSelected(index.row(), index.parent());
  painter->fillRect(QRect(0, option.rect.top(), viewport()->width(), option.rect.height()),
                    ToQColor(selected ? kSelectedBack : theme::kControlBack));
  QStyleOptionViewItem cellOption = option;
  for (int column = 0; column < kCameraListColumns; ++column) {
    if (header()->isSectionHidden(column)) continue;
    const int x = header()->sectionViewportPosition(column);
    const int width = header()->sectionSize(column);
    if (x + width < 0 || x > viewport()->width()) continue;
    cellOption.rect = QRect(x, option.rect.top(), width, option.rect.height());
    // A refresh repaints a few cells of many rows: lay out only those.
    if (!paintRegion.isEmpty() && !paintRegion.intersects(cellOption.rect)) continue;
    itemDelegate()->paint(painter, cellOption, model->index(index.row(), column));
  }
}

bool CameraListView::viewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::Leave:
      ClearHover();
      break;
    case QEvent::ToolTip: {
      const auto* help = static_cast<QHelpEvent*>(event);
      const QString tip = GlyphTip();
      if (!tip.isEmpty()) {
        QToolTip::showText(help->globalPos(), tip, viewport(), GlyphRect(hoverRow, hoverGlyph));
        return true;
      }
      // Beside the glyphs, the row's tip: why it does not record, or its
      // last error, which sits in the last column, mostly out of sight.
      const QString rowTip = RowTip(indexAt(help->pos()).row());
      if (rowTip.isEmpty()) {
        QToolTip::hideText();
      } else {
        const QRect first = visualRect(model->index(indexAt(help->pos()).row(), 0));
        QToolTip::showText(help->globalPos(), rowTip, viewport(),
                           QRect(0, first.top(), viewport()->width(), first.height()));
      }
      return true;
    }
    default:
      break;
  }
  return QTreeView::viewportEvent(event);
}

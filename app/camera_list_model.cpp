#include "app/camera_list_model.h"

#include "app/res_string.h"

CameraListModel::CameraListModel(QObject* parent) : QAbstractTableModel(parent) {}

int CameraListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows.size());
}

int CameraListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kCameraListColumns;
}

QVariant CameraListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows.size())) return QVariant();
  const CameraListRow& row = rows[static_cast<size_t>(index.row())];
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
      return row.cells[static_cast<size_t>(column)];
    case Qt::TextAlignmentRole:
      return column >= kColFps && column <= kColFree ? int(Qt::AlignRight | Qt::AlignVCenter)
                                                     : int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ForegroundRole:
      switch (column) {
        case kColStatus: return ToQColor(row.colour);
        case kColFile: return ToQColor(camera_list::kFileColour);
        case kColError: return ToQColor(camera_list::kErrorColour);
        default: return ToQColor(theme::kText);
      }
    case Qt::ToolTipRole:
      return row.tip.isEmpty() ? QVariant() : QVariant(row.tip);
    case RowColourRole:
      return static_cast<uint>(row.colour);
    case RecordingRole:
      return row.recording;
    case PreviewShownRole:
      return row.previewShown;
    default:
      return QVariant();
  }
}

QVariant CameraListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return QVariant();
  if (role == Qt::TextAlignmentRole) {
    return section >= kColFps && section <= kColFree ? int(Qt::AlignRight | Qt::AlignVCenter)
                                                     : int(Qt::AlignLeft | Qt::AlignVCenter);
  }
  if (role != Qt::DisplayRole) return QVariant();
  if (section == kColFps) return QStringLiteral("fps");  // the same in every language
  static const unsigned kIds[kCameraListColumns] = {20009, 20010, 20011, 20012, 0,     20013,
                                                    20014, 20015, 20016, 20017, 20018, 20019};
  if (section < 0 || section >= kCameraListColumns) return QVariant();
  return LoadResString(kIds[section]);
}

void CameraListModel::Rebuild(std::vector<CameraListRow> newRows) {
  beginResetModel();
  rows = std::move(newRows);
  endResetModel();
}

int CameraListModel::UpdateRow(int row, const CameraListRow& values) {
  if (row < 0 || row >= static_cast<int>(rows.size())) return 0;
  CameraListRow& stored = rows[static_cast<size_t>(row)];
  // One signal per changed cell: a view repaints just that cell, where a
  // multi-cell range makes it repaint everything it shows.
  bool dirty[kCameraListColumns] = {};
  int changed = 0;
  auto mark = [&](int column) { dirty[column] = true; };
  for (int column = 0; column < kCameraListColumns; ++column) {
    QString& cell = stored.cells[static_cast<size_t>(column)];
    const QString& fresh = values.cells[static_cast<size_t>(column)];
    if (cell != fresh) {
      cell = fresh;
      mark(column);
      ++changed;
    }
  }
  // The status cell is painted with the row colour and the record glyph,
  // the name cell with the view glyph.
  if (stored.colour != values.colour || stored.recording != values.recording) {
    stored.colour = values.colour;
    stored.recording = values.recording;
    mark(kColStatus);
    ++changed;
  }
  // The tip is read when the mouse rests on the row; nothing to repaint.
  stored.tip = values.tip;
  if (stored.previewShown != values.previewShown) {
    stored.previewShown = values.previewShown;
    mark(kColName);
    ++changed;
  }
  for (int column = 0; column < kCameraListColumns; ++column) {
    if (dirty[column]) emit dataChanged(index(row, column), index(row, column));
  }
  return changed;
}

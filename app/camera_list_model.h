// The rows of the camera list. A refresh hands in every row, and only the
// cells whose text, colour or glyph changed are signalled, so a list where
// nothing changed does not repaint at all.
#pragma once

#include <QAbstractTableModel>

#include <vector>

#include "app/camera_list_row.h"

class CameraListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // Extra roles the painting of the list reads.
  enum Role {
    RowColourRole = Qt::UserRole + 1,  // COLORREF of the status text
    RecordingRole,                     // bool: the record glyph shows "stop"
    PreviewShownRole,                  // bool: the view glyph is lit
  };

  explicit CameraListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // All rows made again (the cameras changed).
  void Rebuild(std::vector<CameraListRow> rows);
  // Refreshes the row; returns the number of cells that changed. Rows beyond
  // the list are ignored.
  int UpdateRow(int row, const CameraListRow& values);
  const CameraListRow& Row(int row) const { return rows[static_cast<size_t>(row)]; }

 private:
  std::vector<CameraListRow> rows;
};

// The camera list of the main window: one row per camera with its state and
// counters, a record/stop glyph in the Status cell and a view glyph in the
// Name cell, hover with the hand cursor and a tip, and the row menu. It only
// shows rows and reports what the user asked for; the main window acts.
#pragma once

#include <QTreeView>

#include <vector>

#include "app/camera_list_model.h"

class CameraListView : public QTreeView {
  Q_OBJECT

 public:
  enum Glyph { kNoGlyph = 0, kRecordGlyph = 1, kViewGlyph = 2 };
  // Ids of the row menu's items (QAction::data).
  enum MenuItem { kMenuStart = 1, kMenuStop = 2, kMenuView = 3, kMenuSettings = 4, kMenuOpenFolder = 5 };

  explicit CameraListView(QWidget* parent = nullptr);

  CameraListModel* Model() const { return model; }

  // The rows made again; the selected row stays selected (the last row when
  // it is gone, row 0 when nothing was selected) and the hover is cleared.
  void Rebuild(std::vector<CameraListRow> rows);
  // Refreshes one row; only changed cells repaint. Returns the changed cells.
  int UpdateRow(int row, const CameraListRow& values);
  int SelectedRow() const;

  // Where a Status cell shows its text: right of the record glyph.
  static QRect StatusTextArea(const QWidget* view, const QRect& cell);
  // The glyph's rectangle in viewport coordinates; empty when the row has none.
  QRect GlyphRect(int row, int glyph) const;
  // The glyph of the row under point (viewport coordinates), or kNoGlyph.
  int HitTestGlyph(int row, const QPoint& point) const;
  void SetHoverGlyph(int row, int glyph);
  int HoverRow() const { return hoverRow; }
  int HoverGlyph() const { return hoverGlyph; }
  // The tip for the hovered glyph; empty when none is hovered.
  QString GlyphTip() const;
  // The tip of a row beside its glyphs; empty when it has none.
  QString RowTip(int row) const;

  // The row menu of row at globalPos; emits the chosen item's signal, then
  // menuClosed.
  void ShowRowMenu(int row, const QPoint& globalPos);

 signals:
  void recordGlyphClicked(int row);  // start or stop, by the camera's state
  void viewGlyphClicked(int row);
  void editRequested(int row);       // double click beside the glyphs
  void startRecordingRequested(int row);
  void stopRecordingRequested(int row);
  void viewRequested(int row);
  void settingsRequested(int row);
  void openFolderRequested(int row);
  void menuClosed();                 // after the row menu, also when dismissed

 protected:
  void changeEvent(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  // The Status column as wide as its longest text needs in the list's font
  // (beside the record glyph), never narrower than its default.
  void FitStatusColumn();
  void ClearHover();
  void RepaintRow(int row);
  void RefreshTip();

  CameraListModel* model;
  int hoverRow = -1;
  int hoverGlyph = kNoGlyph;
  QRegion paintRegion;  // of the paint event under way: cells outside are skipped
  bool releaseEndsDoubleClick = false;  // the next left release closes a double click

};

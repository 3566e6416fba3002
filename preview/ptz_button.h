// One arrow button of a preview window's PTZ row: pressing it starts a move
// in its direction; releasing it (also outside the button), or a modal window
// taking the mouse from it, stops it.
#pragma once

#include <QPushButton>
#include <functional>

class CPtzButton : public QPushButton {
  Q_OBJECT

 public:
  // onPress(direction, pressed) is called synchronously on press and release.
  CPtzButton(int direction, std::function<void(int, bool)> onPress, QWidget* parent);
  int direction() const { return direction_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  // Disabled or hidden while held: the move must not go on by itself.
  void changeEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  // A modal window blocking ours takes the mouse: the release never comes.
  bool event(QEvent* event) override;

 private:
  void Release();

  int direction_;
  std::function<void(int, bool)> onPress_;
  bool held_ = false;
};

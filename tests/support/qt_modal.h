// Window tests: an answerer for the message boxes a window opens with exec()
// while the test drives it (the test program's QApplication must exist).
// Header only, so the test-helper library itself needs no Qt.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QVariant>

#include <string>
#include <vector>

namespace testutil {

// While it lives, every QMessageBox that becomes the active modal window is
// recorded (icon and text) and closed with the chosen button.
class MessageBoxAnswerer {
 public:
  struct Box {
    QMessageBox::Icon icon;
    QString text;
  };

  explicit MessageBoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok)
      : answer_(answer) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }

  const std::vector<Box>& boxes() const { return boxes_; }
  void SetAnswer(QMessageBox::StandardButton answer) { answer_ = answer; }

 private:
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // A box answered already may still be closing; a new box can sit at the
    // same address as an old one, so the mark is on the box itself.
    if (!box || box->property("testutilAnswered").toBool()) return;
    box->setProperty("testutilAnswered", true);
    boxes_.push_back({box->icon(), box->text()});
    if (QAbstractButton* button = box->button(answer_)) {
      button->click();
    } else {
      box->reject();
    }
  }

  QMessageBox::StandardButton answer_;
  QTimer timer_;
  std::vector<Box> boxes_;
};

}  // namespace testutil

// Driving windows in tests (offscreen), beside window_test.h: waiting while
// events run, answering the message boxes a window opens, the UI language for
// one test, and screenshots sized for their wrapped texts. Header only, so
// the engine-only build (no Qt) never compiles it.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/message_texts.h"
#include "tests/support/window_test.h"

namespace testutil {

inline QApplication& QtApp() { return window_test::App(); }


// While it lives, every message box that opens is read and answered: with the
// queued answers in order, then with the box's default (or only) button.
class MessageBoxAnswerer {
 public:
  explicit MessageBoxAnswerer(std::deque<QMessageBox::StandardButton> answers = {}) : answers_(std::move(answers)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }
  const std::vector<QString>& texts() const { return texts_; }
  QString last() const { return texts_.empty() ? QString() : texts_.back(); }
  void clear() { texts_.clear(); }

 private:
  void Poll() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box || !box->isVisible() || box->property("answered").toBool()) continue;
      box->setProperty("answered", true);
      texts_.push_back(box->text());
      QAbstractButton* button = nullptr;
      if (!answers_.empty()) {
        button = box->button(answers_.front());
        answers_.pop_front();
      }
      if (!button) button = box->defaultButton();
      if (!button && !box->buttons().isEmpty()) button = box->buttons().front();
      QPointer<QAbstractButton> target = button;
      QTimer::singleShot(0, [target] {
        if (target) target->click();
      });
    }
  }

  QTimer timer_;
  std::deque<QMessageBox::StandardButton> answers_;
  std::vector<QString> texts_;
};

// The UI language for one test; the theme gives windows made meanwhile the
// font of that language.
class ScopedUiLanguage {
 public:
  explicit ScopedUiLanguage(int language) { ApplyUiLanguage(language); }
  ~ScopedUiLanguage() { ApplyUiLanguage(rtsp::kLangEnglish); }
};

// <build folder>/screenshots/<name>.<en|ja>.png; tests run in the build folder.
inline bool SaveScreenshot(QWidget* window, const std::string& name) {
  QDir().mkpath(QStringLiteral("screenshots"));
  const char* lang = GetUiLanguage() == rtsp::kLangJapanese ? "ja" : "en";
  window->adjustSize();
  RunEventsFor(50);
  // Wrapped texts need the height for the width the window got.
  if (window->hasHeightForWidth()) window->resize(window->width(), window->heightForWidth(window->width()));
  RunEventsFor(50);
  const QString path = QStringLiteral("screenshots/%1.%2.png").arg(QString::fromStdString(name), QLatin1String(lang));
  return window->grab().save(path);
}

// How far the brightest pixel of image stands above its most common colour
// (the background), in grey levels: whether a drawn shape shows at all.
inline int Relief(const QImage& image) {
  std::map<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
  QRgb background = 0;
  int most = -1;
  for (auto [rgb, n] : counts) {
    if (n > most) most = n, background = rgb;
  }
  int brightest = qGray(background);
  for (auto [rgb, n] : counts) brightest = std::max(brightest, qGray(rgb));
  return brightest - qGray(background);
}

}  // namespace testutil

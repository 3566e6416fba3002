#include "storage/clip_dlg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/folder_opener.h"
#include "app/res_string.h"
#include "storage/clip_request.h"
#include "storage/clip_worker.h"
#include "foundation/text.h"
#include "foundation/time_utils.h"
#include "tests/support/desktop_env.h"
#include "tests/support/process.h"
#include "tests/support/recording_maker.h"
#include "tests/support/utc_clock.h"
#include "tests/support/window_driver.h"

namespace {

using rtsp::Utf8ToWide;
using rtsp::WideToUtf8;

template <typename W>
W* Control(QWidget* dlg, int id) {
  W* w = dlg->findChild<W*>(QString::number(id));
  EXPECT_NE(w, nullptr) << id;
  return w;
}

// Where the list puts a row's check box and name: the rectangles its delegate
// lays the row out with and takes clicks by.
struct RowParts {
  QRect row, box, text;
};
RowParts PartsOf(QListWidget* list, int row) {
  struct ViewAccess : QListWidget {
    using QListWidget::initViewItemOption;
  };
  struct DelegateAccess : QStyledItemDelegate {
    using QStyledItemDelegate::initStyleOption;
  };
  QStyleOptionViewItem option;
  (list->*&ViewAccess::initViewItemOption)(&option);
  const QModelIndex index = list->model()->index(row, 0);
  option.rect = list->visualRect(index);
  auto* delegate = qobject_cast<QStyledItemDelegate*>(list->itemDelegateForIndex(index));
  EXPECT_NE(delegate, nullptr);
  if (delegate) (delegate->*&DelegateAccess::initStyleOption)(&option, index);
  QStyle* style = list->style();
  return {option.rect, style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list),
          style->subElementRect(QStyle::SE_ItemViewItemText, &option, list)};
}

// A left click at a point of the list's viewport.
void ClickAt(QListWidget* list, const QPoint& at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, list->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &release);
}

void ClickRowText(QListWidget* list, int row) {
  const QRect rect = list->visualItemRect(list->item(row));
  // Right of the name: not on the check box.
  ClickAt(list, QPoint(rect.right() - 5, rect.center().y()));
}

void PressSpace(QListWidget* list, int row) {
  list->setCurrentRow(row);
  QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QApplication::sendEvent(list, &space);
}

class ClipDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::QtApp();
    testutil::UseUtcLocalTime();
  }
  rtsp::CameraConfig Camera(const std::string& name) const {
    rtsp::CameraConfig c;
    c.name = Utf8ToWide(name);
    c.output = Utf8ToWide(dir_.path()) + L"/rec/" + c.name + L"/" + c.name + L"_%Y%m%d_%H%M%S.ts";
    return c;
  }
  void Record(const rtsp::CameraConfig& camera, int64_t seconds, size_t keyBytes, size_t frameBytes) {
    testutil::RecordingPlan plan;
    plan.pattern = camera.output;
    plan.segmentSeconds = 60;
    plan.video = testutil::SyntheticVideo(25, keyBytes, frameBytes);
    plan.startUs = testutil::UtcUs(2026, 10, 2, 15, 30, 0);
    plan.frames = seconds * 25;
    std::string error;
    ASSERT_TRUE(testutil::WriteRecordings(plan, nullptr, error)) << error;
  }
  CClipDlg::LogFunction Log() {
    return [this](const std::wstring& source, rtsp::LogLevel level, const std::string& message) {
      std::lock_guard<std::mutex> lock(logMutex_);
      log_.push_back(WideToUtf8(source) + " " + std::to_string(int(level)) + " " + message);
    };
  }
  void Fill(CClipDlg& dlg, const char* from, const char* to) const {
    Control<QLineEdit>(&dlg, 1501)->setText(from);
    Control<QLineEdit>(&dlg, 1502)->setText(to);
    Control<QLineEdit>(&dlg, 1503)->setText(QString::fromStdString(dir_.File("clips")));
  }

  testutil::TempDir dir_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

TEST_F(ClipDlgTest, OpensWithTheLastChoiceAndTicksByRow) {
  ClipSettings settings;
  settings.outputDir = L"/srv/clips";
  settings.cameras = {L"Back"};
  CClipDlg dlg({Camera("Front"), Camera("Back"), Camera("back")}, settings, nullptr);
  dlg.show();
  auto* list = Control<QListWidget>(&dlg, 1500);
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->item(0)->checkState(), Qt::Unchecked);
  EXPECT_EQ(list->item(1)->checkState(), Qt::Checked);
  EXPECT_EQ(list->item(2)->checkState(), Qt::Unchecked) << "names match case-sensitively";
  EXPECT_EQ(Control<QLineEdit>(&dlg, 1503)->text(), "/srv/clips");
  EXPECT_EQ(Control<QPushButton>(&dlg, 1)->text(), LoadResString(20177));
  int64_t from = 0, to = 0;
  ASSERT_TRUE(rtsp::ParseClipTime(Control<QLineEdit>(&dlg, 1501)->text().toStdString(), nullptr, from));
  ASSERT_TRUE(rtsp::ParseClipTime(Control<QLineEdit>(&dlg, 1502)->text().toStdString(), nullptr, to));
  EXPECT_EQ(to - from, 600000000);
  EXPECT_LE(rtsp::NowUs() - to, 61000000);

  ClickRowText(list, 0);
  EXPECT_EQ(list->item(0)->checkState(), Qt::Checked) << "a click on the name ticks the row";
  ClickRowText(list, 0);
  EXPECT_EQ(list->item(0)->checkState(), Qt::Unchecked);
  PressSpace(list, 2);
  EXPECT_EQ(list->item(2)->checkState(), Qt::Checked);
}

// Every click on a row's box or its name, and Space, toggles that camera
// once: from the first click of a freshly opened dialog on, and a click on a
// box after one on a name, in both languages.
TEST_F(ClipDlgTest, EveryClickOnABoxOrANameTogglesItsCameraOnce) {
  const auto box = [](QListWidget* list, int row) { ClickAt(list, PartsOf(list, row).box.center()); };
  const auto name = [](QListWidget* list, int row) { ClickAt(list, PartsOf(list, row).text.center()); };
  const struct {
    const char* what;
    std::function<void(QListWidget*, int)> act;
    int row;
    Qt::CheckState front, back;  // the ticks after it
  } steps[] = {
      {"box of a ticked row", box, 0, Qt::Unchecked, Qt::Checked},
      {"box again", box, 0, Qt::Checked, Qt::Checked},
      {"name", name, 0, Qt::Unchecked, Qt::Checked},
      {"box after a name", box, 0, Qt::Checked, Qt::Checked},
      {"Space", PressSpace, 0, Qt::Unchecked, Qt::Checked},
      {"name of the other row", name, 1, Qt::Unchecked, Qt::Unchecked},
      {"its box", box, 1, Qt::Unchecked, Qt::Checked},
  };
  for (int language : {rtsp::kLangEnglish, rtsp::kLangJapanese}) {
    testutil::ScopedUiLanguage ui(language);
    CClipDlg dlg({Camera("Front"), Camera("Back")}, ClipSettings(), nullptr);
    dlg.show();
    auto* list = Control<QListWidget>(&dlg, 1500);
    ASSERT_EQ(list->item(0)->checkState(), Qt::Checked);
    for (const auto& step : steps) {
      SCOPED_TRACE(std::string(language == rtsp::kLangJapanese ? "ja: " : "en: ") + step.what);
      step.act(list, step.row);
      EXPECT_EQ(list->item(0)->checkState(), step.front);
      EXPECT_EQ(list->item(1)->checkState(), step.back);
    }
  }
}

// "Open folder" shows the folder typed in the desktop's file manager, and
// says so when the desktop has nothing that opens folders.
TEST_F(ClipDlgTest, OpenFolderSaysWhenItCannot) {
  testutil::ScopedDesktop desktop;
  const std::string clips = dir_.File("clips");
  ASSERT_EQ(mkdir(clips.c_str(), 0700), 0);
  CClipDlg dlg({Camera("Front")}, ClipSettings(), nullptr);
  dlg.show();
  Control<QLineEdit>(&dlg, 1503)->setText(QString::fromStdString(" " + clips + "/ "));
  // The opener of the click, waited for until it has reported.
  const auto openFolder = [&dlg] {
    Control<QPushButton>(&dlg, 1507)->click();
    const QList<FolderOpener*> openers = qApp->findChildren<FolderOpener*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(openers.size(), 1);
    bool reported = false;
    QObject context;
    QObject::connect(openers[0], &FolderOpener::finished, &context, [&reported] { reported = true; });
    ASSERT_TRUE(testutil::PumpUntil("the opener's report", [&] { return reported; }, 30000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };

  testutil::MessageBoxAnswerer boxes;
  openFolder();
  ASSERT_EQ(boxes.texts().size(), 1u);
  EXPECT_EQ(boxes.last(), FormatResString(20220, clips.c_str()));
  EXPECT_TRUE(desktop.Opened().empty());

  ASSERT_TRUE(desktop.InstallFileManager());
  boxes.clear();
  openFolder();
  EXPECT_TRUE(boxes.texts().empty()) << qPrintable(boxes.last());
  EXPECT_EQ(desktop.Opened(), std::vector<std::string>{clips});
}

TEST_F(ClipDlgTest, ExtractsEveryTickedCameraAndReports) {
  const auto front = Camera("Front"), back = Camera("Back");
  Record(front, 300, 3000, 700);
  Record(back, 300, 3000, 700);
  CClipDlg dlg({front, back}, ClipSettings(), Log());
  dlg.show();
  Fill(dlg, "2026/10/02 15:31", "15:33");
  testutil::MessageBoxAnswerer boxes;
  Control<QPushButton>(&dlg, 1)->click();
  EXPECT_TRUE(boxes.texts().empty()) << qPrintable(boxes.last());
  ASSERT_TRUE(testutil::PumpUntil("the extraction to end", [&] { return !dlg.busy(); }, 30000,
                                  [&] { return Control<QLabel>(&dlg, 1506)->text().toStdString(); }));
  const QString status = Control<QLabel>(&dlg, 1506)->text();
  EXPECT_TRUE(status.startsWith(FormatResString(20186, 2))) << qPrintable(status);
  EXPECT_TRUE(status.contains("Front: Front_20261002_153100-153300.ts (")) << qPrintable(status);
  EXPECT_TRUE(status.contains("Back: Back_20261002_153100-153300.ts (")) << qPrintable(status);
  EXPECT_EQ(Control<QProgressBar>(&dlg, 1505)->value(), 1000);
  EXPECT_EQ(Control<QPushButton>(&dlg, 1)->text(), LoadResString(20177));
  EXPECT_TRUE(testutil::ReadFile(dir_.File("clips/Front_20261002_153100-153300.ts")).size() > 188 * 100);
  EXPECT_TRUE(dlg.settings.cameras.empty());
  EXPECT_EQ(dlg.settings.outputDir, Utf8ToWide(dir_.File("clips")));
  {
    std::lock_guard<std::mutex> lock(logMutex_);
    ASSERT_EQ(log_.size(), 2u);
    EXPECT_EQ(log_[0].rfind("Front 1 ", 0), 0u) << log_[0];
  }
  testutil::SaveScreenshot(&dlg, "clip_dlg_done");

  // Refused input: a warning, the focus on the box, nothing starts.
  Control<QLineEdit>(&dlg, 1502)->setText("2026/10/02 15:00");
  dlg.activateWindow();
  Control<QPushButton>(&dlg, 1)->click();
  EXPECT_EQ(boxes.last(), LoadResString(20181));
  EXPECT_FALSE(dlg.busy());
  EXPECT_EQ(dlg.focusWidget(), Control<QLineEdit>(&dlg, 1502));
}

// The clip engine, except that a copy is held once it has shown progress
// until the worker is told to stop: however fast the machine, the copy cannot
// finish before the test ends the dialog.
rtsp::ClipWorker::Extract HoldingExtract() {
  return [](const std::vector<rtsp::RecordingSpan>& spans, int64_t fromUs, int64_t toUs,
            const std::wstring& outputPath, const rtsp::ClipProgress& progress, const std::atomic<bool>* stop,
            rtsp::ClipResult& result, std::string& error) {
    const auto holding = [&](uint64_t done, uint64_t total) {
      const bool goOn = progress(done, total);
      const uint64_t start = rtsp::TickMs();
      while (done > 0 && !stop->load() && rtsp::TickMs() - start < 20000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return goOn && !stop->load();
    };
    return rtsp::ExtractClip(spans, fromUs, toUs, outputPath, holding, stop, result, error);
  };
}

// Each way of ending the dialog (and Stop) while a copy runs must end the
// worker within a second. The first camera's copy is held by the test until
// then, so the end always meets it: that job leaves no file and the second
// never starts. A clip file stays exactly when its job logged it as saved.
TEST_F(ClipDlgTest, StopAndClosingDuringWork) {
  const auto front = Camera("Front"), back = Camera("Back");
  Record(front, 240, 200000, 60000);  // about 400 MB
  Record(back, 60, 3000, 700);
  const struct {
    const char* how;
    std::function<void(CClipDlg*&)> end;
    bool closes;
  } ways[] = {
      {"Stop", [](CClipDlg*& d) { Control<QPushButton>(d, 1)->click(); }, false},
      {"Close", [](CClipDlg*& d) { Control<QPushButton>(d, 2)->click(); }, true},
      {"Esc",
       [](CClipDlg*& d) {
         QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(d, &esc);
       },
       true},
      {"close button", [](CClipDlg*& d) { d->close(); }, true},
      {"destroyed", [](CClipDlg*& d) { delete d; d = nullptr; }, true},
  };
  const std::string clips[] = {dir_.File("clips/Front_20261002_153000-154000.ts"),
                               dir_.File("clips/Back_20261002_153000-154000.ts")};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    {
      std::lock_guard<std::mutex> lock(logMutex_);
      log_.clear();
    }
    auto* dlg = new CClipDlg({front, back}, ClipSettings(), Log(), nullptr, HoldingExtract());
    dlg->show();
    Fill(*dlg, "2026/10/02 15:30", "15:40");
    Control<QPushButton>(dlg, 1)->click();
    ASSERT_TRUE(dlg->busy());
    EXPECT_EQ(Control<QPushButton>(dlg, 1)->text(), LoadResString(20178));
    EXPECT_FALSE(Control<QLineEdit>(dlg, 1501)->isEnabled());
    // Ticks cannot change while the worker runs.
    auto* list = Control<QListWidget>(dlg, 1500);
    ClickRowText(list, 1);
    ClickAt(list, PartsOf(list, 1).box.center());
    PressSpace(list, 1);
    EXPECT_EQ(list->item(1)->checkState(), Qt::Checked);
    ASSERT_TRUE(testutil::PumpUntil("the progress bar to move",
                                    [&] { return Control<QProgressBar>(dlg, 1505)->value() > 0; }, 20000));
    if (std::string(way.how) == "Stop") testutil::SaveScreenshot(dlg, "clip_dlg_busy");

    ASSERT_TRUE(dlg->busy()) << "the copy must still run when the dialog ends";
    const uint64_t start = rtsp::TickMs();
    way.end(dlg);
    QString status;
    if (way.closes) {
      EXPECT_LT(rtsp::TickMs() - start, 1000u);
      if (dlg) {
        EXPECT_FALSE(dlg->isVisible());
        EXPECT_FALSE(dlg->busy());
      }
    } else {
      ASSERT_TRUE(testutil::PumpUntil("the extraction to end", [&] { return !dlg->busy(); }, 1000,
                                      [&] { return Control<QLabel>(dlg, 1506)->text().toStdString(); }));
      status = Control<QLabel>(dlg, 1506)->text();
      EXPECT_TRUE(status.startsWith(LoadResString(20187))) << qPrintable(status);
      EXPECT_EQ(Control<QProgressBar>(dlg, 1505)->value(), 0);
    }
    testutil::RunEventsFor(30);  // queued reports of the ended worker find nothing to do
    std::vector<std::string> log;
    {
      std::lock_guard<std::mutex> lock(logMutex_);
      log = log_;
    }
    int saved = 0;
    for (const std::string& clip : clips) {
      SCOPED_TRACE(clip);
      bool logged = false;
      for (const std::string& line : log) logged |= line.find(clip) != std::string::npos;
      saved += logged;
      struct stat st {};
      const bool stays = ::stat(clip.c_str(), &st) == 0;
      EXPECT_EQ(stays, logged) << "a clip stays exactly when its job saved it whole";
      if (!way.closes) {
        const std::string name = clip.substr(clip.rfind('/') + 1);
        EXPECT_EQ(status.contains(QString::fromStdString(name)), logged) << qPrintable(status);
      }
      ::unlink(clip.c_str());
    }
    EXPECT_EQ(saved, 0) << "the held copy was cut and the next one never started";
    delete dlg;
  }
}

// The vertical runs of lines of image, left of x, that hold anything but the
// background colour: one run per box drawn there, when no two boxes touch.
std::vector<QRect> DrawnShapesLeftOf(const QImage& image, int x) {
  const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
  std::vector<QRect> shapes;
  bool inShape = false;
  for (int y = 0; y < image.height(); ++y) {
    int left = -1, right = -1;
    for (int i = 0; i < x; ++i) {
      const QRgb p = image.pixel(i, y);
      const int diff = std::max({std::abs(qRed(p) - qRed(background)), std::abs(qGreen(p) - qGreen(background)),
                                 std::abs(qBlue(p) - qBlue(background))});
      if (diff < 24) continue;
      if (left < 0) left = i;
      right = i;
    }
    if (left < 0) {
      inShape = false;
      continue;
    }
    if (!inShape) shapes.push_back(QRect(left, y, right - left + 1, 1));
    QRect& shape = shapes.back();
    shape = shape.united(QRect(left, y, right - left + 1, 1));
    inShape = true;
  }
  return shapes;
}

TEST_F(ClipDlgTest, Screenshots) {
  for (int language : {rtsp::kLangEnglish, rtsp::kLangJapanese}) {
    testutil::ScopedUiLanguage ui(language);
    ClipSettings last;
    last.cameras = {L"Front", L"Side"};  // "Back" unticked
    CClipDlg dlg({Camera("Front"), Camera("Back"), Camera("Side")}, last, nullptr);
    dlg.show();
    EXPECT_TRUE(testutil::SaveScreenshot(&dlg, "clip_dlg"));
    auto* list = Control<QListWidget>(&dlg, 1500);
    ASSERT_EQ(list->item(1)->checkState(), Qt::Unchecked);
    // Measured on the rows as drawn, without the selection's ring: each box
    // is whole (square, a pixel in from the list's edge), inside its own
    // row, apart from the next one and left of the name.
    list->setCurrentRow(-1);
    list->clearSelection();
    const QImage image = list->viewport()->grab().toImage();
    const std::vector<QRect> boxes = DrawnShapesLeftOf(image, PartsOf(list, 0).text.left());
    ASSERT_EQ(boxes.size(), 3u) << "boxes of neighbouring rows touch";
    for (int row = 0; row < 3; ++row) {
      SCOPED_TRACE(row);
      const RowParts parts = PartsOf(list, row);
      const QRect& drawn = boxes[row];
      EXPECT_GE(drawn.left(), 1);
      EXPECT_EQ(drawn.width(), drawn.height()) << "a box cut at an edge";
      EXPECT_GE(drawn.top(), parts.row.top() + 1);
      EXPECT_LE(drawn.bottom(), parts.row.bottom() - 1);
      EXPECT_TRUE(parts.box.contains(drawn)) << "a click on the box shown is a click on the box";
      EXPECT_LT(drawn.right(), parts.text.left());
    }
  }
}

}  // namespace

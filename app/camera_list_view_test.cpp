#include "app/camera_list_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCursor>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <vector>

#include "app/header_strip.h"
#include "app/res_string.h"
#include "app/theme.h"
#include "foundation/message_texts.h"
#include "tests/support/window_test.h"

namespace {

using window_test::App;

// The rows a signal of the list reported, in order.
template <typename Signal>
std::shared_ptr<std::vector<int>> Record(CameraListView* view, Signal signal) {
  auto rows = std::make_shared<std::vector<int>>();
  QObject::connect(view, signal, view, [rows](int row) { rows->push_back(row); });
  return rows;
}

// One row per recorder state, the way the main window builds them.
std::vector<CameraListRow> EveryStateRows() {
  std::vector<CameraListRow> rows;
  auto add = [&rows](const wchar_t* name, rtsp::RecorderState state, bool viewOnly, bool recording,
                     bool preview, const char* error) {
    CameraRowInput in;
    in.name = name;
    in.status.state = state;
    in.status.viewOnly = viewOnly;
    in.recording = recording;
    in.previewShown = preview;
    in.freeGB = 812.4;
    if (state == rtsp::RecorderState::Streaming) {
      in.status.stats.videoCodec = "H.264";
      in.status.stats.transport = "TCP";
      in.status.stats.audio = "AAC 16000 Hz 1 ch";
      in.status.stats.frameRate = 25;
      in.status.stats.fileBytes = 73400320;
      in.status.stats.fileName = std::wstring(L"/srv/rec/") + name + L"/2026-12-14 18.00.ts";
    }
    in.status.reconnects = state == rtsp::RecorderState::WaitingToReconnect ? 3 : 0;
    if (error) {
      in.status.lastError = error;
      in.status.lastErrorTimeUs = 1797239107LL * 1000000;
    }
    in.mailEnabled = true;
    rows.push_back(BuildCameraListRow(in));
  };
  add(L"Gate", rtsp::RecorderState::Streaming, false, true, false, nullptr);
  add(L"Garage", rtsp::RecorderState::Streaming, true, false, true, nullptr);
  add(L"Yard", rtsp::RecorderState::Connecting, false, true, false, nullptr);
  add(L"Shop", rtsp::RecorderState::WaitingToReconnect, false, true, false,
      "Could not connect to 192.0.2.7:554 (Connection refused (code=111))");
  add(L"Office", rtsp::RecorderState::Stopped, false, false, false, nullptr);
  return rows;
}

class CameraListViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    ApplyUiLanguage(rtsp::kLangEnglish);
    view = new CameraListView();
    ApplyDarkTheme(view);
    view->resize(1100, 260);
    view->Rebuild(EveryStateRows());
    view->show();
    QApplication::processEvents();
  }
  void TearDown() override {
    delete view;
    ApplyUiLanguage(rtsp::kLangEnglish);
  }

  QPoint Centre(int row, int glyph) { return view->GlyphRect(row, glyph).center(); }

  void Move(QPoint at) {
    QMouseEvent move(QEvent::MouseMove, at, view->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
  }
  void Click(QPoint at) {
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent e(type, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(view->viewport(), &e);
    }
  }

  QImage Grab() { return view->viewport()->grab().toImage(); }

  CameraListView* view = nullptr;
};

bool HasColourIn(const QImage& image, const QRect& rect, COLORREF colour) {
  const QRgb want = ToQColor(colour).rgb() & 0xFFFFFF;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x)
      if ((image.pixel(x, y) & 0xFFFFFF) == want) return true;
  return false;
}

// Thin anti-aliased strokes (text, glyph lines) rarely cover a whole pixel:
// true when some pixel in rect is colour laid at least 60 % over back.
bool Shows(const QImage& image, const QRect& rect, COLORREF colour, COLORREF back) {
  const QColor c = ToQColor(colour), b = ToQColor(back);
  const double u[3] = {double(c.red() - b.red()), double(c.green() - b.green()), double(c.blue() - b.blue())};
  const double uu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
  const QRect inside = rect.intersected(image.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      const QColor p = image.pixelColor(x, y);
      const double d[3] = {double(p.red() - b.red()), double(p.green() - b.green()), double(p.blue() - b.blue())};
      const double t = (d[0] * u[0] + d[1] * u[1] + d[2] * u[2]) / uu;
      double off = 0;
      for (int i = 0; i < 3; ++i) off += (d[i] - t * u[i]) * (d[i] - t * u[i]);
      if (t >= 0.6 && t <= 1.05 && off < 12 * 12) return true;
    }
  }
  return false;
}

TEST_F(CameraListViewTest, GlyphsAndStatusTextsInTheirColours) {
  view->selectionModel()->clearSelection();
  QApplication::processEvents();
  const QImage image = Grab();
  const COLORREF face = theme::kButtonFace, back = theme::kControlBack;
  auto statusText = [this](int row) {
    const QRect cell = view->visualRect(view->Model()->index(row, kColStatus));
    return cell.adjusted(view->GlyphRect(row, 1).right() + 2 - cell.left(), 0, 0, 0);
  };
  // Recording row: stop glyph in light text, "Recording" in red.
  EXPECT_TRUE(Shows(image, view->GlyphRect(0, 1), theme::kText, face));
  EXPECT_FALSE(Shows(image, view->GlyphRect(0, 1), theme::kDanger, face));
  EXPECT_TRUE(Shows(image, statusText(0), camera_list::kRecordingColour, back));
  // Viewing-only row: record glyph in red, text in blue, view glyph lit.
  EXPECT_TRUE(Shows(image, view->GlyphRect(1, 1), theme::kDanger, face));
  EXPECT_TRUE(Shows(image, statusText(1), camera_list::kViewingColour, back));
  EXPECT_FALSE(Shows(image, statusText(1), camera_list::kRecordingColour, back));
  EXPECT_TRUE(Shows(image, view->GlyphRect(1, 2), camera_list::kViewingColour, face));
  EXPECT_FALSE(Shows(image, view->GlyphRect(0, 2), camera_list::kViewingColour, face));
  EXPECT_TRUE(Shows(image, statusText(2), camera_list::kConnectingColour, back));
  EXPECT_TRUE(Shows(image, statusText(4), camera_list::kStoppedColour, back));
  // The current file and the last error in their own colours.
  view->scrollTo(view->Model()->index(3, kColError));
  QApplication::processEvents();
  const QImage scrolled = Grab();
  EXPECT_TRUE(Shows(scrolled, view->visualRect(view->Model()->index(3, kColError)), camera_list::kErrorColour, back));
  EXPECT_TRUE(Shows(scrolled, view->visualRect(view->Model()->index(0, kColFile)), camera_list::kFileColour, back));
}

TEST_F(CameraListViewTest, HoverTipAndClicks) {
  auto record = Record(view, &CameraListView::recordGlyphClicked);
  auto viewClicked = Record(view, &CameraListView::viewGlyphClicked);
  auto edit = Record(view, &CameraListView::editRequested);

  Move(Centre(0, 1));
  EXPECT_EQ(view->HoverRow(), 0);
  EXPECT_EQ(view->HoverGlyph(), CameraListView::kRecordGlyph);
  EXPECT_EQ(view->viewport()->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(view->GlyphTip(), QStringLiteral("Click to stop recording"));
  EXPECT_TRUE(HasColourIn(Grab(), view->GlyphRect(0, 1), theme::kAccent)) << "hovered glyph has the accent border";
  EXPECT_TRUE(HasColourIn(Grab(), view->GlyphRect(0, 1), theme::kButtonFaceHot));

  // The camera stops while the mouse stays: the tip follows.
  std::vector<CameraListRow> rows = EveryStateRows();
  CameraListRow stopped = rows[4];
  stopped.cells[kColName] = rows[0].cells[kColName];
  EXPECT_GT(view->UpdateRow(0, stopped), 0);
  EXPECT_EQ(view->GlyphTip(), QStringLiteral("Click to start recording"));

  Move(Centre(2, 2));
  EXPECT_EQ(view->HoverGlyph(), CameraListView::kViewGlyph);
  EXPECT_EQ(view->GlyphTip(), QStringLiteral("Click to view the video"));
  EXPECT_FALSE(HasColourIn(Grab(), view->GlyphRect(0, 1), theme::kAccent)) << "old hover cleared";

  // Between the glyphs: no hover, normal cursor.
  const QRect name = view->visualRect(view->Model()->index(2, kColName));
  Move(QPoint(name.right() - 3, name.center().y()));
  EXPECT_EQ(view->HoverRow(), -1);
  EXPECT_NE(view->viewport()->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(view->GlyphTip().isEmpty());

  Click(Centre(3, 1));
  Click(Centre(1, 2));
  Click(QPoint(name.right() - 3, name.center().y()));
  ASSERT_EQ(record->size(), 1u);
  EXPECT_EQ(record->at(0), 3);
  ASSERT_EQ(viewClicked->size(), 1u);
  EXPECT_EQ(viewClicked->at(0), 1);
  EXPECT_EQ(view->SelectedRow(), 2) << "a click beside the glyphs selects";

  QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(name.right() - 3, name.center().y()),
                  view->viewport()->mapToGlobal(QPoint(name.right() - 3, name.center().y())), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view->viewport(), &dbl);
  QMouseEvent dblGlyph(QEvent::MouseButtonDblClick, QPointF(Centre(2, 1)), view->viewport()->mapToGlobal(Centre(2, 1)),
                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view->viewport(), &dblGlyph);
  ASSERT_EQ(edit->size(), 1u);
  EXPECT_EQ(edit->at(0), 2);

  QEvent leave(QEvent::Leave);
  Move(Centre(4, 1));
  QApplication::sendEvent(view->viewport(), &leave);
  EXPECT_EQ(view->HoverRow(), -1);
}

// A double click as the window system delivers it: press, release, press,
// double click, release. On a glyph it acts once (it used to start and at
// once stop the camera); a single click after it acts again.
TEST_F(CameraListViewTest, DoubleClickOnAGlyphActsOnce) {
  auto record = Record(view, &CameraListView::recordGlyphClicked);
  auto viewClicked = Record(view, &CameraListView::viewGlyphClicked);
  auto edit = Record(view, &CameraListView::editRequested);
  auto send = [this](QEvent::Type type, QPoint at) {
    QMouseEvent e(type, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &e);
  };
  auto doubleClick = [&](QPoint at) {
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonPress,
                      QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease})
      send(type, at);
  };
  doubleClick(Centre(4, 1));
  EXPECT_EQ(*record, std::vector<int>{4});
  doubleClick(Centre(2, 2));
  EXPECT_EQ(*viewClicked, std::vector<int>{2});
  EXPECT_TRUE(edit->empty());
  Click(Centre(4, 1));
  EXPECT_EQ(*record, (std::vector<int>{4, 4})) << "a later single click still acts";
}

TEST_F(CameraListViewTest, RefreshTouchesOnlyChangedCells) {
  std::vector<CameraListRow> rows = EveryStateRows();
  std::vector<std::pair<QModelIndex, QModelIndex>> changed;
  QObject::connect(view->Model(), &QAbstractItemModel::dataChanged, view,
                   [&changed](const QModelIndex& a, const QModelIndex& b) { changed.emplace_back(a, b); });
  for (int r = 0; r < 5; ++r) EXPECT_EQ(view->UpdateRow(r, rows[r]), 0);
  EXPECT_EQ(changed.size(), 0u) << "an idle list signals nothing";

  rows[0].cells[kColWritten] = QStringLiteral("70.1");
  rows[0].cells[kColFps] = QStringLiteral("24.9");
  EXPECT_EQ(view->UpdateRow(0, rows[0]), 2);
  ASSERT_EQ(changed.size(), 2u);
  for (const auto& [a, b] : changed) {
    EXPECT_EQ(a, b);
    EXPECT_TRUE(a.column() == kColWritten || a.column() == kColFps);
  }
  changed.clear();
  rows[1].colour = camera_list::kRecordingColour;  // same texts, new colour: the status cell repaints
  EXPECT_EQ(view->UpdateRow(1, rows[1]), 1);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].first.column(), kColStatus);
  EXPECT_EQ(view->UpdateRow(99, rows[1]), 0) << "rows beyond the list are ignored";
}

TEST_F(CameraListViewTest, RebuildKeepsTheSelection) {
  view->selectionModel()->setCurrentIndex(view->Model()->index(3, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  Move(Centre(3, 1));
  view->Rebuild(EveryStateRows());
  EXPECT_EQ(view->SelectedRow(), 3);
  EXPECT_EQ(view->HoverRow(), -1);
  std::vector<CameraListRow> two = EveryStateRows();
  two.resize(2);
  view->Rebuild(two);
  EXPECT_EQ(view->SelectedRow(), 1) << "the last row when the selected one is gone";
  view->selectionModel()->clearSelection();
  view->Rebuild(EveryStateRows());
  EXPECT_EQ(view->SelectedRow(), 0);
  view->Rebuild({});
  EXPECT_EQ(view->SelectedRow(), -1);
}

// Picks the menu item with id once the menu is up (0 dismisses it), and
// reports which items were enabled.
struct MenuPick {
  int id;
  std::vector<bool> enabled;
  void Arm() {
    QTimer::singleShot(0, [this] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_NE(menu, nullptr);
      QAction* pick = nullptr;
      for (QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        enabled.push_back(a->isEnabled());
        if (a->data().toInt() == id) pick = a;
      }
      if (pick) pick->trigger();
      menu->close();
    });
  }
};

TEST_F(CameraListViewTest, RowMenu) {
  auto start = Record(view, &CameraListView::startRecordingRequested);
  auto stop = Record(view, &CameraListView::stopRecordingRequested);
  auto settings = Record(view, &CameraListView::settingsRequested);
  auto folder = Record(view, &CameraListView::openFolderRequested);
  int closed = 0;
  QObject::connect(view, &CameraListView::menuClosed, view, [&closed] { ++closed; });

  const QRect row4 = view->visualRect(view->Model()->index(4, kColVideo));
  MenuPick pickStart{CameraListView::kMenuStart, {}};
  pickStart.Arm();
  QContextMenuEvent byMouse(QContextMenuEvent::Mouse, row4.center(), view->viewport()->mapToGlobal(row4.center()));
  QApplication::sendEvent(view->viewport(), &byMouse);
  EXPECT_EQ(view->SelectedRow(), 4);
  EXPECT_EQ(pickStart.enabled, (std::vector<bool>{true, false, true, true, true}));
  ASSERT_EQ(start->size(), 1u);
  EXPECT_EQ(start->at(0), 4);

  // Keyboard menu on the selected recording row: start and settings greyed.
  view->selectionModel()->setCurrentIndex(view->Model()->index(0, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  MenuPick pickStop{CameraListView::kMenuStop, {}};
  pickStop.Arm();
  QContextMenuEvent byKey(QContextMenuEvent::Keyboard, QPoint(0, 0));
  QApplication::sendEvent(view->viewport(), &byKey);
  EXPECT_EQ(pickStop.enabled, (std::vector<bool>{false, true, true, false, true}));
  ASSERT_EQ(stop->size(), 1u);
  EXPECT_EQ(stop->at(0), 0);

  MenuPick dismiss{0, {}};
  dismiss.Arm();
  QApplication::sendEvent(view->viewport(), &byKey);
  EXPECT_EQ(closed, 3) << "the list refreshes after every menu, also a dismissed one";
  EXPECT_EQ(settings->size() + folder->size(), 0u);

  // Below the last row there is no menu.
  const QPoint empty(10, view->viewport()->height() - 3);
  ASSERT_LT(view->indexAt(empty).row(), 0);
  QContextMenuEvent onEmpty(QContextMenuEvent::Mouse, empty, view->viewport()->mapToGlobal(empty));
  QApplication::sendEvent(view->viewport(), &onEmpty);
  EXPECT_EQ(closed, 3);
}

TEST(HeaderStripTest, PillFollowsTheCounts) {
  App();
  ApplyUiLanguage(rtsp::kLangEnglish);
  HeaderStrip strip;
  ApplyDarkTheme(&strip);
  strip.resize(900, strip.sizeHint().height());
  strip.show();
  QApplication::processEvents();
  EXPECT_EQ(strip.PillText(), QStringLiteral("Idle"));
  EXPECT_EQ(strip.CurrentPillColours().dot, 0xA0938Cu);
  strip.SetCounts(0, 2);
  EXPECT_EQ(strip.PillText(), FormatResString(20037, 2));
  EXPECT_EQ(strip.CurrentPillColours().dot, 0xF4A456u);
  strip.SetBlink(false);
  EXPECT_EQ(strip.CurrentPillColours().dot, 0xF4A456u) << "only a recording dot blinks";
  strip.SetCounts(1, 2);
  EXPECT_EQ(strip.PillText(), FormatResString(20036, 1));
  EXPECT_EQ(strip.CurrentPillColours().dot, 0x26246Eu);
  strip.SetBlink(true);
  EXPECT_EQ(strip.CurrentPillColours().dot, 0x4040ECu);

  // A camera asked to record that writes nothing turns the pill to a warning
  // with both counts; with none writing, it never says "REC".
  strip.SetCounts(1, 2, 1);
  EXPECT_EQ(strip.PillText(), QStringLiteral("REC   1 recording, 1 not recording"));
  EXPECT_EQ(strip.CurrentPillColours().border, 0x3C8CC8u);
  EXPECT_EQ(strip.CurrentPillColours().dot, 0x3CACEEu);
  strip.SetBlink(false);
  EXPECT_EQ(strip.CurrentPillColours().dot, 0x285A78u) << "the dot still blinks while one camera writes";
  strip.SetBlink(true);
  strip.SetCounts(0, 0, 2);
  EXPECT_EQ(strip.PillText(), QStringLiteral("2 not recording"));
  QApplication::processEvents();
  EXPECT_TRUE(HasColourIn(strip.grab().toImage(), strip.PillRect(), 0x3CACEE)) << "amber dot painted";

  // Cameras just started that have not written yet: said so, without the
  // warning's colours; a camera that does not record still warns.
  strip.SetCounts(0, 1, 0, 1);
  EXPECT_EQ(strip.PillText(), QStringLiteral("1 starting to record"));
  EXPECT_EQ(strip.CurrentPillColours().border, 0x4B3F3Au);
  EXPECT_EQ(strip.CurrentPillColours().dot, 0x4040ECu);
  strip.SetCounts(1, 0, 0, 2);
  EXPECT_EQ(strip.PillText(), QStringLiteral("REC   1 recording, 2 starting to record"));
  EXPECT_EQ(strip.CurrentPillColours().border, 0x2E2A76u);
  strip.SetCounts(1, 0, 1, 1);
  EXPECT_EQ(strip.PillText(), QStringLiteral("REC   1 recording, 1 not recording"));
  EXPECT_EQ(strip.CurrentPillColours().border, 0x3C8CC8u);
  strip.SetCounts(1, 2, 0);

  // The pill ends 10 pixels left of the About button; the language button
  // ends at the margin.
  const QRect pill = strip.PillRect();
  EXPECT_EQ(pill.right() + 1 + ScaleForDpi(&strip, 10), strip.AboutButton()->geometry().left());
  EXPECT_EQ(strip.LanguageButton()->geometry().right() + 1, strip.width() - 11);
  const QImage image = strip.grab().toImage();
  EXPECT_TRUE(HasColourIn(image, pill, 0x4040EC)) << "lit dot painted";
  EXPECT_EQ(image.pixelColor(5, 5), ToQColor(HeaderStrip::kBandColour));
}

// Each status the Status column can show fits beside the record glyph at the
// column's default width, in both languages and the list's own font.
TEST(CameraListStatusColumn, ShowsEveryStatusWhole) {
  App();
  for (int language : {rtsp::kLangEnglish, rtsp::kLangJapanese}) {
    ApplyUiLanguage(language);
    CameraListView view;
    ApplyDarkTheme(&view);
    view.resize(1100, 400);
    std::vector<CameraListRow> rows;
    for (auto state : {rtsp::RecorderState::Stopped, rtsp::RecorderState::Connecting,
                       rtsp::RecorderState::Streaming, rtsp::RecorderState::WaitingToReconnect}) {
      for (bool viewOnly : {false, true}) {
        for (bool writing : {false, true}) {
          CameraRowInput in;
          in.name = L"Gate";
          in.status.state = state;
          in.status.viewOnly = viewOnly;
          if (writing) in.status.stats.fileName = L"/srv/rec/Gate/2026-12-14 18.00.ts";
          rows.push_back(BuildCameraListRow(in));
        }
      }
    }
    view.Rebuild(rows);
    view.show();
    QApplication::processEvents();
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
      const QString text = rows[row].cells[kColStatus];
      SCOPED_TRACE(text.toStdString());
      const QRect cell = view.visualRect(view.Model()->index(row, kColStatus));
      const QRect area = CameraListView::StatusTextArea(&view, cell);
      // Shown whole: the list cuts a text that does not fit with an ellipsis.
      EXPECT_EQ(view.fontMetrics().elidedText(text, Qt::ElideRight, area.width()).toStdString(), text.toStdString());
      EXPECT_GT(area.left(), view.GlyphRect(row, CameraListView::kRecordGlyph).right());
      EXPECT_LE(area.right(), cell.right());
    }
  }
  ApplyUiLanguage(rtsp::kLangEnglish);
}

// The list with a camera in every state, and the header above it.
void ScreenshotEveryState(const char* language) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 11);
  auto* strip = new HeaderStrip(&window);
  auto* list = new CameraListView(&window);
  layout->addWidget(strip);
  auto* inner = new QVBoxLayout();
  inner->setContentsMargins(11, 0, 11, 0);
  inner->addWidget(list);
  layout->addLayout(inner);
  ApplyDarkTheme(&window);
  list->Rebuild(EveryStateRows());
  // Gate writes; Yard (connecting) and Shop (retrying) are asked to record.
  strip->SetCounts(1, 1, 2);
  window.resize(1280, 300);
  window.show();
  QApplication::processEvents();
  window_test::SaveScreenshot(&window, QStringLiteral("camera_list"), language);
}

TEST(CameraListScreenshots, EveryStateInBothLanguages) {
  App();
  ApplyUiLanguage(rtsp::kLangEnglish);
  ScreenshotEveryState("en");
  ApplyUiLanguage(rtsp::kLangJapanese);
  ScreenshotEveryState("ja");
  ApplyUiLanguage(rtsp::kLangEnglish);
}

}  // namespace

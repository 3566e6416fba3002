#include "app/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFontInfo>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>

#include <map>
#include <vector>

#include "app/res_string.h"
#include "foundation/message_texts.h"
#include "tests/support/window_driver.h"
#include "tests/support/window_test.h"

namespace {

using window_test::App;
using window_test::SaveScreenshot;

QColor Pixel(const QImage& image, QPoint at) { return image.pixelColor(at); }

TEST(ThemeColours, ColorRefChannelsAndBlends) {
  struct Case {
    const char* name;
    COLORREF value;
    QColor expected;
  } cases[] = {
      {"background", theme::kBackground, QColor(0x16, 0x18, 0x1D)},
      {"accent is blue", theme::kAccent, QColor(0x34, 0x80, 0xE4)},
      {"danger glyph is red", theme::kDanger, QColor(0xEC, 0x40, 0x40)},
      {"text", theme::kText, QColor(0xE2, 0xE5, 0xEB)},
      // a moved p % toward b, per channel, truncating
      {"accent pressed", BlendColor(theme::kAccent, theme::kBlack, 20), QColor(41, 102, 182)},
      {"accent hot", BlendColor(theme::kAccent, theme::kWhite, 14), QColor(80, 145, 231)},
      {"disabled face", BlendColor(theme::kBackground, theme::kButtonFace, 50), QColor(33, 36, 43)},
      {"blend 0 keeps a", BlendColor(0x123456, 0xFFFFFF, 0), QColor(0x56, 0x34, 0x12)},
      {"blend 100 gives b", BlendColor(0x123456, 0xABCDEF, 100), QColor(0xEF, 0xCD, 0xAB)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToQColor(c.value), c.expected) << c.name << ": " << qPrintable(ToQColor(c.value).name());
  }
  EXPECT_EQ(theme::GroupFrameColor().rgb(), ToQColor(theme::kBorder).rgb());
  EXPECT_EQ(theme::ButtonFocusColor().rgb(), ToQColor(theme::kAccent).rgb());
}

TEST(ThemeColours, PushButtonStatesFollowTheTable) {
  using namespace theme;
  const COLORREF hotBorder = BlendColor(kBorder, kWhite, 12);
  struct Case {
    const char* name;
    int style;
    bool disabled, pressed, hot;
    ButtonColors expected;
  } cases[] = {
      {"accent normal", kButtonAccent, false, false, false, {kAccent, kAccent, kWhite, kWhite}},
      {"accent pressed beats hot", kButtonAccent, false, true, true,
       {BlendColor(kAccent, kBlack, 20), BlendColor(kAccent, kBlack, 20), kWhite, kWhite}},
      {"accent disabled beats pressed", kButtonAccent, true, true, false,
       {0x2E2724, 0x2E2724, kDisabledText, kDisabledText}},
      {"normal", kButtonNormal, false, false, false, {0x39302C, kBorder, kText, kText}},
      {"normal hot", kButtonNormal, false, false, true, {0x4A3E39, hotBorder, kText, kText}},
      {"pressed keeps the plain border", kButtonNormal, false, true, false, {0x2E2724, kBorder, kText, kText}},
      {"pressed and hot", kButtonNormal, false, true, true, {0x2E2724, hotBorder, kText, kText}},
      {"danger glyph is red, text is not", kButtonDanger, false, false, false,
       {0x39302C, kBorder, kText, 0x4040EC}},
      {"danger disabled is grey", kButtonDanger, true, false, false,
       {BlendColor(kBackground, 0x39302C, 50), BlendColor(kBackground, kBorder, 50), kDisabledText,
        kDisabledText}},
  };
  for (const Case& c : cases) {
    const ButtonColors got = PushButtonColors(c.style, c.disabled, c.pressed, c.hot);
    EXPECT_EQ(got.face, c.expected.face) << c.name;
    EXPECT_EQ(got.border, c.expected.border) << c.name;
    EXPECT_EQ(got.text, c.expected.text) << c.name;
    EXPECT_EQ(got.glyph, c.expected.glyph) << c.name;
  }

  struct BoxCase {
    const char* name;
    bool marked, disabled, hot;
    BoxColors expected;
  } boxes[] = {
      {"ticked", true, false, false, {kAccent, kAccent}},
      {"ticked hot", true, false, true, {BlendColor(kAccent, kWhite, 14), BlendColor(kAccent, kWhite, 14)}},
      {"ticked disabled", true, true, true, {kDisabledText, kDisabledText}},
      {"empty", false, false, false, {kControlBack, 0x7A6B64}},
      {"empty hot", false, false, true, {kControlBack, 0x988880}},
      {"empty disabled", false, true, false, {kBackground, kDisabledText}},
  };
  for (const BoxCase& c : boxes) {
    const BoxColors got = CheckBoxColors(c.marked, c.disabled, c.hot);
    EXPECT_EQ(got.fill, c.expected.fill) << c.name;
    EXPECT_EQ(got.border, c.expected.border) << c.name;
  }
}

QImage GlyphImage(unsigned code) {
  QImage image(32, 32, QImage::Format_ARGB32);
  image.fill(Qt::black);
  QPainter p(&image);
  DrawGlyph(p, QRectF(0, 0, 32, 32), code, 24, Qt::white);
  return image;
}

TEST(ThemeGlyphs, EveryGlyphTheWindowsUseIsDrawnAndDistinct) {
  const std::vector<unsigned> used = {
      kGlyphDown,  kGlyphUp,     kGlyphEdit,   kGlyphAdd,      kGlyphSettings, kGlyphVideo,
      kGlyphSearch, kGlyphCamera, kGlyphSend,  kGlyphStop,     kGlyphCheck,    kGlyphDelete,
      kGlyphLeft,  kGlyphRight,  kGlyphPlay,   kGlyphGlobe,    kGlyphRecord,   kGlyphDocument,
      kGlyphFilm,  kGlyphList,   kGlyphFolder, kGlyphInfo,     kGlyphHeart};
  std::vector<QImage> images;
  for (unsigned code : used) {
    ASSERT_TRUE(HasGlyph(code)) << std::hex << code;
    const QImage image = GlyphImage(code);
    int lit = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.red() > 128) {
          ++lit;
          // Centred in the 24-pixel square: nothing outside it.
          EXPECT_TRUE(x >= 3 && x <= 28 && y >= 3 && y <= 28) << std::hex << code << " at " << x << "," << y;
        }
      }
    }
    EXPECT_GT(lit, 20) << std::hex << code;
    for (size_t i = 0; i < images.size(); ++i) {
      EXPECT_NE(images[i], image) << std::hex << used[i] << " and " << code << " look the same";
    }
    images.push_back(image);
  }
  EXPECT_FALSE(HasGlyph(0xE000));
  EXPECT_EQ(GlyphImage(0xE000), GlyphImage(kGlyphNone));
  const QImage empty = GlyphImage(kGlyphNone);
  EXPECT_EQ(empty.pixelColor(16, 16), QColor(Qt::black));
}

// A small dialog with the controls the theme paints.
struct SampleDialog {
  QDialog dialog;
  QPushButton* ok;
  QPushButton* record;
  QPushButton* stop;
  QPushButton* glyphOnly;
  QPushButton* disabled;
  QPushButton* noStyleOk;
  QCheckBox* ticked;
  QCheckBox* partial;
  QRadioButton* radio;
  QLabel* note;
  QLineEdit* edit;
  QLineEdit* readOnly;

  SampleDialog() {
    auto* grid = new QGridLayout(&dialog);
    dialog.setWindowTitle(LoadResString(20004));
    record = new QPushButton(LoadResString(20004), &dialog);
    stop = new QPushButton(LoadResString(20001), &dialog);
    glyphOnly = new QPushButton(&dialog);
    disabled = new QPushButton(LoadResString(20002), &dialog);
    disabled->setEnabled(false);
    ok = new QPushButton(QStringLiteral("OK"), &dialog);
    ok->setObjectName(QStringLiteral("1"));
    noStyleOk = new QPushButton(QStringLiteral("OK"), &dialog);
    noStyleOk->setObjectName(QStringLiteral("1"));
    ticked = new QCheckBox(LoadResString(20003), &dialog);
    ticked->setChecked(true);
    partial = new QCheckBox(LoadResString(20005), &dialog);
    partial->setTristate(true);
    partial->setCheckState(Qt::PartiallyChecked);
    radio = new QRadioButton(LoadResString(20054), &dialog);
    radio->setChecked(true);
    note = new QLabel(LoadResString(20058), &dialog);
    note->setObjectName(QStringLiteral("1905"));
    edit = new QLineEdit(QStringLiteral("rtsp://192.0.2.10/stream1"), &dialog);
    readOnly = new QLineEdit(QStringLiteral("/var/lib/recordings"), &dialog);
    readOnly->setReadOnly(true);
    grid->addWidget(record, 0, 0);
    grid->addWidget(stop, 0, 1);
    grid->addWidget(glyphOnly, 0, 2);
    grid->addWidget(disabled, 0, 3);
    grid->addWidget(ticked, 1, 0, 1, 2);
    grid->addWidget(partial, 1, 2, 1, 2);
    grid->addWidget(radio, 2, 0, 1, 4);
    grid->addWidget(note, 3, 0, 1, 4);
    grid->addWidget(edit, 4, 0, 1, 4);
    grid->addWidget(readOnly, 5, 0, 1, 4);
    grid->addWidget(noStyleOk, 6, 2);
    grid->addWidget(ok, 6, 3);
    ApplyDarkTheme(&dialog);
    SetButtonGlyph(record, kGlyphRecord, theme::kButtonDanger);
    SetButtonGlyph(stop, kGlyphStop, theme::kButtonNormal);
    SetButtonGlyph(glyphOnly, kGlyphSettings, theme::kButtonNormal);
    SetButtonGlyph(disabled, kGlyphCamera, theme::kButtonNormal);
    SetButtonGlyph(noStyleOk, kGlyphCheck, theme::kButtonNormal);
    dialog.resize(460, 260);
    dialog.show();
    QApplication::processEvents();
  }

  QImage Grab(QWidget* w) { return w->grab().toImage(); }
};

// The colour found most often among the pixels of image.
QColor Dominant(const QImage& image) {
  std::map<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
  QRgb best = 0;
  int most = -1;
  for (auto [rgb, n] : counts)
    if (n > most) most = n, best = rgb;
  return QColor(best);
}

bool Contains(const QImage& image, const QColor& colour) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if ((image.pixel(x, y) & 0xFFFFFF) == (colour.rgb() & 0xFFFFFF)) return true;
  return false;
}

class ThemeWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    ApplyUiLanguage(rtsp::kLangEnglish);
  }
  void TearDown() override { ApplyUiLanguage(rtsp::kLangEnglish); }
};

TEST_F(ThemeWindow, ButtonsAreFilledWithTheirStyleColours) {
  SampleDialog s;
  // The body's colour is what most pixels of a button show.
  EXPECT_EQ(Dominant(s.Grab(s.ok)), ToQColor(theme::kAccent)) << "OK is accent without a glyph call";
  EXPECT_EQ(Dominant(s.Grab(s.noStyleOk)), ToQColor(theme::kButtonFace)) << "style 0 overrides OK";
  EXPECT_EQ(Dominant(s.Grab(s.stop)), ToQColor(theme::kButtonFace));
  EXPECT_EQ(Dominant(s.Grab(s.disabled)), ToQColor(BlendColor(theme::kBackground, theme::kButtonFace, 50)));
  EXPECT_EQ(Pixel(s.Grab(&s.dialog), QPoint(2, 2)), ToQColor(theme::kBackground));

  // The danger glyph is red; the plain glyph and the texts are not.
  EXPECT_TRUE(Contains(s.Grab(s.record), ToQColor(theme::kDanger)));
  EXPECT_FALSE(Contains(s.Grab(s.stop), ToQColor(theme::kDanger)));
  EXPECT_TRUE(Contains(s.Grab(s.stop), ToQColor(theme::kText)));

  // A glyph without text sits in the middle of the button.
  const QImage only = s.Grab(s.glyphOnly);
  int minX = only.width(), maxX = -1;
  for (int y = 0; y < only.height(); ++y)
    for (int x = 0; x < only.width(); ++x)
      if (qGray(only.pixel(x, y)) > 150) minX = std::min(minX, x), maxX = std::max(maxX, x);
  ASSERT_GE(maxX, 0);
  EXPECT_NEAR((minX + maxX) / 2.0, (only.width() - 1) / 2.0, 1.5);

  // The glyph widens the button so that its text still fits.
  QPushButton plain(LoadResString(20004));
  EXPECT_GT(s.record->sizeHint().width(), plain.sizeHint().width());
}

TEST_F(ThemeWindow, BoxesNotesAndEditFrames) {
  SampleDialog s;
  const QImage ticked = s.Grab(s.ticked);
  EXPECT_TRUE(Contains(ticked, ToQColor(theme::kAccent)));
  EXPECT_TRUE(Contains(s.Grab(s.partial), QColor(Qt::white))) << "indeterminate bar";
  EXPECT_TRUE(Contains(s.Grab(s.partial), ToQColor(theme::kAccent)));
  EXPECT_TRUE(Contains(s.Grab(s.radio), QColor(Qt::white)));

  // A grey note uses the secondary text colour, and the disabled colour when disabled.
  EXPECT_TRUE(Contains(s.Grab(s.note), ToQColor(theme::kSubText)));
  EXPECT_FALSE(Contains(s.Grab(s.note), ToQColor(theme::kText)));
  s.note->setEnabled(false);
  EXPECT_TRUE(Contains(s.Grab(s.note), ToQColor(theme::kDisabledText)));
  EXPECT_FALSE(Contains(s.Grab(s.note), ToQColor(theme::kSubText)));

  // Focused writable edit: accent frame; a focused read-only one keeps the border.
  s.dialog.activateWindow();
  s.edit->setFocus();
  QApplication::processEvents();
  ASSERT_TRUE(s.edit->hasFocus());
  EXPECT_EQ(Pixel(s.Grab(s.edit), QPoint(s.edit->width() / 2, 0)), ToQColor(theme::kAccent));
  s.readOnly->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(Pixel(s.Grab(s.readOnly), QPoint(s.readOnly->width() / 2, 0)), ToQColor(theme::kBorder));
  EXPECT_EQ(Pixel(s.Grab(s.edit), QPoint(s.edit->width() / 2, 0)), ToQColor(theme::kBorder));
}

// Check boxes that are no check box controls (checkable list rows, checkable
// menu items) are drawn like them: an unticked one keeps its light border.
TEST_F(ThemeWindow, UntickedBoxesOfListsAndMenusShow) {
  ApplyDarkTheme(nullptr);
  QListWidget list;
  for (Qt::CheckState state : {Qt::Unchecked, Qt::Checked}) {
    auto* item = new QListWidgetItem(QString(), &list);  // no text: only the box is drawn
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(state);
  }
  list.resize(120, 90);
  list.show();
  QApplication::processEvents();
  const QImage rows = list.viewport()->grab().toImage();
  const QImage unticked = rows.copy(list.visualItemRect(list.item(0)));
  EXPECT_GE(testutil::Relief(unticked), 50);
  EXPECT_TRUE(Contains(rows.copy(list.visualItemRect(list.item(1))), ToQColor(theme::kAccent)));

  QMenu menu;
  QAction* off = menu.addAction(QString());
  off->setCheckable(true);
  QAction* on = menu.addAction(QString());
  on->setCheckable(true);
  on->setChecked(true);
  menu.popup(QPoint(0, 0));
  ASSERT_TRUE(window_test::PumpUntil("the menu to show", [&] { return menu.isVisible(); }, 2000));
  const QImage items = menu.grab().toImage();
  EXPECT_GE(testutil::Relief(items.copy(menu.actionGeometry(off))), 50);
  EXPECT_TRUE(Contains(items.copy(menu.actionGeometry(on)), ToQColor(theme::kAccent)));
  menu.close();
}

TEST_F(ThemeWindow, SampleDialogScreenshotsInBothLanguages) {
  {
    SampleDialog s;
    SaveScreenshot(&s.dialog, QStringLiteral("theme_sample"), "en");
  }
  ApplyUiLanguage(rtsp::kLangJapanese);
  SampleDialog s;
  ASSERT_FALSE(JapaneseFontFamily().isEmpty()) << "a CJK font (fonts-noto-cjk) must be installed";
  EXPECT_EQ(QFontInfo(s.ticked->font()).family(), JapaneseFontFamily());
  EXPECT_NE(s.ticked->text(), QString::fromStdString(rtsp::LoadStringUtf8In(rtsp::kLangEnglish, 20003)));
  SaveScreenshot(&s.dialog, QStringLiteral("theme_sample"), "ja");
  // Back to English: the font follows the language again.
  ApplyUiLanguage(rtsp::kLangEnglish);
  ApplyDarkTheme(&s.dialog);
  EXPECT_NE(QFontInfo(s.ticked->font()).family(), JapaneseFontFamily());
}

TEST(ThemeIcon, PaintedOncePerSize) {
  App();
  const QPixmap a = GetAppIcon(32);
  EXPECT_EQ(a.size(), QSize(32, 32));
  EXPECT_EQ(a.cacheKey(), GetAppIcon(32).cacheKey());
  const QImage image = a.toImage();
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "rounded corner is transparent";
  EXPECT_EQ(image.pixelColor(16, 28).alpha(), 255);
  EXPECT_FALSE(AppIcon().availableSizes().isEmpty());
}

}  // namespace

// The preview window against real peers: a gst-rtsp-server camera through
// the recorder's hub (moving pictures in the right colours, the status line,
// the sound in a PulseAudio null sink), and the loopback ONVIF camera for the
// PTZ arrows and keys.
#include "preview/preview_wnd.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <chrono>
#include <functional>
#include <thread>

#include "engine/media_sink_hub.h"
#include "engine/recorder.h"
#include "app/res_string.h"
#include "foundation/message_texts.h"
#include "preview/preview_video_wnd.h"
#include "preview/ptz_button.h"
#include "tests/support/audio_analysis.h"
#include "tests/support/gst_camera.h"
#include "tests/support/onvif_test_server.h"
#include "tests/support/pulse_server.h"
#include "tests/support/window_test.h"

namespace {

void App() { window_test::App(); }

bool Pump(const std::function<bool()>& done, int ms = 15000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

struct Colour {
  double r = 0, g = 0, b = 0;
};

Colour Mean(const QImage& image, double fx, double fy, int half = 4) {
  const int cx = static_cast<int>(fx * image.width()), cy = static_cast<int>(fy * image.height());
  Colour c;
  int n = 0;
  for (int y = cy - half; y <= cy + half; ++y) {
    for (int x = cx - half; x <= cx + half; ++x) {
      const QRgb p = image.pixel(x, y);
      c.r += qRed(p);
      c.g += qGreen(p);
      c.b += qBlue(p);
      ++n;
    }
  }
  c.r /= n;
  c.g /= n;
  c.b /= n;
  return c;
}

QImage Grab(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// A camera's colour bars with AAC sound over TCP, pictures of size ("WxH").
std::vector<std::string> ColourBarsWithSound(const std::string& size) {
  return {"--pattern", "smpte", "--audio", "aac", "--audio-rate", "48000", "--transport", "tcp", "--size", size};
}

// The recorder's settings for such a camera: nothing listens on its ONVIF
// port, so PTZ is not available.
rtsp::CameraConfig OverTcpWithoutPtz(const std::string& url) {
  rtsp::CameraConfig config;
  config.url = url;
  config.useTcp = true;
  config.onvifPort = 1;
  return config;
}

std::string OnvifUrl(int rtspPort) {
  return "rtsp://admin:pass%20word%26%3C1%3E@127.0.0.1:" + std::to_string(rtspPort) + "/live";
}

TEST(PreviewWnd, ShowsTheCameraWithSoundAndStatus) {
  App();
  ApplyUiLanguage(rtsp::kLangEnglish);
  testutil::PulseServer pulse;
  std::string log;
  ASSERT_TRUE(pulse.Start(log)) << log;
  testutil::GstCamera camera("rtsp_camera.py", ColourBarsWithSound("640x360"));
  ASSERT_TRUE(camera.Start()) << camera.Log();
  rtsp::CameraConfig config = OverTcpWithoutPtz(camera.Url());
  config.retryDelaySec = 1;
  rtsp::Recorder recorder(config, nullptr);
  recorder.Start(false);

  ASSERT_TRUE(pulse.StartMonitor("testsink", 0, log)) << log;
  auto* window = new CPreviewWnd(&recorder, L"Front door", true, false);
  bool closed = false;
  window->SetCloseCallback([&](CPreviewWnd*) { closed = true; });
  ASSERT_TRUE(window->Create(QPoint(40, 40), QSize()));
  EXPECT_EQ(window->windowTitle(), "Front door - Video");
  CPreviewVideoWnd* video = window->videoWindow();
  ASSERT_TRUE(Pump([&] { return video->HasPicture() && window->StatusText().startsWith("H.264  640×360  CPU"); }))
      << window->StatusText().toStdString();
  Pump([] { return false; }, 3000);  // sound plays meanwhile
  const QImage first = Grab(video);
  Pump([] { return false; }, 1200);
  const QImage second = Grab(video);
  ASSERT_EQ(first.size(), QSize(800, 450));

  // The time overlay moves: the pictures differ, in the top left only.
  int changed = 0;
  for (int y = 0; y < first.height(); y += 2) {
    for (int x = 0; x < first.width(); x += 2) changed += first.pixel(x, y) != second.pixel(x, y);
  }
  EXPECT_GT(changed, 20);
  // Colour bars: yellow, red and blue where they belong (a 16:9 picture
  // fills the 800 x 450 area).
  const Colour yellow = Mean(second, 1.5 / 7, 0.45), red = Mean(second, 5.5 / 7, 0.45),
               blue = Mean(second, 6.5 / 7, 0.45);
  EXPECT_GT(yellow.r, 150);
  EXPECT_GT(yellow.g, 150);
  EXPECT_LT(yellow.b, 60);
  EXPECT_GT(red.r, 150);
  EXPECT_LT(red.g, 60);
  EXPECT_LT(red.b, 60);
  EXPECT_LT(blue.r, 60);
  EXPECT_LT(blue.g, 60);
  EXPECT_GT(blue.b, 150);

  const QString status = window->StatusText();
  EXPECT_TRUE(status.contains("fps  delay ")) << status.toStdString();
  EXPECT_TRUE(status.contains("  Not recording")) << status.toStdString();
  EXPECT_FALSE(status.contains("No audio")) << status.toStdString();
  EXPECT_FALSE(status.contains("Cannot play audio")) << status.toStdString();
  // Shown whole, not cut before its delay.
  EXPECT_EQ(window->findChild<QLabel*>("104")->text().toStdString(), status.toStdString());
  window_test::SaveScreenshot(window, "preview_wnd", "en");

  // Minimised: the video stops; restored, it comes back at a key frame.
  window->showMinimized();
  Pump([] { return false; }, 300);
  window->showNormal();
  ASSERT_TRUE(Pump([&] { return window->StatusText().startsWith("H.264"); }));

  ApplyUiLanguage(rtsp::kLangJapanese);
  auto* ja = new CPreviewWnd(&recorder, L"玄関", false, false);
  ASSERT_TRUE(ja->Create(QPoint(60, 60), QSize()));
  ASSERT_TRUE(Pump([&] { return ja->videoWindow()->HasPicture() && ja->StatusText().startsWith("H.264"); }));
  EXPECT_EQ(ja->findChild<QLabel*>("104")->text().toStdString(), ja->StatusText().toStdString());
  window_test::SaveScreenshot(ja, "preview_wnd", "ja");
  delete ja;
  ApplyUiLanguage(rtsp::kLangEnglish);

  delete window;
  EXPECT_TRUE(closed);
  EXPECT_EQ(recorder.Hub()->sinkCount(), 0);
  recorder.Stop();

  const std::vector<int16_t> recorded = pulse.StopMonitor().samples;
  size_t firstSound = 0, count = 0;
  testutil::FindSound(recorded, 2, 44100, 500, firstSound, count);
  ASSERT_GT(count, 44100u / 2) << "no sound reached the sink";
  // The camera's 440 Hz, up to 2 % off while the pace is corrected.
  EXPECT_NEAR(testutil::MedianBlockHz(recorded, 2, 44100, 1000, 440), 440, 9);
}

// Sound that cannot play is said in the status line, and the line clears
// once the sound server is there and plays.
TEST(PreviewWnd, StatusSaysWhenSoundCannotPlay) {
  App();
  ApplyUiLanguage(rtsp::kLangEnglish);
  testutil::PulseServer pulse;  // not started: no sound server
  testutil::GstCamera camera("rtsp_camera.py", ColourBarsWithSound("320x240"));
  ASSERT_TRUE(camera.Start()) << camera.Log();
  rtsp::CameraConfig config = OverTcpWithoutPtz(camera.Url());
  rtsp::Recorder recorder(config, nullptr);
  recorder.Start(false);
  auto* window = new CPreviewWnd(&recorder, L"Sound", true, false);
  ASSERT_TRUE(window->Create(QPoint(40, 40), QSize()));
  ASSERT_TRUE(Pump([&] { return window->StatusText().contains("  Cannot play audio"); }))
      << window->StatusText().toStdString();
  std::string log;
  ASSERT_TRUE(pulse.Start(log)) << log;
  // The next attempt comes a few seconds after the failed one.
  ASSERT_TRUE(Pump([&] {
    return window->StatusText().startsWith("H.264") && !window->StatusText().contains("Cannot play audio");
  })) << window->StatusText().toStdString();
  delete window;
  recorder.Stop();
}

// A camera that is never received, with PTZ through the loopback ONVIF server.
rtsp::CameraConfig PtzCamera(const testutil::OnvifTestServer& onvif) {
  rtsp::CameraConfig config;
  config.url = OnvifUrl(1);
  config.onvifPort = onvif.port();
  return config;
}

TEST(PreviewWnd, PtzButtonsAndKeysMoveAndStopTheCamera) {
  App();
  ApplyUiLanguage(rtsp::kLangEnglish);
  testutil::OnvifTestServer onvif({.maker = "hikvision"});
  rtsp::Recorder recorder(PtzCamera(onvif), nullptr);  // never started
  auto* window = new CPreviewWnd(&recorder, L"PTZ", false, false);
  ASSERT_TRUE(window->Create(QPoint(10, 10), QSize(900, 600)));
  EXPECT_EQ(window->size(), QSize(900, 600));
  EXPECT_TRUE(window->StatusText().startsWith("Not receiving video"));
  EXPECT_EQ(window->videoWindow()->overlay(), "Not receiving video");
  auto* right = window->findChild<CPtzButton*>("111");
  ASSERT_NE(right, nullptr);
  ASSERT_TRUE(Pump([&] { return right->isEnabled(); })) << window->StatusText().toStdString();

  auto moves = [&] { return onvif.CountOf("ContinuousMove"); };
  auto stops = [&] { return onvif.CountOf("Stop"); };
  auto lastMove = [&] {
    std::string body;
    for (const testutil::OnvifRequest& r : onvif.Requests()) {
      if (r.operation == "ContinuousMove") body = r.body;
    }
    return body;
  };

  // The mouse on the right arrow.
  const QPointF centre(right->width() / 2.0, right->height() / 2.0);
  QMouseEvent press(QEvent::MouseButtonPress, centre, right->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(right, &press);
  ASSERT_TRUE(Pump([&] { return moves() == 1; }));
  EXPECT_NE(lastMove().find("<tt:PanTilt x=\"0.6000\" y=\"0.0000\"/>"), std::string::npos) << lastMove();
  // Released outside the button: the move still stops.
  const QPointF outside(-50, -50);
  QMouseEvent release(QEvent::MouseButtonRelease, outside, right->mapToGlobal(outside), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(right, &release);
  ASSERT_TRUE(Pump([&] { return stops() == 1; }));

  // The up key, held: auto-repeat neither stops nor restarts the move.
  QWidget* slider = window->findChild<QWidget*>("102");
  QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  QCoreApplication::sendEvent(slider, &up);
  ASSERT_TRUE(Pump([&] { return moves() == 2; }));
  EXPECT_NE(lastMove().find("<tt:PanTilt x=\"0.0000\" y=\"0.6000\"/>"), std::string::npos) << lastMove();
  for (int i = 0; i < 5; ++i) {
    QKeyEvent repeatUp(QEvent::KeyRelease, Qt::Key_Up, Qt::NoModifier, QString(), true);
    QKeyEvent repeatDown(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(slider, &repeatUp);
    QCoreApplication::sendEvent(slider, &repeatDown);
  }
  Pump([] { return false; }, 300);
  EXPECT_EQ(moves(), 2);
  EXPECT_EQ(stops(), 1);
  EXPECT_EQ(window->findChild<QSlider*>("102")->value(), 100);  // the keys never reached the slider
  QKeyEvent upReleased(QEvent::KeyRelease, Qt::Key_Up, Qt::NoModifier);
  QCoreApplication::sendEvent(slider, &upReleased);
  ASSERT_TRUE(Pump([&] { return stops() == 2; }));

  // Shift gives full speed; hiding the window stops the move.
  QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::ShiftModifier);
  QCoreApplication::sendEvent(window, &left);
  ASSERT_TRUE(Pump([&] { return moves() == 3; }));
  EXPECT_NE(lastMove().find("<tt:PanTilt x=\"-1.0000\" y=\"0.0000\"/>"), std::string::npos) << lastMove();
  window->hide();
  ASSERT_TRUE(Pump([&] { return stops() == 3; }));
  EXPECT_TRUE(onvif.Problems().empty());
  delete window;
}

// A held arrow key on a busy machine: X's auto-repeat sends release and press
// pairs 25 times a second, and the press may come in up to 50 ms after its
// release, so neither is marked as a repeat. The camera still gets one move
// (re-sent by the controller every 1.2 s) and one stop, at the release.
TEST(PreviewWnd, HeldKeyWithRepeatPairsArrivingApartMovesOnce) {
  App();
  ApplyUiLanguage(rtsp::kLangEnglish);
  testutil::OnvifTestServer onvif({.maker = "hikvision"});
  rtsp::Recorder recorder(PtzCamera(onvif), nullptr);  // never started
  auto* window = new CPreviewWnd(&recorder, L"PTZ", false, false);
  ASSERT_TRUE(window->Create(QPoint(10, 10), QSize()));
  ASSERT_TRUE(Pump([&] { return window->findChild<CPtzButton*>("111")->isEnabled(); }));
  QWidget* slider = window->findChild<QWidget*>("102");
  auto moves = [&] { return onvif.CountOf("ContinuousMove"); };
  auto stops = [&] { return onvif.CountOf("Stop"); };
  auto key = [&](QEvent::Type type) {
    QKeyEvent event(type, Qt::Key_Right, Qt::NoModifier);
    QCoreApplication::sendEvent(slider, &event);
  };
  for (int gapMs : {0, 10, 30, 50}) {
    SCOPED_TRACE(gapMs);
    const int movesBefore = moves(), stopsBefore = stops();
    const auto start = std::chrono::steady_clock::now();
    key(QEvent::KeyPress);
    for (int pair = 0; pair < 40; ++pair) {  // 1.6 s of auto-repeat
      Pump([] { return false; }, std::max(0, 40 - gapMs));
      key(QEvent::KeyRelease);
      Pump([] { return false; }, gapMs);
      key(QEvent::KeyPress);
    }
    Pump([] { return false; }, 200);
    const auto heldMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(stops(), stopsBefore);
    EXPECT_GE(moves(), movesBefore + 1);
    EXPECT_LE(moves(), movesBefore + 1 + static_cast<int>(heldMs / 1200));
    key(QEvent::KeyRelease);
    ASSERT_TRUE(Pump([&] { return stops() == stopsBefore + 1; }));
    Pump([] { return false; }, 300);
    EXPECT_EQ(stops(), stopsBefore + 1);
  }
  // Letting go of one arrow and pressing another at once stops and starts.
  const int movesBefore = moves(), stopsBefore = stops();
  key(QEvent::KeyPress);
  ASSERT_TRUE(Pump([&] { return moves() == movesBefore + 1; }));
  key(QEvent::KeyRelease);
  QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
  QCoreApplication::sendEvent(slider, &left);
  ASSERT_TRUE(Pump([&] { return moves() == movesBefore + 2 && stops() == stopsBefore + 1; }));
  QKeyEvent leftUp(QEvent::KeyRelease, Qt::Key_Left, Qt::NoModifier);
  QCoreApplication::sendEvent(slider, &leftUp);
  ASSERT_TRUE(Pump([&] { return stops() == stopsBefore + 2; }));
  EXPECT_TRUE(onvif.Problems().empty());
  delete window;
}

// A move held with the mouse or a key stops when the window can no longer
// see its release: another window takes the activation, the window is
// minimised, or a modal dialog takes the mouse from the held arrow while the
// window is not the active one (no activation change then). The release that
// comes later sends nothing more, nor does a key's auto-repeat.
TEST(PreviewWnd, AnInterruptedHeldMoveStops) {
  App();
  ApplyUiLanguage(rtsp::kLangEnglish);
  testutil::OnvifTestServer onvif({.maker = "hikvision"});
  rtsp::Recorder recorder(PtzCamera(onvif), nullptr);  // never started
  auto* window = new CPreviewWnd(&recorder, L"PTZ", false, false);
  ASSERT_TRUE(window->Create(QPoint(10, 10), QSize()));
  auto* right = window->findChild<CPtzButton*>("111");
  ASSERT_NE(right, nullptr);
  ASSERT_TRUE(Pump([&] { return right->isEnabled(); })) << window->StatusText().toStdString();
  QWidget* slider = window->findChild<QWidget*>("102");
  QWidget other;
  other.setWindowTitle("Other");
  other.resize(200, 100);

  auto moves = [&] { return onvif.CountOf("ContinuousMove"); };
  auto stops = [&] { return onvif.CountOf("Stop"); };
  auto activate = [&](QWidget* w) {
    w->show();
    w->activateWindow();
    return Pump([&] { return w->isActiveWindow(); }, 5000);
  };
  const QPointF centre(right->width() / 2.0, right->height() / 2.0);
  auto mouse = [&](QEvent::Type type) {
    QMouseEvent event(type, centre, right->mapToGlobal(centre), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(right, &event);
  };
  auto key = [&](QEvent::Type type, bool autoRepeat) {
    QKeyEvent event(type, Qt::Key_Right, Qt::NoModifier, QString(), autoRepeat);
    QCoreApplication::sendEvent(slider, &event);
  };

  enum class Hold { kButton, kKey };
  enum class Interruption { kOtherWindowActivated, kMinimised, kModalDialogWhileInactive };
  struct Case {
    const char* name;
    Hold hold;
    Interruption interruption;
  };
  const Case cases[] = {
      {"button, another window activated", Hold::kButton, Interruption::kOtherWindowActivated},
      {"key, another window activated", Hold::kKey, Interruption::kOtherWindowActivated},
      {"button, minimised", Hold::kButton, Interruption::kMinimised},
      {"key, minimised", Hold::kKey, Interruption::kMinimised},
      {"button, modal dialog takes the mouse", Hold::kButton, Interruption::kModalDialogWhileInactive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool inactive = c.interruption == Interruption::kModalDialogWhileInactive;
    ASSERT_TRUE(activate(inactive ? &other : static_cast<QWidget*>(window)));
    ASSERT_EQ(window->isActiveWindow(), !inactive);
    const int movesBefore = moves(), stopsBefore = stops();

    if (c.hold == Hold::kButton) {
      mouse(QEvent::MouseButtonPress);
    } else {
      key(QEvent::KeyPress, false);
    }
    ASSERT_TRUE(Pump([&] { return moves() == movesBefore + 1; }));
    ASSERT_EQ(stops(), stopsBefore);

    QDialog dialog(window);
    switch (c.interruption) {
      case Interruption::kOtherWindowActivated:
        ASSERT_TRUE(activate(&other));
        EXPECT_FALSE(window->isActiveWindow());
        break;
      case Interruption::kMinimised:
        window->showMinimized();
        EXPECT_TRUE(window->isMinimized());
        break;
      case Interruption::kModalDialogWhileInactive:
        dialog.setModal(true);
        dialog.show();
        break;
    }
    ASSERT_TRUE(Pump([&] { return stops() == stopsBefore + 1; }));
    // Longer than the controller's re-send period of a held move: nothing
    // follows the stop.
    Pump([] { return false; }, 1600);
    EXPECT_EQ(moves(), movesBefore + 1);

    // Back in the window the held key still repeats and is let go, the
    // mouse is released: neither moves nor stops the camera again.
    dialog.hide();
    if (c.interruption == Interruption::kMinimised) window->showNormal();
    ASSERT_TRUE(activate(window));
    if (c.hold == Hold::kButton) {
      mouse(QEvent::MouseButtonRelease);
    } else {
      for (int i = 0; i < 3; ++i) {
        key(QEvent::KeyRelease, true);
        key(QEvent::KeyPress, true);
      }
      key(QEvent::KeyRelease, false);
    }
    Pump([] { return false; }, 300);
    EXPECT_EQ(moves(), movesBefore + 1);
    EXPECT_EQ(stops(), stopsBefore + 1);
  }
  EXPECT_TRUE(onvif.Problems().empty());
  delete window;
}

TEST(PreviewWnd, DefaultAndSmallestSize) {
  App();
  rtsp::CameraConfig config;
  config.url = "http://not-a-camera/";
  rtsp::Recorder recorder(config, nullptr);
  auto* window = new CPreviewWnd(&recorder, L"Size", false, true);
  ASSERT_TRUE(window->Create(QPoint(0, 0), QSize()));
  EXPECT_EQ(window->videoWindow()->size(), QSize(800, 450));
  window->resize(300, 100);
  EXPECT_EQ(window->size(), QSize(560, 260));
  QRect normal;
  bool audio = true, lowLoad = false;
  ASSERT_TRUE(window->GetWindowState(normal, audio, lowLoad));
  EXPECT_FALSE(audio);
  EXPECT_TRUE(lowLoad);
  EXPECT_TRUE(window->findChild<QCheckBox*>("103")->isChecked());
  // The arrows stay disabled while PTZ is not ready.
  EXPECT_TRUE(Pump([&] { return window->StatusText().contains("PTZ: not available"); }))
      << window->StatusText().toStdString();
  EXPECT_FALSE(window->findChild<CPtzButton*>("110")->isEnabled());
  delete window;
}

// At the default size the status line shows a camera's whole facts with its
// delay and what is appended after them, in both languages.
TEST(PreviewWnd, StatusLineHasRoomForAllItSays) {
  App();
  rtsp::CameraConfig config;
  config.url = "http://not-a-camera/";
  rtsp::Recorder recorder(config, nullptr);
  for (int language : {rtsp::kLangEnglish, rtsp::kLangJapanese}) {
    ApplyUiLanguage(language);
    auto* window = new CPreviewWnd(&recorder, L"Size", false, false);
    ASSERT_TRUE(window->Create(QPoint(0, 0), QSize()));
    auto* line = window->findChild<QLabel*>("104");
    ASSERT_NE(line, nullptr);
    const QString longest = FormatResString(20133, "H.265", 3840, 2160, "GPU", 30.0, 10.0) + LoadResString(20134) +
                            LoadResString(20137) + LoadResString(20139);
    EXPECT_EQ(line->fontMetrics().elidedText(longest, Qt::ElideRight, line->width()).toStdString(),
              longest.toStdString());
    EXPECT_GE(line->geometry().top(), window->videoWindow()->geometry().bottom()) << "below the picture";
    delete window;
  }
  ApplyUiLanguage(rtsp::kLangEnglish);
}

}  // namespace

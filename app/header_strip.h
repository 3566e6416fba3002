// The band across the top of the main window: the application icon and name,
// the subtitle with the version, the status pill (how many cameras record or
// only view, with a dot that blinks while anything records), and the
// language and About buttons at its right end.
#pragma once

#include <QFont>
#include <QWidget>

class QPushButton;

class HeaderStrip : public QWidget {
  Q_OBJECT

 public:
  static constexpr unsigned kBandColour = 0x2D2522;

  explicit HeaderStrip(QWidget* parent = nullptr);

  // The window's outer margin; the icon and the buttons keep to it.
  void SetMargin(int margin);
  // Repaints the band when a count changed. recording counts the cameras
  // that write files; notRecording those asked to record that do not
  // (retrying, or no file in the time the first one needs): while there is
  // one, the pill warns. starting counts those that have just been started
  // and have not written yet, which is no reason to warn.
  void SetCounts(int recording, int viewing, int notRecording = 0, int starting = 0);
  // The dot's blink phase; repaints only the pill, and only while recording.
  void SetBlink(bool on);

  int RecordingCount() const { return recordingCount; }
  int ViewingCount() const { return viewingCount; }
  int NotRecordingCount() const { return notRecordingCount; }
  int StartingCount() const { return startingCount; }
  bool BlinkOn() const { return blinkOn; }
  QRect PillRect() const { return pillRect; }
  QString PillText() const;
  // The pill's colours now: fill, border, text, dot (0x00BBGGRR).
  struct PillColours {
    unsigned fill, border, text, dot;
  };
  PillColours CurrentPillColours() const;

  QPushButton* LanguageButton() const { return languageButton; }  // id 1014
  QPushButton* AboutButton() const { return aboutButton; }        // id 1015

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void LayoutButtons();
  QRect ComputePillRect() const;
  QFont TitleFont() const;

  QPushButton* languageButton;
  QPushButton* aboutButton;
  int margin = 11;
  int recordingCount = 0;
  int viewingCount = 0;
  int notRecordingCount = 0;
  int startingCount = 0;
  bool blinkOn = true;
  QRect pillRect;
};

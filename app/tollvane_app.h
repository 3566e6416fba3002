// The process around the main window: the UI language, the single instance,
// the exits from outside (signals, the session manager) and the restart
// after a language change.
#pragma once

#include <QObject>
#include <QString>
#include <string>

class CTollvaneDlg;

class CTollvaneApp : public QObject {
  Q_OBJECT

 public:
  // The program's whole life; returns the process exit code. Needs a
  // QApplication.
  int InitInstance();

  // For tests: the single-instance folder (default: the runtime folder).
  void SetInstanceFolder(const QString& folder) { instanceFolder = folder; }
  // For tests: the settings folder, ending in "/" (default: GetSettingsFolder).
  void SetSettingsFolderForTesting(const std::wstring& folder) { settingsFolder = folder; }
  // For tests: the program a restart starts (default: this program's file).
  void SetRestartProgramForTesting(const QString& program) { restartProgram = program; }

 signals:
  // The new process of a restart was started; InitInstance returns after.
  void restartStarted();

 protected:
  // The session manager's quit reaches the application as a Quit event; it
  // runs the window's orderly shutdown instead of closing windows.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  CTollvaneDlg* dialog = nullptr;
  QString instanceFolder;
  std::wstring settingsFolder;
  QString restartProgram;
};

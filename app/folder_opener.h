// Showing a folder in the desktop's file manager without holding the window:
// xdg-open runs as a child process and its end comes back on the GUI thread.
// A folder that could not be shown (xdg-open missing or not started, or
// ending with an error, as it does with 3 when nothing on this desktop opens
// folders) gets message 20220; a folder that does not exist gets 20161.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>

class QWidget;

class FolderOpener : public QObject {
  Q_OBJECT

 public:
  // Starts showing folder; nullptr (and message 20161) when it does not
  // exist. The opener belongs to the application and deletes itself once
  // it has reported; parent is the window a failure is shown over, while
  // it still exists.
  static FolderOpener* Show(QWidget* parent, const QString& folder);

 signals:
  // After the failure message, when there was one.
  void finished(bool shown);

 private:
  FolderOpener(QWidget* parent, const QString& folder);
  void Start();
  void Report(bool shown);

  QPointer<QWidget> window_;
  QString folder_;
  QProcess process_;
  bool reported_ = false;
};

// The main window in the tray: the tray icon with its tip and menu, closing
// that only hides (or, where no tray exists, exits as the tray's Exit would,
// so the program can always be ended), showing again, the exits, and the
// language choice.
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "app/message_box.h"
#include "app/theme.h"
#include "app/tollvane_dlg.h"
#include "engine/recorder.h"

namespace {

constexpr int kMaxTipLength = 127;
constexpr int kMaxBalloonTitle = 63;
constexpr int kMaxBalloonText = 255;

// The idle icon is the application icon greyed out.
QIcon IdleIcon() {
  const QIcon app = AppIcon();
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48}) icon.addPixmap(app.pixmap(size, QIcon::Disabled));
  return icon;
}

// The application icon with an amber warning sign in its lower right corner:
// a camera is asked to record and does not.
QIcon WarningIcon() {
  const QIcon app = AppIcon();
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48}) {
    QPixmap pixmap = app.pixmap(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = size * 0.62;
    const QRectF box(size - side, size - side, side, side);
    QPainterPath triangle;
    triangle.moveTo(box.center().x(), box.top());
    triangle.lineTo(box.right(), box.bottom());
    triangle.lineTo(box.left(), box.bottom());
    triangle.closeSubpath();
    p.fillPath(triangle, QColor(0xEE, 0xAC, 0x3C));
    p.setPen(QPen(QColor(0x1D, 0x18, 0x16), std::max<qreal>(1.0, side / 8), Qt::SolidLine, Qt::RoundCap));
    const qreal x = box.center().x();
    p.drawLine(QPointF(x, box.top() + side * 0.35), QPointF(x, box.top() + side * 0.68));
    p.drawPoint(QPointF(x, box.top() + side * 0.84));
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

QString Cut(const QString& text, int limit) { return text.size() > limit ? text.left(limit) : text; }

}  // namespace

bool CTollvaneDlg::AddTrayIcon() {
  if (trayIconRecording.isNull()) trayIconRecording = AppIcon();
  if (trayIconIdle.isNull()) trayIconIdle = IdleIcon();
  if (trayIconWarning.isNull()) trayIconWarning = WarningIcon();
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    trayAdded = false;
    return false;
  }
  if (!tray) {
    tray = new QSystemTrayIcon(this);
    tray->setObjectName(QStringLiteral("trayIcon"));
    trayMenu = new QMenu(this);
    trayMenu->setObjectName(QStringLiteral("trayMenu"));
    QAction* show = trayMenu->addAction(LoadResString(20167), this, &CTollvaneDlg::OnShowWindowMessage);
    show->setObjectName(QStringLiteral("9"));
    QFont bold = show->font();
    bold.setBold(true);
    show->setFont(bold);
    trayMenu->setDefaultAction(show);
    trayMenu->addSeparator();
    trayMenu->addAction(LoadResString(20169), this, &CTollvaneDlg::OnBnClickedRecordAll)
        ->setObjectName(QStringLiteral("10"));
    trayMenu->addAction(LoadResString(20170), this, &CTollvaneDlg::OnBnClickedStopAll)
        ->setObjectName(QStringLiteral("11"));
    trayMenu->addSeparator();
    trayMenu->addAction(LoadResString(20168), this, &CTollvaneDlg::OnTrayExit)
        ->setObjectName(QStringLiteral("12"));
    tray->setContextMenu(trayMenu);
    connect(tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
        OnShowWindowMessage();
      }
    });
    connect(tray, &QSystemTrayIcon::messageClicked, this, &CTollvaneDlg::OnShowWindowMessage);
  }
  tray->setIcon(TrayIconOf(trayLook));
  tray->setToolTip(trayTip);
  tray->show();
  trayAdded = tray->isVisible();
  return trayAdded;
}

QIcon CTollvaneDlg::TrayIconOf(TrayLook look) const {
  switch (look) {
    case kTrayRecording: return trayIconRecording;
    case kTrayWarning: return trayIconWarning;
    case kTrayIdle: break;
  }
  return trayIconIdle;
}

void CTollvaneDlg::RemoveTrayIcon() {
  if (!trayAdded) return;
  if (tray) tray->hide();
  trayAdded = false;
}

void CTollvaneDlg::UpdateTrayIcon() {
  QString tip;
  TrayLook look = kTrayIdle;
  if (notRecordingCount >= 1) {
    // Never "recording" alone while a camera that should record does not.
    tip = recordingCount >= 1 ? FormatResString(20210, recordingCount, notRecordingCount)
                              : FormatResString(20211, notRecordingCount);
    look = kTrayWarning;
  } else if (startingCount >= 1) {
    // Just started, nothing written yet: no warning.
    tip = recordingCount >= 1 ? FormatResString(20257, recordingCount, startingCount)
                              : FormatResString(20258, startingCount);
    look = recordingCount >= 1 ? kTrayRecording : kTrayIdle;
  } else if (recordingCount >= 1) {
    tip = FormatResString(20173, recordingCount);
    look = kTrayRecording;
  } else if (viewingCount >= 1) {
    tip = FormatResString(20174, viewingCount);
  } else {
    tip = LoadResString(20175);
  }
  tip = Cut(tip, kMaxTipLength);
  if (trayAdded && look == trayLook && tip == trayTip) return;
  trayLook = look;
  trayTip = tip;
  if (trayAdded) {
    tray->setIcon(TrayIconOf(look));
    tray->setToolTip(trayTip);
  } else if (!shutDown) {
    // A tray host that appeared since is used from now on.
    AddTrayIcon();
  }
}

void CTollvaneDlg::OnShowWindowMessage() {
  if (ended) return;
  if (isMinimized()) showNormal();
  else show();
  raise();
  activateWindow();
}

void CTollvaneDlg::closeEvent(QCloseEvent* event) {
  if (ended) {
    event->accept();
    return;
  }
  event->ignore();
  if (!trayAdded) {
    // Without a tray a hidden window could not be brought back, and its
    // Exit could not be reached: closing is the exit, asked as the tray asks.
    OnTrayExit();
    return;
  }
  hide();
  if (!settings.trayHintShown) {
    settings.trayHintShown = true;
    SaveSettings();
    tray->showMessage(Cut(LoadResString(20171), kMaxBalloonTitle),
                      Cut(LoadResString(20172), kMaxBalloonText), QSystemTrayIcon::Information);
  }
}

void CTollvaneDlg::changeEvent(QEvent* event) { QDialog::changeEvent(event); }

void CTollvaneDlg::OnTrayExit() {
  if (ended || shutDown || exitUnderWay || exitQuestionOpen) return;
  bool anyRecording = false;
  for (int i = 0; i < static_cast<int>(recorders.size()); ++i) anyRecording |= IsRecording(i);
  if (anyRecording) {
    OnShowWindowMessage();
    // Over the dialog in front, if one is open: the question is about all of it.
    QWidget* front = QApplication::activeModalWidget();
    exitQuestionOpen = true;
    const auto answer = TollvaneMessageBox(front ? front : this, LoadResString(20040), QMessageBox::Question,
                                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    exitQuestionOpen = false;
    // A signal meanwhile has closed the question and exits on its own.
    if (answer != QMessageBox::Yes || ended || shutDown || exitUnderWay) return;
  }
  if (QApplication::activeModalWidget()) {
    // The dialogs' callers still hold the engines they work on: the dialogs
    // are closed, and the shutdown waits until their callers have returned.
    RequestExit();
    return;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  RemoveTrayIcon();
  Shutdown();
  QApplication::restoreOverrideCursor();
  EndDialog(QDialog::Rejected);
}

void CTollvaneDlg::RequestExit() {
  if (ended || exitUnderWay) return;  // already under way
  // The open dialogs, boxes and menus are closed (each stops its own worker
  // as its Close would), and the exit runs once their callers have returned.
  exitUnderWay = true;
  TryPendingExit();
}

bool CTollvaneDlg::CloseModalWindows() {
  bool any = false;
  for (int i = 0; i < 10; ++i) {
    QWidget* popup = QApplication::activePopupWidget();
    if (!popup) break;
    popup->close();
    any = true;
  }
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget == this || !widget->isVisible() || !widget->isModal()) continue;
    any = true;
    if (auto* dialog = qobject_cast<QDialog*>(widget)) {
      dialog->reject();
    } else {
      widget->close();
    }
  }
  return any;
}

void CTollvaneDlg::TryPendingExit() {
  if (!exitUnderWay || ended) return;
  // Closed windows may still be inside their exec() (their callers hold the
  // engines they work on), and a caller may open another box: closed again,
  // until the window's own event loop runs this. A caller that never lets go
  // is not waited for longer than a few seconds.
  const bool waiting = CloseModalWindows() || QThread::currentThread()->loopLevel() > baseLoopLevel;
  if (waiting && exitWaits < kMaxExitWaits) {
    ++exitWaits;
    QTimer::singleShot(kExitRetryMs, this, &CTollvaneDlg::TryPendingExit);
    return;
  }
  exitUnderWay = false;
  RemoveTrayIcon();
  Shutdown();
  if (waiting) {
    // A dialog that would not close still holds its caller's loop, and that
    // caller would resume on engines that are gone (a confirmed camera edit
    // would make a recorder after the shutdown). The shutdown has stopped and
    // joined every engine, closed the recordings and written the settings:
    // the process ends here instead of returning into it.
    ended = true;
    if (processEnd) processEnd(0);
    std::fflush(nullptr);
    _exit(0);
  }
  EndDialog(QDialog::Rejected);
}

void CTollvaneDlg::OnEndSession() { RequestExit(); }

void CTollvaneDlg::OnBnClickedLanguage() {
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("languageMenu"));
  const unsigned texts[] = {20054, 20055, 20056};
  for (int setting = 0; setting < 3; ++setting) {
    QAction* action = menu.addAction(LoadResString(texts[setting]));
    action->setObjectName(QString::number(setting + 1));
    action->setCheckable(true);
    action->setChecked(settings.language == setting);
    action->setData(setting);
  }
  const QPoint below = languageButton->mapToGlobal(QPoint(languageButton->width(), languageButton->height()));
  QAction* chosen = menu.exec(below - QPoint(menu.sizeHint().width(), 0));
  if (chosen) ChooseLanguage(chosen->data().toInt());
}

void CTollvaneDlg::ChooseLanguage(int setting) {
  if (setting < 0 || setting > 2) return;
  // The setting already chosen may still wait for a restart (declined, or
  // chosen while recording): asking again is how the user gets it now.
  if (setting != settings.language) {
    settings.language = setting;
    SaveSettings();
  }
  const int resolved = setting == 0 ? LanguageFromEnvironment() : setting;
  if (resolved == GetUiLanguage()) return;
  for (int i = 0; i < static_cast<int>(recorders.size()); ++i) {
    if (IsRecording(i)) {
      TollvaneMessageBox(this, LoadResString(20058), QMessageBox::Information);
      return;
    }
  }
  const auto answer = TollvaneMessageBox(this, LoadResString(20057), QMessageBox::Question,
                                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  if (answer != QMessageBox::Yes) return;
  restartRequested = true;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  RemoveTrayIcon();
  Shutdown();
  QApplication::restoreOverrideCursor();
  EndDialog(QDialog::Rejected);
}

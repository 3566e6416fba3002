#include "app/tollvane_app.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QProcess>

#include <unistd.h>

#include <cstdio>

#include "app/exit_signals.h"
#include "app/qt_translations.h"
#include "app/res_string.h"
#include "app/single_instance.h"
#include "app/standard_button_texts.h"
#include "app/tollvane_dlg.h"
#include "foundation/program_paths.h"
#include "foundation/settings_file.h"

namespace {

// The language key is read before anything else; longer texts are no language.
constexpr size_t kMaxLanguageText = 16;
constexpr int kShowRequestTimeoutMs = 3000;

}  // namespace

bool CTollvaneApp::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Quit && watched == qApp && dialog && !dialog->IsEnded()) {
    dialog->OnEndSession();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

int CTollvaneApp::InitInstance() {
  // A recording program lives in the tray: closing its last window ends nothing.
  QApplication::setQuitOnLastWindowClosed(false);

  const std::wstring iniPath = settingsFolder.empty() ? GetIniPath() : settingsFolder + L"Tollvane.ini";
  std::wstring language = ReadIniString(L"General", L"Language", L"auto", iniPath);
  if (language.size() > kMaxLanguageText) language.resize(kMaxLanguageText);
  ApplyUiLanguage(ParseLanguageSetting(language));
  // Without Qt's own translations its dialogs stay English; nothing else
  // changes, so a missing package is no reason to stop.
  InstallQtTranslations(qApp);
  InstallStandardButtonTexts(qApp);

  const QString folder = instanceFolder.isEmpty() ? SingleInstance::DefaultFolder() : instanceFolder;
  SingleInstance instance(folder);
  QString error;
  QString instanceError;
  if (!instance.Acquire(error)) {
    if (error.isEmpty()) {
      // Another instance runs: it shows its window; this one shows nothing.
      SingleInstance::SendShow(folder, kShowRequestTimeoutMs);
      return 0;
    }
    // No usable runtime folder: run without the single-instance guard
    // rather than not at all, and say so once the log exists.
    instanceError = error;
  }

  ExitSignals exitSignals;
  CTollvaneDlg dlg;
  if (!settingsFolder.empty()) dlg.SetSettingsFolderForTesting(settingsFolder);
  dialog = &dlg;
  connect(&instance, &SingleInstance::showRequested, &dlg, &CTollvaneDlg::OnShowWindowMessage);
  connect(&exitSignals, &ExitSignals::exitRequested, &dlg, [&dlg](int) { dlg.OnEndSession(); });
  connect(&dlg, &CTollvaneDlg::dialogEnded, qApp, [](int) { QCoreApplication::exit(0); });
  // An exit that cannot return through the dialogs still open: the engines
  // are down and the settings written; the next start must find the lock free.
  dlg.SetProcessEnd([&instance](int exitCode) {
    instance.Release();
    std::fflush(nullptr);
    _exit(exitCode);
  });
  qApp->installEventFilter(this);

  dlg.OnInitDialog();
  if (!instanceError.isEmpty())
    dlg.AppendLog(L"", rtsp::LogLevel::Warn, FormatResStringUtf8(20206, instanceError.toUtf8().constData()));
  dlg.show();
  if (!dlg.IsEnded()) QApplication::exec();
  qApp->removeEventFilter(this);
  // Whatever ended the loop, everything is closed properly.
  dlg.Shutdown();

  if (dlg.RestartRequested()) {
    instance.Release();
    const QString exe = restartProgram.isEmpty() ? QString::fromStdWString(GetExePath()) : restartProgram;
    if (exe.isEmpty() || !QProcess::startDetached(exe, {})) {
      const QString reason = exe.isEmpty() ? QStringLiteral("/proc/self/exe") : exe;
      const std::string text = FormatResStringUtf8(20202, reason.toUtf8().constData());
      dlg.AppendLog(L"", rtsp::LogLevel::Error, text);
      QMessageBox::critical(nullptr, LoadDlgText(102, 0), Utf8ToCString(text));
    } else {
      emit restartStarted();
    }
  }
  dialog = nullptr;
  return 0;
}

// The program as users run it, except that its camera dialog, once confirmed
// with OK, keeps its window for a minute and refuses every close meanwhile,
// as a dialog does that finishes work of its own before it goes. The exit
// tests use it to hold a dialog that no exit can close, whose caller goes on
// with its answer once the dialog lets go.
#include <signal.h>

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>

#include "app/camera_dlg.h"
#include "app/tollvane_app.h"

namespace {

constexpr qint64 kHoldMs = 60000;

class DeferredClose : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Close) return false;
    auto* dialog = qobject_cast<CCameraDlg*>(watched);
    if (!dialog) return false;
    if (!confirmed.isValid()) {
      if (dialog->result() != QDialog::Accepted) return false;  // Cancel closes as ever
      confirmed.start();
      // Tests see the hold in the title.
      dialog->setWindowTitle(dialog->windowTitle() + QStringLiteral(" - finishing"));
    }
    if (confirmed.elapsed() >= kHoldMs) return false;
    // OK was pressed: whoever asks to close it now, the answer stays OK.
    dialog->setResult(QDialog::Accepted);
    event->ignore();
    return true;
  }

 private:
  QElapsedTimer confirmed;
};

}  // namespace

int main(int argc, char* argv[]) {
  signal(SIGPIPE, SIG_IGN);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tollvane"));
  DeferredClose deferredClose;
  app.installEventFilter(&deferredClose);
  CTollvaneApp tollvane;
  return tollvane.InitInstance();
}

// Tollvane: records network cameras.
#include <QApplication>
#include <QLabel>

#include "foundation/message_texts.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  ApplyUiLanguage(0);
  QLabel label(QStringLiteral("Tollvane " TOLLVANE_VERSION ": the main window is not built yet."));
  label.setMinimumSize(480, 120);
  label.show();
  return app.exec();
}

// Tollvane: records network cameras.
#include <QApplication>
#include <QLabel>

extern "C" {
#include <libavutil/log.h>
}

#include "foundation/message_texts.h"
#include "foundation/tcp.h"

int main(int argc, char* argv[]) {
  // libavcodec's own notes (encoder statistics at every close) are not for
  // the user; real failures reach the log through our error texts.
  av_log_set_level(AV_LOG_ERROR);
  rtsp::NetStartup();
  QApplication app(argc, argv);
  ApplyUiLanguage(0);
  QLabel label(QStringLiteral("Tollvane " TOLLVANE_VERSION ": the main window is not built yet."));
  label.setMinimumSize(480, 120);
  label.show();
  return app.exec();
}

// Tollvane: records network cameras.
#include <signal.h>

#include <QApplication>

extern "C" {
#include <libavutil/log.h>
}

#include "app/tollvane_app.h"
#include "foundation/open_file_limit.h"
#include "foundation/tcp.h"

int main(int argc, char* argv[]) {
  // libavcodec's own notes (encoder statistics at every close) are not for
  // the user; real failures reach the log through our error texts.
  av_log_set_level(AV_LOG_ERROR);
  signal(SIGPIPE, SIG_IGN);
  // Recorders, previews and a camera search together may need more than the
  // usual 1024 descriptors.
  rtsp::RaiseOpenFileLimit();
  rtsp::NetStartup();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tollvane"));
  CTollvaneApp tollvane;
  return tollvane.InitInstance();
}

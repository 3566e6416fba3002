// The program log: every line goes to the daily log file under the settings
// folder, lines of level INFO and above also to the log pane. AppendLog runs
// on any thread; the pane is touched only by FlushLogPane on the GUI thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <ctime>

#include "app/log_line.h"
#include "app/tollvane_dlg.h"
#include "foundation/text.h"

namespace {

// Above this many characters the older half of the pane is dropped.
constexpr int kPaneLimit = 500000;

}  // namespace

std::string CTollvaneDlg::LogFilePath(int year, int month, int day) const {
  return logFolder + "/" + rtsp::StrPrintf("Tollvane_%04d%02d%02d.log", year, month, day);
}

void CTollvaneDlg::AppendLog(const std::wstring& source, rtsp::LogLevel level,
                             const std::string& message) {
  const time_t now = logClock ? logClock() : time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  // Formatting happens before the lock; one entry is always one line.
  const std::string line = FormatLogLine(local, level, rtsp::WideToUtf8(source), message);
  const std::string path = LogFilePath(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  const std::string fileLine = line + "\r\n";

  std::lock_guard<std::mutex> lock(logMutex);
  if (level != rtsp::LogLevel::Debug) logQueue.push_back(QString::fromUtf8(line));
  // The folder may have been deleted while the program runs: made again here.
  // The log names cameras and servers: the user's only.
  mkdir(logFolder.c_str(), 0700);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;  // the pane still gets the line
  ssize_t written = write(fd, fileLine.data(), fileLine.size());
  (void)written;
  ::close(fd);
}

void CTollvaneDlg::FlushLogPane() {
  std::deque<QString> lines;
  {
    std::lock_guard<std::mutex> lock(logMutex);
    lines.swap(logQueue);
  }
  if (lines.empty() || !logEdit) return;
  QString joined;
  for (const QString& line : lines) {
    joined += line;
    joined += QLatin1Char('\n');
  }
  QTextDocument* document = logEdit->document();
  // characterCount counts the document's closing paragraph separator.
  const int length = document->characterCount() - 1;
  if (length > kPaneLimit) {
    const QString text = logEdit->toPlainText();
    const int cut = text.indexOf(QLatin1Char('\n'), length / 2);
    logEdit->setPlainText(cut < 0 ? QString() : text.mid(cut + 1));
  }
  QTextCursor cursor = logEdit->textCursor();
  cursor.movePosition(QTextCursor::End);
  logEdit->setTextCursor(cursor);
  // The pane holds whole lines, each ended by a line break; the cursor's
  // insertion adds the new ones after the last.
  cursor.insertText(joined);
  logEdit->setTextCursor(cursor);
  logEdit->ensureCursorVisible();
}

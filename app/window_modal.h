// How the program's dialogs, boxes and folder pickers run: modal to the
// window they belong to (their parent and its ancestors), never to the whole
// program. The tray icon and its menu, and the preview windows, are windows
// of their own: they keep taking input while a dialog is open, so the tray's
// Exit can always be reached. The main window, and every dialog below the one
// in front, waits for it as before, so at most one dialog of the main window
// is ever open besides those stacked on one another.
#pragma once

#include <QString>

class QDialog;
class QWidget;

// Runs dialog modal to its parent window and returns its result (as exec()).
int ExecWindowModal(QDialog& dialog);

// A folder chosen in the folder picker, run modal to parent and opened at
// start; empty when the user cancelled.
QString PickFolder(QWidget* parent, const QString& start);

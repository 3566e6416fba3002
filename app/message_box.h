// The program's message boxes: caption "Tollvane", modal to their parent window,
// with the object name "messageBox" so window tests can find and answer them.
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

QMessageBox::StandardButton TollvaneMessageBox(QWidget* parent, const QString& text, QMessageBox::Icon icon,
                                               QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                               QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// The standard buttons of message boxes and button boxes (OK, Cancel, Yes,
// No) in the UI language. Qt names them through its own translations, which
// are often not installed and never follow the program's language setting,
// so they come from the program's message tables instead.
#pragma once

#include <QString>
#include <QTranslator>

class QCoreApplication;

class StandardButtonTexts : public QTranslator {
 public:
  using QTranslator::QTranslator;
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                    int n = -1) const override;
};

// Installs the texts on the application once (the application owns them);
// the language is the one ApplyUiLanguage chose, read as each box is made.
void InstallStandardButtonTexts(QCoreApplication* app);

// Qt's own texts (its file and folder choosers, the context menus of text
// fields) in the UI language, from the translations Qt ships ("qt_ja", in
// Debian's qt6-translations-l10n). English needs none.
#pragma once

class QCoreApplication;

// Installs Qt's translations for the language ApplyUiLanguage chose,
// replacing those of an earlier call; true when the language needs none or
// they were found. Call before InstallStandardButtonTexts, whose button
// texts then come first.
bool InstallQtTranslations(QCoreApplication* app);

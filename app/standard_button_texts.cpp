#include "app/standard_button_texts.h"

#include <QCoreApplication>
#include <cstring>

#include "app/res_string.h"

namespace {

// Qt's platform themes ask for these (context "QPlatformTheme", or the
// desktop's own theme), with or without the "&" of a mnemonic.
struct ButtonText {
  const char* source;
  unsigned id;
} const kButtons[] = {
    {"OK", 20221}, {"Cancel", 20222}, {"Yes", 20223}, {"No", 20224},
};

bool IsThemeContext(const char* context) {
  const size_t n = context ? std::strlen(context) : 0;
  return n >= 5 && std::strcmp(context + n - 5, "Theme") == 0;
}

}  // namespace

QString StandardButtonTexts::translate(const char* context, const char* sourceText, const char*, int) const {
  if (!sourceText || !IsThemeContext(context)) return QString();
  const char* plain = sourceText[0] == '&' ? sourceText + 1 : sourceText;
  for (const ButtonText& b : kButtons) {
    if (std::strcmp(plain, b.source) == 0) return LoadResString(b.id);
  }
  return QString();
}

void InstallStandardButtonTexts(QCoreApplication* app) {
  // Found by name: the class has no meta-object of its own, so a search by
  // type would take any other translator of the application for it.
  const QString name = QStringLiteral("standardButtonTexts");
  if (app->findChild<QTranslator*>(name, Qt::FindDirectChildrenOnly)) return;
  auto* texts = new StandardButtonTexts(app);
  texts->setObjectName(name);
  QCoreApplication::installTranslator(texts);
}

#include "app/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "foundation/message_texts.h"

namespace {

constexpr char kName[] = "qtTranslations";

}  // namespace

bool InstallQtTranslations(QCoreApplication* app) {
  if (auto* earlier = app->findChild<QTranslator*>(QLatin1String(kName), Qt::FindDirectChildrenOnly)) {
    QCoreApplication::removeTranslator(earlier);
    delete earlier;
  }
  if (GetUiLanguage() != rtsp::kLangJapanese) return true;
  auto* translator = new QTranslator(app);
  translator->setObjectName(QLatin1String(kName));
  if (!translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qt"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  return true;
}

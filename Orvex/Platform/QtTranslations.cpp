#include "Orvex/Platform/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace orvex::QtTranslations {

QTranslator* install(QCoreApplication& application, const QLocale& locale, const QString& folder)
{
    const QString directory = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    auto* translator = new QTranslator(&application);
    // A language the user reads comes first. English is left out: Qt's texts are English already, and in a
    // Chinese app an English locale gets the app's own language rather than a mix of the two.
    for (const QString& language : locale.uiLanguages()) {
        if (language.startsWith(u"en") || language == u"C")
            continue;
        if (translator->load(QLocale(language), QStringLiteral("qtbase"), QStringLiteral("_"), directory)) {
            QCoreApplication::installTranslator(translator);
            return translator;
        }
    }
    if (translator->load(QStringLiteral("qtbase_") + fallbackLanguage, directory)) {
        QCoreApplication::installTranslator(translator);
        return translator;
    }
    delete translator;
    return nullptr;
}

} // namespace orvex::QtTranslations

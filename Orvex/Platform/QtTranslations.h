// Qt's own texts (file dialogs, the text fields' context menus, standard buttons) in the user's language. The app
// speaks Traditional Chinese whatever the system's locale, so where Qt has no translation for the user's languages
// its Traditional Chinese one is used instead of English.
#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

class QCoreApplication;
class QTranslator;

namespace orvex {

namespace QtTranslations {

// The language whose Qt translation stands in when none of the user's languages has one.
inline const QString fallbackLanguage = QStringLiteral("zh_TW");

// Loads and installs Qt's base translation for `locale` (or the fallback) from `folder` (Qt's own translation
// folder when empty); returns the installed translator (owned by `application`), or none when none could be loaded.
QTranslator* install(QCoreApplication& application, const QLocale& locale = QLocale::system(), const QString& folder = {});

} // namespace QtTranslations

} // namespace orvex

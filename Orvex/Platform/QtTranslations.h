// Qt's own texts (file dialogs, the text fields' context menus, standard buttons, the network layer's causes) in the
// window's language. The app speaks Traditional Chinese whatever the system's locale, and Qt's words end up inside
// its own sentences ("無法連上伺服器（…：連線被拒）"), so the app installs Traditional Chinese, not the desktop's
// language: a German or Simplified Chinese desktop would otherwise get mixed sentences.
#pragma once

#include "Orvex/Platform/AppLanguage.h"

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
QTranslator* install(QCoreApplication& application, const QLocale& locale = AppLanguage::locale(),
                     const QString& folder = {});

} // namespace QtTranslations

} // namespace orvex

// The language the window speaks, whatever the desktop's locale: texts that come in several languages (Qt's own,
// the service's category names) are taken in it, so a Chinese window never shows German or Simplified words.
#pragma once

#include <QLocale>
#include <QString>

namespace orvex::AppLanguage {

// As the web service keys its names (BCP 47).
inline const QString tag = QStringLiteral("zh-Hant-TW");

inline QLocale locale()
{
    return QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan);
}

} // namespace orvex::AppLanguage

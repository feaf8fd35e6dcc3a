// Qt's own texts in the language asked for, falling back to Traditional Chinese where Qt has none for it (or for
// English); the app asks for its own language, whatever the desktop's, so its windows never mix in another.
#include "Orvex/Platform/QtTranslations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>
#include <gtest/gtest.h>

using namespace orvex;

TEST(QtTranslationsTest, UserLanguageFirstThenTraditionalChinese)
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!QDir(folder).exists(QStringLiteral("qtbase_zh_TW.qm")))
        GTEST_SKIP() << "Qt's translations are not installed (qt6-translations-l10n)";
    struct Row {
        const char* locale;
        const char* expectedLanguage;
    } const rows[] = {
        {"de_DE", "de"},      // a language Qt has
        {"zh_TW", "zh_TW"},
        {"en_US", "zh_TW"},   // English: the app's own language
        {"C", "zh_TW"},
        {"sw_KE", "zh_TW"},   // a language Qt lacks
    };
    for (const Row& row : rows) {
        QTranslator* translator =
            QtTranslations::install(*QCoreApplication::instance(), QLocale(QString::fromLatin1(row.locale)));
        ASSERT_NE(translator, nullptr) << row.locale;
        EXPECT_TRUE(translator->language().startsWith(QString::fromLatin1(row.expectedLanguage)))
            << row.locale << ": " << translator->language().toStdString();
        if (QString::fromLatin1(row.expectedLanguage) == QStringLiteral("zh_TW"))
            EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消")) << row.locale;
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));

    // As the app installs it: its own language.
    QTranslator* app = QtTranslations::install(*QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    EXPECT_TRUE(app->language().startsWith(QStringLiteral("zh_TW"))) << app->language().toStdString();
    QCoreApplication::removeTranslator(app);
    delete app;

    // Without the translation files nothing is installed and Qt keeps its own texts.
    EXPECT_EQ(QtTranslations::install(*QCoreApplication::instance(), QLocale(QStringLiteral("de_DE")),
                                      QStringLiteral("/nonexistent")),
              nullptr);
}

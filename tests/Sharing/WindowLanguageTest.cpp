// The window's own words whatever the desktop's locale: the network layer's cause of a refused connection and a
// category's name read the same under a Simplified Chinese, a German and the C locale. A process reads its locale
// once, at start, so each locale runs in a child of this executable that installs Qt's texts as the app's main does.
#include "Orvex/Platform/HttpSession.h"
#include "Orvex/Platform/QtTranslations.h"
#include "Orvex/Sharing/SharedCategory.h"

#include "tests/support/TaskRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QLibraryInfo>
#include <QProcess>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace orvex {
namespace {

const char* const kRefusedPortVariable = "ORVEX_TEST_REFUSED_PORT";

// Run only as the child of the test below, in the locale it was started under.
TEST(WindowLanguageTest, DISABLED_ChildTellsACauseAndACategory)
{
    QtTranslations::install(*QCoreApplication::instance());
    HttpSession session;
    HttpRequest request;
    request.url = QUrl(u"http://127.0.0.1:%1/categories"_s.arg(qEnvironmentVariable(kRefusedPortVariable)));
    QString cause = u"answered"_s;
    try {
        test::runTask(session.send(request));
    } catch (const HttpTransportError& error) {
        cause = error.summary();
    }
    SharedCategory sights;
    sights.id = u"sights"_s;
    sights.slug = u"sights"_s;
    sights.name = {{u"en"_s, u"Sights"_s}, {u"de"_s, u"Sehenswürdigkeiten"_s}, {u"zh-Hans"_s, u"景点"_s},
                   {u"zh-Hant"_s, u"景點"_s}};
    std::printf("CAUSE:%s\nCATEGORY:%s\n", qUtf8Printable(cause), qUtf8Printable(sights.localizedName()));
    std::fflush(stdout);
}

TEST(WindowLanguageTest, ARefusedConnectionAndACategoryReadInTheWindowsLanguageUnderEveryLocale)
{
    if (!QDir(QLibraryInfo::path(QLibraryInfo::TranslationsPath)).exists(u"qtbase_zh_TW.qm"_s))
        GTEST_SKIP() << "Qt's translations are not installed (qt6-translations-l10n)";
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString port = QString::number(closed.serverPort());
    closed.close();

    for (const char* locale : {"zh_CN.UTF-8", "de_DE.UTF-8", "C"}) {
        SCOPED_TRACE(locale);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"LANGUAGE"_s);
        for (const QString& name : {u"LANG"_s, u"LC_ALL"_s, u"LC_MESSAGES"_s})
            environment.insert(name, QString::fromLatin1(locale));
        environment.insert(QString::fromLatin1(kRefusedPortVariable), port);
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {u"--gtest_also_run_disabled_tests"_s,
                     u"--gtest_filter=WindowLanguageTest.DISABLED_ChildTellsACauseAndACategory"_s});
        ASSERT_TRUE(child.waitForFinished(30000));
        const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(u'\n');
        EXPECT_TRUE(lines.contains(u"CAUSE:無法連上伺服器（http://127.0.0.1:%1：連線被拒）"_s.arg(port)))
            << lines.join(u'\n').toStdString();
        EXPECT_TRUE(lines.contains(u"CATEGORY:景點"_s)) << lines.join(u'\n').toStdString();
    }
}

} // namespace
} // namespace orvex

// A device the last run may have left at a simulated place, as the app built by main meets it: told at the start, not
// asked about at the quit while it is not listed, and put down from the start's alert for good.
#include "Orvex/Devices/DeviceManager.h"
#include "Orvex/Devices/PlaceMarksFile.h"
#include "Orvex/Platform/AppPaths.h"
#include "Orvex/Platform/SerialFileWriter.h"

#include "tests/support/App/AppOverRouter.h"
#include "tests/support/TaskRunner.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {

QMessageBox* visibleBox(const QString& name)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == name && widget->isVisible())
            return qobject_cast<QMessageBox*>(widget);
    for (QWidget* widget : QApplication::allWidgets())
        if (widget->objectName() == name && widget->isVisible())
            return qobject_cast<QMessageBox*>(widget);
    return nullptr;
}

void click(QMessageBox* box, const QString& title)
{
    for (QAbstractButton* button : box->buttons())
        if (button->text() == title) {
            QTimer::singleShot(0, button, &QAbstractButton::click);
            return;
        }
    ADD_FAILURE() << "no button " << title.toStdString();
}

} // namespace

TEST(AppPlacesLeft, AMarkOfAPhoneThatNeverCameBackIsToldAtTheStartNotAskedAtTheQuitAndPutDownForGood)
{
    QTemporaryDir profile;
    qputenv("XDG_DATA_HOME", QFile::encodeName(profile.filePath("data")));
    const QString file = QDir(AppPaths::applicationSupportDirectory()).filePath(PlaceMarksFile::fileName);
    PlaceMarksFile::write(file, {{"00008110-000A", "B 測試 iPhone"}});
    const QString closed = QStringLiteral("http://127.0.0.1:9");
    const QString told = QStringLiteral("上次結束時，「B 測試 iPhone」可能仍停在模擬位置");

    {
        // 確定 keeps it; the quit does not ask about a phone this run never listed.
        AppOverRouter app(closed, profile.path());
        QMessageBox* alert = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (alert = visibleBox("placesLeftByLastRunAlert")) != nullptr; }));
        EXPECT_EQ(alert->text(), told);
        click(alert, QStringLiteral("確定"));
        ASSERT_TRUE(waitUntil([&] { return !visibleBox("placesLeftByLastRunAlert"); }));
        bool asked = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] { asked = asked || visibleBox("placeLeftAlert"); });
        watch.start(10);
        QTimer::singleShot(0, &app.app(), [&] { app.app().requestQuit(); });
        EXPECT_TRUE(quitsWithin(5000)) << "the quit did not end the app";
        EXPECT_FALSE(asked) << "the quit asked about a phone that is not listed";
        EXPECT_TRUE(app.app().reportUnkeptWorkAtExit().contains("「B 測試 iPhone」可能仍停在模擬位置"))
            << "the end line no longer names the mark";
    }
    ASSERT_TRUE(QFile::exists(file));
    {
        // Put down from the alert: the file goes, and the log says so.
        AppOverRouter app(closed, profile.path());
        QMessageBox* alert = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (alert = visibleBox("placesLeftByLastRunAlert")) != nullptr; }));
        EXPECT_EQ(alert->defaultButton()->text(), QStringLiteral("確定")) << "Enter puts the reminder down";
        click(alert, QStringLiteral("已處理，不再提醒"));
        ASSERT_TRUE(waitUntil([&] { return !QFile::exists(file); }));
        EXPECT_TRUE(app.container().deviceManager().devicesThatMayKeepTheirPlace().isEmpty());
        EXPECT_TRUE(waitUntil([&] {
            const auto& entries = app.container().logStore().entries();
            return !entries.isEmpty()
                && entries.constLast().plainText() == QStringLiteral("已移除 B 測試 iPhone 可能仍停在模擬位置的提醒");
        }));
    }
    {
        AppOverRouter app(closed, profile.path());
        processEvents(10);
        EXPECT_FALSE(waitUntil([] { return visibleBox("placesLeftByLastRunAlert") != nullptr; }, 500))
            << "a mark put down is told again";
    }
}

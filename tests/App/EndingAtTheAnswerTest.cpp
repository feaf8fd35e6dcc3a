// From the moment the quit has its answer the app is ending, though it may still wait seconds for the disk: a start
// then (a link opened) hears that it is ending and waits to run by itself, instead of handing its link to an app that
// drops it. A quit called off after its answer (the save failed) takes links again. The app as main builds it, with
// its single-instance socket wired as main wires it; the second start runs on a thread, as in its own process.
#include "Orvex/App/OrvexApp.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Inspector/InspectorPanel.h"
#include "Orvex/MainWindow/MainScene.h"
#include "Orvex/Map/MapViewModel.h"
#include "Orvex/Platform/SingleInstance.h"

#include "tests/support/App/AppOverRouter.h"
#include "tests/support/App/RemovableDisk.h"
#include "tests/support/FakeGeoServer.h"
#include "tests/support/TaskRunner.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent>

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {

const QByteArray kFootRoad = R"({"code":"Ok","routes":[{"geometry":{"type":"LineString",
    "coordinates":[[121.5,25.0],[121.55,25.05],[121.6,25.1]]}}]})";
const QList<CodableCoordinate> kWalk{{25.0, 121.5}, {25.01, 121.51}, {25.02, 121.52}};
const QString kLink = QStringLiteral("vantrel-orvex://install/route/01J0ATTHEANSWER");

QMessageBox* visibleBox(const QString& name)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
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

// Another start of the app with `kLink`: what the running one answered.
SingleInstance::Handover secondStart(const QString& runtime)
{
    QFuture<SingleInstance::Handover> start = QtConcurrent::run([runtime] {
        SingleInstance other(QStringLiteral("com.kestrand.Orvex"), runtime);
        if (other.claim() != SingleInstance::Role::secondary)
            return SingleInstance::Handover::failed;
        return other.handOver({kLink}, 3000);
    });
    waitUntil([&] { return start.isFinished(); }, 10000);
    return start.isFinished() ? start.result() : SingleInstance::Handover::failed;
}

// The app over a disk that can be taken away, its route editor open on the walk with a point added, and its
// single-instance socket.
class EditingApp : public RemovableDisk {
public:
    EditingApp() : m_router({{"/route/v1/foot/", 200, kFootRoad}}), m_app(m_router.url(), profile())
    {
        EXPECT_EQ(m_instance.claim(), SingleInstance::Role::primary);
        QObject::connect(&m_app.app(), &OrvexApp::endingChanged, &m_instance,
                         [this](bool ending) { m_instance.setEnding(ending); });
        m_app.importRoute(QStringLiteral("散步"), kWalk);
        const std::optional<Route> walk = m_app.routeWithLegs(QStringLiteral("散步"), kWalk.size() - 1);
        if (!walk) {
            ADD_FAILURE() << "the walk's roads never came in";
            return;
        }
        m_app.panel().routeRow(*walk).onEditRoute(*walk);
        EXPECT_TRUE(waitUntil([&] { return m_app.content().scene().newRouteId() == walk->id; }));
        map().addRouteWaypoint({25.0777, 121.5777});
        EXPECT_TRUE(waitUntil([&] { return map().routeCreationSegments().size() == kWalk.size(); }));
    }

    AppOverRouter& app() { return m_app; }
    MapViewModel& map() { return m_app.container().mapViewModel(); }
    LocationStorage& storage() { return m_app.container().locationStorage(); }
    SingleInstance& instance() { return m_instance; }
    QString runtime() const { return m_runtime.path(); }

    // Ctrl+Q, answered 儲存.
    void quitAndSave()
    {
        QTimer::singleShot(0, m_app.window().findChild<QAction*>(QStringLiteral("quitAction")), &QAction::trigger);
        ASSERT_TRUE(waitUntil([] { return visibleBox(QStringLiteral("unsavedRouteEditsAlert")) != nullptr; }));
        EXPECT_FALSE(m_app.app().isEnding()) << "ending before the user answered";
        click(visibleBox(QStringLiteral("unsavedRouteEditsAlert")), QStringLiteral("儲存"));
    }

private:
    FakeGeoServer m_router;
    AppOverRouter m_app;
    QTemporaryDir m_runtime;
    SingleInstance m_instance{QStringLiteral("com.kestrand.Orvex"), m_runtime.path()};
};

} // namespace

TEST(EndingAtTheAnswer, AStartWhileTheQuitWaitsForTheSaveItChoseIsToldToWaitAndTheLinkIsNotTaken)
{
    EditingApp editing;
    QSignalSpy handedOver(&editing.instance(), &SingleInstance::messagesReceived);
    editing.app().app().setQuitWriteWaitForTesting(60);
    // A disk that takes seconds over the save.
    editing.storage().setWritesHeldForTesting(true);
    editing.quitAndSave();
    ASSERT_TRUE(waitUntil([&] { return !editing.map().isCreatingRoute(); })) << "the save was not asked for";
    EXPECT_TRUE(editing.app().app().isEnding());

    EXPECT_EQ(secondStart(editing.runtime()), SingleInstance::Handover::ending);
    QCoreApplication::processEvents();
    EXPECT_EQ(handedOver.size(), 0) << "the ending app took a link it would drop";

    editing.storage().setWritesHeldForTesting(false);
    EXPECT_TRUE(quitsWithin(5000)) << "the written save did not end the app";
}

TEST(EndingAtTheAnswer, AQuitCalledOffAfterItsAnswerTakesLinksAgain)
{
    EditingApp editing;
    QSignalSpy handedOver(&editing.instance(), &SingleInstance::messagesReceived);
    editing.unmount();
    editing.quitAndSave();
    // The save's own alert says it failed; the app stays.
    ASSERT_TRUE(waitUntil([] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* alert = qobject_cast<QMessageBox*>(widget); alert && alert->isVisible()
                && alert->text().startsWith(QStringLiteral("無法儲存路線"))) {
                alert->buttons().value(0)->click();
                return true;
            }
        return false;
    })) << "the failed save was not told";
    EXPECT_FALSE(quitsWithin(500));
    EXPECT_FALSE(editing.app().app().isEnding());

    EXPECT_EQ(secondStart(editing.runtime()), SingleInstance::Handover::delivered);
    ASSERT_TRUE(waitUntil([&] { return handedOver.size() == 1; }));
    EXPECT_EQ(handedOver.first().first().toStringList(), QStringList{kLink});
    editing.mount();
}

// The main of every test executable: a QApplication on the offscreen platform, then GoogleTest.
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// A test's teardown often ends coroutines whose resumption (or an object's deleteLater) is only queued; without a
// drain those frames would stay queued until the process exits and the leak checker reports them. Draining after
// each test also keeps one test's leftovers from running inside the next.
class DrainQueuedEvents : public testing::EmptyTestEventListener {
public:
    void OnTestEnd(const testing::TestInfo&) override { drain(); }
    void OnTestProgramEnd(const testing::UnitTest&) override { drain(); }

private:
    static void drain()
    {
        // A resumed frame may queue more work (its awaiter resumes, a deferred delete runs): a few rounds settle
        // chains of those without waiting on timers that belong to still-running peers.
        for (int round = 0; round < 8; ++round) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleMock(&argc, argv);
    QApplication application(argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new DrainQueuedEvents);
    return RUN_ALL_TESTS();
}

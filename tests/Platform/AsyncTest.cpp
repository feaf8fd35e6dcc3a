// The async toolkit under virtual time: time-outs, cancellation, channels, byte streams and serial objects.
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/NotificationCenter.h"

#include "tests/support/TaskRunner.h"

#include <QThread>

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {

QCoro::Task<int> valueAfter(Clock& clock, double seconds, int value)
{
    co_await clock.sleep(seconds);
    co_return value;
}

QCoro::Task<> failAfter(Clock& clock, double seconds)
{
    co_await clock.sleep(seconds);
    throw OrvexError(QStringLiteral("boom"));
}

// Starts `task` and records how it ended, so a test can step virtual time and look at the outcome.
template<class T>
struct Outcome {
    bool done = false;
    std::optional<T> value;
    QString error;
};

template<class T>
QCoro::Task<> observe(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        outcome->value = co_await task;
    } catch (const OrvexError& e) {
        outcome->error = e.userMessage();
    }
    outcome->done = true;
}

} // namespace

TEST(VirtualClock, RunsDueCallsInTimeThenSchedulingOrder)
{
    VirtualClock clock;
    QStringList order;
    clock.schedule(2.0, [&] { order << "b@2"; });
    clock.schedule(1.0, [&] {
        order << QString("a@%1").arg(clock.now());
        clock.schedule(0.5, [&] { order << QString("nested@%1").arg(clock.now()); });
    });
    clock.schedule(2.0, [&] { order << "c@2"; });
    auto cancelled = clock.schedule(1.5, [&] { order << "cancelled"; });
    cancelled->cancel();
    EXPECT_FALSE(cancelled->isActive());

    clock.advance(1.9);
    EXPECT_EQ(order, (QStringList{"a@1", "nested@1.5"}));
    clock.advance(0.1);
    EXPECT_EQ(order, (QStringList{"a@1", "nested@1.5", "b@2", "c@2"}));
    EXPECT_DOUBLE_EQ(clock.now(), 2.0);
    EXPECT_EQ(clock.pendingCount(), 0);
    EXPECT_EQ(clock.currentDateTime(), QDateTime(QDate(2024, 1, 1), QTime(0, 0, 2), Qt::UTC));
}

TEST(WithTimeout, FastResultWinsHangBecomesTimeoutLateResultIgnored)
{
    VirtualClock clock;
    auto fast = std::make_shared<Outcome<int>>();
    observe(withTimeout(valueAfter(clock, 1.0, 7), 5.0, {}, clock), fast);
    auto slow = std::make_shared<Outcome<int>>();
    observe(withTimeout(valueAfter(clock, 30.0, 9), 5.0,
                        [] { return std::make_exception_ptr(TimeoutError(QStringLiteral("等待 iOS 回應逾時 (5.0s)"))); },
                        clock),
            slow);

    advanceAndSettle(clock, 1.0);
    EXPECT_TRUE(fast->done);
    EXPECT_EQ(fast->value, 7);
    EXPECT_FALSE(slow->done);

    advanceAndSettle(clock, 4.0);
    ASSERT_TRUE(slow->done);
    EXPECT_EQ(slow->error, "等待 iOS 回應逾時 (5.0s)");

    advanceAndSettle(clock, 30.0); // the late value arrives and must change nothing
    EXPECT_EQ(slow->value, std::nullopt);
}

TEST(WithTimeout, ErrorsOfTheTaskPassThrough)
{
    VirtualClock clock;
    auto outcome = std::make_shared<Outcome<int>>();
    auto task = [](Clock& c) -> QCoro::Task<int> {
        co_await failAfter(c, 1.0);
        co_return 0;
    };
    observe(withTimeout(task(clock), 5.0, {}, clock), outcome);
    advanceAndSettle(clock, 2.0);
    EXPECT_TRUE(outcome->done);
    EXPECT_EQ(outcome->error, "boom");
}

TEST(Cancellation, CancelsSleepsAndWrappedTasks)
{
    VirtualClock clock;
    CancellationSource source;
    auto sleeper = std::make_shared<Outcome<int>>();
    auto sleeping = [](Clock& c, CancellationToken token) -> QCoro::Task<int> {
        co_await c.sleep(100.0, token);
        co_return 1;
    };
    observe(sleeping(clock, source.token()), sleeper);
    auto wrapped = std::make_shared<Outcome<int>>();
    observe(withCancellation(valueAfter(clock, 100.0, 2), source.token()), wrapped);

    advanceAndSettle(clock, 1.0);
    EXPECT_FALSE(sleeper->done);
    source.cancel();
    processEvents();
    EXPECT_TRUE(sleeper->done);
    EXPECT_EQ(sleeper->error, CancelledError().userMessage());
    EXPECT_TRUE(wrapped->done);
    EXPECT_EQ(wrapped->error, CancelledError().userMessage());
    EXPECT_EQ(clock.pendingCount(), 1) << "the cancelled sleep's timer must be gone; only the wrapped task's remains";

    int calls = 0;
    source.token().onCancel([&] { ++calls; }); // already cancelled: runs at once
    EXPECT_EQ(calls, 1);

    // The abandoned task still runs to its end, and its late result goes nowhere.
    advanceAndSettle(clock, 100.0, 50.0);
    EXPECT_EQ(clock.pendingCount(), 0);
    EXPECT_EQ(wrapped->error, CancelledError().userMessage());
}

TEST(AsyncChannel, DeliversInOrderTimesOutWithoutLosingValuesAndFinishes)
{
    VirtualClock clock;
    AsyncChannel<int> channel;
    channel.send(1);
    channel.send(2);
    EXPECT_EQ(runTask(channel.receive()), 1);
    EXPECT_EQ(runTask(channel.receive()), 2);

    auto timedOut = std::make_shared<Outcome<std::optional<int>>>();
    observe(channel.receive(2.0, {}, clock), timedOut);
    advanceAndSettle(clock, 2.0);
    ASSERT_TRUE(timedOut->done);
    EXPECT_FALSE(timedOut->error.isEmpty());

    channel.send(3); // must not be swallowed by the timed-out receive
    EXPECT_EQ(runTask(channel.receive()), 3);

    auto waiting = std::make_shared<Outcome<std::optional<int>>>();
    observe(channel.receive(), waiting);
    channel.finish();
    processEvents();
    ASSERT_TRUE(waiting->done);
    EXPECT_EQ(waiting->value, std::optional<std::optional<int>>(std::optional<int>()));
    EXPECT_FALSE(channel.send(4));
}

TEST(AsyncByteStream, ReadsByMinimumAndMaximumAcrossChunks)
{
    AsyncByteStream stream;
    stream.append("RPPa");
    auto header = std::make_shared<Outcome<QByteArray>>();
    observe(stream.readExactly(9), header);
    processEvents();
    EXPECT_FALSE(header->done);
    stream.append(QByteArray("iring\x00\x05hello", 12));
    processEvents();
    ASSERT_TRUE(header->done);
    EXPECT_EQ(header->value, QByteArray("RPPairing"));
    EXPECT_EQ(runTask(stream.read(1, 3)), QByteArray("\x00\x05h", 3));
    EXPECT_EQ(runTask(stream.read(1, -1)), QByteArray("ello"));

    stream.append("ab");
    stream.finish();
    EXPECT_EQ(runTask(stream.read(5, 10)), QByteArray("ab")) << "at the end, what is left comes out short";
    EXPECT_EQ(runTask(stream.read(1, 10)), QByteArray());
    EXPECT_THROW(runTask(stream.readExactly(1)), OrvexError);
}

TEST(AsyncByteStream, TimeoutConsumesNothing)
{
    VirtualClock clock;
    AsyncByteStream stream;
    stream.append("abc");
    auto outcome = std::make_shared<Outcome<QByteArray>>();
    observe(stream.read(4, 4, 1.0, {}, clock), outcome);
    advanceAndSettle(clock, 1.0);
    ASSERT_TRUE(outcome->done);
    EXPECT_FALSE(outcome->error.isEmpty());
    EXPECT_EQ(stream.available(), 3);
}

TEST(Serializer, RunsOperationsOneAtATimeInStartOrder)
{
    VirtualClock clock;
    Serializer serializer;
    QStringList log;
    auto op = [&](QString name, double seconds) {
        return serializer.run([&, name, seconds]() -> QCoro::Task<int> {
            log << name + ">";
            co_await clock.sleep(seconds);
            log << "<" + name;
            co_return 0;
        });
    };
    auto a = std::make_shared<Outcome<int>>();
    auto b = std::make_shared<Outcome<int>>();
    auto c = std::make_shared<Outcome<int>>();
    observe(op("a", 3.0), a);
    observe(op("b", 1.0), b);
    observe(op("c", 1.0), c);
    advanceAndSettle(clock, 10.0);
    EXPECT_TRUE(a->done && b->done && c->done);
    EXPECT_EQ(log, (QStringList{"a>", "<a", "b>", "<b", "c>", "<c"}));
    EXPECT_FALSE(serializer.isBusy());
}

TEST(AsyncPromise, CompletionFromAnotherThreadResumesOnTheAwaitingThread)
{
    AsyncPromise<int> promise;
    Qt::HANDLE resumedOn = nullptr;
    auto waiter = [&]() -> QCoro::Task<int> {
        int v = co_await promise.future();
        resumedOn = QThread::currentThreadId();
        co_return v;
    };
    std::unique_ptr<QThread> worker(QThread::create([promise]() mutable {
        promise.resolve(42);
        EXPECT_FALSE(promise.resolve(43)) << "only the first completion counts";
    }));
    auto task = waiter();
    worker->start();
    EXPECT_EQ(runTask(std::move(task)), 42);
    worker->wait();
    EXPECT_EQ(resumedOn, QThread::currentThreadId());
}

TEST(RunInBackground, ReturnsValuesAndCarriesExceptions)
{
    EXPECT_EQ(runTask(runInBackground([] { return 6 * 7; })), 42);
    EXPECT_THROW(runTask(runInBackground([]() -> int { throw OrvexError(QStringLiteral("bad key")); })), OrvexError);
}

TEST(NotificationCenter, DeliversOnlyTheObservedNameWithItsUserInfo)
{
    NotificationCenter center;
    QObject context;
    QList<QVariantMap> seen;
    center.observe(AppNotification::teleport, &context, [&](const QVariantMap& info) { seen << info; });
    center.post(AppNotification::playbackPlay);
    center.post(AppNotification::teleport, {{"routeId", "01J"}});
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].value("routeId").toString(), "01J");
}

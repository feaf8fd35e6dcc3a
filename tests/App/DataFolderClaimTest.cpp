// Two starts over one data folder that do not share a runtime folder (su, cron, a network home on two machines):
// the second hands its links to the first through the socket the first recorded in the folder, or stops saying why;
// never do both run over the folder.
#include "Orvex/App/DataFolderClaim.h"
#include "Orvex/App/EndingRun.h"
#include "Orvex/Platform/DataFolderLock.h"
#include "Orvex/Platform/SingleInstance.h"
#include "tests/support/PanelLines.h"
#include "tests/support/TaskRunner.h"

#include <QTest>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <optional>

namespace orvex {
namespace {

constexpr auto kName = "com.kestrand.Orvex";

struct SecondStart {
    std::optional<int> status;
    QString title;
    QString text;
};

// The second start runs on a thread of its own: its hand-over blocks, as it does before the event loop of a real
// start, while the first answers from this thread's loop.
SecondStart startSecond(const QString& folder, const QString& runtimeFolder, const QStringList& links,
                        int endingWaitMs = EndingRun::kWaitMs)
{
    SecondStart result;
    std::atomic<bool> done = false;
    QThread* thread = QThread::create([&] {
        SingleInstance own(QString::fromLatin1(kName), runtimeFolder);
        DataFolderClaim claim(folder);
        result.status = claim.claim(own, links, [&](const QString& title, const QString& text) {
            result.title = title;
            result.text = text;
        }, 2000, endingWaitMs);
        done = true;
    });
    thread->start();
    EXPECT_TRUE(test::waitUntil([&] { return done.load(); }, 10000));
    thread->wait();
    delete thread;
    return result;
}

class DataFolderClaimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.isValid());
        ASSERT_TRUE(QDir().mkpath(folder()));
        ASSERT_TRUE(QDir().mkpath(runtime(1)));
        ASSERT_TRUE(QDir().mkpath(runtime(2)));
    }

    QString folder() const { return m_temp.filePath(QStringLiteral("data")); }
    QString runtime(int n) const { return m_temp.filePath(QStringLiteral("run-%1").arg(n)); }

    QTemporaryDir m_temp;
};

} // namespace

TEST_F(DataFolderClaimTest, ASecondStartHandsItsLinksToTheOwnerThroughTheFolderAndStops)
{
    SingleInstance first(QString::fromLatin1(kName), runtime(1));
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    DataFolderClaim owner(folder());
    ASSERT_FALSE(owner.claim(first, {}, {}).has_value());
    QSignalSpy handedOver(&first, &SingleInstance::messagesReceived);

    const QStringList links{QStringLiteral("vantrel-orvex://route/a"), QStringLiteral("vantrel-orvex://poi/b")};
    const SecondStart second = startSecond(folder(), runtime(2), links);
    EXPECT_EQ(second.status, std::optional<int>(0));
    EXPECT_TRUE(second.text.isEmpty()) << second.text.toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return handedOver.size() == 1; }));
    EXPECT_EQ(handedOver.first().first().toStringList(), links);
}

// The owner cannot be reached: it listens nowhere (no runtime folder), or on another machine, whose socket path means
// nothing here. The second start stops and says who holds the folder and which links it could not hand over.
TEST_F(DataFolderClaimTest, ASecondStartThatCannotReachTheOwnerSaysWhyAndStops)
{
    struct Case {
        const char* name;
        QString host;
        QString socket;
    };
    const Case cases[] = {
        {"no socket", QSysInfo::machineHostName(), QString()},
        {"another machine", QStringLiteral("other-machine.example"), runtime(1) + QStringLiteral("/com.kestrand.Orvex.socket")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SingleInstance listening(QString::fromLatin1(kName), runtime(1));
        ASSERT_EQ(listening.claim(), SingleInstance::Role::primary);
        QSignalSpy handedOver(&listening, &SingleInstance::messagesReceived);
        {
            DataFolderLock owner(folder());
            ASSERT_EQ(owner.acquire({c.host, 4242, c.socket}), DataFolderLock::Outcome::acquired);

            const SecondStart second = startSecond(folder(), runtime(2), {QStringLiteral("vantrel-orvex://route/a")});
            EXPECT_EQ(second.status, std::optional<int>(1));
            EXPECT_TRUE(second.text.contains(c.host)) << second.text.toStdString();
            EXPECT_TRUE(second.text.contains(QStringLiteral("4242")));
            EXPECT_TRUE(second.text.contains(QStringLiteral("vantrel-orvex://route/a")));
            EXPECT_TRUE(second.text.contains(QStringLiteral("解決方式：")));
            QCoreApplication::processEvents();
            EXPECT_EQ(handedOver.size(), 0);
        }
        // The owner has gone: the next start takes the folder.
        DataFolderClaim next(folder());
        EXPECT_FALSE(next.claim(listening, {}, {}).has_value());
        EXPECT_TRUE(next.problem().isEmpty());
    }
}

// The owner is quitting (held by work it must not cut off) when another start comes over the folder: it would drop
// the links, so the start waits for it to let the folder go and runs by itself, or says it is still ending.
TEST_F(DataFolderClaimTest, AStartDuringTheOwnersQuitWaitsForItOrSaysItIsStillEnding)
{
    const QStringList links{QStringLiteral("vantrel-orvex://install/route/r1")};
    for (const bool ends : {true, false}) {
        SCOPED_TRACE(ends ? "the owner ends" : "the owner hangs");
        SingleInstance first(QString::fromLatin1(kName), runtime(1));
        ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
        auto owner = std::make_unique<DataFolderClaim>(folder());
        ASSERT_FALSE(owner->claim(first, {}, {}).has_value());
        QSignalSpy handedOver(&first, &SingleInstance::messagesReceived);
        first.setEnding();
        if (ends)
            QTimer::singleShot(600, [&owner] { owner.reset(); });

        const SecondStart second = startSecond(folder(), runtime(2), links, 2000);
        QCoreApplication::processEvents();
        EXPECT_EQ(handedOver.size(), 0);
        if (ends) {
            EXPECT_EQ(second.status, std::nullopt) << second.text.toStdString();
            EXPECT_TRUE(second.text.isEmpty());
        } else {
            EXPECT_EQ(second.status, std::optional<int>(1));
            EXPECT_EQ(second.title, QStringLiteral("Orvex 仍在結束中"));
            EXPECT_TRUE(second.text.contains(links.first())) << second.text.toStdString();
        }
    }
}

// A quit called off after it said it was ending (its save failed, a question cancelled): the start that was told to wait
// hands its links over after all, rather than waiting for an end that is not coming.
TEST_F(DataFolderClaimTest, AStartToldTheAppIsEndingHandsItsLinksOverOnceTheQuitIsCalledOff)
{
    const QStringList links{QStringLiteral("vantrel-orvex://install/route/r2")};
    SingleInstance first(QString::fromLatin1(kName), runtime(1));
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    QSignalSpy handedOver(&first, &SingleInstance::messagesReceived);
    first.setEnding();
    std::atomic<bool> done = false;
    std::optional<int> status;
    QThread* thread = QThread::create([&] {
        SingleInstance own(QString::fromLatin1(kName), runtime(1));
        if (own.claim() == SingleInstance::Role::secondary)
            status = EndingRun::handOver(own, links, {}, 10000);
        done = true;
    });
    thread->start();
    // A fixed moment, not waitUntil's bound: widened on a busy machine, that would outlast the start's own 5 s wait
    // for an answer.
    QTest::qWait(1500);
    EXPECT_FALSE(done.load()) << "the start did not wait for the ending app";
    EXPECT_EQ(handedOver.size(), 0);
    first.setEnding(false);
    EXPECT_TRUE(test::waitUntil([&] { return done.load(); }, 8000));
    thread->wait();
    delete thread;
    EXPECT_EQ(status, std::optional<int>(0));
    ASSERT_TRUE(test::waitUntil([&] { return handedOver.size() == 1; }));
    EXPECT_EQ(handedOver.first().first().toStringList(), links);
}

// A running app that does not answer the start (stopped): its notice does not call the links unopened, as the app opens
// them once it runs again; it says they went to it unconfirmed and how to see.
TEST_F(DataFolderClaimTest, AStartTheRunningAppDoesNotAnswerSaysItsLinksMayStillBeOpened)
{
    const QStringList links{QStringLiteral("vantrel-orvex://install/route/r3")};
    SingleInstance first(QString::fromLatin1(kName), runtime(1));
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    QSignalSpy handedOver(&first, &SingleInstance::messagesReceived);
    QString title;
    QString text;
    std::optional<int> status;
    // This thread turns no event loop while the start waits, as a stopped app's does not.
    QThread* thread = QThread::create([&] {
        SingleInstance own(QString::fromLatin1(kName), runtime(1));
        if (own.claim() == SingleInstance::Role::secondary)
            status = EndingRun::handOver(own, links, [&](const QString& t, const QString& m) {
                title = t;
                text = m;
            });
    });
    thread->start();
    thread->wait();
    delete thread;
    EXPECT_EQ(status, std::optional<int>(1));
    EXPECT_EQ(title, QStringLiteral("Orvex 沒有回應"));
    EXPECT_EQ(text, QStringLiteral("已有一個 Orvex 正在執行，但它沒有回應這次啟動，這次啟動已停止。"
                                   "\n已交給它、但它還沒有確認的連結（它恢復回應後仍可能開啟）：\n"
                                   "vantrel-orvex://install/route/r3"
                                   "\n可能原因：執行中的 Orvex 忙碌或停止回應。"
                                   "\n解決方式：切換到已開啟的 Orvex 視窗，看連結是否已經開啟；若它一直沒有回應，"
                                   "先結束該程序，再開啟 Orvex 與還沒開啟的連結。"));
    EXPECT_FALSE(text.contains(QStringLiteral("未能開啟")));
    // Running again, it opens the link: the notice said it might.
    ASSERT_TRUE(test::waitUntil([&] { return handedOver.size() == 1; }));
    EXPECT_EQ(handedOver.first().first().toStringList(), links);
}

// The data folder moved or renamed while its owner runs takes the lock file with it: the owner says so, makes the
// folder again at its name and takes the lock there at once, so a later start from another session hands its links
// over instead of running beside it over a folder of its own.
TEST_F(DataFolderClaimTest, AnOwnerWhoseFolderIsRenamedSaysSoAndHoldsTheNameAgain)
{
    test::PanelLines panel;
    SingleInstance first(QString::fromLatin1(kName), runtime(1));
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    DataFolderClaim owner(folder());
    ASSERT_FALSE(owner.claim(first, {}, {}).has_value());
    QSignalSpy handedOver(&first, &SingleInstance::messagesReceived);
    const QString lockPath = QDir(folder()).filePath(DataFolderLock::fileName);
    ASSERT_TRUE(QDir().rename(folder(), folder() + QStringLiteral("-moved")));
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(lockPath); }, 5000)) << "the owner did not hold the name";
    ASSERT_TRUE(test::waitUntil([&] { return panel.count(QStringLiteral("在 Orvex 執行中被移走或改名")) == 1; }, 2000))
        << panel.lines.join(u'\n').toStdString();
    EXPECT_TRUE(QFileInfo(folder()).isDir());
    EXPECT_EQ(QFileInfo(folder()).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions())
        << "the folder made again is not private";

    const SecondStart second = startSecond(folder(), runtime(2), {QStringLiteral("vantrel-orvex://route/moved")});
    EXPECT_EQ(second.status, std::optional<int>(0)) << second.text.toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return handedOver.size() == 1; }));
}

// A clean-up of hidden files deletes the lock file while its owner runs: the owner takes the name again, so a later
// start still finds the folder held and hands its links over instead of running beside it.
TEST_F(DataFolderClaimTest, AnOwnerWhoseLockFileIsDeletedTakesItAgain)
{
    SingleInstance first(QString::fromLatin1(kName), runtime(1));
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    DataFolderClaim owner(folder());
    ASSERT_FALSE(owner.claim(first, {}, {}).has_value());
    QSignalSpy handedOver(&first, &SingleInstance::messagesReceived);
    const QString lockPath = QDir(folder()).filePath(DataFolderLock::fileName);
    ASSERT_TRUE(QFile::remove(lockPath));
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(lockPath); }, 5000)) << "the owner took the name again";

    const SecondStart second = startSecond(folder(), runtime(2), {QStringLiteral("vantrel-orvex://route/a")});
    EXPECT_EQ(second.status, std::optional<int>(0)) << second.text.toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return handedOver.size() == 1; }));
}

TEST_F(DataFolderClaimTest, TheLockCountsOnlyOnTheFileAtItsName)
{
    const QString lockPath = QDir(folder()).filePath(DataFolderLock::fileName);
    DataFolderLock first(folder());
    ASSERT_EQ(first.acquire({QStringLiteral("here"), 1, QString()}), DataFolderLock::Outcome::acquired);
    EXPECT_EQ(first.keep(), DataFolderLock::Outcome::acquired);
    // Deleted, then taken again by its holder (a folder whose changes are not reported: the slow check).
    ASSERT_TRUE(QFile::remove(lockPath));
    EXPECT_EQ(first.keep(), DataFolderLock::Outcome::acquired);
    DataFolderLock second(folder());
    EXPECT_EQ(second.acquire({QStringLiteral("here"), 2, QString()}), DataFolderLock::Outcome::heldElsewhere);
    EXPECT_EQ(second.holder()->pid, 1);
    // Deleted, and a start takes the new file before the holder looks: the holder hears that it is not alone.
    ASSERT_TRUE(QFile::remove(lockPath));
    DataFolderLock third(folder());
    EXPECT_EQ(third.acquire({QStringLiteral("here"), 3, QString()}), DataFolderLock::Outcome::acquired);
    EXPECT_EQ(first.keep(), DataFolderLock::Outcome::heldElsewhere);
}

TEST_F(DataFolderClaimTest, TheLockIsHeldUntilItsOwnerGoesAndNamesTheOwner)
{
    auto first = std::make_unique<DataFolderLock>(folder());
    ASSERT_EQ(first->acquire({QStringLiteral("here"), 1, QStringLiteral("/run/x.socket")}), DataFolderLock::Outcome::acquired);
    DataFolderLock second(folder());
    EXPECT_EQ(second.acquire({QStringLiteral("here"), 2, QString()}), DataFolderLock::Outcome::heldElsewhere);
    const std::optional<DataFolderLock::Holder> holder = second.holder();
    ASSERT_TRUE(holder.has_value());
    EXPECT_EQ(holder->pid, 1);
    EXPECT_EQ(holder->socketPath, QStringLiteral("/run/x.socket"));
    first.reset();
    EXPECT_EQ(second.acquire({QStringLiteral("here"), 2, QString()}), DataFolderLock::Outcome::acquired);
    EXPECT_EQ(second.holder()->pid, 2);
}

} // namespace orvex

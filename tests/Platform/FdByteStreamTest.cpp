// The socket byte stream: order of writes, reads of what is buffered, the peer's end, silence on virtual time,
// and handing the descriptor back.
#include "Orvex/Platform/FdByteStream.h"

#include "tests/support/TaskRunner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace orvex;
using namespace orvex::test;

namespace {
struct Pair {
    int ours = -1;
    int theirs = -1;
    Pair()
    {
        int fds[2];
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        ours = fds[0];
        theirs = fds[1];
    }
    ~Pair()
    {
        if (theirs >= 0)
            ::close(theirs);
    }
};
} // namespace

TEST(FdByteStreamTest, WritesInOrderAndReadsWhatArrives)
{
    Pair pair;
    FdByteStream stream(pair.ours, "pair");
    // A write larger than the socket buffer completes only as the peer drains it, and later writes stay behind it.
    const QByteArray big(2 * 1024 * 1024, 'a');
    bool firstDone = false;
    bool secondDone = false;
    auto first = [&]() -> QCoro::Task<> {
        co_await stream.write(big);
        firstDone = true;
    };
    auto second = [&]() -> QCoro::Task<> {
        co_await stream.write("tail");
        secondDone = true;
    };
    auto t1 = first();
    auto t2 = second();
    QByteArray received;
    ::fcntl(pair.theirs, F_SETFL, O_NONBLOCK);
    ASSERT_TRUE(waitUntil([&] {
        char buffer[65536];
        const ssize_t n = ::recv(pair.theirs, buffer, sizeof buffer, 0);
        if (n > 0)
            received.append(buffer, int(n));
        return firstDone && secondDone && received.size() == big.size() + 4;
    }));
    EXPECT_TRUE(received.endsWith("atail"));

    ::send(pair.theirs, "hello", 5, 0);
    EXPECT_EQ(runTask(stream.readExactly(5, 5.0)), QByteArray("hello"));
    ::send(pair.theirs, "xyz", 3, 0);
    EXPECT_EQ(runTask(stream.read(2, 5.0)), QByteArray("xy"));
    EXPECT_EQ(runTask(stream.read(100, 5.0)), QByteArray("z"));

    ::shutdown(pair.theirs, SHUT_WR);
    EXPECT_TRUE(runTask(stream.read(10, 5.0)).isEmpty());
    EXPECT_THROW(runTask(stream.readExactly(1, 5.0)), FdStreamError);
}

TEST(FdByteStreamTest, SilenceTimesOutOnVirtualTimeAndCloseEndsReads)
{
    Pair pair;
    VirtualClock clock;
    FdByteStream stream(pair.ours, "pair", clock);
    bool timedOut = false;
    auto body = [&]() -> QCoro::Task<> {
        try {
            co_await stream.read(10, 2.0);
        } catch (const TimeoutError&) {
            timedOut = true;
        }
    };
    auto task = body();
    advanceAndSettle(clock, 1.9);
    EXPECT_FALSE(timedOut);
    advanceAndSettle(clock, 0.2);
    EXPECT_TRUE(timedOut);

    stream.close();
    EXPECT_FALSE(stream.isOpen());
    EXPECT_THROW(runTask(stream.write("x")), FdStreamError);
    EXPECT_TRUE(runTask(stream.read(1, 1.0)).isEmpty());
    stream.close(); // idempotent
}

TEST(FdByteStreamTest, ReleasedDescriptorStaysOpenAndBlocking)
{
    Pair pair;
    auto stream = std::make_unique<FdByteStream>(pair.ours, "pair");
    const int fd = stream->releaseDescriptor();
    ASSERT_EQ(fd, pair.ours);
    EXPECT_FALSE(stream->isOpen());
    stream.reset();
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    ASSERT_EQ(::send(fd, "ok", 2, 0), 2);
    char buffer[2];
    EXPECT_EQ(::recv(pair.theirs, buffer, 2, MSG_WAITALL), 2);
    ::close(fd);
}

// The HTTP layer against a real loopback server: what goes on the wire, which redirects are followed, the size
// cap, the time-outs (virtual time), cancellation, and the refusal of plain http to another host.
#include "Orvex/Platform/HttpSession.h"

#include "tests/support/PrivateNetworkNamespace.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TaskRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using orvex::testsupport::LoopbackHttpServer;

namespace orvex {
namespace {

using Code = HttpTransportError::Code;

// The code of the transport error the task ends with, or nothing when it returns.
template<class T>
std::optional<Code> transportFailure(QCoro::Task<T> task, int timeoutMs = 10000)
{
    try {
        test::runTask(std::move(task), timeoutMs);
    } catch (const HttpTransportError& error) {
        return error.code();
    }
    return std::nullopt;
}

TEST(HttpSession, SendsMethodHeadersInOrderBodyAndBearerAndReturnsAnyStatus)
{
    LoopbackHttpServer server([](const auto&) { return LoopbackHttpServer::json(404, R"({"code":"NOPE"})"); });
    HttpSession session;
    HttpRequest request;
    request.method = "POST";
    request.url = server.url(u"/api/auth/device/poll"_s);
    request.setHeader("Content-Type", "application/json");
    request.setHeader("Accept", "application/json");
    request.setHeader("X-Client", "orvex-mac/1.2.3");
    request.body = R"({"deviceCode":"d"})";
    request.bearerToken = u"tok-123"_s;

    const HttpResponse response = test::runTask(session.send(request));
    EXPECT_EQ(response.status, 404);
    EXPECT_FALSE(response.isSuccess());
    EXPECT_EQ(response.body, R"({"code":"NOPE"})");
    EXPECT_EQ(response.header("content-type"), "application/json");

    ASSERT_EQ(server.requests().size(), 1);
    const auto& seen = server.requests().first();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/api/auth/device/poll");
    EXPECT_EQ(seen.body, R"({"deviceCode":"d"})");
    EXPECT_EQ(seen.header("X-Client"), "orvex-mac/1.2.3");
    EXPECT_EQ(seen.header("Authorization"), "Bearer tok-123");
    QList<QByteArray> ours;
    for (const auto& header : seen.headers) {
        if (header.first == "Content-Type" || header.first == "Accept" || header.first == "X-Client")
            ours << header.first;
    }
    EXPECT_EQ(ours, (QList<QByteArray>{"Content-Type", "Accept", "X-Client"}));
    EXPECT_EQ(session.inFlightCount(), 0);
}

TEST(HttpSession, FollowsRedirectsWithinTheOriginOnlyAndNeverCarriesTheTokenAway)
{
    LoopbackHttpServer elsewhere([](const auto&) { return LoopbackHttpServer::json(200, "{}"); });
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request& request) {
        LoopbackHttpServer::Reply reply;
        if (request.target == "/moved") {
            reply.status = 302;
            reply.headers = {{"Location", "/final"}};
        } else if (request.target == "/away") {
            reply.status = 307;
            reply.headers = {{"Location", elsewhere.url(u"/steal"_s).toEncoded()}};
        } else {
            reply.body = "here";
        }
        return reply;
    });
    HttpSession session;

    HttpRequest local;
    local.url = server.url(u"/moved"_s);
    local.bearerToken = u"secret-token"_s;
    const HttpResponse response = test::runTask(session.send(local));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "here");
    EXPECT_EQ(response.url.path(), u"/final"_s);
    ASSERT_GE(server.requestCount("/final"), 1);
    for (const auto& seen : server.requests())
        EXPECT_EQ(seen.header("Authorization"), "Bearer secret-token") << seen.target.toStdString();

    // Another port is another origin, even on the same host.
    HttpRequest away = local;
    away.url = server.url(u"/away"_s);
    EXPECT_EQ(transportFailure(session.send(away)), Code::redirectRefused);
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST(HttpSession, CapsTheReplySizeAnnouncedOrStreamed)
{
    const QByteArray big(64 * 1024, 'x');
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request& request) {
        LoopbackHttpServer::Reply reply;
        reply.body = big;
        reply.announceLength = request.target != "/chunked";
        return reply;
    });
    HttpSession session;
    struct Case {
        const char* path;
        qint64 cap;
        bool accepted;
    } cases[] = {
        {"/announced", 1024, false},
        {"/chunked", 1024, false},
        {"/announced", big.size(), true},
        {"/chunked", big.size(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " cap " + std::to_string(c.cap));
        HttpRequest request;
        request.url = server.url(QString::fromLatin1(c.path));
        request.maxResponseBytes = c.cap;
        if (c.accepted) {
            EXPECT_EQ(test::runTask(session.send(request)).body.size(), big.size());
        } else {
            EXPECT_EQ(transportFailure(session.send(request)), Code::responseTooLarge);
        }
    }
    EXPECT_EQ(session.inFlightCount(), 0);
}

TEST(HttpSession, TimesOutOnSilenceAndOnTheWholeTransferInVirtualTime)
{
    LoopbackHttpServer server([](const auto&) {
        LoopbackHttpServer::Reply reply;
        reply.hang = true;
        return reply;
    });
    struct Case {
        const char* name;
        double idle;
        double limit;
        double advance;
        bool timesOut;
    } cases[] = {
        {"idle time-out", 60, 120, 60, true},
        {"whole-transfer limit", 60, 5, 5, true},
        {"before either", 60, 120, 59, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        HttpSession session(HttpSession::Configuration{c.idle, c.limit}, clock);
        HttpRequest request;
        request.url = server.url(u"/slow"_s);
        bool done = false;
        std::optional<Code> code;
        auto run = [&]() -> QCoro::Task<> {
            try {
                co_await session.send(request);
            } catch (const HttpTransportError& error) {
                code = error.code();
            }
            done = true;
        };
        auto task = run();
        const auto before = server.requests().size();
        ASSERT_TRUE(test::waitUntil([&] { return server.requests().size() > before; }));
        test::advanceAndSettle(clock, c.advance, 1);
        if (c.timesOut) {
            ASSERT_TRUE(test::waitUntil([&] { return done; }));
            EXPECT_EQ(code, Code::timedOut);
        } else {
            EXPECT_FALSE(done);
            session.cancelAll();
            ASSERT_TRUE(test::waitUntil([&] { return done; }));
            EXPECT_EQ(code, Code::cancelled);
        }
        test::runTask(std::move(task));
    }
}

TEST(HttpSession, CancellationThroughTheTokenOrTheWholeSessionEndsWithCancelled)
{
    LoopbackHttpServer server([](const auto&) {
        LoopbackHttpServer::Reply reply;
        reply.hang = true;
        return reply;
    });
    HttpSession session;
    CancellationSource source;
    std::optional<Code> first;
    std::optional<Code> second;
    auto run = [&](std::optional<Code>& out, CancellationToken token) -> QCoro::Task<> {
        try {
            HttpRequest request;
            request.url = server.url(u"/wait"_s);
            co_await session.send(request, token);
        } catch (const HttpTransportError& error) {
            out = error.code();
        }
    };
    auto a = run(first, source.token());
    auto b = run(second, {});
    ASSERT_TRUE(test::waitUntil([&] { return server.requests().size() == 2; }));
    EXPECT_EQ(session.inFlightCount(), 2);
    source.cancel();
    ASSERT_TRUE(test::waitUntil([&] { return first.has_value(); }));
    EXPECT_EQ(first, Code::cancelled);
    EXPECT_FALSE(second.has_value());
    session.cancelAll();
    ASSERT_TRUE(test::waitUntil([&] { return second.has_value(); }));
    EXPECT_EQ(second, Code::cancelled);
    EXPECT_EQ(session.inFlightCount(), 0);

    // A token cancelled before the call sends nothing.
    HttpRequest request;
    request.url = server.url(u"/never"_s);
    EXPECT_EQ(transportFailure(session.send(request, source.token())), Code::cancelled);
    test::processEvents();
    EXPECT_EQ(server.requestCount("/never"), 0);
}

TEST(HttpSession, RefusesBadAddressesAndReportsUnreachableHosts)
{
    HttpSession session;
    // A port that was just free: nobody listens there.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closedPort = probe.serverPort();
    }
    struct Case {
        QString url;
        Code code;
    } cases[] = {
        {u"http://example.com/api/me"_s, Code::insecureConnectionRefused},
        {u"http://192.168.1.10:8080/api"_s, Code::insecureConnectionRefused},
        {u"ftp://example.com/x"_s, Code::unsupportedURL},
        {u"/relative/path"_s, Code::badURL},
        {u"http://127.0.0.1:%1/x"_s.arg(closedPort), Code::cannotConnectToHost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        HttpRequest request;
        request.url = QUrl(c.url);
        EXPECT_EQ(transportFailure(session.send(request)), c.code);
    }
}

TEST(HttpSession, ServerThatClosesWithoutAnAnswerIsATransportError)
{
    LoopbackHttpServer server([](const auto&) {
        LoopbackHttpServer::Reply reply;
        reply.closeWithoutAnswer = true;
        return reply;
    });
    HttpSession session;
    HttpRequest request;
    request.url = server.url(u"/x"_s);
    const auto code = transportFailure(session.send(request));
    ASSERT_TRUE(code.has_value());
    EXPECT_TRUE(*code == Code::networkConnectionLost || *code == Code::badServerResponse) << static_cast<int>(*code);
}

// An answer that stops before its end is never handed on as the answer, whatever its status said, and a request
// that is not idempotent reaches the server once even when the server drops it without answering.
TEST(HttpSession, AnAnswerCutShortIsTheConnectionLostAndAPostIsNeverSentTwice)
{
    const QByteArray body = QByteArray(R"({"items":[)") + QByteArray("1,").repeated(5000) + "1]}";
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request& request) {
        LoopbackHttpServer::Reply reply;
        reply.body = body;
        reply.announceLength = !request.target.startsWith("/chunked");
        reply.cutShort = request.target.endsWith("/cut");
        reply.closeWithoutAnswer = request.target == "/dropped";
        if (request.target == "/moved") {
            reply.status = 307;
            reply.headers = {{"Location", "/landed"}};
            reply.body.clear();
        }
        if (request.target == "/landed")
            reply.body = request.body;
        if (request.target == "/refused")
            reply.status = 400;
        return reply;
    });
    HttpSession session;
    struct Case {
        const char* method;
        const char* path;
        std::optional<Code> failure;
        int timesSent; // how often the server saw it; 0: not counted (Qt may send a GET again, which is harmless)
        bool withBody = true;
    } cases[] = {
        {"GET", "/whole", std::nullopt, 1},
        {"GET", "/chunked/whole", std::nullopt, 1},
        {"GET", "/cut", Code::networkConnectionLost, 0},
        // (Chunks cut short are not in the table: Qt 6.4 ends such a reply as complete when it reads the close in
        // the same pass as the last data, and nothing of the chunk framing reaches this layer to tell.)
        {"GET", "/dropped", Code::networkConnectionLost, 0},
        {"POST", "/cut", Code::networkConnectionLost, 1},
        {"POST", "/dropped", Code::networkConnectionLost, 1},
        {"PATCH", "/dropped", Code::networkConnectionLost, 1},
        // Nothing of an empty body is ever read: only the request going out tells that it must not go again.
        {"POST", "/dropped", Code::networkConnectionLost, 1, false},
        // Qt marks every status from 400 on as an error of its own; it is still the server's whole answer.
        {"POST", "/refused", std::nullopt, 1},
        // A redirect that keeps the method carries the body on: the server answered, so that is no second send.
        {"POST", "/moved", std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + (c.withBody ? "" : " (no body)"));
        const QByteArray path(c.path);
        const int before = server.requestCount(path);
        HttpRequest request;
        request.method = c.method;
        request.url = server.url(QString::fromLatin1(c.path));
        if (request.method != "GET" && c.withBody)
            request.body = R"({"place":"here"})";
        try {
            const HttpResponse response = test::runTask(session.send(request));
            EXPECT_FALSE(c.failure.has_value()) << "answered " << response.status;
            EXPECT_EQ(response.status, path == "/refused" ? 400 : 200);
            EXPECT_EQ(response.body, path == "/moved" ? *request.body : body);
        } catch (const HttpTransportError& error) {
            EXPECT_EQ(error.code(), c.failure) << error.summary().toStdString();
            EXPECT_TRUE(error.summary().startsWith(u"連線中途中斷（http://127.0.0.1:%1："_s.arg(server.port())))
                << error.summary().toStdString();
        }
        if (c.timesSent != 0)
            EXPECT_EQ(server.requestCount(path) - before, c.timesSent);
    }
    EXPECT_EQ(server.requestCount("/landed"), 1);
    EXPECT_EQ(session.inFlightCount(), 0);
}

// The connect fails for different reasons, each with its own cause: the server's host or a firewall in the way is
// a server that cannot be reached; no route to any network is no network connection. A private network namespace
// holds the routes that make each happen (`unreachable` gives EHOSTUNREACH, `prohibit` EACCES, no route at all
// ENETUNREACH); no packet leaves it.
TEST(HttpSession, UnreachableHostFirewallAndNoNetworkAreToldApart)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a private network namespace and its routes need root";
    QString problem;
    const auto isolated = test::PrivateNetworkNamespace::enter(&problem);
    ASSERT_TRUE(isolated) << problem.toStdString();
    // `ip` runs in a child, which starts in this thread's namespace.
    ASSERT_EQ(std::system("ip link set lo up && ip route add unreachable 192.0.2.1/32"
                          " && ip route add prohibit 192.0.2.2/32"),
              0);
    auto session = std::make_unique<HttpSession>();
    struct Case {
        const char* url;
        Code code;
        const char* summary;
    } cases[] = {
        {"https://192.0.2.1/api/share", Code::cannotConnectToHost, "無法連上伺服器（https://192.0.2.1：Host unreachable）"},
        {"https://192.0.2.2/api/share", Code::cannotConnectToHost, "無法連上伺服器（https://192.0.2.2：Permission denied）"},
        {"https://198.51.100.1/api/share", Code::notConnectedToInternet,
         "目前沒有網路連線（https://198.51.100.1：Network unreachable）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(QString::fromLatin1(c.url));
        request.body = "{}";
        try {
            test::runTask(session->send(request));
            ADD_FAILURE() << "answered";
        } catch (const HttpTransportError& error) {
            EXPECT_EQ(error.code(), c.code) << error.summary().toStdString();
            EXPECT_EQ(error.summary(), QString::fromUtf8(c.summary));
        }
    }
    session.reset();
}

// A process that has used up its file descriptors cannot open a socket: that is said as such, not as no network.
TEST(HttpSession, NoFileDescriptorLeftIsItsOwnCause)
{
    // The undefined-behaviour checker tests a pointer by opening a pipe: with no descriptor left it reports every
    // object as bad, so the limit cannot be tried under it.
    if (qEnvironmentVariableIsSet("ORVEX_SANITIZED"))
        GTEST_SKIP() << "the sanitizer's own checks need descriptors the test takes away";
    LoopbackHttpServer warm([](const auto&) { return LoopbackHttpServer::json(200, "{}"); });
    LoopbackHttpServer other([](const auto&) { return LoopbackHttpServer::json(200, "{}"); });
    HttpSession session;
    // The session's network thread and its first connection exist before the limit, as in an app that ran a while.
    HttpRequest request;
    request.url = warm.url(u"/warm"_s);
    EXPECT_EQ(test::runTask(session.send(request)).status, 200);

    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    const int next = ::dup(0);
    ASSERT_GE(next, 0);
    ::close(next);
    rlimit lowered = original;
    lowered.rlim_cur = rlim_t(next);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::optional<HttpTransportError> failure;
    request.url = other.url(u"/x"_s);
    try {
        test::runTask(session.send(request));
    } catch (const HttpTransportError& error) {
        failure = error;
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->code(), Code::resourcesExhausted) << failure->summary().toStdString();
    EXPECT_EQ(failure->summary(), u"系統資源不足，無法建立網路連線（http://127.0.0.1:%1：Out of resources）"_s.arg(other.port()));
    EXPECT_TRUE(failure->userMessage().endsWith(u"解決方式：請關閉部分應用程式後再試一次；若持續發生，請重新啟動 Orvex。"_s));
}

TEST(HttpSession, TransportErrorTextSaysTheCauseInWordsThenTheHostAndTheNetworksOwnText)
{
    struct Case {
        Code code;
        const char* summary;
    } cases[] = {
        {Code::cannotConnectToHost, "無法連上伺服器（https://api.example：Connection refused）"},
        {Code::timedOut, "連線逾時，伺服器在時限內沒有回應（https://api.example：Connection refused）"},
        {Code::notConnectedToInternet, "目前沒有網路連線（https://api.example：Connection refused）"},
        {Code::secureConnectionFailed,
         "無法建立安全連線，伺服器憑證遭拒或加密交握失敗（https://api.example：Connection refused）"},
    };
    for (const Case& c : cases) {
        const HttpTransportError error(c.code, u"https://api.example"_s, u"Connection refused"_s);
        EXPECT_EQ(error.summary(), QString::fromUtf8(c.summary));
        EXPECT_TRUE(error.userMessage().startsWith(u"網路連線失敗\n可能原因："_s + error.summary() + u"\n解決方式："_s))
            << error.userMessage().toStdString();
        // The platform's error numbers mean nothing to a user.
        EXPECT_FALSE(error.userMessage().contains(QString::number(error.numericCode())));
    }
    EXPECT_EQ(HttpTransportError(Code::cannotFindHost, {}).summary(), u"找不到伺服器"_s);

    // A real refusal: nothing listens on the port.
    QTcpServer reserve;
    ASSERT_TRUE(reserve.listen(QHostAddress::LocalHost));
    const quint16 closedPort = reserve.serverPort();
    reserve.close();
    HttpSession session;
    HttpRequest request;
    request.url = QUrl(u"http://127.0.0.1:%1/x"_s.arg(closedPort));
    try {
        test::runTask(session.send(request));
        ADD_FAILURE() << "answered";
    } catch (const HttpTransportError& error) {
        EXPECT_EQ(error.summary(), u"無法連上伺服器（http://127.0.0.1:%1：Connection refused）"_s.arg(closedPort));
    }
}

// No network at all: a private network namespace whose only interface is down, so the connection to any address
// fails with "network unreachable" before a packet leaves. That is told as no connection, not as a server whose
// answer was not understood.
TEST(HttpSession, NoRouteToTheServerIsToldAsNoNetworkConnection)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a private network namespace needs root";
    QString problem;
    const auto isolated = test::PrivateNetworkNamespace::enter(&problem);
    ASSERT_TRUE(isolated) << problem.toStdString();
    // The session's network thread starts with the first request, in the namespace of the thread that sends it. A
    // fresh namespace's loopback interface is down, so even 127.0.0.1 has no route: no packet leaves the test.
    auto session = std::make_unique<HttpSession>();
    HttpRequest request;
    request.url = QUrl(u"https://127.0.0.1/api/app/latest"_s);
    try {
        test::runTask(session->send(request));
        ADD_FAILURE() << "answered";
    } catch (const HttpTransportError& error) {
        EXPECT_EQ(error.code(), Code::notConnectedToInternet) << error.userMessage().toStdString();
        EXPECT_TRUE(error.summary().startsWith(u"目前沒有網路連線（https://127.0.0.1："_s)) << error.summary().toStdString();
        EXPECT_TRUE(error.userMessage().endsWith(u"解決方式：請確認網路連線後再試一次。"_s));
    }
    session.reset();
}

TEST(HttpSession, LoopbackAndOriginRules)
{
    struct Host {
        const char* host;
        bool loopback;
    } hosts[] = {{"localhost", true}, {"LOCALHOST", true}, {"127.0.0.1", true}, {"127.8.9.10", true},
                 {"::1", true},       {"[::1]", true},     {"10.0.0.1", false}, {"localhost.example.com", false},
                 {"", false}};
    for (const Host& h : hosts)
        EXPECT_EQ(HttpSession::isLoopbackHost(QString::fromLatin1(h.host)), h.loopback) << h.host;

    struct Origin {
        const char* a;
        const char* b;
        bool same;
    } origins[] = {
        {"https://api.example/x", "https://API.example:443/y", true},
        {"https://api.example/x", "http://api.example/x", false},
        {"https://api.example/x", "https://evil.example/x", false},
        {"http://127.0.0.1:8000/", "http://127.0.0.1:8001/", false},
    };
    for (const Origin& o : origins)
        EXPECT_EQ(HttpSession::isSameOrigin(QUrl(QString::fromLatin1(o.a)), QUrl(QString::fromLatin1(o.b))), o.same)
            << o.a << " " << o.b;
}

} // namespace
} // namespace orvex

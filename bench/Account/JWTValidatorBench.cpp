// Token validation with a warm key cache: parse, key lookup and RS256 signature check, no network. 10,000
// validations should take well under a second and make no request after the first fetch.
#include "Orvex/Account/JWTValidator.h"
#include "Orvex/Platform/HttpSession.h"

#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestJwtSigner.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonObject>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;
using orvex::testsupport::LoopbackHttpServer;
using orvex::testsupport::TestJwtSigner;

namespace orvex {
namespace {

// Runs the task on the event loop until it finishes (the first validation waits for the key set).
template<class T>
T await(QCoro::Task<T> task)
{
    std::optional<T> result;
    std::exception_ptr error;
    QEventLoop loop;
    auto drive = [&]() -> QCoro::Task<> {
        try {
            result.emplace(co_await task);
        } catch (...) {
            error = std::current_exception();
        }
        loop.quit();
    };
    auto running = drive();
    if (!result && !error)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

void BM_ValidateWithWarmKeyCache(benchmark::State& state)
{
    TestJwtSigner signer(u"bench-key"_s);
    LoopbackHttpServer server([&](const auto&) { return LoopbackHttpServer::json(200, signer.jwks()); });
    HttpSession session;
    auto cache = std::make_shared<JWKSCache>(session, [&] { return server.url(u"/.well-known/jwks.json"_s); });
    const JWTValidator validator{cache, u"orvex-mac"_s, 60};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString token = signer.token(QJsonObject{{"sub", "user-1"},
                                                   {"aud", "orvex-mac"},
                                                   {"iat", double(now.toSecsSinceEpoch())},
                                                   {"exp", double(now.toSecsSinceEpoch() + 3600)}});
    await(validator.validate(token, now)); // warms the cache

    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i)
            benchmark::DoNotOptimize(await(validator.validate(token, now)));
    }
    if (server.requests().size() != 1)
        state.SkipWithError("the warm cache made a request");
    state.counters["requests"] = double(server.requests().size());
}
BENCHMARK(BM_ValidateWithWarmKeyCache)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace orvex

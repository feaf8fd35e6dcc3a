// The shared fake of the web service: scripted state per area, every request recorded, control paths unrecorded.
#include "tests/support/FakeWebService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace orvex::test;

namespace {

struct Reply {
    int status = 0;
    QByteArray body;
};

Reply get(QNetworkAccessManager& network, const QUrl& url, const QByteArray& header = {})
{
    QNetworkRequest request(url);
    if (!header.isEmpty())
        request.setRawHeader("X-Test", header);
    QNetworkReply* reply = network.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    EXPECT_TRUE(finished.wait(10000));
    Reply result{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    reply->deleteLater();
    return result;
}

} // namespace

TEST(FakeWebService, AnswersFromItsStateAndRecordsEveryRequest)
{
    FakeWebService service;
    QString why;
    ASSERT_TRUE(service.start(&why)) << why.toStdString();
    QNetworkAccessManager network;

    EXPECT_EQ(get(network, service.url(QStringLiteral("/app/latest?platform=linux"))).status, 404);

    const QJsonObject latest{{QStringLiteral("platform"), QStringLiteral("linux")},
                             {QStringLiteral("version"), QStringLiteral("2.0.0")}};
    ASSERT_TRUE(service.setState(QStringLiteral("app_update"),
                                 {{QStringLiteral("latest"), QJsonObject{{QStringLiteral("linux"), latest}}}}));
    const Reply ok = get(network, service.url(QStringLiteral("/app/latest?platform=linux")), "one");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(QJsonDocument::fromJson(ok.body).object(), latest);
    EXPECT_EQ(get(network, service.url(QStringLiteral("/nowhere"))).status, 404);

    ASSERT_TRUE(service.mergeState(QStringLiteral("app_update"), {{QStringLiteral("status"), 503}}));
    EXPECT_EQ(get(network, service.url(QStringLiteral("/app/latest?platform=linux"))).status, 503);
    EXPECT_TRUE(service.state(QStringLiteral("app_update")).contains(QStringLiteral("latest")));

    const auto all = service.requests();
    ASSERT_EQ(all.size(), 4) << service.serverLog().toStdString();
    EXPECT_EQ(all[1].method, QStringLiteral("GET"));
    EXPECT_EQ(all[1].path, QStringLiteral("/app/latest"));
    EXPECT_EQ(all[1].query.value(QStringLiteral("platform")), QStringLiteral("linux"));
    EXPECT_EQ(all[1].headers.value(QStringLiteral("x-test")), QStringLiteral("one"));
    EXPECT_EQ(service.requests(QStringLiteral("/app/latest")).size(), 3);

    ASSERT_TRUE(service.reset());
    EXPECT_TRUE(service.requests().isEmpty());
    EXPECT_TRUE(service.state(QStringLiteral("app_update")).isEmpty());
}

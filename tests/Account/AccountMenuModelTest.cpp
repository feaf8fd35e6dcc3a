// The account menu's model against the app's fake web service: the signed-in form from a real device-code
// sign-in, the join date from the profile, the round avatar downloaded from the service (stretched into the
// circle, corners transparent), the held picture reused for the same address, and every failure — a missing or
// non-image reply, an oversized one, another scheme — leaving the placeholder rather than someone else's picture.
#include "Orvex/Account/AccountMenuModel.h"

#include "Orvex/Account/AuthSession.h"
#include "Orvex/Account/TokenRefresher.h"
#include "Orvex/Platform/HttpSession.h"
#include "Orvex/Platform/NotificationCenter.h"

#include "tests/support/KeyringAndWebService.h"
#include "tests/support/FakeWebService.h"
#include "tests/support/PrivateSecretService.h"
#include "tests/support/TaskRunner.h"

#include <QBuffer>
#include <QImage>
#include <QJsonObject>

#include <QTemporaryDir>

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace orvex {
namespace {

QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// 80 × 20: the left quarter blue, the rest red. Stretched into a square the blue stays at the left; a picture
// cropped to fill the square would lose it.
QImage widePicture()
{
    QImage image(80, 20, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 0));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            image.setPixelColor(x, y, QColor(0, 0, 255));
    return image;
}

QJsonObject avatar(const QByteArray& bytes, const char* contentType = "image/png", int status = 200)
{
    return {{"base64", QString::fromLatin1(bytes.toBase64())}, {"contentType", contentType}, {"status", status}};
}

class AccountMenuModelTest : public ::testing::Test {
protected:
    // A sign-out notes in the settings that it is under way until it is complete: each test process keeps its
    // settings to itself, so that one never reaches a session of another test running beside it.
    static void SetUpTestSuite()
    {
        static QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    }

    void SetUp() override
    {
        if (const std::optional<std::string> missing = keyringOrWebServiceMissing(web))
            GTEST_SKIP() << *missing;
        KeychainTokenStore::remove();
        client = AuthClient{&http, web.url(), u"orvex-mac/1.0.0"_s};
        auto jwks = std::make_shared<JWKSCache>(http, [this] { return web.url(u"/.well-known/jwks.json"_s); }, clock);
        session = std::make_unique<AuthSession>(client, JWTValidator{jwks, u"orvex-mac"_s, 60},
                                                MeService{&http, web.url()},
                                                AuthSessionServices{&clock, &refresher, &notifications});
        model = std::make_unique<AccountMenuModel>(*session, [this] { ++loginRequests; }, 14, &http);
        web.mergeState(u"account"_s,
                       QJsonObject{{"now", double(clock.currentDateTime().toSecsSinceEpoch())},
                                   {"pendingPolls", 0},
                                   {"avatars", QJsonObject{{"wide.png", avatar(png(widePicture()))},
                                                           {"html.png", avatar("<html>nope</html>")},
                                                           {"huge.png", avatar(QByteArray(3 << 20, 'x'))}}}});
    }
    void TearDown() override
    {
        model.reset();
        session.reset();
        if (!IsSkipped())
            KeychainTokenStore::remove();
    }

    // A whole device-code sign-in as `subject`, whose token names `picture`.
    void signIn(const QString& subject, const QString& picture)
    {
        web.mergeState(u"account"_s, QJsonObject{{"subject", subject}, {"picture", picture}});
        const AuthClient::DeviceStartResponse start = test::runTask(client.startDeviceFlow());
        const std::optional<AuthClient::TokenResponse> tokens = test::runTask(client.pollToken(start.deviceCode));
        ASSERT_TRUE(tokens);
        test::runTask(session->completeLogin(*tokens));
        ASSERT_TRUE(session->currentUser());
        ASSERT_TRUE(test::waitUntil([&] { return !model->isLoadingAvatar(); }));
    }

    QString avatarURL(const QString& name) const { return web.url(u"/avatars/"_s + name).toString(); }
    int downloads(const QString& name) { return int(web.requests(u"/avatars/"_s + name).size()); }

    test::FakeWebService web;
    VirtualClock clock{QDateTime::currentDateTimeUtc()};
    HttpSession http;
    TokenRefresher refresher{clock};
    NotificationCenter notifications;
    AuthClient client;
    std::unique_ptr<AuthSession> session;
    std::unique_ptr<AccountMenuModel> model;
    int loginRequests = 0;
};

TEST_F(AccountMenuModelTest, SignedOutAsksForTheSheetSignedInShowsTheUserAndTheJoinDate)
{
    EXPECT_FALSE(model->isSignedIn());
    model->showLogin();
    EXPECT_EQ(loginRequests, 1);

    signIn(u"user-a"_s, QString());
    EXPECT_TRUE(model->isSignedIn());
    EXPECT_EQ(model->email(), u"user@example.com"_s);
    // No picture address: the placeholder, and nothing downloaded.
    EXPECT_EQ(model->avatarImage(), std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return model->joinedText().has_value(); }));
    EXPECT_TRUE(model->joinedText()->startsWith(u"加入於 "_s));
    EXPECT_TRUE(model->joinedText()->contains(u"2024"_s));

    // Sign-out changes the form only once the service has heard of it.
    model->logout();
    EXPECT_TRUE(model->isSignedIn());
    ASSERT_TRUE(test::waitUntil([&] { return !model->isSignedIn(); }));
    EXPECT_GE(web.requests(u"/auth/logout"_s).size(), 1);
    EXPECT_EQ(model->joinedText(), std::nullopt);

    // A token without an e-mail claim: an empty row and tool tip.
    web.mergeState(u"account"_s, QJsonObject{{"email", QJsonValue::Null}});
    signIn(u"user-a"_s, QString());
    EXPECT_EQ(model->email(), QString());

    session->handleSessionRevoked(AuthSession::revokedElsewhereMessage);
    EXPECT_FALSE(model->isSignedIn());
}

TEST_F(AccountMenuModelTest, AvatarIsStretchedIntoACircleAndHeldForTheSameAddress)
{
    signIn(u"user-a"_s, avatarURL(u"wide.png"_s));
    ASSERT_TRUE(model->avatarImage());
    const QImage& circle = *model->avatarImage();
    EXPECT_EQ(circle.size(), QSize(28, 28));
    EXPECT_EQ(model->loadedURL(), QUrl(avatarURL(u"wide.png"_s)));
    // The picture fills the circle, stretched: red in the centre, the blue quarter at the left.
    const QColor centre = circle.pixelColor(14, 14);
    EXPECT_GT(centre.red(), 200);
    EXPECT_LT(centre.blue(), 50);
    const QColor left = circle.pixelColor(4, 14);
    EXPECT_GT(left.blue(), 200);
    EXPECT_LT(left.red(), 50);
    for (const QPoint corner : {QPoint(0, 0), QPoint(27, 0), QPoint(0, 27), QPoint(27, 27)})
        EXPECT_EQ(circle.pixelColor(corner).alpha(), 0) << corner.x() << "," << corner.y();
    EXPECT_EQ(downloads(u"wide.png"_s), 1);

    // Out and in again as the same user with the same address: the held picture, no second download.
    test::runTask(session->logout());
    EXPECT_TRUE(model->avatarImage());
    signIn(u"user-a"_s, avatarURL(u"wide.png"_s));
    EXPECT_TRUE(model->avatarImage());
    EXPECT_EQ(downloads(u"wide.png"_s), 1);

    // The same user's new address fails: the held picture stays until a new one comes.
    signIn(u"user-a"_s, avatarURL(u"html.png"_s));
    EXPECT_EQ(downloads(u"html.png"_s), 1);
    EXPECT_TRUE(model->avatarImage());
    EXPECT_EQ(model->loadedURL(), QUrl(avatarURL(u"wide.png"_s)));
}

TEST_F(AccountMenuModelTest, AnotherUsersFailedAvatarShowsThePlaceholderNeverThePreviousPicture)
{
    struct Case {
        const char* name;
        QString picture;
        int downloads; // requests the failing address got
    } cases[] = {
        {"404 with an HTML page", u"missing.png"_s, 1},
        {"200 that is not a picture", u"html.png"_s, 1},
        {"larger than an avatar may be", u"huge.png"_s, 1},
        {"a scheme other than http(s)", u"ftp://127.0.0.1/wide.png"_s, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        web.clearRequests();
        signIn(u"user-a"_s, avatarURL(u"wide.png"_s));
        ASSERT_TRUE(model->avatarImage());
        test::runTask(session->logout());

        const bool remote = !c.picture.contains(u"://"_s);
        signIn(u"user-b"_s, remote ? avatarURL(c.picture) : c.picture);
        EXPECT_EQ(model->avatarImage(), std::nullopt);
        EXPECT_EQ(model->loadedURL(), std::nullopt);
        if (remote)
            EXPECT_EQ(downloads(c.picture), c.downloads);
        test::runTask(session->logout());
    }
}

TEST(AccountMenuAvatar, DecodingRefusesPicturesLargerThanTheLimitBeforeDecodingThem)
{
    QImage square(64, 64, QImage::Format_RGB32);
    square.fill(Qt::green);
    EXPECT_TRUE(AccountMenuModel::decodeAvatar(png(square), 64));
    EXPECT_EQ(AccountMenuModel::decodeAvatar(png(square), 63), std::nullopt);
    EXPECT_EQ(AccountMenuModel::decodeAvatar("GIF89a not really"), std::nullopt);
    EXPECT_EQ(AccountMenuModel::decodeAvatar(QByteArray()), std::nullopt);
}

} // namespace
} // namespace orvex

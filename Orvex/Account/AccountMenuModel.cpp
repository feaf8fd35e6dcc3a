#include "Orvex/Account/AccountMenuModel.h"

#include "Orvex/Account/AuthEndpoints.h"
#include "Orvex/Account/AuthSession.h"
#include "Orvex/Platform/HttpSession.h"

#include <QBuffer>
#include <QImageReader>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {

// The user's locale's date without the weekday, the way a medium date reads ("2024年5月1日", "May 1, 2024").
QString mediumDate(const QDate& date)
{
    const QLocale locale;
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(uR"([,，\s]*d{3,4}[,，\s]*)"_s);
    const QRegularExpressionMatch match = weekday.match(format);
    if (match.hasMatch()) {
        const bool atEdge = match.capturedStart() == 0 || match.capturedEnd() == format.size();
        format.replace(match.capturedStart(), match.capturedLength(), atEdge ? QString() : u" "_s);
    }
    return locale.toString(date, format.trimmed());
}

} // namespace

AccountMenuModel::AccountMenuModel(AuthSession& session, std::function<void()> onShowLogin, double avatarDiameter,
                                   HttpSession* http, QObject* parent)
    : QObject(parent), m_session(&session), m_onShowLogin(std::move(onShowLogin)), m_avatarDiameter(avatarDiameter),
      m_http(http ? http : &AuthEndpoints::sharedSession())
{
    connect(&session, &AuthSession::currentUserChanged, this, &AccountMenuModel::sessionChanged);
    connect(&session, &AuthSession::profileChanged, this, &AccountMenuModel::changed);
    connect(&session, &AuthSession::signInLockedAwayChanged, this, &AccountMenuModel::changed);
    sessionChanged();
}

AccountMenuModel::~AccountMenuModel()
{
    if (m_avatarRun)
        m_avatarRun->cancellation.cancel();
}

bool AccountMenuModel::isSignedIn() const
{
    return m_session && m_session->currentUser().has_value();
}

QString AccountMenuModel::email() const
{
    return isSignedIn() ? m_session->currentUser()->email : QString();
}

std::optional<QString> AccountMenuModel::joinedText() const
{
    if (!m_session || !m_session->profile() || !m_session->profile()->createdAt)
        return std::nullopt;
    return u"加入於 "_s + mediumDate(m_session->profile()->createdAt->toLocalTime().date());
}

void AccountMenuModel::showLogin()
{
    if (m_onShowLogin)
        m_onShowLogin();
}

bool AccountMenuModel::isSignInLockedAway() const
{
    return m_session && !isSignedIn() && m_session->isSignInLockedAway();
}

void AccountMenuModel::unlockKeyring()
{
    if (m_session)
        detachTask(m_session->unlockKeyring(), "keyring unlock");
}

void AccountMenuModel::logout()
{
    // The menu clears nothing itself: it changes form when the session drops its user, once the sign-out is complete;
    // one that cannot finish yet is told by the session's notice.
    if (m_session)
        detachTask(m_session->logout(), "sign-out");
}

void AccountMenuModel::sessionChanged()
{
    const bool signedIn = isSignedIn();
    const std::optional<QUrl> key = signedIn ? m_session->currentUser()->avatarUrl : std::nullopt;
    if (!signedIn) {
        if (auto run = std::exchange(m_avatarRun, nullptr))
            run->cancellation.cancel();
    } else if (!m_wasSignedIn || key != m_avatarKey) {
        m_avatarKey = key;
        restartAvatarTask();
    }
    m_wasSignedIn = signedIn;
    Q_EMIT changed();
}

void AccountMenuModel::restartAvatarTask()
{
    if (auto run = std::exchange(m_avatarRun, nullptr))
        run->cancellation.cancel();
    m_avatarRun = std::make_shared<Run>();
    detachTask(loadAvatar(m_avatarRun), "avatar download");
}

void AccountMenuModel::setAvatar(std::optional<QImage> image, std::optional<QUrl> url, QString owner)
{
    m_avatarImage = std::move(image);
    m_loadedURL = std::move(url);
    m_avatarOwner = std::move(owner);
    Q_EMIT changed();
}

QCoro::Task<> AccountMenuModel::loadAvatar(std::shared_ptr<Run> run)
{
    QPointer<AccountMenuModel> self(this);
    auto finish = [self, run] {
        if (self && self->m_avatarRun == run)
            self->m_avatarRun.reset();
    };
    const std::optional<SignedInUser> user = m_session ? m_session->currentUser() : std::nullopt;
    if (!user || !user->avatarUrl) {
        setAvatar(std::nullopt, std::nullopt, {});
        finish();
        co_return;
    }
    const QUrl url = *user->avatarUrl;
    if (m_loadedURL == url && m_avatarImage) {
        finish();
        co_return;
    }
    // Someone else's picture never stands in for this user's, not even while the download runs.
    if (m_avatarImage && m_avatarOwner != user->userId)
        setAvatar(std::nullopt, std::nullopt, {});
    const QString scheme = url.scheme().toLower();
    if ((scheme != u"https"_s && scheme != u"http"_s) || !m_http) {
        finish();
        co_return;
    }

    HttpRequest request;
    request.url = url;
    request.setHeader("Accept", "image/*");
    request.timeoutSeconds = avatarTimeoutSeconds;
    request.transferLimitSeconds = avatarTimeoutSeconds;
    request.maxResponseBytes = maxAvatarBytes;
    QPointer<HttpSession> http = m_http;
    const CancellationToken token = run->cancellation.token();
    std::optional<QImage> decoded;
    try {
        const HttpResponse response = co_await http->send(request, token);
        if (response.isSuccess() && !token.isCancelled()) {
            const QByteArray body = response.body;
            auto decode = [body] { return decodeAvatar(body); };
            decoded = co_await runInBackground(decode);
        }
    } catch (...) {
        // A picture that does not come is no news: the placeholder (or the held picture) stays.
    }
    if (!self || token.isCancelled())
        co_return;
    if (decoded) {
        const int side = qMax(1, qRound(2 * m_avatarDiameter));
        setAvatar(circularAvatar(*decoded, side), url, user->userId);
    }
    finish();
}

std::optional<QImage> AccountMenuModel::decodeAvatar(const QByteArray& bytes, int maxSide)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // The header's size is checked before a single pixel is allocated: a tiny file can claim a huge picture.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > maxSide || size.height() > maxSide)
        return std::nullopt;
    QImage image;
    if (!reader.read(&image) || image.isNull() || image.width() > maxSide || image.height() > maxSide)
        return std::nullopt;
    return image;
}

QImage AccountMenuModel::circularAvatar(const QImage& source, int side)
{
    QImage result(side, side, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds(0, 0, side, side);
    QPainterPath circle;
    circle.addEllipse(bounds);
    // Filling the circle with the stretched picture keeps its edge antialiased, which a clip would not.
    painter.fillPath(circle, QBrush(source.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    QPen ring(QColor(0, 122, 255, 153));
    ring.setWidthF(1.0);
    painter.setPen(ring);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(bounds.adjusted(0.5, 0.5, -0.5, -0.5));
    painter.end();
    return result;
}

} // namespace orvex

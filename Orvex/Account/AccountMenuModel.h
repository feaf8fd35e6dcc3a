// The toolbar's account control without its widgets: signed out or signed in, the rows of the menu, sign-out,
// and the round avatar fetched from the address the sign-in names. The avatar is held with the address it came
// from, so signing in again as the same user shows it at once without a download.
#pragma once

#include "Orvex/Account/SignedInUser.h"
#include "Orvex/Platform/Async.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace orvex {

class AuthSession;
class HttpSession;

class AccountMenuModel : public QObject {
    Q_OBJECT
public:
    // An avatar is a small picture: anything larger is not one.
    static constexpr qint64 maxAvatarBytes = 2 * 1024 * 1024;
    static constexpr int maxAvatarSide = 4096;
    static constexpr double avatarTimeoutSeconds = 30;

    // `http`: the network session for the picture (none: the app's shared one).
    AccountMenuModel(AuthSession& session, std::function<void()> onShowLogin, double avatarDiameter,
                     HttpSession* http = nullptr, QObject* parent = nullptr);
    ~AccountMenuModel() override;

    bool isSignedIn() const;
    // Nobody signed in yet because the start found the sign-in in a locked keyring: the control offers to unlock it
    // (and to sign out), never a new sign-in beside the kept one.
    bool isSignInLockedAway() const;
    // The signed-in user's e-mail (empty when the token had none): the tool tip and the first row.
    QString email() const;
    // "加入於 " and the account's creation date, once the profile has one.
    std::optional<QString> joinedText() const;
    double avatarDiameter() const { return m_avatarDiameter; }
    // The circular picture, 2 × the diameter on each side; none: the placeholder symbol.
    const std::optional<QImage>& avatarImage() const { return m_avatarImage; }
    const std::optional<QUrl>& loadedURL() const { return m_loadedURL; }
    bool isLoadingAvatar() const { return m_avatarRun != nullptr; }

    void showLogin();
    void logout();
    // Reads the kept sign-in with the keyring's unlock prompt offered.
    void unlockKeyring();

    // The downloaded picture clipped to a circle with a thin blue ring, `side` pixels square; a picture that is
    // not square is stretched to fill it.
    static QImage circularAvatar(const QImage& source, int side);
    // Decodes a picture of at most `maxSide` pixels per side; none when the bytes are no such picture.
    static std::optional<QImage> decodeAvatar(const QByteArray& bytes, int maxSide = maxAvatarSide);

Q_SIGNALS:
    void changed();

private:
    struct Run {
        CancellationSource cancellation;
    };
    void sessionChanged();
    void restartAvatarTask();
    QCoro::Task<> loadAvatar(std::shared_ptr<Run> run);
    void setAvatar(std::optional<QImage> image, std::optional<QUrl> url, QString owner);

    QPointer<AuthSession> m_session;
    std::function<void()> m_onShowLogin;
    double m_avatarDiameter;
    QPointer<HttpSession> m_http;
    std::optional<QImage> m_avatarImage;
    std::optional<QUrl> m_loadedURL;
    QString m_avatarOwner; // whose picture is held
    std::optional<QUrl> m_avatarKey; // the address the avatar task runs for
    bool m_wasSignedIn = false;
    std::shared_ptr<Run> m_avatarRun;
};

} // namespace orvex

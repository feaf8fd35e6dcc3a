// The toolbar's notice about the signed-in session (refused at refresh, revoked elsewhere, tokens not stored):
// shown while the session holds a notice, with a popover that puts it away or asks for the sign-in sheet.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace orvex {

class AuthSession;

class SessionAlertModel : public QObject {
    Q_OBJECT
public:
    SessionAlertModel(AuthSession& session, std::function<void()> onShowLogin, QObject* parent = nullptr);

    // An empty notice still counts.
    bool isVisible() const;
    QString message() const;
    bool showPopover() const { return m_showPopover; }
    // The popover was closed some other way (a click elsewhere): the notice stays.
    void setShowPopover(bool show);
    void togglePopover() { setShowPopover(!m_showPopover); }

    // "先不要": puts the notice away; nothing else about the session changes.
    void dismiss();
    // "重新登入": puts the notice away and asks for the sign-in sheet.
    void signInAgain();
    // Whether the notice leads to a sign-in: not while it tells of a sign-out still finishing, which the user asked for,
    // nor of a sign-in a locked keyring holds back.
    bool offersSignIn() const;

Q_SIGNALS:
    void changed();

private:
    QPointer<AuthSession> m_session;
    std::function<void()> m_onShowLogin;
    bool m_showPopover = false;
};

} // namespace orvex

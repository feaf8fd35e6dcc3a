// The app's one sign-in: restored from the token store at launch, taken over from a finished device-code sign-in,
// every adopted access token checked against the service's signing keys, renewed shortly before it expires, the
// profile kept current, signed out, and cleared when the service reports the session revoked. No token is kept in
// memory between operations: the token store's item is the only copy, loaded anew each time (the store keeps a pair
// the keyring refused for the run, and the session tells the user so).
#pragma once

#include "Orvex/Account/AuthClient.h"
#include "Orvex/Account/JWTValidator.h"
#include "Orvex/Account/KeychainTokenStore.h"
#include "Orvex/Account/MeService.h"
#include "Orvex/Account/SignedInUser.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Clock.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace orvex {

class NotificationCenter;
class TokenRefresher;

// What a session runs on; tests give virtual time and their own notification centre.
struct AuthSessionServices {
    Clock* clock = nullptr;                      // none: the system clock
    TokenRefresher* refresher = nullptr;         // none: the process-wide one
    NotificationCenter* notifications = nullptr; // none: the default centre
};

class AuthSession : public QObject {
    Q_OBJECT
public:
    // Shown when a service found the session ended elsewhere.
    static inline const QString revokedElsewhereMessage = QStringLiteral("您的帳號已在其他裝置登入,請重新登入。");
    static inline const QString expiredMessage = QStringLiteral("登入已過期,請重新登入。");
    static inline const QString storeFailedMessage = QStringLiteral("登入成功，但本機儲存失敗，下次重啟需重登。");
    // A renewed sign-in the locked keyring would not take: it works for this run, and is stored once unlocked.
    static inline const QString refreshStoreFailedMessage =
        QStringLiteral("登入已更新，但鑰匙圈已鎖定，新的登入資料尚未存入本機。\n"
                       "解決方式：解鎖鑰匙圈即可，Orvex 會自動存入；在那之前結束 Orvex，下次啟動需要重新登入。");
    // The same for a sign-in.
    static inline const QString storeLockedMessage =
        QStringLiteral("登入成功，但鑰匙圈已鎖定，登入資料尚未存入本機。\n"
                       "解決方式：解鎖鑰匙圈即可，Orvex 會自動存入；在那之前結束 Orvex，下次啟動需要重新登入。");
    // A renewed pair the keyring refused for another cause (a full disk, a keyring not running): the cause's own text.
    static QString refreshStoreRefusedMessage(const QString& cause);
    // A sign-out that could not end everything yet; it finishes by itself, and the next start is signed out.
    static inline const QString signOutLockedMessage =
        QStringLiteral("登出未完成：鑰匙圈已鎖定，登入資料還留在本機。\n"
                       "可能原因：桌面的鑰匙圈尚未解鎖\n"
                       "解決方式：解鎖鑰匙圈即可，Orvex 會自動完成登出；在那之前 Orvex 不會使用這份登入資料");
    static inline const QString signOutUnreachedMessage =
        QStringLiteral("登出未完成：無法通知服務結束這次登入。\n"
                       "可能原因：網路未連線，或服務暫時無法使用\n"
                       "解決方式：連上網路後 Orvex 會自動完成登出；在那之前 Orvex 不會使用這份登入資料");
    static QString signOutNotRemovedMessage(const QString& cause);
    // A request or a timed renewal that could not read the sign-in because the keyring's unlock prompt was dismissed
    // (or the keyring stayed locked): the sign-in still holds.
    static inline const QString keyringNotUnlockedMessage =
        QStringLiteral("鑰匙圈沒有解鎖，Orvex 讀不到登入資料（仍然是登入狀態）。\n"
                       "解決方式：再試一次，並在鑰匙圈詢問時解鎖；或先從桌面解鎖鑰匙圈後再試。");
    // The start found the sign-in in a keyring the desktop left locked (a login without the keyring's password, or
    // its unlock prompt dismissed): the user is still signed in, and the sign-in is picked up once it is unlocked.
    static inline const QString signInLockedAwayMessage =
        QStringLiteral("鑰匙圈沒有解鎖，Orvex 讀不到登入資料（仍然是登入狀態）。\n"
                       "可能原因：桌面登入時沒有解鎖鑰匙圈（例如自動登入或指紋登入），或鑰匙圈的解鎖詢問被關閉\n"
                       "解決方式：從桌面解鎖鑰匙圈，或按帳號按鈕選「解鎖鑰匙圈」；解鎖後 Orvex 會自動繼續登入，不必重新登入。");
    // A sign-in the keyring would not store because its daemon, restarted under the app, did not take its session.
    static inline const QString storeSessionLostMessage =
        QStringLiteral("登入成功，但鑰匙圈服務剛重新啟動，Orvex 未能與它重新連線，登入資料尚未存入本機。\n"
                       "可能原因：鑰匙圈服務剛重新啟動或仍在重新啟動\n"
                       "解決方式：Orvex 會自動再試並存入；若一直如此，請登出桌面工作階段再登入。在那之前結束 Orvex，下次啟動需要重新登入。");
    static inline const QString renewalLockedMessage =
        QStringLiteral("登入即將到期，但鑰匙圈沒有解鎖，Orvex 讀不到登入資料，無法更新登入。\n"
                       "解決方式：從桌面解鎖鑰匙圈即可，Orvex 會自動再試並更新登入。");
    // What a keyring that refused the sign-out's read or removal means for the user.
    static QString signOutStoreMessage(const KeychainTokenStore::Error& error);
    // Set in the user defaults from the moment the user signs out until the sign-out is complete, so that a start in
    // between goes on with the sign-out rather than restoring the sign-in (no token in it).
    static inline const QString signOutPendingKey = QStringLiteral("AuthSession.signOutPending");
    // The next start, when the service then refuses the pair the store still holds.
    static inline const QString unstoredExpiredMessage =
        QStringLiteral("上次登入後的權杖未能存入本機，登入已失效，請重新登入。");
    // Set in the user defaults while the token store holds an older pair than the one last used (no token in it).
    static inline const QString unstoredPairKey = QStringLiteral("AuthSession.storedPairRetired");
    static constexpr double refreshLeadSeconds = 60;
    static constexpr double minimumRefreshDelaySeconds = 5;

    using Services = AuthSessionServices;

    // Missing parts take the defaults: a client, validator (audience "orvex-mac", 60 s skew, keys from the web
    // base address) and profile service on the shared session.
    explicit AuthSession(std::optional<AuthClient> authClient = std::nullopt,
                         std::optional<JWTValidator> validator = std::nullopt,
                         std::optional<MeService> meService = std::nullopt, Services services = {},
                         QObject* parent = nullptr);
    ~AuthSession() override;

    static JWTValidator defaultValidator();

    const AuthClient& authClient() const { return m_authClient; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    void setLastError(std::optional<QString> error);
    // Present exactly while a user is signed in: set from each access token that validates.
    const std::optional<SignedInUser>& currentUser() const { return m_currentUser; }
    const std::optional<MeProfile>& profile() const { return m_profile; }
    void setProfile(std::optional<MeProfile> profile);
    bool hasScheduledRefresh() const { return m_refreshTask != nullptr; }
    // A sign-out the user asked for that has not reached its end yet (a locked keyring, the service out of reach).
    bool isSignOutPending() const { return m_signOutPending; }
    bool isProfileLoading() const { return m_profileTask != nullptr; }
    // The start found the stored sign-in in a locked keyring and waits for it to be unlocked: nobody is signed in
    // yet, and nobody should sign in anew (the kept sign-in would stay alive at the service).
    bool isSignInLockedAway() const { return m_lockedAwayRetry != nullptr; }

    // Never fail: failures go to the log (and, for a sign-in, to lastError).
    QCoro::Task<> bootstrap();
    QCoro::Task<> completeLogin(AuthClient::TokenResponse response);
    // Final from its first moment: no renewal answered after it is stored or applied. It ends once the service has
    // taken it and the stored pair is removed; until then `lastError` says why, and it goes on by itself.
    QCoro::Task<> logout();
    void handleSessionRevoked(const QString& message);
    // Another part of the app had its token refresh refused: the sign-in is over everywhere (menu, sheets, token
    // store), with the expired-sign-in message.
    void handleRefreshRefused();
    // The user's own try at a sign-in the locked keyring holds back: the keyring's unlock prompt is offered.
    QCoro::Task<> unlockKeyring();

    // Renews first when `refreshIfNeeded` and less than a minute is left, then validates, schedules the next
    // renewal and loads the profile. Throws what a failed step throws, except a refused or revoked refresh, which
    // clears the sign-in instead.
    QCoro::Task<> applyTokens(AuthTokens tokens, bool refreshIfNeeded);
    void scheduleRefresh(QDateTime expiry);
    QCoro::Task<> refreshNow();
    void fetchProfile(QString accessToken);

Q_SIGNALS:
    void lastErrorChanged();
    void signOutPendingChanged();
    void currentUserChanged();
    void profileChanged();
    void signInLockedAwayChanged();

private:
    struct TaskHandle {
        CancellationSource cancellation;
    };
    QCoro::Task<> runRefreshTask(std::shared_ptr<TaskHandle> handle, double delay);
    QCoro::Task<> runProfileTask(std::shared_ptr<TaskHandle> handle, QString accessToken);
    void cancelTasks();
    // The steps of a sign-out after its first moment; `userAsked` may open the keyring's unlock prompt.
    QCoro::Task<> finishSignOut(bool userAsked);
    void signOutNotFinished(const QString& message);
    // The sign-out's promise that the next start goes on with it holds only once the settings file took the mark.
    static QString withWhatTheNextStartKnows(QString message);
    // Looks again for the sign-in a locked keyring kept from a timed renewal, later and without a prompt.
    void retryRenewalLater();
    // Waits for a keyring that holds the start's sign-in back: looks again later without a prompt, and at the user's
    // word with one; picks the sign-in up once it can be read.
    void waitForLockedAwaySignIn();
    QCoro::Task<> runLockedAwayRetry(std::shared_ptr<TaskHandle> handle, double delay);
    QCoro::Task<> pickUpLockedAwaySignIn(bool userAsked);
    void endLockedAway();
    // True, ending the run, once a new sign-in has taken the sign-out's place.
    bool signOutSuperseded();
    void setSignOutPending(bool pending);
    QCoro::Task<> retrySignOut(std::shared_ptr<TaskHandle> handle, double delay);
    // Sleeps `delay` on the session's clock: true when it ran out with the session still there and the wait not
    // called off.
    QCoro::Task<bool> waitOut(std::shared_ptr<TaskHandle> handle, double delay);
    // Whether a sign-out began since `generation` was read: what was under way then must not sign the user in.
    static bool signedOutSince(quint64 generation);
    void setNotice(std::optional<QString> notice);
    void endSignIn(const QString& message);
    // Whether the token store took the pair now in use; remembered across starts so that a refusal of the older
    // pair it holds names the cause.
    void noteStored(bool stored);
    // The words for a refused stored sign-in, which clear the remembered cause.
    QString refusalMessage();
    // Sets the notice when `failure` comes from this computer's clock rather than from the token.
    void noticeClockFault(std::exception_ptr failure);
    void setCurrentUser(std::optional<SignedInUser> user);
    QDateTime now() const;

    AuthClient m_authClient;
    JWTValidator m_validator;
    MeService m_meService;
    Clock& m_clock;
    TokenRefresher& m_refresher;
    NotificationCenter& m_notifications;
    std::shared_ptr<TaskHandle> m_refreshTask;
    std::shared_ptr<TaskHandle> m_profileTask;
    std::shared_ptr<TaskHandle> m_signOutRetry;
    // Present while the start's sign-in waits in a locked keyring.
    std::shared_ptr<TaskHandle> m_lockedAwayRetry;
    double m_lockedAwayRetryDelay = 0;
    bool m_pickingUpLockedAway = false;
    double m_signOutRetryDelay = 0;
    // A timed renewal that found the keyring locked waits this long before it looks again (0: none waits).
    double m_renewalRetryDelay = 0;
    bool m_signOutPending = false;
    // A sign-in took over a sign-out that had not ended the pair in the keyring yet: the sign-out goes on for that
    // pair alone, and the new pair is stored once it is done.
    bool m_retiredItem = false;
    bool m_signOutRunning = false;
    // The store or sign-out notice this session set, cleared when what it tells is over.
    std::optional<QString> m_notice;
    std::optional<QString> m_lastError;
    std::optional<MeProfile> m_profile;
    std::optional<SignedInUser> m_currentUser;
};

} // namespace orvex

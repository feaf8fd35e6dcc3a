// The app's notification centre: named notifications with a user-info map, posted and observed on the GUI thread.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>

namespace orvex {

namespace AppNotification {
inline const QString teleport = QStringLiteral("com.kestrand.Orvex.teleport");
inline const QString playbackPlay = QStringLiteral("com.kestrand.Orvex.playbackPlay");
inline const QString playbackPause = QStringLiteral("com.kestrand.Orvex.playbackPause");
inline const QString playbackStop = QStringLiteral("com.kestrand.Orvex.playbackStop");
inline const QString clearMap = QStringLiteral("com.kestrand.Orvex.clearMap");
inline const QString sessionRevokedDetected = QStringLiteral("com.kestrand.Orvex.sessionRevokedDetected");
inline const QString sessionRevoked = QStringLiteral("com.kestrand.Orvex.sessionRevoked");
// The user-info key of sessionRevoked holding the notice the session shows for the end of the sign-in.
inline const QString sessionRevokedMessageKey = QStringLiteral("message");
// A service's token refresh was refused (the refresh token is no longer honoured): the account session signs out.
inline const QString sessionExpiredDetected = QStringLiteral("com.kestrand.Orvex.sessionExpiredDetected");
inline const QString importedRouteDidSave = QStringLiteral("com.kestrand.Orvex.importedRouteDidSave");
inline const QString importedPoiDidSave = QStringLiteral("com.kestrand.Orvex.importedPoiDidSave");
} // namespace AppNotification

class NotificationCenter : public QObject {
    Q_OBJECT
public:
    explicit NotificationCenter(QObject* parent = nullptr);

    // The app-wide centre.
    static NotificationCenter& defaultCenter();

    // Delivers synchronously to every observer of `name`; a post from another thread is queued to the GUI thread.
    void post(const QString& name, const QVariantMap& userInfo = {});

    // Calls `handler` for each post of `name` while `context` lives. Disconnect through the returned connection.
    QMetaObject::Connection observe(const QString& name, QObject* context,
                                    std::function<void(const QVariantMap&)> handler);

Q_SIGNALS:
    void posted(const QString& name, const QVariantMap& userInfo);
};

} // namespace orvex

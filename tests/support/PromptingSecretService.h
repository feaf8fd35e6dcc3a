// A Secret Service on a private bus that keeps one locked item and, asked to unlock it or to store into its locked
// collection, opens a prompt that never completes: a keyring whose unlock prompt is up and left alone. With
// `itemKept` off it keeps nothing and answers every search at once, as an empty keyring. A prompt it is asked to
// dismiss completes as dismissed, or, with `answersDismissal` off, the request is never answered (a daemon that
// hangs). Header-only; register it as a virtual object at "/" with QDBusConnection::SubPath, and run the test
// thread's event loop while it answers.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <atomic>

namespace orvex::test {

class PromptingSecretService : public QDBusVirtualObject {
public:
    explicit PromptingSecretService(bool itemKept, bool answersDismissal = true)
        : m_itemKept(itemKept), m_answersDismissal(answersDismissal)
    {
    }
    std::atomic<int> prompts{0};
    std::atomic<int> searches{0};
    std::atomic<int> dismissals{0};

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString member = message.member();
        const QDBusObjectPath collection(QStringLiteral("/org/freedesktop/secrets/collection/login"));
        const QDBusObjectPath item(QStringLiteral("/org/freedesktop/secrets/collection/login/1"));
        const QDBusObjectPath prompt(QStringLiteral("/org/freedesktop/secrets/prompt/1"));
        QDBusMessage reply;
        if (member == QLatin1String("OpenSession")) {
            if (message.arguments().value(0).toString() != QLatin1String("plain"))
                reply = message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NotSupported"),
                                                 QStringLiteral("plain only"));
            else
                reply = message.createReply(
                    {QVariant::fromValue(QDBusVariant(QString())),
                     QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/session/1")))});
        } else if (member == QLatin1String("SearchItems")) {
            ++searches;
            QList<QDBusObjectPath> locked;
            if (m_itemKept)
                locked.append(item);
            reply = message.createReply({QVariant::fromValue(QList<QDBusObjectPath>()), QVariant::fromValue(locked)});
        } else if (member == QLatin1String("ReadAlias")) {
            reply = message.createReply({QVariant::fromValue(collection)});
        } else if (member == QLatin1String("Unlock")) {
            reply = message.createReply({QVariant::fromValue(QList<QDBusObjectPath>()), QVariant::fromValue(prompt)});
        } else if (member == QLatin1String("CreateItem")) {
            // The collection is locked: the item comes once the prompt completes.
            reply = message.createReply({QVariant::fromValue(QDBusObjectPath(QStringLiteral("/"))),
                                         QVariant::fromValue(prompt)});
        } else if (member == QLatin1String("Dismiss")) {
            ++dismissals;
            if (!m_answersDismissal)
                return true;
            connection.send(message.createReply());
            QDBusMessage completed = QDBusMessage::createSignal(
                prompt.path(), QStringLiteral("org.freedesktop.Secret.Prompt"), QStringLiteral("Completed"));
            // Dismissed: no unlocked objects, as the service's unlock would have listed them.
            completed << true << QVariant::fromValue(QDBusVariant(QVariant::fromValue(QList<QDBusObjectPath>())));
            connection.send(completed);
            return true;
        } else if (member == QLatin1String("Prompt")) {
            // Shown, and never answered: the user has not chosen yet.
            ++prompts;
            reply = message.createReply();
        } else {
            reply = message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member);
        }
        connection.send(reply);
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

private:
    bool m_itemKept;
    bool m_answersDismissal;
};

} // namespace orvex::test

#include "Orvex/Platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QThread>

namespace orvex {

NotificationCenter::NotificationCenter(QObject* parent) : QObject(parent) {}

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter* center = new NotificationCenter();
    return *center;
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, name, userInfo] { Q_EMIT posted(name, userInfo); },
                                  Qt::QueuedConnection);
        return;
    }
    Q_EMIT posted(name, userInfo);
}

QMetaObject::Connection NotificationCenter::observe(const QString& name, QObject* context,
                                                    std::function<void(const QVariantMap&)> handler)
{
    return connect(this, &NotificationCenter::posted, context,
                   [name, handler = std::move(handler)](const QString& postedName, const QVariantMap& userInfo) {
                       if (postedName == name)
                           handler(userInfo);
                   });
}

} // namespace orvex

// A distributed notification centre that only records what was posted, for tests of the posters.
#pragma once

#include "Orvex/Platform/DistributedNotificationCenter.h"

#include <QList>

namespace orvex::test {

class RecordingNotificationCenter : public DistributedNotificationCenter {
public:
    struct Post {
        QString name;
        QVariantMap userInfo;
    };
    void post(const QString& name, const QVariantMap& userInfo) override { posts.append({name, userInfo}); }
    QList<Post> posts;
};

} // namespace orvex::test

#include "Orvex/Platform/BundleInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>

namespace orvex::BundleInfo {

namespace {

QMutex s_mutex;
std::optional<QVariantMap> s_dictionary;

QVariantMap builtIn()
{
    QVariantMap values;
#ifdef ORVEX_BUNDLE_SHORT_VERSION
    values.insert(shortVersionKey, QStringLiteral(ORVEX_BUNDLE_SHORT_VERSION));
#endif
#ifdef ORVEX_WEB_BASE_URL
    if (const QString url = QStringLiteral(ORVEX_WEB_BASE_URL); !url.isEmpty())
        values.insert(QStringLiteral("OrvexWebBaseURL"), url);
#endif
#ifdef ORVEX_WEB_API_BASE_URL
    if (const QString url = QStringLiteral(ORVEX_WEB_API_BASE_URL); !url.isEmpty())
        values.insert(QStringLiteral("OrvexWebApiBaseURL"), url);
#endif
    // An installation may carry its own dictionary next to the binary, as a bundle carries its Info.plist; its
    // keys win over the build's.
    if (QCoreApplication::instance()) {
        QFile file(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Info.json")));
        if (file.open(QIODevice::ReadOnly)) {
            const QJsonDocument document = QJsonDocument::fromJson(file.read(1 << 20));
            if (document.isObject()) {
                const QVariantMap extra = document.object().toVariantMap();
                for (auto it = extra.begin(); it != extra.end(); ++it)
                    values.insert(it.key(), it.value());
            }
        }
    }
    return values;
}

QVariantMap& dictionaryLocked()
{
    if (!s_dictionary)
        s_dictionary = builtIn();
    return *s_dictionary;
}

} // namespace

std::optional<QVariant> value(const QString& key)
{
    QMutexLocker lock(&s_mutex);
    const QVariantMap& values = dictionaryLocked();
    const auto it = values.constFind(key);
    if (it == values.constEnd())
        return std::nullopt;
    return *it;
}

QVariantMap dictionary()
{
    QMutexLocker lock(&s_mutex);
    return dictionaryLocked();
}

void setValue(const QString& key, const QVariant& value)
{
    QMutexLocker lock(&s_mutex);
    dictionaryLocked().insert(key, value);
}

void removeValue(const QString& key)
{
    QMutexLocker lock(&s_mutex);
    dictionaryLocked().remove(key);
}

void clear()
{
    QMutexLocker lock(&s_mutex);
    s_dictionary = QVariantMap();
}

void reset()
{
    QMutexLocker lock(&s_mutex);
    s_dictionary.reset();
}

} // namespace orvex::BundleInfo

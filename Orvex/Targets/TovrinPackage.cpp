// Helper package files: sidecar decoding, the digest text, and where the packaged copy lies.
#include "Orvex/Targets/TovrinPackage.h"

#include "Orvex/Platform/AppPaths.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/evp.h>

#include <cmath>

namespace orvex {

namespace {
// JSON numbers are doubles; a version code must be a whole number that an Int holds exactly.
std::optional<qint64> jsonInteger(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9007199254740992.0)
        return std::nullopt;
    return static_cast<qint64>(number);
}
} // namespace

std::optional<TovrinSidecar> tovrinSidecarFromJson(const QByteArray& json, bool requireSha256)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const auto code = jsonInteger(object.value(QStringLiteral("versionCode")));
    const QJsonValue name = object.value(QStringLiteral("versionName"));
    if (!code || !name.isString())
        return std::nullopt;
    TovrinSidecar sidecar{*code, name.toString(), std::nullopt};
    const QJsonValue digest = object.value(QStringLiteral("sha256"));
    if (digest.isString())
        sidecar.sha256 = digest.toString();
    else if (requireSha256 || (!digest.isUndefined() && !digest.isNull()))
        return std::nullopt;
    return sidecar;
}

std::optional<TovrinSidecar> readTovrinSidecar(const QString& packagePath, bool requireSha256)
{
    QFile file(packagePath + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return tovrinSidecarFromJson(file.readAll(), requireSha256);
}

QString hexDigest(const QByteArray& digest)
{
    return QString::fromLatin1(digest.toHex());
}

QByteArray sha256Digest(const QByteArray& data)
{
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), static_cast<size_t>(data.size()), reinterpret_cast<unsigned char*>(digest.data()),
                   &length, EVP_sha256(), nullptr) != 1
        || length != 32)
        return {};
    return digest;
}

std::optional<QString> bundledTovrinPackagePath()
{
    // The application's resources sit beside the executable in a build tree and under share/ once installed.
    const QString appDir = QCoreApplication::applicationDirPath();
    for (const QString& candidate : {appDir + QStringLiteral("/Resources/Tovrin.apk"),
                                     appDir + QStringLiteral("/../share/com.kestrand.Orvex/Tovrin.apk")}) {
        if (QFileInfo(candidate).isFile())
            return QFileInfo(candidate).absoluteFilePath();
    }
    return std::nullopt;
}

QString manualTovrinPackagePath()
{
    return AppPaths::applicationSupportDirectory() + QStringLiteral("/tovrin.apk");
}

} // namespace orvex

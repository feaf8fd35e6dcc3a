// The helper package files shared by the Android platform and the helper-app update service: where packages
// lie, the JSON sidecar that describes each one ("<package>.json"), and the digest text both compare.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvex {

// A helper package's sidecar: {"versionCode": 7, "versionName": "1.2.0", "sha256": "…"}.
struct TovrinSidecar {
    qint64 versionCode = 0;
    QString versionName;
    std::optional<QString> sha256; // hexadecimal as written; compared without regard to case
    bool operator==(const TovrinSidecar&) const = default;
};

// nullopt when the bytes are not a JSON object with an integer "versionCode" and a string "versionName"
// (and, with requireSha256, a string "sha256"). Other keys are ignored.
std::optional<TovrinSidecar> tovrinSidecarFromJson(const QByteArray& json, bool requireSha256 = false);
// Reads "<packagePath>.json"; nullopt when missing or unreadable.
std::optional<TovrinSidecar> readTovrinSidecar(const QString& packagePath, bool requireSha256 = false);

// A SHA-256 digest as 64 lower-case hexadecimal digits.
QString hexDigest(const QByteArray& digest);
QByteArray sha256Digest(const QByteArray& data);

// The package carried with the application ("Tovrin.apk" among its resources), when it is there.
std::optional<QString> bundledTovrinPackagePath();
// A package placed by hand as "tovrin.apk" in the Application Support folder (its path, existing or not).
QString manualTovrinPackagePath();

} // namespace orvex

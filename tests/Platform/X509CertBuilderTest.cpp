// Certificates for lockdown pairing: chains checked by OpenSSL's own command-line verifier, key forms a device
// hands out, and refusal of broken input.
#include "Orvex/Platform/X509CertBuilder.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvex;

namespace {

struct Keys {
    QByteArray rootKey = X509CertBuilder::generateRsaPrivateKeyPem(2048);
    QByteArray hostKey = X509CertBuilder::generateRsaPrivateKeyPem(2048);
    QByteArray otherKey = X509CertBuilder::generateRsaPrivateKeyPem(2048);
};

const Keys& keys()
{
    static Keys k;
    return k;
}

QByteArray writeTemp(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile file(dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return dir.filePath(name).toLocal8Bit();
}

// OpenSSL's own verifier: exit status 0 when `leaf` chains to `root`.
int opensslVerify(const QByteArray& rootPem, const QByteArray& leafPem)
{
    QTemporaryDir dir;
    writeTemp(dir, "root.pem", rootPem);
    writeTemp(dir, "leaf.pem", leafPem);
    QProcess process;
    process.start(QStringLiteral("openssl"), {QStringLiteral("verify"), QStringLiteral("-CAfile"),
                                               dir.filePath("root.pem"), dir.filePath("leaf.pem")});
    process.waitForFinished(10000);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString opensslText(const QByteArray& certPem)
{
    QTemporaryDir dir;
    writeTemp(dir, "c.pem", certPem);
    QProcess process;
    process.start(QStringLiteral("openssl"),
                  {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-text"), QStringLiteral("-in"),
                   dir.filePath("c.pem")});
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

TEST(X509CertBuilderTest, RootAndIssuedCertificatesFormAChainOpenSslAccepts)
{
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        GTEST_SKIP() << "openssl command-line tool is not installed";
    const Keys& k = keys();
    const QByteArray root =
        X509CertBuilder().commonName("Orvex Root").certificateAuthority(true).signPem(k.rootKey);
    const QByteArray host = X509CertBuilder()
                                .commonName("Orvex Host")
                                .subjectPublicKeyPem(X509CertBuilder::publicKeyPemFromPrivateKey(k.hostKey))
                                .issuer(root)
                                .signPem(k.rootKey);
    EXPECT_EQ(opensslVerify(root, host), 0);
    EXPECT_TRUE(X509CertBuilder::isSignedBy(host, root));
    EXPECT_TRUE(X509CertBuilder::isSignedBy(root, root));
    EXPECT_EQ(X509CertBuilder::publicKeyPemFromCertificate(host),
              X509CertBuilder::publicKeyPemFromPrivateKey(k.hostKey));

    const QString rootText = opensslText(root);
    EXPECT_TRUE(rootText.contains("CA:TRUE")) << rootText.toStdString();
    EXPECT_TRUE(rootText.contains("sha256WithRSAEncryption"));
    EXPECT_TRUE(rootText.contains("Public-Key: (2048 bit)"));
    const QString hostText = opensslText(host);
    EXPECT_TRUE(hostText.contains("CA:FALSE"));
    EXPECT_TRUE(hostText.contains("Digital Signature, Key Encipherment"));

    // A certificate from another root does not chain.
    const QByteArray otherRoot = X509CertBuilder().certificateAuthority(true).signPem(k.otherKey);
    const QByteArray foreign = X509CertBuilder()
                                   .subjectPublicKeyPem(X509CertBuilder::publicKeyPemFromPrivateKey(k.hostKey))
                                   .issuer(otherRoot)
                                   .signPem(k.otherKey);
    EXPECT_NE(opensslVerify(root, foreign), 0);
    EXPECT_FALSE(X509CertBuilder::isSignedBy(foreign, root));
}

TEST(X509CertBuilderTest, CertifiesADevicePublicKeyGivenAsPkcs1)
{
    const Keys& k = keys();
    // A device reports its key as "RSA PUBLIC KEY" (PKCS#1); make that form with the openssl tool's rules.
    QTemporaryDir dir;
    writeTemp(dir, "k.pem", k.otherKey);
    QProcess process;
    process.start(QStringLiteral("openssl"), {QStringLiteral("rsa"), QStringLiteral("-in"), dir.filePath("k.pem"),
                                               QStringLiteral("-RSAPublicKey_out")});
    process.waitForFinished(10000);
    const QByteArray pkcs1 = process.readAllStandardOutput();
    if (!pkcs1.contains("BEGIN RSA PUBLIC KEY"))
        GTEST_SKIP() << "openssl could not produce a PKCS#1 public key";

    const QByteArray root = X509CertBuilder().certificateAuthority(true).signPem(k.rootKey);
    const QByteArray device = X509CertBuilder().subjectPublicKeyPem(pkcs1).issuer(root).signPem(k.rootKey);
    EXPECT_TRUE(X509CertBuilder::isSignedBy(device, root));
    EXPECT_EQ(X509CertBuilder::publicKeyPemFromCertificate(device),
              X509CertBuilder::publicKeyPemFromPrivateKey(k.otherKey));
}

TEST(X509CertBuilderTest, RefusesBrokenInput)
{
    const Keys& k = keys();
    const QByteArray root = X509CertBuilder().certificateAuthority(true).signPem(k.rootKey);
    struct Case {
        const char* name;
        std::function<void()> build;
    } cases[] = {
        {"signing key not PEM", [] { X509CertBuilder().signPem("not a key"); }},
        {"public key garbage",
         [&] { X509CertBuilder().subjectPublicKeyPem("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n")
                   .signPem(k.rootKey); }},
        {"issuer not a certificate", [&] { X509CertBuilder().issuer("garbage").signPem(k.rootKey); }},
        {"key from a certificate text", [&] { X509CertBuilder::publicKeyPemFromPrivateKey(root); }},
    };
    for (const Case& c : cases)
        EXPECT_THROW(c.build(), X509Error) << c.name;
    EXPECT_FALSE(X509CertBuilder::isSignedBy("garbage", root));
}

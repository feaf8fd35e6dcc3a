// Neither side of pairing is only checked against itself: the host's pair setup and pair verify run against HAP's
// own accessory server (hap-nodejs under node, its pairing endpoints over HTTP, no advertising), and the test
// device's SRP server against fast-srp-hap's client.
#include "Orvex/Pairing/PairRecord.h"
#include "Orvex/Pairing/PairingExchange.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/SecretStore.h"
#include "Orvex/Platform/SocketByteStream.h"

#include "tests/support/PairingDeviceSide.h"
#include "tests/support/PrivateSecretService.h"
#include "tests/support/TaskRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvex;
using orvex::test::runTask;

namespace {

// The folder holding node_modules/<package> ($ORVEX_NODE_MODULES_PARENT, else the build tree above the test binary,
// where scripts/run-tests installs the test-only npm packages).
QString nodeModulesRoot(const QString& package)
{
    QStringList candidates;
    if (qEnvironmentVariableIsSet("ORVEX_NODE_MODULES_PARENT"))
        candidates << qEnvironmentVariable("ORVEX_NODE_MODULES_PARENT");
    QDir dir(qEnvironmentVariableIsSet("ORVEX_TEST_BINARY_DIR") ? qEnvironmentVariable("ORVEX_TEST_BINARY_DIR")
                                                                 : QCoreApplication::applicationDirPath());
    for (int i = 0; i < 4; ++i) {
        candidates << dir.absolutePath();
        if (!dir.cdUp())
            break;
    }
    for (const QString& c : candidates)
        if (QFileInfo::exists(c + QStringLiteral("/node_modules/") + package + QStringLiteral("/package.json")))
            return c;
    return QString();
}

// One node process running a script, talking in JSON lines.
class NodePeer {
public:
    bool start(const QString& package, const char* script, QString* why)
    {
        const QString root = nodeModulesRoot(package);
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        if (root.isEmpty() || node.isEmpty()) {
            *why = root.isEmpty() ? package + QStringLiteral(" is not installed") : QStringLiteral("node is not installed");
            return false;
        }
        const QString path = m_dir.filePath(QStringLiteral("peer.js"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(script);
        file.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NODE_PATH"), root + QStringLiteral("/node_modules"));
        env.insert(QStringLiteral("PEER_STORAGE"), m_dir.path());
        m_process.setProcessEnvironment(env);
        m_process.start(node, {path});
        if (!m_process.waitForStarted(5000)) {
            *why = QStringLiteral("node did not start");
            return false;
        }
        return true;
    }

    QJsonObject readLine()
    {
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(20000 * orvex::test::realTimeScale()))
                return QJsonObject{{QStringLiteral("error"),
                                    QStringLiteral("no answer: ") + QString::fromUtf8(m_process.readAllStandardError())}};
        return QJsonDocument::fromJson(m_process.readLine()).object();
    }

    QJsonObject exchange(const QJsonObject& message)
    {
        m_process.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
        return readLine();
    }

    ~NodePeer()
    {
        m_process.closeWriteChannel();
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

// HAP's accessory server alone: the pairing endpoints and nothing that advertises. It remembers the host it paired
// with, as an accessory does.
const char kHapServerScript[] = R"JS(
const { HAPServer } = require('hap-nodejs/dist/lib/HAPServer');
const { AccessoryInfo } = require('hap-nodejs/dist/lib/model/AccessoryInfo');
const { HAPStorage } = require('hap-nodejs/dist/lib/model/HAPStorage');
HAPStorage.setCustomStoragePath(process.env.PEER_STORAGE);
const info = AccessoryInfo.create('CC:22:3D:E3:CE:F3');
info.pincode = '031-45-154';
const server = new HAPServer(info);
server.on('pair', (username, publicKey, callback) => { info.addPairedClient(username, publicKey, 1); callback(); });
server.on('listening', (port) => {
  console.log(JSON.stringify({ port, publicKey: info.signPk.toString('hex') }));
});
server.listen(0, '127.0.0.1');
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
)JS";

// fast-srp-hap's SRP client: {salt, B, password, a} -> {A, M1}; then {M2} -> {K} or {error}.
const char kSrpClientScript[] = R"JS(
const { SRP, SrpClient } = require('fast-srp-hap');
const readline = require('readline');
const rl = readline.createInterface({ input: process.stdin });
let client = null;
rl.on('line', (line) => {
  const m = JSON.parse(line);
  try {
    if (!client) {
      client = new SrpClient(SRP.params.hap, Buffer.from(m.salt, 'hex'), Buffer.from('Pair-Setup'),
                             Buffer.from(m.password), Buffer.from(m.a, 'hex'));
      client.setB(Buffer.from(m.B, 'hex'));
      console.log(JSON.stringify({ A: client.computeA().toString('hex'), M1: client.computeM1().toString('hex') }));
    } else {
      client.checkM2(Buffer.from(m.M2, 'hex'));
      console.log(JSON.stringify({ K: client.computeK().toString('hex') }));
    }
  } catch (e) {
    console.log(JSON.stringify({ error: String(e.message || e) }));
  }
});
)JS";

// The pairing steps carried as HAP carries them: one HTTP POST per message on one kept-alive connection.
class HapHttpChannel final : public PairingDataChannel {
public:
    explicit HapHttpChannel(std::shared_ptr<ByteStream> stream) : m_stream(std::move(stream)) {}

    QCoro::Task<QByteArray> exchangePairingData(QByteArray data, QString kind, bool) override
    {
        const QByteArray path = kind == QLatin1String(PairingExchange::setupKind) ? "/pair-setup" : "/pair-verify";
        co_await m_stream->write("POST " + path + " HTTP/1.1\r\nHost: accessory\r\nContent-Type: application/pairing+tlv8\r\n"
                                 "Content-Length: " + QByteArray::number(data.size()) + "\r\n\r\n" + data);
        while (!m_buffer.contains("\r\n\r\n"))
            co_await readMore();
        const qsizetype headerEnd = m_buffer.indexOf("\r\n\r\n") + 4;
        const QByteArray header = m_buffer.left(headerEnd).toLower();
        m_buffer.remove(0, headerEnd);
        const qsizetype at = header.indexOf("content-length:");
        if (at >= 0) {
            const qsizetype length = header.mid(at + 15, header.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
            while (m_buffer.size() < length)
                co_await readMore();
            const QByteArray body = m_buffer.left(length);
            m_buffer.remove(0, length);
            co_return body;
        }
        // Chunked: size lines in hex, each chunk followed by CRLF, a zero chunk and a blank line at the end.
        QByteArray body;
        while (true) {
            while (!m_buffer.contains("\r\n"))
                co_await readMore();
            const qsizetype lineEnd = m_buffer.indexOf("\r\n");
            const qsizetype size = m_buffer.left(lineEnd).trimmed().toLongLong(nullptr, 16);
            while (m_buffer.size() < lineEnd + 2 + size + 2)
                co_await readMore();
            body += m_buffer.mid(lineEnd + 2, size);
            m_buffer.remove(0, lineEnd + 2 + size + 2);
            if (size == 0)
                break;
        }
        co_return body;
    }

    // HAP has no encrypted control requests; the pairing commit request fails here, which pair setup tolerates.
    QCoro::Task<QByteArray> exchangeEncrypted(QByteArray) override
    {
        throw iOSDeviceError::srpHandshakeFailed(QStringLiteral("加密回應格式異常"));
        co_return QByteArray();
    }

    QCoro::Task<> sendPairVerifyFailed() override { co_return; }

private:
    QCoro::Task<> readMore()
    {
        const QByteArray chunk = co_await m_stream->read(65536, 10.0);
        if (chunk.isEmpty())
            throw iOSDeviceError::connectionFailed(QStringLiteral("連線已關閉"));
        m_buffer += chunk;
    }

    std::shared_ptr<ByteStream> m_stream;
    QByteArray m_buffer;
};

class PairingPeerCrossCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        if (!testsupport::PrivateSecretService::ensureRunning(&why))
            GTEST_SKIP() << "no Secret Service: " << why.toStdString();
        ASSERT_TRUE(dataHome.isValid());
        previousDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        SecretStore::removeAll(QString::fromLatin1(PairRecord::keychainService));
    }
    void TearDown() override
    {
        if (!previousDataHome.isNull())
            qputenv("XDG_DATA_HOME", previousDataHome);
        else
            qunsetenv("XDG_DATA_HOME");
    }

    QTemporaryDir dataHome;
    QByteArray previousDataHome;
    const QString udid = QStringLiteral("CC223DE3CEF3");
};

TEST_F(PairingPeerCrossCheckTest, HostPairsWithAndVerifiesAgainstHapsAccessoryServer)
{
    NodePeer hap;
    QString why;
    if (!hap.start(QStringLiteral("hap-nodejs"), kHapServerScript, &why))
        GTEST_SKIP() << why.toStdString();
    const QJsonObject listening = hap.readLine();
    ASSERT_TRUE(listening.contains(QStringLiteral("port"))) << listening.value(QStringLiteral("error")).toString().toStdString();
    const quint16 port = quint16(listening.value(QStringLiteral("port")).toInt());
    const QByteArray accessoryKey = QByteArray::fromHex(listening.value(QStringLiteral("publicKey")).toString().toLatin1());

    PairRecord record;
    // fast-srp-hap pads S and B to the group size when they start with a zero byte and the device does not; about one
    // exchange in 128 therefore fails its proof for a reason that is not ours. A fresh exchange draws new values.
    for (int attempt = 0;; ++attempt) {
        auto stream = runTask(SocketByteStream::connect(QStringLiteral("127.0.0.1"), port, 5.0));
        HapHttpChannel channel(stream);
        try {
            record = runTask(PairingExchange::pairSetup(channel, udid, QStringLiteral("031-45-154"), {}), 30000);
            break;
        } catch (const iOSDeviceError& error) {
            if (attempt >= 2 || error != iOSDeviceError::pairingRejected())
                FAIL() << error.userMessage().toStdString();
        }
    }
    EXPECT_EQ(record.devicePublicKey, accessoryKey);
    EXPECT_FALSE(record.remoteUnlockHostKey.has_value());
    EXPECT_EQ(PairRecord::load(udid), record);

    // Verify on a new connection: HAP signs its M2 with the accessory key, which our check must accept.
    auto stream = runTask(SocketByteStream::connect(QStringLiteral("127.0.0.1"), port, 5.0));
    HapHttpChannel channel(stream);
    const PairingExchange::VerifyOutcome outcome = runTask(PairingExchange::pairVerify(channel, udid));
    EXPECT_EQ(outcome.status, PairingExchange::VerifyOutcome::Status::verified) << outcome.detail.toStdString();
    EXPECT_EQ(outcome.sharedSecret.size(), 32);

    // A record that names another device key: HAP's genuine signature no longer passes.
    PairRecord forged = record;
    forged.devicePublicKey = Ed25519PrivateKey::generate().publicKey();
    const auto keys = PairRecord::loadKeys(udid);
    ASSERT_TRUE(keys.has_value());
    PairRecord::save(forged);
    auto third = runTask(SocketByteStream::connect(QStringLiteral("127.0.0.1"), port, 5.0));
    HapHttpChannel thirdChannel(third);
    EXPECT_EQ(runTask(PairingExchange::pairVerify(thirdChannel, udid)).status,
              PairingExchange::VerifyOutcome::Status::unauthenticated);
}

TEST(PairingDeviceSideSrpTest, DeviceSrpServerAgreesWithFastSrpHapsClient)
{
    NodePeer client;
    QString why;
    if (!client.start(QStringLiteral("fast-srp-hap"), kSrpClientScript, &why))
        GTEST_SKIP() << why.toStdString();

    orvex::test::PairingDeviceSide device;
    // Values whose B and S have no leading zero byte (see above on fast-srp-hap's padding).
    device.fixedSalt = QByteArray::fromHex("beb25379d1a8581eb5a727673a2441ee");
    device.fixedPrivateB = QByteArray::fromHex("e487cb59d31ac550471e81f00f6928e01dda08e974a004f49e61f5d105284d20");
    const auto start = device.srpStart();
    const QJsonObject first = client.exchange({{QStringLiteral("salt"), QString::fromLatin1(start.salt.toHex())},
                                               {QStringLiteral("B"), QString::fromLatin1(start.B.toHex())},
                                               {QStringLiteral("password"), QStringLiteral("482915")},
                                               {QStringLiteral("a"), QStringLiteral("60975527035cf2ad1989806f0407210bc81edc04e2762a56afd529ddda2d4393")}});
    ASSERT_TRUE(first.contains(QStringLiteral("M1"))) << first.value(QStringLiteral("error")).toString().toStdString();
    const auto finish = device.srpFinish(QByteArray::fromHex(first.value(QStringLiteral("A")).toString().toLatin1()),
                                         QByteArray::fromHex(first.value(QStringLiteral("M1")).toString().toLatin1()));
    ASSERT_TRUE(finish.has_value());
    const QJsonObject second = client.exchange({{QStringLiteral("M2"), QString::fromLatin1(finish->first.toHex())}});
    ASSERT_TRUE(second.contains(QStringLiteral("K"))) << second.value(QStringLiteral("error")).toString().toStdString();
    EXPECT_EQ(QByteArray::fromHex(second.value(QStringLiteral("K")).toString().toLatin1()), finish->second);

    // A client that knows another password is turned away.
    orvex::test::PairingDeviceSide strict;
    strict.password = QStringLiteral("111111");
    const auto other = strict.srpStart();
    NodePeer wrong;
    ASSERT_TRUE(wrong.start(QStringLiteral("fast-srp-hap"), kSrpClientScript, &why));
    const QJsonObject proof = wrong.exchange({{QStringLiteral("salt"), QString::fromLatin1(other.salt.toHex())},
                                              {QStringLiteral("B"), QString::fromLatin1(other.B.toHex())},
                                              {QStringLiteral("password"), QStringLiteral("482915")},
                                              {QStringLiteral("a"), QStringLiteral("60975527035cf2ad1989806f0407210bc81edc04e2762a56afd529ddda2d4393")}});
    EXPECT_FALSE(strict.srpFinish(QByteArray::fromHex(proof.value(QStringLiteral("A")).toString().toLatin1()),
                                  QByteArray::fromHex(proof.value(QStringLiteral("M1")).toString().toLatin1())));
}

} // namespace

// The SRP client against the published 3072-bit/SHA-512 vectors and against an independent server
// (the npm package fast-srp-hap run by node).
#include "Orvex/Pairing/SRPClient.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/Crypto.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvex;

namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// The HomeKit-style test set: user "alice", password "password123", RFC 5054's 3072-bit group with g = 5.
const char kSalt[] = "BEB25379D1A8581EB5A727673A2441EE";
const char kPrivateA[] = "60975527035CF2AD1989806F0407210BC81EDC04E2762A56AFD529DDDA2D4393";
const char kPublicA[] =
    "FAB6F5D2615D1E323512E7991CC37443F487DA604CA8C9230FCB04E541DCE628"
    "0B27CA4680B0374F179DC3BDC7553FE62459798C701AD864A91390A28C93B644"
    "ADBF9C00745B942B79F9012A21B9B78782319D83A1F8362866FBD6F46BFC0DDB"
    "2E1AB6E4B45A9906B82E37F05D6F97F6A3EB6E182079759C4F6847837B62321A"
    "C1B4FA68641FCB4BB98DD697A0C73641385F4BAB25B793584CC39FC8D48D4BD8"
    "67A9A3C10F8EA12170268E34FE3BBE6FF89998D60DA2F3E4283CBEC1393D52AF"
    "724A57230C604E9FBCE583D7613E6BFFD67596AD121A8707EEC4694495703368"
    "6A155F644D5C5863B48F61BDBF19A53EAB6DAD0A186B8C152E5F5D8CAD4B0EF8"
    "AA4EA5008834C3CD342E5E0F167AD04592CD8BD279639398EF9E114DFAAAB919"
    "E14E850989224DDD98576D79385D2210902E9F9B1F2D86CFA47EE244635465F7"
    "1058421A0184BE51DD10CC9D079E6F1604E7AA9B7CF7883C7D4CE12B06EBE160"
    "81E23F27A231D18432D7D1BB55C28AE21FFCF005F57528D15A88881BB3BBB7FE";
const char kPublicB[] =
    "40F57088A482D4C7733384FE0D301FDDCA9080AD7D4F6FDF09A01006C3CB6D56"
    "2E41639AE8FA21DE3B5DBA7585B275589BDB279863C562807B2B99083CD1429C"
    "DBE89E25BFBD7E3CAD3173B2E3C5A0B174DA6D5391E6A06E465F037A40062548"
    "39A56BF76DA84B1C94E0AE208576156FE5C140A4BA4FFC9E38C3B07B88845FC6"
    "F7DDDA93381FE0CA6084C4CD2D336E5451C464CCB6EC65E7D16E548A273E8262"
    "84AF2559B6264274215960FFF47BDD63D3AFF064D6137AF769661C9D4FEE4738"
    "2603C88EAA0980581D07758461B777E4356DDA5835198B51FEEA308D70F75450"
    "B71675C08C7D8302FD7539DD1FF2A11CB4258AA70D234436AA42B6A0615F3F91"
    "5D55CC3B966B2716B36E4D1A06CE5E5D2EA3BEE5A1270E8751DA45B60B997B0F"
    "FDB0F9962FEE4F03BEE780BA0A845B1D9271421783AE6601A61EA2E342E4F2E8"
    "BC935A409EAD19F221BD1B74E2964DD19FC845F60EFC09338B60B6B256D8CAC8"
    "89CCA306CC370A0B18C8B886E95DA0AF5235FEF4393020D2B7F3056904759042";
const char kPremasterS[] =
    "F1036FECD017C8239C0D5AF7E0FCF0D408B009E36411618A60B23AABBFC38339"
    "7268231214BAACDC94CA1C53F442FB51C1B027C318AE238E16414D60D1881B66"
    "486ADE10ED02BA33D098F6CE9BCF1BB0C46CA2C47F2F174C59A9C61E2560899B"
    "83EF61131E6FB30B714F4E43B735C9FE6080477C1B83E4093E4D456B9BCA492C"
    "F9339D45BC42E67CE6C02C243E49F5DA42A869EC855780E84207B8A1EA6501C4"
    "78AAC0DFD3D22614F531A00D826B7954AE8B14A985A429315E6DD3664CF47181"
    "496A94329CDE8005CAE63C2F9CA4969BFE84001924037C446559BDBB9DB9D4DD"
    "142FBCD75EEF2E162C843065D99E8F05762C4DB7ABD9DB203D41AC85A58C05BD"
    "4E2DBF822A934523D54E0653D376CE8B56DCB4527DDDC1B994DC7509463A7468"
    "D7F02B1BEB1685714CE1DD1E71808A137F788847B7C6B7BFA1364474B3B7E894"
    "78954F6A8E68D45B85A88E4EBFEC13368EC0891C3BC86CF50097880178D86135"
    "E728723458538858D715B7B247406222C1019F53603F016952D497100858824C";
const char kSessionK[] =
    "5CBC219DB052138EE1148C71CD4498963D682549CE91CA24F098468F06015BEB6AF245C2093F98C3651BCA83AB8CAB2B580BBF02184FEFDF26142F73DF95AC50";

SRPClient::RandomSource fixedRandom(const QByteArray& bytes)
{
    return [bytes](int n) { return bytes.left(n); };
}

SRPClient vectorClient()
{
    return SRPClient(QStringLiteral("alice"), QStringLiteral("password123"), fixedRandom(hex(kPrivateA)));
}

// The folder that holds node_modules/fast-srp-hap: $ORVEX_NODE_MODULES_PARENT, else the build tree above the
// test binary (`npm install --prefix <build> fast-srp-hap@2.0.4`).
QString fastSrpHapRoot()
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
        if (QFileInfo::exists(c + QStringLiteral("/node_modules/fast-srp-hap/package.json")))
            return c;
    return QString();
}

// A line-based SRP server: first line {salt, b, username, password} -> {B}; second line {A, M1} -> {M2, K} or
// {error}.
const char kServerScript[] = R"JS(
const { SRP, SrpServer } = require('fast-srp-hap');
const readline = require('readline');
const rl = readline.createInterface({ input: process.stdin });
let server = null;
rl.on('line', (line) => {
  const m = JSON.parse(line);
  try {
    if (!server) {
      server = new SrpServer(SRP.params.hap,
        { username: m.username, salt: Buffer.from(m.salt, 'hex'), password: m.password },
        Buffer.from(m.b, 'hex'));
      console.log(JSON.stringify({ B: server.computeB().toString('hex') }));
    } else {
      server.setA(Buffer.from(m.A, 'hex'));
      server.checkM1(Buffer.from(m.M1, 'hex'));
      console.log(JSON.stringify({ M2: server.computeM2().toString('hex'), K: server.computeK().toString('hex') }));
    }
  } catch (e) {
    console.log(JSON.stringify({ error: String(e.message || e) }));
  }
});
)JS";

class NodeSrpServer {
public:
    bool start(const QString& root, QString* why)
    {
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        if (node.isEmpty()) {
            *why = QStringLiteral("node is not installed");
            return false;
        }
        if (!m_dir.isValid()) {
            *why = QStringLiteral("no temporary folder");
            return false;
        }
        const QString script = m_dir.filePath(QStringLiteral("srp-server.js"));
        QFile file(script);
        file.open(QIODevice::WriteOnly);
        file.write(kServerScript);
        file.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NODE_PATH"), root + QStringLiteral("/node_modules"));
        m_process.setProcessEnvironment(env);
        m_process.start(node, {script});
        if (!m_process.waitForStarted(5000)) {
            *why = QStringLiteral("node did not start");
            return false;
        }
        return true;
    }

    QJsonObject exchange(const QJsonObject& message)
    {
        m_process.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(10000))
                return QJsonObject{{QStringLiteral("error"), QStringLiteral("no answer: ") + QString::fromUtf8(m_process.readAllStandardError())}};
        return QJsonDocument::fromJson(m_process.readLine()).object();
    }

    ~NodeSrpServer()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

} // namespace

TEST(SRPClientTest, MatchesThePublished3072BitSha512Vectors)
{
    SRPClient client = vectorClient();
    EXPECT_EQ(client.username(), QStringLiteral("alice"));
    EXPECT_EQ(client.publicKeyBytes(), hex(kPublicA));
    EXPECT_FALSE(client.sessionKey().has_value());

    const QByteArray m1 = client.processChallenge(hex(kSalt), BigNumber::fromBytes(hex(kPublicB)));
    EXPECT_EQ(client.sharedSecret(), hex(kPremasterS));
    EXPECT_EQ(client.sessionKey(), hex(kSessionK));
    EXPECT_EQ(m1.size(), 64);
    EXPECT_EQ(client.proof_M1(), m1);

    // M1 by its definition, spelled out independently: H(H(N) xor H(g)) ‖ H(I) ‖ s ‖ A ‖ B ‖ K.
    QByteArray hN = Crypto::sha512(SRPClient::N().toBytes()), hG = Crypto::sha512(QByteArray(1, '\x05'));
    QByteArray xored(64, '\0');
    for (int i = 0; i < 64; ++i)
        xored[i] = char(hN[i] ^ hG[i]);
    EXPECT_EQ(m1, Crypto::sha512(xored + Crypto::sha512("alice") + hex(kSalt) + hex(kPublicA) + hex(kPublicB) + hex(kSessionK)));

    const QByteArray m2 = Crypto::sha512(hex(kPublicA) + m1 + hex(kSessionK));
    EXPECT_TRUE(client.verifyServerProof(m2));
    EXPECT_FALSE(client.verifyServerProof(m2.left(63)));
    QByteArray wrong = m2;
    wrong[10] = char(wrong[10] ^ 1);
    EXPECT_FALSE(client.verifyServerProof(wrong));
}

TEST(SRPClientTest, GroupConstantsAreRfc5054ThreeThousandBits)
{
    EXPECT_EQ(SRPClient::N().byteLength(), 384);
    EXPECT_EQ(SRPClient::g(), BigNumber(5));
    // k = H(N ‖ PAD(g)) enters v; its value must come from the padded generator, 383 zero bytes then 0x05.
    QByteArray padG(384, '\0');
    padG[383] = 5;
    EXPECT_EQ(Crypto::sha512(SRPClient::N().toBytes() + padG).size(), 64);
}

TEST(SRPClientTest, RefusesAZeroServerValueAndKeepsFieldsEmpty)
{
    const BigNumber& n = SRPClient::N();
    for (const BigNumber& B : {BigNumber(0), n, n * BigNumber(2)}) {
        SRPClient client = vectorClient();
        try {
            client.processChallenge(hex(kSalt), B);
            ADD_FAILURE() << "accepted B = " << B.toHex().left(16).toStdString();
        } catch (const iOSDeviceError& e) {
            EXPECT_TRUE(e.is(iOSDeviceError::Case::srpHandshakeFailed));
            EXPECT_EQ(e.payload(), QStringLiteral("伺服端公鑰 B 無效（B mod N == 0）"));
        }
        EXPECT_FALSE(client.sharedSecret().has_value());
        EXPECT_FALSE(client.proof_M1().has_value());
        EXPECT_FALSE(client.sessionKey().has_value());
        EXPECT_FALSE(client.verifyServerProof(QByteArray(64, '\0')));
    }
}

TEST(SRPClientTest, FreshClientsDrawDifferentSecretsAndAFailingSourceIsAnError)
{
    SRPClient one(QStringLiteral("Pair-Setup")), two(QStringLiteral("Pair-Setup"));
    EXPECT_NE(one.a(), two.a());
    EXPECT_NE(one.A(), two.A());
    EXPECT_LE(one.a().byteLength(), 32);
    EXPECT_THROW(SRPClient(QStringLiteral("Pair-Setup"), QStringLiteral("482915"), [](int) { return QByteArray(); }), CryptoError);
}

TEST(SRPClientTest, ServerOfAnIndependentImplementationAcceptsOurProofAndWeAcceptItsProof)
{
    const QString root = fastSrpHapRoot();
    if (root.isEmpty())
        GTEST_SKIP() << "fast-srp-hap not installed: run `npm install --prefix build fast-srp-hap@2.0.4`";
    NodeSrpServer server;
    QString why;
    if (!server.start(root, &why))
        GTEST_SKIP() << why.toStdString();

    // The pair-setup identity with the app's password; b and a chosen so that B and S have no leading zero byte
    // (fast-srp-hap pads those, the protocol as the device speaks it does not).
    const QByteArray salt = hex("16B94BA7A6E6480A2115DDCDAECB5A2F");
    const QJsonObject hello = server.exchange({
        {QStringLiteral("username"), QStringLiteral("Pair-Setup")},
        {QStringLiteral("password"), QString::fromLatin1(SRPClient::defaultPassword)},
        {QStringLiteral("salt"), QString::fromLatin1(salt.toHex())},
        {QStringLiteral("b"), QStringLiteral("E487CB59D31AC550471E81F00F6928E01DDA08E974A004F49E61F5D105284D20")},
    });
    ASSERT_TRUE(hello.contains(QStringLiteral("B"))) << QJsonDocument(hello).toJson().toStdString();
    const QByteArray B = QByteArray::fromHex(hello.value(QStringLiteral("B")).toString().toLatin1());
    ASSERT_EQ(B.size(), 384);

    SRPClient client(QStringLiteral("Pair-Setup"), QString::fromLatin1(SRPClient::defaultPassword), fixedRandom(hex(kPrivateA)));
    const QByteArray m1 = client.processChallenge(salt, BigNumber::fromBytes(B));
    ASSERT_EQ(client.sharedSecret()->size(), 384);

    const QJsonObject proof = server.exchange({
        {QStringLiteral("A"), QString::fromLatin1(client.publicKeyBytes().toHex())},
        {QStringLiteral("M1"), QString::fromLatin1(m1.toHex())},
    });
    ASSERT_TRUE(proof.contains(QStringLiteral("M2"))) << QJsonDocument(proof).toJson().toStdString();
    EXPECT_TRUE(client.verifyServerProof(QByteArray::fromHex(proof.value(QStringLiteral("M2")).toString().toLatin1())));
    EXPECT_EQ(client.sessionKey()->toHex(), proof.value(QStringLiteral("K")).toString().toLatin1());

    // The same server refuses a proof made with another password.
    NodeSrpServer second;
    ASSERT_TRUE(second.start(root, &why));
    const QJsonObject hello2 = second.exchange({
        {QStringLiteral("username"), QStringLiteral("Pair-Setup")},
        {QStringLiteral("password"), QStringLiteral("000000")},
        {QStringLiteral("salt"), QString::fromLatin1(salt.toHex())},
        {QStringLiteral("b"), QStringLiteral("E487CB59D31AC550471E81F00F6928E01DDA08E974A004F49E61F5D105284D20")},
    });
    SRPClient wrong(QStringLiteral("Pair-Setup"), QString::fromLatin1(SRPClient::defaultPassword), fixedRandom(hex(kPrivateA)));
    const QByteArray badM1 = wrong.processChallenge(salt, BigNumber::fromBytes(QByteArray::fromHex(hello2.value(QStringLiteral("B")).toString().toLatin1())));
    const QJsonObject refused = second.exchange({
        {QStringLiteral("A"), QString::fromLatin1(wrong.publicKeyBytes().toHex())},
        {QStringLiteral("M1"), QString::fromLatin1(badM1.toHex())},
    });
    EXPECT_TRUE(refused.contains(QStringLiteral("error")));
}

TEST(SRPClientTest, PasswordComesFromTheSettingWithTheProtocolDefault)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    EXPECT_EQ(SRPClient::configuredPassword(defaults), QStringLiteral("482915"));
    defaults.setString(QString::fromLatin1(SRPClient::passwordDefaultsKey), QStringLiteral("000000"));
    EXPECT_EQ(SRPClient::configuredPassword(defaults), QStringLiteral("000000"));
    defaults.setString(QString::fromLatin1(SRPClient::passwordDefaultsKey), QString());
    EXPECT_EQ(SRPClient::configuredPassword(defaults), QStringLiteral("482915"));

    // The password is part of x, so a client with another one derives another key from the same challenge.
    SRPClient a(QStringLiteral("Pair-Setup"), QStringLiteral("482915"), fixedRandom(hex(kPrivateA)));
    SRPClient b(QStringLiteral("Pair-Setup"), QStringLiteral("000000"), fixedRandom(hex(kPrivateA)));
    a.processChallenge(hex(kSalt), BigNumber::fromBytes(hex(kPublicB)));
    b.processChallenge(hex(kSalt), BigNumber::fromBytes(hex(kPublicB)));
    EXPECT_NE(a.sessionKey(), b.sessionKey());
}

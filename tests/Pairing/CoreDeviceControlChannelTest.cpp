// The tunnel service's control-channel envelopes and their answers, over a scripted connection: what each message
// looks like on the way out, how each kind of answer is read, and how the two counters move.
#include "Orvex/Pairing/CoreDeviceControlChannel.h"
#include "Orvex/Pairing/PairingExchange.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/Crypto.h"

#include "tests/support/TaskRunner.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <deque>

using namespace orvex;
using orvex::test::runTask;

namespace {

class ScriptedConnection final : public CoreDeviceControlConnection {
public:
    std::deque<QVariantMap> rootAnswers;
    std::deque<QVariantMap> laterMessages;
    QList<QVariantMap> sent;
    QList<QVariantMap> posted;

    QCoro::Task<> connect() override { co_return; }
    QCoro::Task<QVariantMap> waitForNonEmptyResponse(double timeoutSeconds) override
    {
        if (laterMessages.empty())
            throw iOSDeviceError::http2ConnectionFailed(QStringLiteral("等待 peer info 逾時（%1 秒）").arg(int(timeoutSeconds)));
        QVariantMap next = laterMessages.front();
        laterMessages.pop_front();
        co_return next;
    }
    QCoro::Task<QVariantMap> sendOnRootChannel(QVariantMap message, double) override
    {
        sent << message;
        if (rootAnswers.empty())
            throw iOSDeviceError::http2ConnectionFailed(QStringLiteral("ROOT channel 回應逾時"));
        QVariantMap next = rootAnswers.front();
        rootAnswers.pop_front();
        co_return next;
    }
    QCoro::Task<> postOnRootChannel(QVariantMap message) override
    {
        posted << message;
        co_return;
    }
    QCoro::Task<> close() override { co_return; }
};

QVariantMap wrap(const QString& key, const QVariant& inner) { return {{key, QVariantMap{{"_0", inner}}}}; }

QVariantMap eventAnswer(const QVariantMap& event)
{
    return {{"value", QVariantMap{{"message", wrap("plain", wrap("event", event))}}}};
}

QVariantMap dataAnswer(const QByteArray& bytes) { return eventAnswer(wrap("pairingData", QVariantMap{{"data", bytes}})); }

QVariantMap encryptedAnswer(const QVariant& payload)
{
    return {{"value", QVariantMap{{"message", QVariantMap{{"streamEncrypted", QVariantMap{{"_0", payload}}}}}}}};
}

QVariant at(QVariant value, std::initializer_list<const char*> path)
{
    for (const char* key : path)
        value = value.toMap().value(QLatin1String(key));
    return value;
}

template<class F>
iOSDeviceError deviceError(F run)
{
    try {
        run();
    } catch (const iOSDeviceError& error) {
        return error;
    }
    ADD_FAILURE() << "no iOSDeviceError";
    return iOSDeviceError::deviceLocked();
}

TEST(CoreDeviceControlChannel, PairingDataEventsAndTheirEnvelopes)
{
    ScriptedConnection connection;
    quint64 sequence = 1;
    CoreDeviceControlChannel channel(connection, sequence);
    connection.rootAnswers = {dataAnswer("M2"), dataAnswer("M4")};

    EXPECT_EQ(runTask(channel.exchangePairingData("M1", PairingExchange::verifyKind, true)), QByteArray("M2"));
    EXPECT_EQ(runTask(channel.exchangePairingData("M3", PairingExchange::setupKind, false)), QByteArray("M4"));
    ASSERT_EQ(connection.sent.size(), 2);
    const QVariantMap first = connection.sent[0];
    EXPECT_EQ(first.keys(), (QStringList{"mangledTypeName", "value"}));
    EXPECT_EQ(first["mangledTypeName"].toString(), "RemotePairing.ControlChannelMessageEnvelope");
    EXPECT_EQ(first["value"].toMap().keys(), (QStringList{"message", "originatedBy", "sequenceNumber"}));
    EXPECT_EQ(at(first, {"value", "sequenceNumber"}).typeId(), QMetaType::ULongLong);
    EXPECT_EQ(at(first, {"value", "sequenceNumber"}).toULongLong(), 1u);
    const QVariantMap fields = at(first, {"value", "message", "plain", "_0", "event", "_0", "pairingData", "_0"}).toMap();
    EXPECT_EQ(fields.keys(), (QStringList{"data", "kind", "startNewSession"})) << "only pair setup names the host";
    EXPECT_EQ(fields["data"].typeId(), QMetaType::QByteArray);
    const QVariantMap second =
        at(connection.sent[1], {"value", "message", "plain", "_0", "event", "_0", "pairingData", "_0"}).toMap();
    EXPECT_EQ(second.keys(), (QStringList{"data", "kind", "sendingHost", "startNewSession"}));
    EXPECT_EQ(at(connection.sent[1], {"value", "sequenceNumber"}).toULongLong(), 2u);

    // The handshake request always carries 0 and protocol 19 as int64, whatever the counter holds.
    const QVariantMap handshake = CoreDeviceControlChannel::makeHandshakeRequest();
    EXPECT_EQ(at(handshake, {"value", "sequenceNumber"}).toULongLong(), 0u);
    const QVariant wire = at(handshake, {"value", "message", "plain", "_0", "request", "_0", "handshake", "_0",
                                         "wireProtocolVersion"});
    EXPECT_EQ(wire.typeId(), QMetaType::LongLong);
    EXPECT_EQ(wire.toLongLong(), 19);

    // pairVerifyFailed uses up a number too and waits for nothing.
    runTask(channel.sendPairVerifyFailed());
    ASSERT_EQ(connection.posted.size(), 1);
    EXPECT_EQ(at(connection.posted[0], {"value", "sequenceNumber"}).toULongLong(), 3u);
    EXPECT_TRUE(at(connection.posted[0], {"value", "message", "plain", "_0", "event", "_0"}).toMap().contains("pairVerifyFailed"));
    EXPECT_EQ(sequence, 4u);
}

TEST(CoreDeviceControlChannel, AnswersToAPairingDataEvent)
{
    const QVariantMap consent = eventAnswer({{"awaitingUserConsent", QVariantMap()}});
    const QVariantMap rejected = eventAnswer({{"pairingRejectedWithError", QVariantMap()}});
    struct Case {
        const char* name;
        QVariantMap first;
        std::optional<QVariantMap> later;
        std::optional<QByteArray> bytes;
        std::optional<iOSDeviceError> error;
    };
    const Case cases[] = {
        {"consent, then data", consent, dataAnswer("after"), QByteArray("after"), std::nullopt},
        {"consent twice", consent, consent, std::nullopt,
         iOSDeviceError::srpHandshakeFailed(QStringLiteral("使用者確認後回應異常"))},
        {"consent, then refusal", consent, rejected, std::nullopt, iOSDeviceError::pairingRejected()},
        {"consent, then silence", consent, std::nullopt, std::nullopt,
         iOSDeviceError::http2ConnectionFailed(QStringLiteral("等待 peer info 逾時（60 秒）"))},
        {"refused at once", rejected, std::nullopt, std::nullopt, iOSDeviceError::pairingRejected()},
        {"data of the wrong shape beside a refusal",
         eventAnswer({{"pairingData", QStringLiteral("text")}, {"pairingRejectedWithError", QVariantMap()}}),
         std::nullopt, std::nullopt, iOSDeviceError::pairingRejected()},
        {"unknown event", eventAnswer({{"a", 1}, {"b", 2}}), std::nullopt, std::nullopt,
         iOSDeviceError::srpHandshakeFailed(QStringLiteral("未知的 pairing 回應：a, b"))},
        {"no event at all", QVariantMap{{"value", QVariantMap()}}, std::nullopt, std::nullopt,
         iOSDeviceError::srpHandshakeFailed(QStringLiteral("無法解析 pairing 回應結構"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedConnection connection;
        quint64 sequence = 1;
        CoreDeviceControlChannel channel(connection, sequence);
        connection.rootAnswers = {c.first};
        if (c.later)
            connection.laterMessages = {*c.later};
        if (c.bytes) {
            EXPECT_EQ(runTask(channel.exchangePairingData("M1", PairingExchange::setupKind, true)), *c.bytes);
        } else {
            EXPECT_EQ(deviceError([&] { runTask(channel.exchangePairingData("M1", PairingExchange::setupKind, true)); }),
                      *c.error);
        }
    }
}

TEST(CoreDeviceControlChannel, EncryptedRequestsAndTheirCounter)
{
    const QByteArray sendKey(32, 's'), receiveKey(32, 'r');
    const auto sealedAnswer = [&](quint64 n, const QByteArray& json) {
        QByteArray nonce(12, '\0');
        nonce[0] = char(n);
        return Crypto::chaCha20Poly1305Seal(receiveKey, nonce, json);
    };
    ScriptedConnection connection;
    quint64 sequence = 5;
    CoreDeviceControlChannel channel(connection, sequence);
    quint64 counter = 0;
    const QJsonObject request{{"request", QJsonObject{{"_0", QJsonObject{{"createListener", QJsonObject()}}}}}};

    // Two in a row: nonces 0 and 1, both under the same unspent sequence number; "response"/"_1" is unwrapped.
    connection.rootAnswers = {encryptedAnswer(sealedAnswer(0, R"({"response":{"_1":{"createListener":{"port":5}}}})")),
                              encryptedAnswer(sealedAnswer(1, R"({"response":{},"other":true})"))};
    EXPECT_EQ(runTask(PairingExchange::sendEncryptedRequest(channel, request, sendKey, receiveKey, counter)),
              QJsonObject({{"createListener", QJsonObject{{"port", 5}}}}));
    EXPECT_EQ(runTask(PairingExchange::sendEncryptedRequest(channel, request, sendKey, receiveKey, counter)),
              QJsonObject({{"response", QJsonObject()}, {"other", true}}));
    EXPECT_EQ(counter, 2u);
    EXPECT_EQ(sequence, 5u);
    ASSERT_EQ(connection.sent.size(), 2);
    for (const QVariantMap& sent : connection.sent)
        EXPECT_EQ(at(sent, {"value", "sequenceNumber"}).toULongLong(), 5u);
    QByteArray nonce1(12, '\0');
    nonce1[0] = 1;
    EXPECT_EQ(Crypto::chaCha20Poly1305Open(sendKey, nonce1,
                                           at(connection.sent[1], {"value", "message", "streamEncrypted", "_0"}).toByteArray()),
              QJsonDocument(request).toJson(QJsonDocument::Compact));

    // A broken envelope leaves the counter; a payload shorter than a tag likewise; a bad tag uses the number up.
    connection.rootAnswers = {encryptedAnswer(QStringLiteral("not data")), encryptedAnswer(QByteArray(15, 'x')),
                              encryptedAnswer(QByteArray(40, 'x'))};
    EXPECT_EQ(deviceError([&] {
                  runTask(PairingExchange::sendEncryptedRequest(channel, request, sendKey, receiveKey, counter));
              }),
              iOSDeviceError::srpHandshakeFailed(QStringLiteral("加密回應格式異常")));
    EXPECT_EQ(deviceError([&] {
                  runTask(PairingExchange::sendEncryptedRequest(channel, request, sendKey, receiveKey, counter));
              }),
              iOSDeviceError::srpHandshakeFailed(QStringLiteral("加密回應格式異常")));
    EXPECT_EQ(counter, 2u);
    EXPECT_THROW(runTask(PairingExchange::sendEncryptedRequest(channel, request, sendKey, receiveKey, counter)),
                 CryptoError);
    EXPECT_EQ(counter, 3u);

    // A decrypted list is not an answer.
    connection.rootAnswers = {encryptedAnswer(sealedAnswer(3, "[1,2]"))};
    EXPECT_EQ(deviceError([&] {
                  runTask(PairingExchange::sendEncryptedRequest(channel, request, sendKey, receiveKey, counter));
              }),
              iOSDeviceError::srpHandshakeFailed(QStringLiteral("加密回應 JSON 解析失敗")));
}

} // namespace

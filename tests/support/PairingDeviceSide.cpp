// The device's pairing steps, written from the protocol's side so the host code is never checked only against
// itself: the SRP server math is cross-checked against an outside client, the TLV8 steps against HAP's server.
#include "PairingDeviceSide.h"

#include "Orvex/Pairing/PairingExchange.h"
#include "Orvex/Pairing/SRPClient.h"
#include "Orvex/Pairing/TLV8Codec.h"
#include "Orvex/Platform/Crypto.h"

#include <QJsonDocument>

namespace orvex::test {

namespace {

QByteArray H(const QByteArray& data) { return Crypto::sha512(data); }

QByteArray byte(int value) { return QByteArray(1, char(value)); }

QByteArray nonceOf(quint64 counter)
{
    QByteArray nonce(12, '\0');
    for (int i = 0; i < 8; ++i)
        nonce[i] = char((counter >> (8 * i)) & 0xff);
    return nonce;
}

QByteArray errorAnswer(int state, int error)
{
    return TLV8Codec::encode({{TLV8Type::state, byte(state)}, {TLV8Type::error, byte(error)}});
}

QByteArray value(const TLV8Map& items, TLV8Type type)
{
    const auto it = items.find(quint8(type));
    return it == items.end() ? QByteArray() : it->second;
}

} // namespace

PairingDeviceSide::PairingDeviceSide(QString identifier)
    : m_identifier(std::move(identifier))
    , m_identity(Ed25519PrivateKey::generate())
{
}

PairingDeviceSide::SrpStart PairingDeviceSide::srpStart()
{
    const BigNumber& N = SRPClient::N();
    const BigNumber& g = SRPClient::g();
    const int pad = N.byteLength();
    m_salt = fixedSalt.isEmpty() ? Crypto::randomBytes(16) : fixedSalt;
    const QByteArray identity = QByteArrayLiteral("Pair-Setup:") + password.toUtf8();
    const BigNumber x = BigNumber::fromBytes(H(m_salt + H(identity)));
    m_v = BigNumber::modPow(g, x, N);
    m_b = BigNumber::fromBytes(fixedPrivateB.isEmpty() ? Crypto::randomBytes(32) : fixedPrivateB);
    const BigNumber k = BigNumber::fromBytes(H(N.toBytes() + g.toBytesPadded(pad)));
    m_B = (k * m_v + BigNumber::modPow(g, m_b, N)) % N;
    return {m_salt, m_B.toBytes()};
}

std::optional<std::pair<QByteArray, QByteArray>> PairingDeviceSide::srpFinish(const QByteArray& Abytes,
                                                                              const QByteArray& clientProof)
{
    const BigNumber& N = SRPClient::N();
    const BigNumber& g = SRPClient::g();
    const int pad = N.byteLength();
    const BigNumber A = BigNumber::fromBytes(Abytes);
    if ((A % N).isZero())
        return std::nullopt;
    const BigNumber u = BigNumber::fromBytes(H(A.toBytesPadded(pad) + m_B.toBytesPadded(pad)));
    const BigNumber S = BigNumber::modPow((A * BigNumber::modPow(m_v, u, N)) % N, m_b, N);
    const QByteArray K = H(S.toBytes());
    const BigNumber hNxorHg = BigNumber::fromBytes(H(N.toBytes())) ^ BigNumber::fromBytes(H(g.toBytes()));
    const QByteArray expected =
        H(hNxorHg.toBytes() + H(QByteArrayLiteral("Pair-Setup")) + m_salt + A.toBytes() + m_B.toBytes() + K);
    if (!Crypto::constantTimeEquals(expected, clientProof))
        return std::nullopt;
    m_K = K;
    return std::make_pair(H(A.toBytes() + clientProof + K), K);
}

QList<PairingDeviceSide::Answer> PairingDeviceSide::handlePairingData(const QByteArray& tlv, const QString& kind,
                                                                      bool startNewSession, bool askUser)
{
    const TLV8Map items = TLV8Codec::decode(tlv);
    if (kind == QLatin1String(PairingExchange::setupKind)) {
        const bool first = TLV8Codec::byteValue(items, TLV8Type::state) == quint8(1);
        if (first && startNewSession && askUser && consent != Consent::notAsked && !m_consentAsked) {
            m_consentAsked = true;
            if (consent == Consent::refused)
                return {{Answer::Kind::awaitingUserConsent, {}}, {Answer::Kind::rejected, {}}};
            return {{Answer::Kind::awaitingUserConsent, {}}, {Answer::Kind::data, setupStep(items)}};
        }
        return {{Answer::Kind::data, setupStep(items)}};
    }
    return {{Answer::Kind::data, verifyStep(items)}};
}

QByteArray PairingDeviceSide::setupStep(const TLV8Map& items)
{
    const auto state = TLV8Codec::byteValue(items, TLV8Type::state);
    if (state == quint8(1)) {
        if (!allowsPairSetup)
            return errorAnswer(2, 6);
        const SrpStart start = srpStart();
        return TLV8Codec::encode({{TLV8Type::state, byte(2)}, {TLV8Type::salt, start.salt},
                                  {TLV8Type::publicKey, start.B}});
    }
    if (state == quint8(3)) {
        const auto finish = srpFinish(value(items, TLV8Type::publicKey), value(items, TLV8Type::proof));
        if (!finish)
            return errorAnswer(4, 2);
        return TLV8Codec::encode({{TLV8Type::state, byte(4)}, {TLV8Type::proof, finish->first}});
    }
    if (state == quint8(5)) {
        if (refuseM5)
            return errorAnswer(6, 2);
        const QByteArray key = Crypto::hkdfSha512(m_K, "Pair-Setup-Encrypt-Salt", "Pair-Setup-Encrypt-Info", 32);
        QByteArray plain;
        try {
            plain = Crypto::chaCha20Poly1305Open(key, PairingExchange::labelNonce("PS-Msg05"),
                                                 value(items, TLV8Type::encryptedData));
        } catch (const std::exception&) {
            return errorAnswer(6, 2);
        }
        const TLV8Map sub = TLV8Codec::decode(plain);
        const QByteArray hostId = value(sub, TLV8Type::identifier);
        const QByteArray hostKey = value(sub, TLV8Type::publicKey);
        const QByteArray controllerSign =
            Crypto::hkdfSha512(m_K, "Pair-Setup-Controller-Sign-Salt", "Pair-Setup-Controller-Sign-Info", 32);
        if (!Ed25519PrivateKey::isValidSignature(value(sub, TLV8Type::signature), controllerSign + hostId + hostKey,
                                                 hostKey))
            return errorAnswer(6, 2);
        trustedHosts.insert(QString::fromUtf8(hostId), hostKey);
        lastHostDeviceInfo = value(sub, TLV8Type::info);

        const QByteArray accessorySign =
            Crypto::hkdfSha512(m_K, "Pair-Setup-Accessory-Sign-Salt", "Pair-Setup-Accessory-Sign-Info", 32);
        const QByteArray deviceId = m_identifier.toUtf8();
        const QByteArray signature = m_identity.signature(accessorySign + deviceId + publicKey());
        const QByteArray deviceSub = TLV8Codec::encode({{TLV8Type::identifier, deviceId},
                                                        {TLV8Type::publicKey, publicKey()},
                                                        {TLV8Type::signature, signature}});
        ++setupsCompleted;
        startControlChannel(m_K);
        return TLV8Codec::encode(
            {{TLV8Type::encryptedData,
              Crypto::chaCha20Poly1305Seal(key, PairingExchange::labelNonce("PS-Msg06"), deviceSub)},
             {TLV8Type::state, byte(6)}});
    }
    return errorAnswer(state.value_or(0) + 1, 1);
}

QByteArray PairingDeviceSide::verifyStep(const TLV8Map& items)
{
    const auto state = TLV8Codec::byteValue(items, TLV8Type::state);
    if (state == quint8(1)) {
        m_hostEphemeral = value(items, TLV8Type::publicKey);
        m_verifyEphemeral = X25519PrivateKey::generate();
        try {
            m_verifySecret = m_verifyEphemeral->sharedSecret(m_hostEphemeral);
        } catch (const std::exception&) {
            return errorAnswer(2, 2);
        }
        const QByteArray key =
            Crypto::hkdfSha512(m_verifySecret, "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info", 32);
        const QByteArray deviceId = m_identifier.toUtf8();
        const QByteArray signed_ = m_verifyEphemeral->publicKey() + deviceId + m_hostEphemeral;
        const QByteArray signature = forgeVerifySignature ? Ed25519PrivateKey::generate().signature(signed_)
                                                          : m_identity.signature(signed_);
        const QByteArray sub = TLV8Codec::encode({{TLV8Type::identifier, deviceId}, {TLV8Type::signature, signature}});
        return TLV8Codec::encode(
            {{TLV8Type::state, byte(2)},
             {TLV8Type::publicKey, m_verifyEphemeral->publicKey()},
             {TLV8Type::encryptedData, Crypto::chaCha20Poly1305Seal(key, PairingExchange::labelNonce("PV-Msg02"), sub)}});
    }
    if (state == quint8(3) && m_verifyEphemeral) {
        const QByteArray key =
            Crypto::hkdfSha512(m_verifySecret, "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info", 32);
        QByteArray plain;
        try {
            plain = Crypto::chaCha20Poly1305Open(key, PairingExchange::labelNonce("PV-Msg03"),
                                                 value(items, TLV8Type::encryptedData));
        } catch (const std::exception&) {
            return errorAnswer(4, 2);
        }
        const TLV8Map sub = TLV8Codec::decode(plain);
        const QString hostId = QString::fromUtf8(value(sub, TLV8Type::identifier));
        const auto trusted = trustedHosts.constFind(hostId);
        if (trusted == trustedHosts.constEnd()
            || !Ed25519PrivateKey::isValidSignature(value(sub, TLV8Type::signature),
                                                    m_hostEphemeral + hostId.toUtf8() + m_verifyEphemeral->publicKey(),
                                                    *trusted))
            return errorAnswer(4, 2);
        ++verifiesCompleted;
        startControlChannel(m_verifySecret);
        return TLV8Codec::encode({{TLV8Type::state, byte(4)}});
    }
    return errorAnswer(state.value_or(0) + 1, 1);
}

void PairingDeviceSide::startControlChannel(const QByteArray& secret)
{
    controlSecret = secret;
    m_clientKey = PairingExchange::clientEncryptKey(secret);
    m_serverKey = PairingExchange::serverEncryptKey(secret);
    m_receiveCounter = 0;
    m_sendCounter = 0;
}

std::optional<QByteArray> PairingDeviceSide::handleEncrypted(const QByteArray& sealed)
{
    if (m_clientKey.isEmpty())
        return std::nullopt;
    const quint64 n = m_receiveCounter++;
    QByteArray plain;
    try {
        plain = Crypto::chaCha20Poly1305Open(m_clientKey, nonceOf(n), sealed);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const QJsonObject request = QJsonDocument::fromJson(plain).object();
    requests << request;
    requestNonces << n;
    QJsonObject answer;
    if (onRequest) {
        answer = onRequest(request);
    } else {
        const QJsonObject call = request.value(QStringLiteral("request")).toObject().value(QStringLiteral("_0")).toObject();
        if (call.contains(QStringLiteral("createRemoteUnlockKey")))
            answer = QJsonObject{{QStringLiteral("createRemoteUnlockKey"),
                                  QJsonObject{{QStringLiteral("hostKey"),
                                               QString::fromLatin1(Crypto::randomBytes(32).toBase64())}}}};
        else if (call.contains(QStringLiteral("createListener"))) {
            if (onListenerCreated)
                onListenerCreated(controlSecret);
            answer = QJsonObject{{QStringLiteral("createListener"),
                                  QJsonObject{{QStringLiteral("port"), int(listenerPort)},
                                              {QStringLiteral("devicePublicKey"),
                                               QString::fromLatin1(publicKey().toBase64())}}}};
        }
    }
    const QJsonObject wrapped{{QStringLiteral("response"), QJsonObject{{QStringLiteral("_1"), answer}}}};
    return Crypto::chaCha20Poly1305Seal(m_serverKey, nonceOf(m_sendCounter++),
                                        QJsonDocument(wrapped).toJson(QJsonDocument::Compact));
}

} // namespace orvex::test

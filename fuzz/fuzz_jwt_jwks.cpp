// Token and key-set parsing as the sign-in path meets them from a hostile server: the compact token taken apart, and
// the key set read down to the keys that may verify a signature (never a short or broken RSA key).
#include "Orvex/Account/AccountJson.h"
#include "Orvex/Account/JWKSCache.h"
#include "Orvex/Account/JWTComponents.h"
#include "fuzz/FuzzQuiet.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    orvexFuzzQuiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const orvex::JWTComponents token = orvex::JWTComponents::parse(QString::fromUtf8(bytes));
        // The signed part is exactly what the token's first two pieces spell.
        if (token.signedData != (token.headerBase64URL + u'.' + token.payloadBase64URL).toLatin1())
            std::abort();
    } catch (const orvex::OrvexError&) {
    }
    try {
        const auto keys = orvex::JWKSCache::usableKeys(bytes);
        if (keys.isEmpty())
            std::abort(); // an empty result is an error, never a set
        for (const auto& key : keys) {
            if (!key || key->bits() < orvex::JWKSCache::minimumRSABits)
                std::abort();
        }
    } catch (const orvex::OrvexError&) {
    }
    return 0;
}

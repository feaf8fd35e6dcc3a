#include "Orvex/Account/SignedInUser.h"

namespace orvex {

SignedInUser signedInUserFromClaims(const JWTPayload& claims)
{
    SignedInUser user;
    user.userId = claims.sub;
    user.email = claims.email.value_or(QString());
    user.name = claims.name;
    if (claims.picture) {
        const QUrl url(*claims.picture, QUrl::StrictMode);
        if (url.isValid() && !url.isRelative() && !url.host().isEmpty())
            user.avatarUrl = url;
    }
    return user;
}

} // namespace orvex

// Who is signed in, as the validated access token tells it: what the toolbar's account menu shows.
#pragma once

#include "Orvex/Account/JWTComponents.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace orvex {

struct SignedInUser {
    QString userId;                  // the token's subject
    QString email;                   // empty when the token carries none
    std::optional<QString> name;
    std::optional<QUrl> avatarUrl;   // the picture claim, when it forms a valid address

    bool operator==(const SignedInUser&) const = default;
};

SignedInUser signedInUserFromClaims(const JWTPayload& claims);

} // namespace orvex

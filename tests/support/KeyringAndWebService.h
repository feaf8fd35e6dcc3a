// The private keyring and the fake web service that the account, sharing and marketplace tests sign in against:
// why a test cannot run when either is missing. Header-only.
#pragma once

#include "tests/support/FakeWebService.h"
#include "tests/support/PrivateSecretService.h"

#include <optional>
#include <string>

namespace orvex::test {

// Starts both as needed; none when both run.
inline std::optional<std::string> keyringOrWebServiceMissing(FakeWebService& web)
{
    QString why;
    if (!testsupport::PrivateSecretService::ensureRunning(&why))
        return "no Secret Service: " + why.toStdString();
    if (!web.start(&why))
        return "fake web service unavailable: " + why.toStdString();
    return std::nullopt;
}

} // namespace orvex::test

// The account services' system-log category. They log there only, never to the in-app log, and never a token.
#pragma once

#include <QLoggingCategory>

namespace orvex {

Q_DECLARE_LOGGING_CATEGORY(lcAccount) // "com.kestrand.Orvex.Account"

} // namespace orvex

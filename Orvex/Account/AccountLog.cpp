#include "Orvex/Account/AccountLog.h"

namespace orvex {

Q_LOGGING_CATEGORY(lcAccount, "com.kestrand.Orvex.Account")

} // namespace orvex

// Keeps the parsers' log lines out of the fuzzer's output (they would dominate its run time).
#pragma once

#include <QLoggingCategory>

inline void orvexFuzzQuiet()
{
    QLoggingCategory::setFilterRules(QStringLiteral("com.kestrand.Orvex.*=false"));
}

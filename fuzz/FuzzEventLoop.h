// For targets that drive a conversation: one Qt application for the whole run, and a bounded drain of the
// queued resumptions one input sets off (a hostile input must not keep the fuzzer spinning).
#pragma once

#include "fuzz/FuzzQuiet.h"

#include <QCoreApplication>

inline void orvexFuzzStartEventLoop(int* argc, char*** argv)
{
    orvexFuzzQuiet();
    static QCoreApplication* app = new QCoreApplication(*argc, *argv);
    (void)app;
}

inline void orvexFuzzSettle()
{
    for (int i = 0; i < 8; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The USB road's test fixture: an emulated iPhone and the app's client objects, fresh for each test.
#pragma once

#include "tests/iOSRoad/UsbRoadClient.h"

#include <gtest/gtest.h>

namespace orvex::test {

class UsbRoadTest : public ::testing::Test, protected UsbRoadClient {
protected:
    void SetUp() override
    {
        QLoggingCategory::setFilterRules(QStringLiteral("com.kestrand.Orvex.Tunnel.debug=false"));
        QString whyNot;
        if (!start(EmulatediPhone::Options(), &whyNot))
            GTEST_SKIP() << whyNot.toStdString();
    }
    void TearDown() override
    {
        stop();
        QLoggingCategory::setFilterRules(QString());
    }
};

// The lockdown error the establisher fails with.
inline LockdownError lockdownFailureOf(QCoro::Task<Establisher::EstablishResult> task)
{
    try {
        auto result = runTask(std::move(task), 30000);
        if (result.info.proxy)
            result.info.proxy->stop();
    } catch (const LockdownError& error) {
        return error;
    }
    ADD_FAILURE() << "the tunnel came up although the device refused";
    return LockdownError::eof();
}

template<class T>
inline iOSDeviceError iOSFailureOf(QCoro::Task<T> task, int timeoutMs = 15000)
{
    try {
        runTask(std::move(task), timeoutMs);
    } catch (const iOSDeviceError& error) {
        return error;
    }
    ADD_FAILURE() << "the task did not fail with an iOS device error";
    return iOSDeviceError::deviceNotReachable(QString());
}

} // namespace orvex::test

// Runs `run` and returns the iOSDeviceError it throws; any other outcome fails the test. Header-only.
#pragma once

#include "Orvex/Pairing/iOSDeviceError.h"

#include <gtest/gtest.h>

#include <exception>

namespace orvex::test {

template<class F>
iOSDeviceError expectDeviceError(F run)
{
    try {
        run();
    } catch (const iOSDeviceError& error) {
        return error;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "unexpected error: " << error.what();
        return iOSDeviceError::deviceLocked();
    }
    ADD_FAILURE() << "no error";
    return iOSDeviceError::deviceLocked();
}

} // namespace orvex::test

// Why a file of the user's could not be written, in the words the app tells the user: what happened and what to do.
#pragma once

#include <QString>

namespace orvex {

struct WriteFailure {
    QString cause;   // "磁碟空間不足（No space left on device）"
    QString remedy;  // "清出磁碟空間後再試"

    bool operator==(const WriteFailure&) const = default;
};

// The cause and remedy of a write that failed with `error` (an errno; 0 when none is known).
WriteFailure writeFailureFor(int error);

} // namespace orvex

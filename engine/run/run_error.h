// What went wrong in a run, by name.
//
// Every failure a run meets becomes one TRunError: a named code and what it
// concerned (a path and the system's reason, where known). The component
// reports the codes as the numbers 1 to 7 its hosts know; nothing else in the
// engine uses the numbers.
#pragma once

#include "platform/exceptions.h"

#include <cstdint>
#include <string>

namespace backup {

enum class TErrorCode : std::uint8_t {
    None = 0,
    CannotReadFile = 1,        // a source that cannot be read, a target that cannot be written
    OverwriteFailed = 2,
    CannotReadArchive = 3,
    CannotWriteArchive = 4,
    InvalidArchive = 5,        // damage in the archive's structure
    CompressionError = 6,      // a chunk that fails its check
    CannotCreateTempFile = 7,  // the file-details list's temporary file
};

// The component's message for a code: "Cannot read file" ...; empty for None.
std::string ErrorCodeMessage(TErrorCode code);
// The number a host knows a code by (0 for None).
inline int ErrorNumber(TErrorCode code) { return static_cast<int>(code); }
// The code of a number; None outside 1 to 7.
TErrorCode ErrorCodeOfNumber(int number);

struct TRunError {
    TErrorCode code = TErrorCode::None;
    std::string detail;

    explicit operator bool() const { return code != TErrorCode::None; }
};

// Raised by the engine itself where a failure leaves an operation: damage
// in an archive's structure ("Invalid archive type"), an archive that cannot
// be read, a refused second operation, an option the format cannot carry.
// what() is the whole message; Code() names the failure where it has one of
// the component's codes.
class EBackupError : public Exception {
public:
    explicit EBackupError(const std::string& message, TErrorCode code = TErrorCode::None)
        : Exception(message), code_(code)
    {
    }
    TErrorCode Code() const { return code_; }

private:
    TErrorCode code_;
};

// "Invalid archive type", with the reason where one is known.
EBackupError InvalidArchive(const std::string& reason = {});

}  // namespace backup

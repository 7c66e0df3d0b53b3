/*
 * Translates error codes to messages and numbers back to codes, and builds the exception for a
 * damaged archive from the same message table.
 */
#include "run/run_error.h"

namespace backup {

std::string ErrorCodeMessage(TErrorCode code)
{
    switch (code) {
    case TErrorCode::None: return {};
    case TErrorCode::CannotReadFile: return "Cannot read file";
    case TErrorCode::OverwriteFailed: return "Overwriting file failed";
    case TErrorCode::CannotReadArchive: return "Cannot read archive";
    case TErrorCode::CannotWriteArchive: return "Cannot write to archive";
    case TErrorCode::InvalidArchive: return "Invalid archive type";
    case TErrorCode::CompressionError: return "Compression error";
    case TErrorCode::CannotCreateTempFile: return "Cannot create temporary file to save the file IDs";
    }
    // Reached only by a value that is no enumerator, such as one cast from a number.
    return {};
}

EBackupError InvalidArchive(const std::string& reason)
{
    return EBackupError(WithReason(ErrorCodeMessage(TErrorCode::InvalidArchive), reason), TErrorCode::InvalidArchive);
}

TErrorCode ErrorCodeOfNumber(int number)
{
    // The range is tested before the cast: 5 gives InvalidArchive, while -1, 0 and 8 give None.
    // The bounds must follow the enumerators.
    return number >= 1 && number <= 7 ? static_cast<TErrorCode>(number) : TErrorCode::None;
}

}  // namespace backup

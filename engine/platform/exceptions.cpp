/*
 * Builds the messages of the stream exceptions: a fixed text, the path for open and create
 * failures, then the reason after a colon.
 */
#include "platform/exceptions.h"

#include <cstring>

namespace backup {

std::string WithReason(const std::string& text, const std::string& reason)
{
    return reason.empty() ? text : text + ": " + reason;
}

std::string SystemErrorText(int err)
{
    return std::strerror(err);
}

EReadError::EReadError(const std::string& reason)
    : EStreamError(WithReason("Stream read error", reason))
{
}

EWriteError::EWriteError(const std::string& reason)
    : EStreamError(WithReason("Stream write error", reason))
{
}

// The error number is kept beside the text, so a handler can tell causes apart without parsing the
// message.
EFOpenError::EFOpenError(const std::string& path, int err)
    : EStreamError(WithReason("Cannot open file \"" + path + "\"", SystemErrorText(err))), err_(err)
{
}

EFCreateError::EFCreateError(const std::string& path, int err)
    : EStreamError(WithReason("Cannot create file \"" + path + "\"", SystemErrorText(err))), err_(err)
{
}

}  // namespace backup

// Exception classes of the engine and its platform layer.
//
// The system's failures as the platform layer raises them; the engine's own
// (EBackupError) are in run/run_error.h. Every message is the engine's own wording,
// followed by the reason (a path, the system's error text) where one is known.
#pragma once

#include <stdexcept>
#include <string>

namespace backup {

class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Stream failures: short reads and writes, files that cannot be opened or created.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};

class EReadError : public EStreamError {
public:
    explicit EReadError(const std::string& reason = {});
    // A read error met earlier, told again with its message unchanged.
    static EReadError Retold(const std::string& message) { return EReadError(message, 0); }

private:
    EReadError(const std::string& message, int) : EStreamError(message) {}
};

class EWriteError : public EStreamError {
public:
    explicit EWriteError(const std::string& reason = {});
};

class EFOpenError : public EStreamError {
public:
    EFOpenError(const std::string& path, int err);
    int Errno() const { return err_; }

private:
    int err_;
};

class EFCreateError : public EStreamError {
public:
    EFCreateError(const std::string& path, int err);
    int Errno() const { return err_; }

private:
    int err_;
};

// A file-system operation other than a stream failed (creating a folder ...).
class EInOutError : public Exception {
public:
    using Exception::Exception;
};

// The silent abort: ends the caller's handler without any further message,
// because the failure has already been reported.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
};

// "text: reason" where a reason is known, else just the text.
std::string WithReason(const std::string& text, const std::string& reason);

// The system's text for an errno value.
std::string SystemErrorText(int err);

}  // namespace backup

// Test access to the component's run state.
#pragma once

#include "component/backup.h"

namespace backup {

class TBackupFileTestPeer {
public:
    explicit TBackupFileTestPeer(TBackupFile& f) : f_(f) {}

    void ReportError(int code) { f_.ReportError(code); }
    bool& Continue() { return f_.FControl.Flag(); }
    void SetErrorCode(int code) { f_.FReport.error.code = ErrorCodeOfNumber(code); }
    std::int64_t& BytesWritten() { return f_.FReport.counts.bytesWritten; }
    // Stands for a run in progress (a host's tests of what it locks meanwhile).
    bool& BusyFlag() { return f_.FBusy; }

private:
    TBackupFile& f_;
};

}  // namespace backup

// Test access to the component's private steps and run state.
#pragma once

#include "component/backup.h"
#include "backup/backup_run.h"

namespace backup {

class TBackupFileTestPeer {
public:
    explicit TBackupFileTestPeer(TBackupFile& f) : f_(f) {}

    std::int32_t EncodeChunk(const std::uint8_t* data, std::int32_t n, TStream& archive)
    {
        return f_.EncodeChunk(data, n, archive);
    }
    void ReadSegment(TStream& source, TStream* target, bool decode) { f_.ReadSegment(source, target, decode); }
    void ReportError(int code) { f_.ReportError(code); }
    void WriteEntries(TBackupRun& run) { f_.WriteEntries(run); }

    bool& Continue() { return f_.FRun.continue_; }
    std::int32_t& ErrorCode() { return f_.FRun.errorCode_; }
    std::int64_t& BytesProcessed() { return f_.FRun.bytesProcessed; }
    std::int64_t& BytesWritten() { return f_.FRun.bytesWritten; }
    std::string& CurrentFile() { return f_.FRun.currentFile; }
    bool& BusyFlag() { return f_.FBusy; }
    std::int64_t& MaxRestoredFile() { return f_.FMaxRestoredFile; }

private:
    TBackupFile& f_;
};

}  // namespace backup

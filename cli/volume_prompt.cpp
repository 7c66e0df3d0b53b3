#include "volume_prompt.h"

#include "backup.h"
#include "platform/file_system.h"

namespace bck {

bool TVolumePrompt::Ask(unsigned diskId, const std::string& volumeName)
{
    if (assumeYes_ || !host_.Interactive()) {
        if (backup::FileExists(volumeName))
            return true;
        missing_ = volumeName;
        missingDisk_ = diskId;
        return false;
    }
    if (bar_ != nullptr)
        bar_->Clear();
    const std::string prompt = backup::TBackupFile::DiskPrompt(diskId) + "\n  (volume " + volumeName + ")";
    return host_.MessageDlg(prompt, backup::TMsgDlgType::mtInformation, backup::mbOK | backup::mbCancel) ==
           backup::TModalResult::mrOk;
}

std::string RefusedVolumeMessage(const TVolumePrompt& prompt)
{
    if (!prompt.Missing().empty())
        return "Volume " + std::to_string(prompt.MissingDisk()) + " is missing: " + prompt.Missing();
    return "Cancelled at the request for the next disk";
}

}  // namespace bck

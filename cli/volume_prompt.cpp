/*
 * Decides whether a run goes on to the next volume, and words the requests and the refusal. With
 * someone to ask, the answer comes from the host's dialog; otherwise it depends on whether the
 * file exists, and an absent one is remembered for RefusedVolumeMessage.
 */
#include "volume_prompt.h"

#include "run/host.h"
#include "platform/file_system.h"

#include <string>

namespace bck {

bool TVolumePrompt::Ask(unsigned diskId, const std::string& volumeName)
{
    if (assumeYes_ || !host_.Interactive()) {
        if (backup::FileExists(volumeName))
            return true;
        // Recorded even when the walk may pass over the gap, so the caller can still tell that a
        // volume was absent. A later success does not clear it.
        missing_ = volumeName;
        missingDisk_ = diskId;
        return passOverMissing_;
    }
    if (bar_ != nullptr)
        bar_->Clear();
    return host_.MessageDlg(ReadVolumePrompt(diskId, volumeName), backup::TMsgDlgType::mtInformation, backup::mbOK | backup::mbCancel) ==
           backup::TModalResult::mrOk;
}

namespace {

// "\"a.002\" in /media/usb"
std::string FileAndFolder(const std::string& volumeName)
{
    const std::string folder = backup::ExtractFileDir(volumeName);
    return "\"" + backup::ExtractFileName(volumeName) + "\" in " + (folder.empty() ? std::string(".") : folder);
}

}  // namespace

std::string ReadVolumePrompt(unsigned diskId, const std::string& volumeName)
{
    return "Volume " + std::to_string(diskId) + " is needed: " + FileAndFolder(volumeName) +
           ". Put it there, then go on";
}

std::string WriteVolumePrompt(unsigned diskId, const std::string& volumeName)
{
    return "Volume " + std::to_string(diskId) + " goes next: " + FileAndFolder(volumeName) +
           ". Change the medium if you need to, then go on";
}

std::string RefusedVolumeMessage(const TVolumePrompt& prompt)
{
    // Ask fills in Missing() only when nobody could be asked, so an empty name here means the user
    // declined.
    if (!prompt.Missing().empty())
        return "Volume " + std::to_string(prompt.MissingDisk()) + " is missing: " + prompt.Missing();
    return "Cancelled at the request for the next disk";
}

}  // namespace bck

// The disk request of restore, list and verify on the command line.
//
// On a terminal the user is asked as the disk prompt asks, at every volume.
// With --yes or without a terminal there is no one to ask: the answer is OK
// when the volume lies beside the first one, and a refusal when it is missing,
// so a run never waits for ever for a volume that will not come.
#pragma once

#include "terminal_host.h"

#include <string>

namespace bck {

class TVolumePrompt {
public:
    TVolumePrompt(TTerminalHost& host, bool assumeYes) : host_(host), assumeYes_(assumeYes) {}

    // Cleared before a question, so the prompt starts on a clean line.
    void SetProgressBar(TProgressBar* bar) { bar_ = bar; }

    // True to go on with volume diskId, expected under volumeName.
    bool Ask(unsigned diskId, const std::string& volumeName);
    // A walk that goes on past damage: with no one to ask, a missing volume
    // is answered with yes too, and the walk passes over it.
    void PassOverMissing(bool on) { passOverMissing_ = on; }

    // The volume that was missing when there was no one to ask, else empty.
    const std::string& Missing() const { return missing_; }
    unsigned MissingDisk() const { return missingDisk_; }

private:
    TTerminalHost& host_;
    bool assumeYes_;
    bool passOverMissing_ = false;
    TProgressBar* bar_ = nullptr;
    std::string missing_;
    unsigned missingDisk_ = 0;
};

// The terminal's volume requests name the file and its folder; the disk
// prompt's words ("click OK") are the dialog's.
std::string ReadVolumePrompt(unsigned diskId, const std::string& volumeName);
std::string WriteVolumePrompt(unsigned diskId, const std::string& volumeName);

// "Volume 2 is missing: /x/a.002", or "Cancelled at the request for disk 2".
std::string RefusedVolumeMessage(const TVolumePrompt& prompt);

}  // namespace bck

// What a restore does with one entry, decided once before anything is done
// for it, by the same code for the real run and the dry run: a dry run tells
// the decision, the real run carries it out.
#pragma once

#include "platform/file_identity.h"
#include "platform/file_place.h"
#include "run/run_options.h"

#include <cstdint>
#include <functional>
#include <string>

namespace backup {

class TTargetFolders;

enum class TRestoreAction {
    Restore,  // nothing stands there: the file is written
    Replace,  // a file stands there and is replaced
    Skip,     // the mode or the filter passes it over
    Refuse,   // it cannot go there
};

// Why an entry is skipped or refused.
enum class TDecisionCause {
    None,
    Name,     // Refuse: the stored name cannot be restored there
    LinkOut,  // Refuse: a link below the target folder leads out of it
    Filter,   // Skip: the restore's filter leaves it out
    Mode,     // Skip: the restore mode leaves it as it is
    Volume,   // Refuse: it would overwrite the archive being read
    Place,    // Refuse: what stands there cannot be replaced (a folder, a read-only file)
};

struct TRestoreDecision {
    std::string storedName;  // the entry's name in the archive
    std::int32_t date = 0;   // its stored DOS date-time
    std::string target;      // where it goes (the stored name, when refused for its name)
    TRestoreAction action = TRestoreAction::Restore;
    TDecisionCause cause = TDecisionCause::None;
    std::string reason;      // Skip and Refuse: why, in words
    // What stood at the target when it was decided (when its folder exists).
    bool placeSeen = false;
    TPlaceStat seen;

    bool Writes() const { return action == TRestoreAction::Restore || action == TRestoreAction::Replace; }
    // Refused before the host is asked: there is no place for it at all.
    bool RefusedOutright() const { return cause == TDecisionCause::Name || cause == TDecisionCause::LinkOut; }
};

class TRestoreDecider {
public:
    // isVolume: whether what stands at a place is a volume of the archive read.
    TRestoreDecider(const TRestoreOptions& options, TTargetFolders& folders,
                    std::function<bool(const TPlaceStat&)> isVolume);

    // The name, a link leading out, the filter, the mode, then what stands
    // at the place now. Nothing is made or changed.
    TRestoreDecision Decide(const std::string& storedName, std::int32_t date) const;

    // Whether the mode writes over what stands there now (a regular file,
    // links followed, compared by its last-write time).
    bool ModeWrites(const TPlaceStat& now, std::int32_t storedDate) const;
    // The place's part of a decision on what stands there now: Restore,
    // Replace, or Refuse with its cause and reason.
    void JudgePlace(const TPlaceStat& now, TRestoreDecision& decision) const;

    // Called with a place's path before it is looked at: a file still
    // being named there behind the run takes its name first, so that the
    // look sees it.
    void BeforeLook(std::function<void(const std::string& path)> settle) { beforeLook_ = std::move(settle); }

private:
    const TRestoreOptions& options_;
    TTargetFolders& folders_;
    std::function<bool(const TPlaceStat&)> isVolume_;
    std::function<void(const std::string& path)> beforeLook_;
};

// Whether the mode writes a copy dated date over an earlier copy of the same
// name, dated there, that this run put in place (or is about to).
bool WritesOverEarlierCopy(TRestoreMode mode, std::int32_t there, std::int32_t date);
// Why the mode keeps the earlier copy when it does not.
std::string EarlierCopyKeptReason(TRestoreMode mode);

}  // namespace backup

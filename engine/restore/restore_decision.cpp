/*
 * Decides what becomes of one entry by a chain of checks in a fixed order, where the first
 * objection fills in action, cause and reason and ends the chain. The mode check and the place
 * check work on one and the same look at the target, so they cannot contradict each other. An
 * earlier copy from the same run is judged by dates alone, with no look at the disk.
 */
#include "restore/restore_decision.h"

#include "restore/replacing_file.h"
#include "restore/restore_names.h"
#include "restore/target_folders.h"

#include "platform/dos_time.h"
#include "platform/exceptions.h"

#include <cerrno>

namespace backup {

// Options and folders are held by reference: both must outlive the decider, and a later change to
// the options shows in the next decision.
TRestoreDecider::TRestoreDecider(const TRestoreOptions& options, TTargetFolders& folders,
                                 std::function<bool(const TPlaceStat&)> isVolume)
    : options_(options), folders_(folders), isVolume_(std::move(isVolume))
{
}

bool TRestoreDecider::ModeWrites(const TPlaceStat& now, std::int32_t storedDate) const
{
    // Under rmAll the look at the place does not matter; a folder or a volume standing there is
    // left for JudgePlace to refuse.
    if (options_.mode == rmAll)
        return true;
    // Anything but a regular file counts as no file: with a folder there rmNewer says write and
    // JudgePlace refuses, while rmExisting skips.
    const bool exists = IsRegularFile(now);
    // Both sides are DOS date-times. Equal ones are not older, so a file with the stored date is
    // kept under rmNewer.
    const bool older = exists && DateTimeToDos(now.target.st_mtim.tv_sec) < storedDate;
    switch (options_.mode) {
    case rmAll: return true;
    case rmNoOverwrite: return !exists;
    case rmNewer: return !exists || older;
    case rmExisting: return exists;
    case rmExistingNewer: return older;
    }
    return false;
}

void TRestoreDecider::JudgePlace(const TPlaceStat& now, TRestoreDecision& decision) const
{
    // Asked before ReplaceRefusal, which knows nothing of archives and would judge a volume like
    // any other file. An empty isVolume_ leaves the question out.
    if (isVolume_ && isVolume_(now)) {
        decision.action = TRestoreAction::Refuse;
        decision.cause = TDecisionCause::Volume;
        decision.reason = "it would overwrite the archive being restored";
        return;
    }
    switch (ReplaceRefusal(now)) {
    case 0:
        // An empty place gives no refusal either; resolves then tells Restore from Replace.
        decision.action = now.resolves ? TRestoreAction::Replace : TRestoreAction::Restore;
        return;
    case EISDIR: decision.reason = "a folder stands there"; break;
    case EACCES: decision.reason = "it is read-only"; break;
    default: decision.reason = "something other than a file stands there"; break;
    }
    decision.action = TRestoreAction::Refuse;
    decision.cause = TDecisionCause::Place;
}

TRestoreDecision TRestoreDecider::Decide(const std::string& storedName, std::int32_t date) const
{
    TRestoreDecision decision;
    decision.storedName = storedName;
    decision.date = date;
    try {
        decision.target = RestoreTargetName(storedName, options_.targetPath, options_.fullPath);
    } catch (const ERestoreNameError& e) {
        // There is no target to show, so the stored name stands in, and folders_ is never asked
        // about a refused name.
        decision.target = storedName;
        decision.action = TRestoreAction::Refuse;
        decision.cause = TDecisionCause::Name;
        decision.reason = e.what();
        return decision;
    }
    // Below the chosen folder, a link that leads out of it is not followed.
    const TTargetFolders::TResult where = folders_.Place(decision.target, false);
    // Only LinkOut ends the decision here. With any other state but Open the entry goes on with an
    // empty look and placeSeen false, as if nothing stood there.
    if (where.state == TTargetFolders::TState::LinkOut) {
        decision.action = TRestoreAction::Refuse;
        decision.cause = TDecisionCause::LinkOut;
        decision.reason = CannotRestoreMessage(storedName, "\"" + PrintableText(where.where) +
                                                               "\" is a link that leads out of the target folder");
        return decision;
    }
    // The filter is given the stored name, not the target. An entry refused above stays a refusal
    // even if the filter would leave it out.
    if (options_.takes && !options_.takes(storedName)) {
        decision.action = TRestoreAction::Skip;
        decision.cause = TDecisionCause::Filter;
        decision.reason = "left out by the filter";
        return decision;
    }
    // The file as the modes see it: a regular file, links followed.
    TPlaceStat& now = decision.seen;
    if (where.state == TTargetFolders::TState::Open) {
        // A place known to be vacant needs no look: now stays empty, yet placeSeen is set, as the
        // answer is known.
        if (!folders_.KnownVacant(where.place)) {
            if (beforeLook_)
                beforeLook_(where.place.path);
            now = StatPlace(where.place);
        }
        decision.placeSeen = true;
    }
    if (!ModeWrites(now, date)) {
        const std::string mode = std::string("mode ") + RestoreModeName(options_.mode) + ": ";
        decision.action = TRestoreAction::Skip;
        decision.cause = TDecisionCause::Mode;
        // The missing file is tested first, since only rmExisting and rmExistingNewer skip for
        // that.
        decision.reason = !IsRegularFile(now)                ? mode + "there is no file to replace"
                          : options_.mode == rmNoOverwrite ? mode + "the file exists"
                                                           : mode + "the file there is not older";
        return decision;
    }
    JudgePlace(now, decision);
    return decision;
}

// An earlier copy is taken as present, so rmNewer and rmExistingNewer fall together. With there
// and date both 100 the result is false and the first copy stays.
bool WritesOverEarlierCopy(TRestoreMode mode, std::int32_t there, std::int32_t date)
{
    switch (mode) {
    case rmAll:
    case rmExisting: return true;
    case rmNoOverwrite: return false;
    case rmNewer:
    case rmExistingNewer: return there < date;
    }
    return true;
}

// Meant for when WritesOverEarlierCopy said false; for rmAll the text would not fit.
std::string EarlierCopyKeptReason(TRestoreMode mode)
{
    return std::string("mode ") + RestoreModeName(mode) + ": " +
           (mode == rmNoOverwrite ? "the file exists" : "the file there is not older");
}

}  // namespace backup

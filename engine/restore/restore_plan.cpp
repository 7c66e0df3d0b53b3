/*
 * Counts what a restore would do by running RunRestore as a dry run with TPlanEvents in the host's
 * place. Decisions and failures become counters in the plan, while pumping and volume requests go
 * on to the host. The counts cover the whole archive only when completed is set.
 */
#include "restore/restore_plan.h"

#include "restore/restore_decision.h"
#include "restore/restore_run.h"

#include "platform/dos_time.h"
#include "platform/file_place.h"

namespace backup {

namespace {

class TPlanEvents : public IRunEvents {
public:
    TPlanEvents(IRunEvents& outer, TRunControl& outerControl, TRunControl& control, TRestorePlan& plan)
        : outer_(outer), outerControl_(outerControl), control_(control), plan_(plan)
    {
    }
    void Pump() override
    {
        outer_.Pump();
        // The dry run watches only its own control, so a cancel by the host has to be carried over
        // at each pump.
        if (!outerControl_.Continues())
            control_.Cancel();
    }
    void NeedDisk(std::uint16_t volume, bool& go) override { outer_.NeedDisk(volume, go); }
    void NeedVolume(std::uint16_t volume, std::string& path, bool& go) override { outer_.NeedVolume(volume, path, go); }
    // Entries refused outright come here and not to RestoreFile, so they count once. Skip lets the
    // run go on to count the rest.
    TFailureAction EntryFailed(const TEntryFailure& /*failure*/) override
    {
        ++plan_.refuse;
        return TFailureAction::Skip;
    }
    // With true the run's error gives just the number of failed entries, not their messages.
    bool ShowsEntryFailures() const override { return true; }
    void RestoreFile(const TRestoreDecision& decision, std::string& /*target*/, bool& /*doRestore*/) override
    {
        switch (decision.action) {
        case TRestoreAction::Restore: ++plan_.restore; break;
        case TRestoreAction::Replace:
            ++plan_.replace;
            // A second copy of a name may be a Replace where nothing stood; seen then holds no
            // file and its time must not be read.
            if (decision.placeSeen && IsRegularFile(decision.seen) &&
                DateTimeToDos(decision.seen.target.st_mtim.tv_sec) > decision.date)
                ++plan_.replaceOlder;
            break;
        case TRestoreAction::Skip: ++plan_.skip; break;
        case TRestoreAction::Refuse: ++plan_.refuse; break;
        }
    }

private:
    IRunEvents& outer_;
    TRunControl& outerControl_;
    TRunControl& control_;
    TRestorePlan& plan_;
};

}  // namespace

TRestorePlan PlanRestore(TRestoreOptions options, const TRunContext& context)
{
    // options is a copy, so the caller's own stay fit for the real run.
    options.dryRun = true;
    TRestorePlan plan;
    TRunControl control;
    TPlanEvents events(context.events, context.control, control, plan);
    const TRunContext planContext{events, control, context.codec};
    // Refusals fail a restore, but the plan has counted them: only an error
    // of another kind leaves it incomplete.
    const bool whole = RunRestore(options, planContext, plan.report);
    plan.completed = whole || (control.Continues() && plan.report.skipped.size() == static_cast<std::size_t>(plan.refuse) &&
                                plan.report.error.code == TErrorCode::CannotReadFile);
    return plan;
}

}  // namespace backup

#include "read/salvage_check.h"

#include "read/archive_walker.h"
#include "read/damage_tally.h"
#include "run/run_state.h"

namespace backup {

namespace {

class TCheckTally : public TDamageTally {
public:
    TCheckTally(TDamageReport& damage, TRunState& state) : TDamageTally(damage), state_(state) {}

    bool WantVolume(unsigned volume, std::string& name) override
    {
        return state_.RequestVolume(static_cast<std::uint16_t>(volume), name);
    }
    bool Continues() override
    {
        state_.Pump();
        return state_.Continues();
    }

private:
    TRunState& state_;
};

}  // namespace

TDamageReport SalvageCheck(const TSalvageCheckOptions& options, const TRunContext& context)
{
    TRunReport runReport;
    TRunState state(context, runReport);
    // A run of its own: a volume refused by the check before it (one that
    // is missing) does not stop it, the walk passes over that volume.
    state.Begin();
    TDamageReport damage;
    TArchiveWalker walker(options.archiveName, options.inStream, context.codec);
    TCheckTally tally(damage, state);
    walker.Salvage(tally);
    tally.Finish();
    return damage;
}

}  // namespace backup

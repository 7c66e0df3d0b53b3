// bck overdue: the scheduled sets that have not completed a run for longer
// than twice their interval; with --notify, a desktop notice for each (the
// login check, bck-overdue.service).
#include "commands.h"

#include "scheduled_notices.h"

#include "overdue.h"
#include "schedule_clock.h"

#include <CLI/CLI.hpp>
#include <iostream>

namespace bck {

void RegisterOverdueCommand(CLI::App& app, int& exitCode)
{
    auto notify = std::make_shared<bool>(false);
    CLI::App* cmd = app.add_subcommand("overdue", "List the scheduled sets that have not completed a backup for "
                                                  "longer than twice their interval");
    cmd->add_flag("--notify", *notify,
                  "Tell the desktop of each, at most once per interval, and open the dialog on the set when the "
                  "notice is clicked");
    cmd->footer("A daily set is overdue after two days without a completed run, a weekly one (or one started by "
                "its drive) after two weeks.\nExit status: 0.");
    cmd->callback([notify, &exitCode] {
        const std::time_t now = backup::ScheduleNow();
        for (const backup::TOverdueSet& overdue : backup::OverdueSchedules(now, false))
            std::cout << backup::OverdueText(overdue) << '\n';
        if (*notify) {
            TDesktopNotifier notifier;
            NotifyOverdue(notifier, now, {});
            WaitForClicks(notifier);
        }
        exitCode = kExitOk;
    });
}

}  // namespace bck

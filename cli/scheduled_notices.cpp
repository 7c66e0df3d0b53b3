/*
 * Tells the desktop about overdue sets and opens the dialog on a set when its notice is clicked.
 * NotifyOverdue sends one notice for each overdue set, with the set's path attached, and logs it.
 * WaitForClicks then takes the clicked path from the same notifier and passes it to OpenDialogOn,
 * so it has to follow the sending.
 */
#include "scheduled_notices.h"

#include "error_output.h"

#include "child_process.h"
#include "overdue.h"
#include "run_log.h"
#include "schedule_setup.h"

#include <cstdlib>
#include <filesystem>

namespace bck {

std::string BckPath()
{
    std::error_code ec;
    // The error_code form does not throw; when the link cannot be read, bck is looked up by name
    // instead.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? backup::FindProgram("bck") : self.string();
}

int NotifyOverdue(TDesktopNotifier& notifier, std::time_t now, const std::string& leaveOutSetPath)
{
    const std::string leaveOut = leaveOutSetPath.empty() ? std::string() : backup::ScheduleId(leaveOutSetPath);
    int told = 0;
    for (const backup::TOverdueSet& overdue : backup::OverdueSchedules(now, true)) {
        const std::string id = backup::ScheduleId(overdue.schedule.setPath);
        if (id == leaveOut)
            continue;
        if (!notifier.Notify("Backup of " + backup::SetArchiveStem(overdue.schedule.setPath) + " is overdue",
                             backup::OverdueText(overdue), false, overdue.schedule.setPath)) {
            PrintError(notifier.Error());
            // A notifier that fails once ends the loop, and the remaining sets get no log entry. A
            // failed log entry, below, is only printed and the loop goes on.
            break;
        }
        ++told;
        try {
            backup::AppendOverdueNotice(id, now);
        } catch (const std::exception& e) {
            PrintError(e.what());
        }
    }
    return told;
}

void OpenDialogOn(const std::string& setPath)
{
    const std::string dialog = backup::ProgramBeside(BckPath(), "backup");
    if (dialog.empty()) {
        PrintError("the dialog (backup) is not to be found beside bck or in PATH");
        return;
    }
    // systemd sets INVOCATION_ID for the services it starts. A plain child would stay in the
    // service's control group and by default be killed when the service ends, so systemd-run gives
    // the dialog a unit of its own.
    const bool underManager = std::getenv("INVOCATION_ID") != nullptr && !backup::FindProgram("systemd-run").empty();
    const bool started = underManager
                             ? backup::StartDetached("systemd-run", {"--user", "--collect", "--quiet", dialog, setPath})
                             : backup::StartDetached(dialog, {setPath});
    if (!started)
        PrintError("cannot start " + dialog);
}

void WaitForClicks(TDesktopNotifier& notifier)
{
    notifier.WaitForClicks(kClickWait, [](const std::string& set) { OpenDialogOn(set); });
}

}  // namespace bck

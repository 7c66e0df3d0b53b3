// The Backup page's part in scheduled runs: the Schedule… button, which
// makes, changes or removes the saved set's schedule through the Schedule
// dialog, and the line under the options with its last and next run.
#include "Main.h"

#include "ui_Main.h"

#include "schedule_dialog.h"
#include "text.h"

#include "platform/file_system.h"
#include "run_log.h"
#include "schedule_clock.h"
#include "schedule_setup.h"

#include <QCoreApplication>
#include <QFontMetrics>

#include <sys/stat.h>

namespace backup {

namespace {

// Size and time of a file, to tell whether it changed; empty when it is not there.
std::string FileVersion(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return std::to_string(st.st_size) + "." + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

}  // namespace

std::string TBackupDialog::BckProgram() const
{
    return ProgramBeside(ToStdString(QCoreApplication::applicationFilePath()), "bck");
}

void TBackupDialog::ScheduleBitBtnClick()
{
    if (SetFileName.empty())
        return;
    // A schedule runs the set as saved.
    if (Modified &&
        FHost->MessageDlg(this, QStringLiteral("Do you want to save changes to the Backup Set?"),
                          TMsgDlgType::mtConfirmation, mbYes | mbNo) == TModalResult::mrYes)
        SaveSetBitBtnClick();

    std::optional<TSchedule> existing;
    try {
        existing = LoadSchedule(SetFileName);
    } catch (const EScheduleError& e) {
        // A schedule file edited into nonsense: said, and made anew or removed here.
        FHost->MessageDlg(this, ToQString(e.what()), TMsgDlgType::mtError, mbOK);
    }
    TSchedule schedule;
    if (existing)
        schedule = *existing;
    schedule.setPath = SetIdentity(SetFileName);
    const bool managerRuns = FUserManager->Available();
    const std::string bck = BckProgram();
    for (;;) {
        TScheduleDialog dialog(schedule, FileExists(ScheduleFilePath(SetFileName)), managerRuns, bck, *FHost, this);
        const int result = FExecScheduleDialog(dialog);
        if (result == QDialog::Rejected)
            break;
        if (result == TScheduleDialog::kRemoveSchedule) {
            RemoveSchedule(SetFileName, *FUserManager);
            break;
        }
        schedule = dialog.Schedule();
        try {
            const TScheduleOutcome outcome = ApplySchedule(schedule, bck, *FUserManager);
            if (!outcome.enabled)
                FHost->MessageDlg(this,
                                  outcome.cronLine.empty()
                                      ? QStringLiteral("The schedule is saved, but no systemd user manager runs for "
                                                       "you to start it, and cron cannot start a run when a drive "
                                                       "is mounted.")
                                      : QStringLiteral("The schedule is saved, but no systemd user manager runs for "
                                                       "you to start it. Add this line to your crontab "
                                                       "(crontab -e):\n\n%1")
                                            .arg(ToQString(outcome.cronLine)),
                                  TMsgDlgType::mtInformation, mbOK);
            break;
        } catch (const EScheduleError& e) {
            // Back to the dialog with what was entered, to put it right.
            FHost->MessageDlg(this, ToQString(e.what()), TMsgDlgType::mtError, mbOK);
        }
    }
    FLastRunKey.clear();
    UpdateControls();
}

void TBackupDialog::ShowLastRun()
{
    // Read again only when the set, its schedule or the log changed: this
    // runs with every change of the enabled states. The minute counts
    // too, for the next run.
    const std::string key = SetFileName.empty()
                                ? std::string("-")
                                : SetFileName + "|" + FileVersion(ScheduleFilePath(SetFileName)) + "|" +
                                      FileVersion(RunLogPath()) + "|" + std::to_string(ScheduleNow() / 60);
    if (key == FLastRunKey)
        return;
    FLastRunKey = key;
    if (SetFileName.empty()) {
        ui->LastRunLabel->clear();
        ui->LastRunLabel->setToolTip({});
        return;
    }
    QStringList lines;
    try {
        const std::optional<TSchedule> schedule = LoadSchedule(SetFileName);
        if (!schedule) {
            lines << QStringLiteral("Not scheduled.");
        } else {
            const TRunHistory history = ReadRunHistory(ScheduleId(schedule->setPath));
            const std::optional<std::time_t> next = NextRun(*schedule, ScheduleNow());
            lines << (next ? QStringLiteral("Scheduled %1, next run %2.")
                                 .arg(ToQString(DescribeTrigger(*schedule)), ToQString(FormatLocalTime(*next, "%Y-%m-%d %H:%M")))
                           : QStringLiteral("Scheduled %1.").arg(ToQString(DescribeTrigger(*schedule))));
            lines << QStringLiteral("Last run: %1.").arg(ToQString(LastRunText(history)));
        }
    } catch (const std::exception& e) {
        lines << ToQString(e.what());
    }
    // Two lines at most, each cut to the page's width: the whole text is
    // the tool tip.
    const QFontMetrics metrics = ui->LastRunLabel->fontMetrics();
    QStringList shown;
    for (const QString& line : lines)
        shown << metrics.elidedText(line, Qt::ElideRight, ui->LastRunLabel->width());
    ui->LastRunLabel->setText(shown.join(QLatin1Char('\n')));
    ui->LastRunLabel->setToolTip(lines.join(QLatin1Char('\n')));
}

}  // namespace backup

// The Schedule dialog of the Backup page: when a saved set runs on its own
// (every day, every week, or when a drive is mounted), where its archives
// go, how often a run is a full backup and how many full backups are kept.
// Where no systemd user manager runs, it says so and shows the crontab line
// of the schedule as it stands. It only edits: the Backup page applies.
#pragma once

#include "dialog_host.h"
#include "scheduled_set.h"

#include <QDialog>

#include <memory>
#include <string>

namespace Ui {
class TScheduleDialog;
}

namespace backup {

class TScheduleDialog : public QDialog {
    Q_OBJECT

public:
    // What exec() returns for Remove Schedule (besides Accepted and Rejected).
    static constexpr int kRemoveSchedule = 2;

    // schedule: the set's, or the proposal for a new one (scheduled false:
    // Remove Schedule is disabled); bckPath: the program of the cron line.
    TScheduleDialog(const TSchedule& schedule, bool scheduled, bool managerRuns, const std::string& bckPath,
                    IDialogHost& host, QWidget* parent = nullptr);
    ~TScheduleDialog() override;

    // The schedule as edited.
    TSchedule Schedule() const;

private:
    void UpdateControls();
    void DestinationButtonClick();

    std::unique_ptr<Ui::TScheduleDialog> ui;
    TSchedule FSchedule;
    bool FManagerRuns;
    std::string FBckPath;
    IDialogHost& FHost;
};

// The mount points a drive is offered from: mounted volumes below /media,
// /run/media and /mnt, where removable drives appear.
QStringList DriveMountPoints();

}  // namespace backup

/*
 * Turns a TSchedule into widget values and back, and keeps the dialog's controls in step with what
 * is entered. The constructor copies the schedule, fills the form, then connects the signals and
 * calls UpdateControls once for the first state. From then on each connected edit runs
 * UpdateControls, which enables the fields that suit the trigger and, without a user manager,
 * rebuilds the crontab line. The caller runs the dialog, looks at its result code and reads the
 * edited values through Schedule(); no schedule is saved here.
 */
#include "schedule_dialog.h"

#include "ui_schedule_dialog.h"

#include "platform/file_system.h"
#include "text.h"
#include "user_units.h"

#include <QPushButton>
#include <QStorageInfo>
#include <QStyle>

namespace backup {

namespace {

// Monday first, as calendars here show the week; the data is the weekday number.
const char* const kDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
// Paired with kDays by index, so both arrays must keep the same order and length.
constexpr int kDayNumbers[] = {1, 2, 3, 4, 5, 6, 0};

// The combo box gets no rows in this code, so the form must list them in this order: daily,
// weekly, drive. An index other than 1 or 2, even -1 for no selection, gives Daily.
TScheduleTrigger TriggerOfItem(int index)
{
    return index == 1 ? TScheduleTrigger::Weekly : index == 2 ? TScheduleTrigger::DriveMounted : TScheduleTrigger::Daily;
}

// Must stay the inverse of TriggerOfItem, or a schedule would open under another trigger than it
// was saved with.
int ItemOfTrigger(TScheduleTrigger trigger)
{
    return trigger == TScheduleTrigger::Weekly ? 1 : trigger == TScheduleTrigger::DriveMounted ? 2 : 0;
}

}  // namespace

QStringList DriveMountPoints()
{
    QStringList points;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        const QString root = volume.rootPath();
        // The closing slash in each prefix lets /mnt/usb through but leaves out a volume mounted
        // at /mnt itself.
        if (volume.isValid() && (root.startsWith(QLatin1String("/media/")) || root.startsWith(QLatin1String("/run/media/")) ||
                                 root.startsWith(QLatin1String("/mnt/"))))
            points << root;
    }
    points.sort();
    return points;
}

TScheduleDialog::TScheduleDialog(const TSchedule& schedule, bool scheduled, bool managerRuns,
                                 const std::string& bckPath, IDialogHost& host, QWidget* parent)
    : QDialog(parent),
      ui(std::make_unique<Ui::TScheduleDialog>()),
      FSchedule(schedule),
      FManagerRuns(managerRuns),
      FBckPath(bckPath),
      FHost(host)
{
    ui->setupUi(this);
    ui->DestinationButton->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    for (int i = 0; i < 7; ++i)
        ui->DayComboBox->addItem(QString::fromLatin1(kDays[i]), kDayNumbers[i]);
    ui->DriveComboBox->addItems(DriveMountPoints());

    ui->SetEdit->setText(ToQString(schedule.setPath));
    ui->WhenComboBox->setCurrentIndex(ItemOfTrigger(schedule.trigger));
    // Looked up by weekday number, not by row: 1 gives row 0, Monday, and 0 gives row 6, Sunday.
    ui->DayComboBox->setCurrentIndex(ui->DayComboBox->findData(schedule.weekday));
    ui->TimeEdit->setTime(QTime(schedule.hour, schedule.minute));
    ui->DriveComboBox->setCurrentText(ToQString(schedule.drive));
    ui->DestinationEdit->setText(ToQString(schedule.destination));
    ui->FullEverySpinBox->setValue(schedule.fullEvery);
    ui->KeepSpinBox->setValue(schedule.keep);
    ui->RemoveButton->setEnabled(scheduled);
    ui->ManagerLabel->setText(
        managerRuns ? QStringLiteral("The set runs through the systemd user manager; a run missed while the "
                                     "computer was off happens when it next starts.")
                    : QStringLiteral("No systemd user manager runs for you, so the schedule cannot be started "
                                     "here: add this line to your crontab (crontab -e) instead."));
    ui->CronLineEdit->setVisible(!managerRuns);
    // Wide enough for a crontab line of usual paths.
    ui->CronLineEdit->setMinimumWidth(ui->CronLineEdit->fontMetrics().averageCharWidth() * 96);
    ui->WhenComboBox->setFocus();

    // Connected only after the fields are filled, so that UpdateControls never runs on a
    // half-filled form.
    connect(ui->WhenComboBox, &QComboBox::currentIndexChanged, this, &TScheduleDialog::UpdateControls);
    connect(ui->DayComboBox, &QComboBox::currentIndexChanged, this, &TScheduleDialog::UpdateControls);
    connect(ui->TimeEdit, &QTimeEdit::timeChanged, this, &TScheduleDialog::UpdateControls);
    connect(ui->DriveComboBox, &QComboBox::currentTextChanged, this, &TScheduleDialog::UpdateControls);
    connect(ui->DestinationEdit, &QLineEdit::textChanged, this, &TScheduleDialog::UpdateControls);
    connect(ui->DestinationButton, &QAbstractButton::clicked, this, &TScheduleDialog::DestinationButtonClick);
    connect(ui->OkButton, &QAbstractButton::clicked, this, &QDialog::accept);
    connect(ui->CancelButton, &QAbstractButton::clicked, this, &QDialog::reject);
    // Closes with a code of its own, 2, which exec() hands back beside Rejected (0) and Accepted
    // (1).
    connect(ui->RemoveButton, &QAbstractButton::clicked, this, [this] { done(kRemoveSchedule); });
    UpdateControls();
}

TScheduleDialog::~TScheduleDialog() = default;

TSchedule TScheduleDialog::Schedule() const
{
    // Starts from the copy given at construction, so what is not read back from a widget, such as
    // setPath, is kept. Disabled fields are read too: a weekly schedule switched to daily still
    // carries its weekday.
    TSchedule s = FSchedule;
    s.trigger = TriggerOfItem(ui->WhenComboBox->currentIndex());
    s.weekday = ui->DayComboBox->currentData().toInt();
    s.hour = ui->TimeEdit->time().hour();
    s.minute = ui->TimeEdit->time().minute();
    s.drive = ToStdString(ui->DriveComboBox->currentText().trimmed());
    s.destination = ToStdString(ui->DestinationEdit->text().trimmed());
    s.fullEvery = ui->FullEverySpinBox->value();
    s.keep = ui->KeepSpinBox->value();
    return s;
}

void TScheduleDialog::UpdateControls()
{
    const TScheduleTrigger trigger = TriggerOfItem(ui->WhenComboBox->currentIndex());
    const bool drive = trigger == TScheduleTrigger::DriveMounted;
    ui->DayComboBox->setEnabled(trigger == TScheduleTrigger::Weekly);
    ui->TimeEdit->setEnabled(!drive);
    ui->DriveComboBox->setEnabled(drive);
    // Text of blanks alone counts as empty, matching the trimming in Schedule(). The drive is
    // asked for only when the trigger needs one.
    ui->OkButton->setEnabled(!ui->DestinationEdit->text().trimmed().isEmpty() &&
                             (!drive || !ui->DriveComboBox->currentText().trimmed().isEmpty()));
    if (!FManagerRuns) {
        const std::string line = CronLine(Schedule(), FBckPath);
        ui->CronLineEdit->setText(line.empty() ? QStringLiteral("(cron cannot start a run when a drive is mounted)")
                                               : ToQString(line));
        // setText leaves the cursor at the end, which would show the tail of a line too long for
        // the field.
        ui->CronLineEdit->setCursorPosition(0);
    }
}

void TScheduleDialog::DestinationButtonClick()
{
    const QString typed = ui->DestinationEdit->text().trimmed();
    // Passed in as the folder to start from and read afterwards as the one picked; typed text that
    // is no existing folder starts it empty.
    QString folder = DirectoryExists(ToStdString(typed)) ? typed : QString();
    if (!FHost.SelectDirectory(this, folder))
        return;
    // A folder the user agreed in the dialog to create; one that cannot be
    // made is reported when the schedule is saved.
    const std::string chosen = ToStdString(folder);
    if (!chosen.empty() && !DirectoryExists(chosen))
        (void)ForceDirectories(chosen);
    // The change of text triggers UpdateControls through its signal, so OK and the crontab line
    // follow without a call here.
    ui->DestinationEdit->setText(folder);
}

}  // namespace backup

// The Backup page's part in scheduled runs, driven as a user would: the
// Schedule… button, the Schedule dialog (answered through the dialog's
// seam, where a test fills it in as the user would) and the last-run line.
#include "Main.h"
#include "backup_dialog_peer.h"
#include "recording_manager.h"
#include "scripted_dialog_host.h"

#include "run_log.h"
#include "schedule_clock.h"
#include "schedule_dialog.h"
#include "schedule_setup.h"
#include "user_units.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QToolButton>
#include <QtTest>

#include <ctime>
#include <memory>

using namespace backup;
using TKind = TScriptedDialogHost::TKind;

namespace {

template <class T = QWidget>
T* Child(QWidget& parent, const char* name)
{
    // The search goes through nested children too, and a control matches only if both its object
    // name and its type T fit.
    T* w = parent.findChild<T*>(QString::fromLatin1(name));
    // Stopping here spares callers a null check; QVERIFY could not do this, as its bare return
    // does not compile in a function that returns a value.
    if (w == nullptr)
        qFatal("no control named %s", name);
    return w;
}

// The text must be one ParseLocalTime accepts, such as "2024-05-01 01:30:00"; the result is read
// straight out of what it returns. In a test it is taken as UTC, since init sets TZ.
std::time_t At(const char* local)
{
    return *ParseLocalTime(local);
}

}  // namespace

// Qt Test runs init before each test function and each data row, and cleanup after it, so a test
// starts with a new directory, set file, dialog and manager. A test queues its answers first, then
// clicks; the click runs the page's code, which calls back into the queued answers. What came of
// it is read from the page's line, the stored schedule, the host's messages and the manager's
// calls.
class TScheduleTest : public QObject {
    Q_OBJECT

private:
    // The order of these members matters: the dialog holds a plain pointer to the host, and the
    // peer is built on the dialog, so each must go before what it uses.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TScriptedDialogHost> host;
    std::unique_ptr<TBackupDialog> dialog;
    std::unique_ptr<TBackupDialogTestPeer> peer;
    // Not owned: init moves the owning pointer into the dialog through the peer and keeps this one
    // to read calls and set available. Use it only between init and cleanup.
    TRecordingUserManager* manager = nullptr;
    // What the user does in the Schedule dialog, each time it opens.
    std::vector<std::function<int(TScheduleDialog&)>> atScheduleDialog;
    // Counts the dialogs opened so far, and so is also the index of the next answer in
    // atScheduleDialog.
    int scheduleDialogs = 0;

    template <class T = QWidget>
    T* W(const char* name)
    {
        return Child<T>(*dialog, name);
    }
    QString Path(const QString& name) const { return dir->filePath(name); }
    std::string StdPath(const QString& name) const { return Path(name).toStdString(); }
    QString LastRunLine() { return W<QLabel>("LastRunLabel")->text(); }
    void OpenSet(const QString& path)
    {
        // The answer has to be queued before the click, because the file dialog is answered while
        // click() is still running.
        host->openAnswers.push_back({path});
        W<QPushButton>("OpenSetBitBtn")->click();
    }
    // Sets no trigger, fullEvery or keep, so those stay at TSchedule's defaults; the trigger's
    // default is every day, as the expected "every day at 01:30" shows.
    TSchedule Daily() const
    {
        TSchedule s;
        s.setPath = StdPath(QStringLiteral("Nightly.bfs"));
        s.destination = StdPath(QStringLiteral("dest"));
        s.hour = 1;
        s.minute = 30;
        return s;
    }
    TRunRecord Record(const char* when, bool completed) const
    {
        TRunRecord r;
        r.time = At(when);
        r.set = StdPath(QStringLiteral("Nightly.bfs"));
        // The id is derived from the same path as Daily's setPath, which ties the record to that
        // schedule.
        r.schedule = ScheduleId(r.set);
        r.completed = completed;
        r.kind = TArchiveKind::Full;
        r.files = 3;
        r.bytes = 12345;
        if (!completed)
            r.error = "Cannot read file: /srv/a.dbf";
        return r;
    }

private slots:
    // The environment and the set file come first, then the host, the dialog and the peer, since
    // each later step uses the earlier ones.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        // With both XDG directories inside the temporary one, schedules and run records start out
        // empty in each test and stay apart from those of the user running it.
        qputenv("XDG_CONFIG_HOME", Path(QStringLiteral("config")).toLocal8Bit());
        qputenv("XDG_STATE_HOME", Path(QStringLiteral("state")).toLocal8Bit());
        // Fixes the time that next runs are counted from: a Wednesday at noon, so 01:30 that day
        // is already past.
        qputenv("BCK_NOW", "2024-05-01 12:00:00");
        qputenv("TZ", "UTC0");
        // Changing TZ alone alters only the environment; tzset makes the C library take up the new
        // zone.
        tzset();
        QVERIFY(QDir(dir->path()).mkpath(QStringLiteral("data")));
        QVERIFY(QDir(dir->path()).mkpath(QStringLiteral("dest")));
        QFile set(Path(QStringLiteral("Nightly.bfs")));
        QVERIFY(set.open(QIODevice::WriteOnly));
        set.write("[Title]\r\nTitle=Nightly\r\n[Files]\r\n0=" + Path(QStringLiteral("data")).toLocal8Bit() +
                  "/*.* /s\r\n");
        set.close();

        host = std::make_unique<TScriptedDialogHost>();
        dialog = std::make_unique<TBackupDialog>(host.get(), dir->path().toStdString());
        peer = std::make_unique<TBackupDialogTestPeer>(*dialog);
        auto recording = std::make_unique<TRecordingUserManager>();
        // Taken before the move below, which leaves recording empty.
        manager = recording.get();
        peer->UserManager() = std::move(recording);
        atScheduleDialog.clear();
        scheduleDialogs = 0;
        peer->ExecScheduleDialog() = [this](TScheduleDialog& d) {
            // Checked before indexing, so an unexpected extra dialog stops the run with a message
            // and does not read past the end.
            if (static_cast<std::size_t>(scheduleDialogs) >= atScheduleDialog.size())
                qFatal("the Schedule dialog opened once more than the test expects");
            // The count goes up before the answer runs. Answers must not add to atScheduleDialog
            // themselves: growing the vector could move the function being run.
            return atScheduleDialog[static_cast<std::size_t>(scheduleDialogs++)](d);
        };
        dialog->show();
    }

    void cleanup()
    {
        // Taken down in the reverse order of init; the directory goes last, and its files with it.
        peer.reset();
        dialog.reset();
        host.reset();
        dir.reset();
        // The other variables stay set, but the next init overwrites them.
        qunsetenv("BCK_NOW");
    }

    void theButtonIsEnabledForASavedSetAndTheLineSaysWhetherItIsScheduled()
    {
        // No set is open yet, so there is neither anything to schedule nor a line to show.
        QVERIFY(!W("ScheduleBitBtn")->isEnabled());
        QCOMPARE(LastRunLine(), QString());
        QCOMPARE(W<QPushButton>("ScheduleBitBtn")->text(), QStringLiteral("Sc&hedule…"));

        OpenSet(Path(QStringLiteral("Nightly.bfs")));
        QVERIFY(W("ScheduleBitBtn")->isEnabled());
        QCOMPARE(LastRunLine(), QStringLiteral("Not scheduled."));

        // A backup running locks it with the other set buttons.
        peer->BeginBackupRun();
        QVERIFY(!W("ScheduleBitBtn")->isEnabled());
        peer->EndRun();
        QVERIFY(W("ScheduleBitBtn")->isEnabled());

        W<QPushButton>("ClearBitBtn")->click();
        QVERIFY(!W("ScheduleBitBtn")->isEnabled());
        QCOMPARE(LastRunLine(), QString());

        // A set name that is no file yet (Open Set of a new name) has nothing to run.
        OpenSet(Path(QStringLiteral("New.bfs")));
        QVERIFY(!W("ScheduleBitBtn")->isEnabled());
        // The button needs a file on disk, while the line needs only a set name; that is why one
        // is off and the other still speaks.
        QCOMPARE(LastRunLine(), QStringLiteral("Not scheduled."));
    }

    void theLineShowsTheLastRunAndTheNextAndFollowsTheLog()
    {
        // A separate manager takes the calls made while preparing, so the dialog's own manager
        // records none of them.
        TRecordingUserManager setup;
        // The schedule and the first record are stored before the set is opened, so the line
        // already has them when it is first filled.
        ApplySchedule(Daily(), "/usr/bin/bck", setup);
        AppendRunRecord(Record("2024-05-01 01:30:00", true));
        OpenSet(Path(QStringLiteral("Nightly.bfs")));
        // At noon on 1 May that day's 01:30 has gone by, so the next run falls on 2 May.
        QCOMPARE(LastRunLine(), QStringLiteral("Scheduled every day at 01:30, next run 2024-05-02 01:30.\n"
                                               "Last run: 2024-05-01 01:30, completed: full, 3 files, 12345 bytes."));

        // A run that fails while the dialog is open shows at the next change.
        AppendRunRecord(Record("2024-05-02 01:30:00", false));
        // Nothing watches the log here; the new record shows once the controls are updated.
        peer->UpdateControls();
        // The last run is the second line, index 1; value() gives an empty string if that line is
        // missing, so the comparison fails without a crash.
        QCOMPARE(LastRunLine().split(QLatin1Char('\n')).value(1),
                 QStringLiteral("Last run: 2024-05-02 01:30, failed: Cannot read file: /srv/a.dbf."));

        // A long reason is cut to the page's width; the tool tip has it all.
        TRunRecord longer = Record("2024-05-03 01:30:00", false);
        longer.error += std::string(300, 'x');
        AppendRunRecord(longer);
        peer->UpdateControls();
        auto* label = W<QLabel>("LastRunLabel");
        for (const QString& line : label->text().split(QLatin1Char('\n')))
            QVERIFY2(label->fontMetrics().horizontalAdvance(line) <= label->width(), qPrintable(line));
        // The 300 x's and the full stop stand at the very end of the reason, so finding them shows
        // that the tool tip was not cut.
        QVERIFY(label->toolTip().endsWith(QString(300, QLatin1Char('x')) + QLatin1Char('.')));

        // A drive's schedule has no next time.
        TSchedule drive = Daily();
        drive.trigger = TScheduleTrigger::DriveMounted;
        drive.drive = "/media/usb";
        // Same set path as before, hence the same schedule: the drive trigger takes the place of
        // the daily one.
        ApplySchedule(drive, "/usr/bin/bck", setup);
        peer->UpdateControls();
        QCOMPARE(LastRunLine().split(QLatin1Char('\n')).value(0), QStringLiteral("Scheduled when /media/usb is mounted."));
    }

    void theDialogSavesTheScheduleTheUserChoseAndTheManagerEnablesIt()
    {
        OpenSet(Path(QStringLiteral("Nightly.bfs")));
        // Used up later, when the answer below clicks DestinationButton.
        host->folderAnswers.push_back(Path(QStringLiteral("dest")));
        // The checks sit in small inner lambdas because QVERIFY and QCOMPARE leave with a bare
        // return, which a lambda returning int cannot have. A failed check ends only its inner
        // lambda; the answer goes on and the test is still marked as failed.
        atScheduleDialog.push_back([this](TScheduleDialog& d) {
            // A new schedule: the defaults, nothing to remove, the manager's word.
            [&] {
                QCOMPARE(Child<QLineEdit>(d, "SetEdit")->text(), Path(QStringLiteral("Nightly.bfs")));
                QCOMPARE(Child<QComboBox>(d, "WhenComboBox")->currentText(), QStringLiteral("Every day"));
                QCOMPARE(Child<QTimeEdit>(d, "TimeEdit")->time(), QTime(1, 0));
                QCOMPARE(Child<QSpinBox>(d, "FullEverySpinBox")->value(), kDefaultFullEvery);
                QCOMPARE(Child<QSpinBox>(d, "KeepSpinBox")->value(), kDefaultKeep);
                QVERIFY(!Child(d, "RemoveButton")->isEnabled());
                QVERIFY(!Child(d, "OkButton")->isEnabled());  // no destination yet
                // isHidden is asked, not isVisible: the seam stands in for exec, and in a dialog
                // that is not shown no child counts as visible.
                QVERIFY(Child(d, "CronLineEdit")->isHidden());
                QVERIFY(Child<QLabel>(d, "ManagerLabel")->text().contains(QLatin1String("systemd user manager")));
            }();
            Child<QComboBox>(d, "WhenComboBox")->setCurrentIndex(1);
            auto* day = Child<QComboBox>(d, "DayComboBox");
            // Looked up by text, so the test does not depend on which day the list starts with.
            day->setCurrentIndex(day->findText(QStringLiteral("Tuesday")));
            Child<QTimeEdit>(d, "TimeEdit")->setTime(QTime(2, 15));
            Child<QToolButton>(d, "DestinationButton")->click();  // the folder dialog answers
            Child<QSpinBox>(d, "FullEverySpinBox")->setValue(3);
            Child<QSpinBox>(d, "KeepSpinBox")->setValue(4);
            // Returning Accepted goes round the OK button, so its state has to be checked
            // separately.
            [&] { QVERIFY(Child(d, "OkButton")->isEnabled()); }();
            return static_cast<int>(QDialog::Accepted);
        });
        W<QPushButton>("ScheduleBitBtn")->click();
        QCOMPARE(scheduleDialogs, 1);
        QCOMPARE(host->Messages(), QStringList{});

        const std::optional<TSchedule> saved = LoadSchedule(StdPath(QStringLiteral("Nightly.bfs")));
        QVERIFY(saved);
        QCOMPARE(saved->trigger, TScheduleTrigger::Weekly);
        QCOMPARE(saved->weekday, 2);
        QCOMPARE(saved->hour, 2);
        QCOMPARE(saved->minute, 15);
        QCOMPARE(saved->destination, StdPath(QStringLiteral("dest")));
        QCOMPARE(saved->fullEvery, 3);
        QCOMPARE(saved->keep, 4);
        const std::string id = ScheduleId(saved->setPath);
        // The order counts: systemd must reload its unit files before it can enable a timer that
        // has just been written.
        QCOMPARE(manager->calls, (std::vector<std::string>{"daemon-reload", "enable --now bck-run-" + id + ".timer",
                                                           "enable bck-overdue.service"}));
        // Counting from Wednesday 1 May, the next Tuesday is 7 May.
        QCOMPARE(LastRunLine(), QStringLiteral("Scheduled every Tuesday at 02:15, next run 2024-05-07 02:15.\n"
                                               "Last run: none yet."));

        // Opened again: what was saved, and Remove Schedule removes it.
        atScheduleDialog.push_back([](TScheduleDialog& d) {
            [&] {
                QCOMPARE(Child<QComboBox>(d, "WhenComboBox")->currentText(), QStringLiteral("Every week"));
                QCOMPARE(Child<QComboBox>(d, "DayComboBox")->currentText(), QStringLiteral("Tuesday"));
                QCOMPARE(Child<QSpinBox>(d, "KeepSpinBox")->value(), 4);
                QVERIFY(Child(d, "RemoveButton")->isEnabled());
            }();
            // A result code of its own, besides Accepted and Rejected, tells the page to remove
            // the schedule.
            return TScheduleDialog::kRemoveSchedule;
        });
        // Drops the calls made by saving, so that front() below is the first call of the removal.
        manager->calls.clear();
        W<QPushButton>("ScheduleBitBtn")->click();
        QCOMPARE(scheduleDialogs, 2);
        QVERIFY(!LoadSchedule(StdPath(QStringLiteral("Nightly.bfs"))));
        QCOMPARE(manager->calls.front(), "disable --now bck-run-" + id + ".timer");
        QCOMPARE(LastRunLine(), QStringLiteral("Not scheduled."));
    }

    void withoutAManagerTheDialogSaysSoAndShowsTheCronLine()
    {
        // Set before the button is clicked, as the dialog's text and the cron line depend on it.
        manager->available = false;
        OpenSet(Path(QStringLiteral("Nightly.bfs")));
        QString shownLine;
        atScheduleDialog.push_back([this, &shownLine](TScheduleDialog& d) {
            auto* cron = Child<QLineEdit>(d, "CronLineEdit");
            [&] {
                QVERIFY(!cron->isHidden());
                QVERIFY(Child<QLabel>(d, "ManagerLabel")->text().startsWith(
                    QLatin1String("No systemd user manager runs for you")));
            }();
            Child<QLineEdit>(d, "DestinationEdit")->setText(Path(QStringLiteral("dest")));
            Child<QTimeEdit>(d, "TimeEdit")->setTime(QTime(23, 5));
            // The line follows what is entered.
            shownLine = cron->text();
            // The expected program path is worked out from the test's own executable, since the
            // line must name the bck beside the running program.
            const std::string bck = ProgramBeside(QCoreApplication::applicationFilePath().toStdString(), "bck");
            [&] { QCOMPARE(shownLine.toStdString(), CronLine(d.Schedule(), bck)); }();
            // Index 2 is the drive trigger, which cron has no time fields for; the field then
            // explains this in place of a line.
            Child<QComboBox>(d, "WhenComboBox")->setCurrentIndex(2);
            [&] { QVERIFY(cron->text().contains(QLatin1String("cannot"))); }();
            // Back to every day, so that the accepted schedule is the one shownLine was taken
            // from.
            Child<QComboBox>(d, "WhenComboBox")->setCurrentIndex(0);
            return static_cast<int>(QDialog::Accepted);
        });
        W<QPushButton>("ScheduleBitBtn")->click();
        QCOMPARE(manager->calls, std::vector<std::string>{});
        // Cron puts the minute before the hour, so 23:05 becomes "5 23", and the three stars mean
        // every day.
        QVERIFY(shownLine.startsWith(QLatin1String("5 23 * * * '")));
        const auto* message = host->Last(TKind::Message);
        QVERIFY(message != nullptr);
        QCOMPARE(message->type, TMsgDlgType::mtInformation);
        QVERIFY2(message->text.endsWith(QLatin1String("(crontab -e):\n\n") + shownLine), qPrintable(message->text));
        // The schedule is stored even though no manager could enable it; the user's crontab entry
        // needs it.
        QVERIFY(LoadSchedule(StdPath(QStringLiteral("Nightly.bfs"))));
    }

    void aRefusedScheduleReturnsToTheDialogWithWhatWasEntered()
    {
        OpenSet(Path(QStringLiteral("Nightly.bfs")));
        atScheduleDialog.push_back([this](TScheduleDialog& d) {
            // init creates only data and dest, so this folder does not exist and the schedule is
            // refused after OK.
            Child<QLineEdit>(d, "DestinationEdit")->setText(Path(QStringLiteral("nowhere")));
            Child<QSpinBox>(d, "KeepSpinBox")->setValue(9);
            return static_cast<int>(QDialog::Accepted);
        });
        atScheduleDialog.push_back([this](TScheduleDialog& d) {
            [&] {
                QCOMPARE(Child<QLineEdit>(d, "DestinationEdit")->text(), Path(QStringLiteral("nowhere")));
                QCOMPARE(Child<QSpinBox>(d, "KeepSpinBox")->value(), 9);
                // Still off, because the refused attempt stored nothing that could be removed.
                QVERIFY(!Child(d, "RemoveButton")->isEnabled());
            }();
            // Cancelling ends the loop; accepting again would be refused again and ask for a third
            // answer, which stops the run.
            return static_cast<int>(QDialog::Rejected);
        });
        W<QPushButton>("ScheduleBitBtn")->click();
        // One click opened the dialog twice, with one error message in between.
        QCOMPARE(scheduleDialogs, 2);
        QCOMPARE(host->Messages().size(), 1);
        QVERIFY2(host->Messages().constFirst().contains(QLatin1String("is not there")), qPrintable(host->Messages().constFirst()));
        QCOMPARE(host->Last(TKind::Message)->type, TMsgDlgType::mtError);
        QVERIFY(!LoadSchedule(StdPath(QStringLiteral("Nightly.bfs"))));
        QCOMPARE(LastRunLine(), QStringLiteral("Not scheduled."));
    }

    void theDialogEnablesWhatTheChosenTriggerUses_data()
    {
        // when is the index in WhenComboBox: 0 every day, 1 every week, 2 a drive. The expected
        // text gives 1 for an enabled control and 0 for a disabled one.
        QTest::addColumn<int>("when");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("drive");
        QTest::addColumn<QString>("expected");
        QTest::newRow("every day") << 0 << "/srv" << "" << "Day=0 Time=1 Drive=0 OK=1";
        QTest::newRow("every week") << 1 << "/srv" << "" << "Day=1 Time=1 Drive=0 OK=1";
        QTest::newRow("a drive") << 2 << "/srv" << "/media/usb" << "Day=0 Time=0 Drive=1 OK=1";
        // Text made only of spaces counts as not filled in, here for the drive and in the next row
        // for the destination.
        QTest::newRow("a drive not named") << 2 << "/srv" << " " << "Day=0 Time=0 Drive=1 OK=0";
        QTest::newRow("no destination") << 0 << "  " << "" << "Day=0 Time=1 Drive=0 OK=0";
    }

    void theDialogEnablesWhatTheChosenTriggerUses()
    {
        QFETCH(int, when);
        QFETCH(QString, destination);
        QFETCH(QString, drive);
        QFETCH(QString, expected);
        TScriptedDialogHost dialogHost;
        // Built directly, without the page or the seam, and with a host of its own; it is never
        // run, only its controls are set and read.
        TScheduleDialog d(Daily(), false, true, "/usr/bin/bck", dialogHost);
        Child<QComboBox>(d, "WhenComboBox")->setCurrentIndex(when);
        Child<QLineEdit>(d, "DestinationEdit")->setText(destination);
        Child<QComboBox>(d, "DriveComboBox")->setCurrentText(drive);
        // Folding the four states into one string lets a failure show them all together, where
        // separate checks would stop at the first wrong one.
        const auto on = [&d](const char* name) { return Child(d, name)->isEnabled() ? '1' : '0'; };
        const QString states = QStringLiteral("Day=%1 Time=%2 Drive=%3 OK=%4")
                                   .arg(on("DayComboBox"))
                                   .arg(on("TimeEdit"))
                                   .arg(on("DriveComboBox"))
                                   .arg(on("OkButton"));
        QCOMPARE(states, expected);
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in a .cpp file, so its
// generated code has to be compiled here, after the class.
QTEST_MAIN(TScheduleTest)
#include "schedule_test.moc"

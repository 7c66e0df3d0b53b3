// Test access to the dialog's private state and steps.
#pragma once

#include "Main.h"

namespace backup {

// Gives tests a way into the private state and steps of the dialog. It holds a plain reference,
// hands fields out by reference so that a test can read or replace them in place, and forwards
// calls to private methods without adding logic. The dialog must therefore outlive the peer. A
// value written through it skips the control that would normally set it, so enabled states may
// need UpdateControls afterwards.
class TBackupDialogTestPeer {
public:
    explicit TBackupDialogTestPeer(TBackupDialog& d) : d_(d) {}

    std::string& SetFileName() { return d_.SetFileName; }
    bool& Modified() { return d_.Modified; }
    const std::string& ProgramFolder() const { return d_.FProgramFolder; }
    TBackupFile& Component() { return d_.Backupfile1; }
    IHelpEngine*& Help() { return d_.FHelp; }
    QString& SettingsFile() { return d_.FSettingsFile; }
    const TBackupSet& SetOptions() const { return d_.FSetOptions; }

    // Both are replaceable predicates: a test assigns a lambda to force an outcome the real disk
    // would not give.
    std::function<bool(const std::string&)>& CanReplaceFile() { return d_.FCanReplaceFile; }
    std::function<bool(const std::string&)>& IsOnFloppyDisk() { return d_.FIsOnFloppyDisk; }
    std::unique_ptr<IUserManager>& UserManager() { return d_.FUserManager; }
    std::function<int(TScheduleDialog&)>& ExecScheduleDialog() { return d_.FExecScheduleDialog; }

    void UpdateControls() { d_.UpdateControls(); }
    void RefreshArchives() { d_.RefreshArchives(); }
    std::string SelectedArchive() const { return d_.SelectedArchive(); }
    void BeginBackupRun() { d_.BeginRun(TBackupDialog::TRunKind::rkBackup); }
    void BeginRestoreRun() { d_.BeginRun(TBackupDialog::TRunKind::rkRestore); }
    void EndRun() { d_.EndRun(); }
    void Progress(const std::string& name, TPercentage percent)
    {
        bool go = true;
        d_.Backupfile1Progress(&d_.Backupfile1, name, percent, go);
    }
    bool NeedDisk(std::uint16_t disk)
    {
        // Starts as true, so a refusal has to be written by the handler itself.
        bool go = true;
        d_.Backupfile1NeedDisk(&d_.Backupfile1, disk, go);
        return go;
    }

private:
    TBackupDialog& d_;
};

}  // namespace backup

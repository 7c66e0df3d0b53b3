// TBackupDialog: the program's one window, with the Backup and Restore pages.
//
// The form owns the archive component Backupfile1 and calls it synchronously
// from its button handlers. While a backup or restore runs, the component
// lets the dialog's handlers run after every chunk (through the host's message
// pump), so the dialog keeps the controls that could start a second operation
// disabled until the run has ended.
//
// Handlers carry the names of the controls and events they serve and are wired
// with connect() in the constructor. The code is split by concern: the frame
// (Main.cpp), the backup sets (set_operations.cpp), the Backup page
// (backup_page.cpp), its scheduled runs (schedule_button.cpp), the Restore
// page (restore_page.cpp) and the context help (help/context_help.cpp).
#pragma once

#include "component/backup.h"
#include "backup_set.h"
#include "dialog_host.h"
#include "help/help_cursor.h"
#include "help/help_engine.h"
#include "override_cursor.h"
#include "user_manager.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ui {
class TBackupDialog;
}

class QAction;
class QFileSystemModel;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QSettings;

namespace backup {

class TScheduleDialog;

// Whether a path lies on a floppy disk, where archives are split into volumes.
bool IsOnFloppyDisk(const std::string& path);

// The Restore page's content line: the file count, " files, ", the total size
// in kilobytes rounded to the nearest whole number (a half to the even one),
// " KB total". A total known only as the least it can be (an archive of
// 2 GiB or more without a file-details list) reads "at least", in whole
// kilobytes rounded down.
QString ContentLine(std::int32_t fileCount, std::int64_t totalSize, bool atLeast = false);

// The Restore page's line for one file-details line: path, " from ", the date
// in the user's short date format, ", ", the size as stored, " bytes". Throws
// the conversion error (EConvertError, naming the line) for a line that is
// not path, tab, date-time, "=", size, or whose date-time is no decimal
// integer or no valid DOS date and time.
QString DetailsLine(const std::string& line);

// Where a restore met damage, for the line under its message: "in a.bck near
// byte 1234, in the data of /src/x".
QString DamageWhere(const TDamageReport& damage);

class TBackupDialog : public QWidget {
    Q_OBJECT

public:
    // host: where message boxes and file dialogs go (Qt's own when null).
    // programFolder: the folder of the default set and of the file dialogs'
    // start (ProgramFolder() of program_folder.h when empty).
    explicit TBackupDialog(IDialogHost* host = nullptr, const std::string& programFolder = {},
                           QWidget* parent = nullptr);
    ~TBackupDialog() override;

    // A file named on the command line (open_file.cpp): a set opens as Open
    // Set would open it; an archive is selected on the Restore page, in its folder.
    void OpenBackupSet(const QString& path);
    void OpenArchiveOnRestorePage(const QString& path);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class TBackupDialogTestPeer;

    enum class TRunKind { rkNone, rkBackup, rkRestore };

    // The bracket of a backup or a restore, one for both, in the manner of the
    // engine's TBusyScope. While it lives, the application-starting cursor
    // shows, the controls that could start a second operation are locked
    // (RunLockedControls), the running page's Close button reads "&Cancel" and
    // the progress bar shows from 0. Its end undoes all of it however the run
    // ends, an error included: the status label is emptied, the progress bar
    // hidden, the caption turned back to "&Close", the enabled states
    // re-applied, the archive list re-read (a backup may have written into the
    // folder shown), the focus given back, and a close asked for during the
    // run goes ahead.
    class TRunScope {
    public:
        TRunScope(TBackupDialog& dialog, TRunKind kind);
        ~TRunScope();
        TRunScope(const TRunScope&) = delete;
        TRunScope& operator=(const TRunScope&) = delete;

    private:
        TBackupDialog& d_;
        QPushButton* cancel_;
        TOverrideCursor cursor_;
        // The control that had the focus: during the run the focus waits on
        // Cancel (not on whatever follows a control that is locked), and
        // comes back once the run has ended.
        QPointer<QWidget> focus_;
    };

    // Reading an archive's catalogue: the component pumps messages while it
    // decodes the file-details list, and user input waits until it is done,
    // so that no click starts a restore or a backup, or selects another
    // archive, in the middle of the read.
    class TCatalogueScope {
    public:
        explicit TCatalogueScope(TBackupDialog& dialog);
        ~TCatalogueScope();
        TCatalogueScope(const TCatalogueScope&) = delete;
        TCatalogueScope& operator=(const TCatalogueScope&) = delete;

    private:
        TBackupDialog& d_;
    };

    // --- frame (Main.cpp) ------------------------------------------------------
    void BindHandlers();
    void ApplyDesignSizes();
    void FormCreate();
    void UpdateControls();
    void CancelBitBtnClick();
    // The question of Close/Cancel during a run; true when the user says Yes.
    bool AskToAbort();
    // The save question of a close, and the save: false when the dialog must
    // stay open (the user chose to save and the set was not saved).
    bool SaveBeforeClosing();
    void PageControl1Change();
    void Backupfile1Progress(TObject* Sender, const std::string& Filename, TPercentage Percent, bool& Continue);
    void Backupfile1NeedDisk(TObject* Sender, std::uint16_t DiskID, bool& Continue);
    // Reading: the prompt names the file and its folder; Browse... points
    // FileName at another folder, where the volumes after it are looked for too.
    void Backupfile1NeedVolume(TObject* Sender, std::uint16_t DiskID, std::string& FileName, bool& Continue);
    // The component's error: its fixed text, the file and the reason under it.
    void Backupfile1Error(TObject* Sender, int Error, const std::string& ErrString);
    // A file that cannot be read or written: Skip, Skip All or Stop.
    TFailureAction Backupfile1EntryFailed(TObject* Sender, const TEntryFailure& Failure);
    // The user's settings (the last folder, the warnings not to show again).
    std::unique_ptr<QSettings> Settings() const;
    // Where a file dialog for the user's files starts: the last folder used,
    // else the home folder; and the folder of a choice, kept for next time.
    QString StartFolder() const;
    void RememberFolder(const QString& chosen);
    // Runs a handler; an error it raises is reported in an error box, as the
    // application's default error handler does, and the dialog stays open.
    void Guarded(const std::function<void()>& handler);
    // Locks the controls that could start a second operation; EndRun unlocks.
    // Only TRunScope calls them, outside the tests.
    void BeginRun(TRunKind kind);
    void EndRun();
    // A backup or restore runs (the component is busy or its bracket open).
    bool Running() const;
    std::vector<QWidget*> RunLockedControls(TRunKind kind) const;

    // --- backup sets (set_operations.cpp) -------------------------------------
    void OpenSetBitBtnClick();
    void SaveSetBitBtnClick();
    void SaveSetAsBitBtnClick();
    void DefaultSetBitBtnClick();
    void ClearBitBtnClick();
    bool SaveSetToFile(const std::string& Path);
    void LoadSetFile(const std::string& path);
    void BackupTitleEditChange();
    void BackupModeRadioGroupClick();
    void CompressionLevelRadioGroupClick();
    void CbSaveFileIDClick();
    TBackupSet CurrentSet() const;
    void ShowSetName();

    // --- context help (help/context_help.cpp) ----------------------------------
    enum class THelpRequest { hrHelpModePress, hrRightButtonRelease };
    void SetUpContextHelp();
    bool HandleAppMessage(QObject* receiver, QEvent* message);
    bool ContextHelpAt(QWidget* window, THelpRequest request, int X, int Y);
    void BtnContexthelpClick();
    void BtnHelpTOCClick();
    void PopupwhatsthisClick();
    // Keys addressed to the form itself; Key becomes 0 when taken.
    void FormKeyDown(int& Key, Qt::KeyboardModifiers Shift);
    // F1: the focused control's topic in the help window.
    void HelpKeyPressed();

    // --- Backup page (backup_page.cpp) -----------------------------------------
    void AddFilesBitBtnClick();
    void AddWildCardsBitBtnClick();
    void DeleteBitBtnClick();
    void UpButtonClick();
    void DownButtonClick();
    void SortListCheckBoxClick();
    void FileListBoxClick();
    void BackupBitBtnClick();
    void AppendEntry(const std::string& entry);
    std::vector<std::string> Entries() const;
    int SelectedEntry() const;
    void SelectEntry(int row);
    std::string ProposedArchiveName() const;
    void ExcludeBitBtnClick();
    // The volume size choice: its item for a size, and the size it gives
    // (0: none; -1: a custom size that is not a number).
    void ShowVolumeSize(std::uint64_t size);
    std::int64_t ChosenVolumeSize() const;
    void VolumeSizeChange();
    // Asked before every compressed backup, unless the user said not to.
    bool CompressionWarningAccepted();

    // --- scheduled runs (schedule_button.cpp) -----------------------------------
    void ScheduleBitBtnClick();
    // The line under the options: the saved set's schedule, its last run and
    // its next; "Not scheduled." for a saved set without one.
    void ShowLastRun();
    // bck beside the program (or in PATH): what the schedules run.
    std::string BckProgram() const;

    // --- Restore page (restore_page.cpp) -----------------------------------------
    void SetUpBrowser();
    void DriveComboBox1Change();
    void DirectoryListBox1Change();
    void FileListBox1Click();
    void rbOrigpathClick();
    void RestorePathButtonClick();
    void RestoreBitBtnClick();
    // To the stored places: the question with the counts; true on Yes.
    bool ConfirmRestoreToStoredPlaces();
    // The stored names of the details lines selected; empty for none.
    std::vector<std::string> SelectedDetailNames() const;
    void MeFilesSelectionChange();
    void VerifyBitBtnClick();
    // After damage (salvage_offer.cpp): message with where the archive is
    // damaged under it (unless where is empty), and the question whether to
    // restore what is still readable; Yes runs it and tells what came back.
    void OfferSalvage(const QString& message, const QString& where, const std::string& archive);
    void RunSalvage(const std::string& archive, const std::string& target, bool fullPath);
    // The folder of "Other path:" when it is chosen and not blank; else empty.
    QString SalvageFolder() const;
    void ShowFolder(const QString& folder);
    // Lists the archives of folder with none selected, without a click.
    void ListArchives(const QString& folder);
    // Lists the shown folder's archives again, keeping the selected one (if
    // it is still there) without a click: its details stay as they are.
    void RefreshArchives();
    // The full path of the selected archive; empty when none is selected.
    std::string SelectedArchive() const;
    // MeFiles: one details line per file-details line, or the notice that
    // there are none. A line that cannot be read leaves the lines before it
    // on show and raises its conversion error.
    void ShowDetails(const TStrings& lines);

    std::unique_ptr<Ui::TBackupDialog> ui;
    std::unique_ptr<IDialogHost> FOwnedHost;
    IDialogHost* FHost;
    TEngineHost FEngineHost;
    std::string FProgramFolder;  // with its trailing "/"

public:
    TBackupFile Backupfile1;

private:
    std::string SetFileName;
    bool Modified = false;
    std::string FHelpFile;
    std::unique_ptr<IHelpEngine> FOwnedHelp;
    IHelpEngine* FHelp = nullptr;
    THelpCursor FHelpCursor;  // help mode's cursor, with SavedCursor
    QMenu* WhatsThisPopupmenu = nullptr;
    QAction* Popupwhatsthis = nullptr;
    std::unique_ptr<QObject> FAppMessageHook;
    std::string FOpenDialogFileName;  // the open dialog's file name, kept between uses

    TRunKind FRunKind = TRunKind::rkNone;
    std::vector<QWidget*> FRunLocked;
    bool FReadingCatalogue = false;
    // The window was asked to close while the component was at work; it
    // closes once the run (or the catalogue read) has ended.
    bool FCloseWhenRunEnds = false;

    QFileSystemModel* FFolderModel = nullptr;
    QMap<QString, QString> FDriveFolders;  // the last folder shown on each drive
    QString FArchiveFolder;                // the folder whose archives are listed

    // The set's options that have no control of their own here; a save
    // writes them back as they were read.
    TBackupSet FSetOptions;
    bool FSkipAll = false;       // the run's Skip All
    std::string FRunArchive;     // the archive the run writes or reads
    // The folder Browse... of the disk prompt pointed at, and the archive it
    // was for: the count before a restore reads the volumes too, and the
    // restore then looks there without a second browse.
    std::string FVolumeFolder;
    std::string FVolumeFolderArchive;
    QString FSettingsFile;       // empty: the user's own settings
    std::string FLastRunKey;  // what the last-run line shows, to tell when to read it again

    // Seams for what tests cannot bring about on their own: a set file that
    // cannot be replaced, an archive on a floppy disk, a user manager, the
    // user at the Schedule dialog.
    std::function<bool(const std::string&)> FCanReplaceFile;
    std::function<bool(const std::string&)> FIsOnFloppyDisk;
    std::unique_ptr<IUserManager> FUserManager;
    std::function<int(TScheduleDialog&)> FExecScheduleDialog;
};

}  // namespace backup
